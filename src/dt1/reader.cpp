/*
 * Words a byte_reader's first failure, whether a read left the file or the caller gave up, and
 * latches it so that later failures change nothing.
 */
#include "dt1/reader.h"

#include <cinttypes>
#include <cstdio>

namespace dt1 {

void describe_failed_read(char (&problem)[problem_capacity], std::int64_t tile, std::int64_t block,
                          std::int64_t offset, std::int64_t length, const char* what, std::int64_t size) {
    // Numbers are printed only when not negative, so at most 19 digits each: the longest text is
    // 51 characters plus the terminator.
    char where[64] = "";
    if (tile >= 0 && block >= 0)
        std::snprintf(where, sizeof where, "tile %" PRId64 " block %" PRId64 " ", tile, block);
    else if (tile >= 0)
        std::snprintf(where, sizeof where, "tile %" PRId64 " ", tile);
    // In a file of 100 bytes, offset -4 comes here; offset 90 with length 20 ends at 110 and takes
    // the other message.
    if (offset < 0)
        std::snprintf(problem, sizeof problem,
                      "%s%s at offset %" PRId64 " + %" PRId64 " lies before the start of the file",
                      where, what, offset, length);
    else
        std::snprintf(problem, sizeof problem,
                      "%s%s at offset %" PRId64 " + %" PRId64
                      " runs past the end of the file (%" PRId64 " bytes)",
                      where, what, offset, length, size);
}

void byte_reader::fail(std::int64_t offset, std::int64_t length, const char* what) {
    if (failed_) return;  // keep the first problem: it is where the damage starts
    failed_ = true;
    describe_failed_read(problem_, tile_, block_, offset, length, what, size_);
}

void byte_reader::give_up(const char* problem) {
    if (failed_) return;
    failed_ = true;
    // Passed through "%s" so that a percent sign in the text stays text; anything past 223
    // characters is cut.
    std::snprintf(problem_, sizeof problem_, "%s", problem);
}

}  // namespace dt1
