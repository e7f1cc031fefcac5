#include "dt1/reader.h"

#include <cinttypes>
#include <cstdio>

namespace dt1 {

void byte_reader::fail(std::int64_t offset, std::int64_t length, const char* what) {
    if (failed_) return;  // keep the first problem: it is where the damage starts
    failed_ = true;
    char where[64] = "";
    if (tile_ >= 0 && block_ >= 0)
        std::snprintf(where, sizeof where, "tile %" PRId64 " block %" PRId64 " ", tile_, block_);
    else if (tile_ >= 0)
        std::snprintf(where, sizeof where, "tile %" PRId64 " ", tile_);
    if (offset < 0)
        std::snprintf(problem_, sizeof problem_,
                      "%s%s at offset %" PRId64 " + %" PRId64 " lies before the start of the file",
                      where, what, offset, length);
    else
        std::snprintf(problem_, sizeof problem_,
                      "%s%s at offset %" PRId64 " + %" PRId64
                      " runs past the end of the file (%" PRId64 " bytes)",
                      where, what, offset, length, size_);
}

void byte_reader::give_up(const char* problem) {
    if (failed_) return;
    failed_ = true;
    std::snprintf(problem_, sizeof problem_, "%s", problem);
}

}  // namespace dt1
