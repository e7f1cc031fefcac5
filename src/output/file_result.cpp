/*
 * Turns a file's status into the error text, adding its size or its damage.
 */
#include "output/file_result.h"

namespace output {

std::string error_text(const file_result& file) {
    switch (file.status) {
    case file_status::cant_open: return "can't open the DT1 file";
    case file_status::cant_allocate: return "can't allocate " + std::to_string(file.size.value_or(0)) + " bytes";
    case file_status::cant_read: return "can't read the DT1 file";
    case file_status::changed: return "the file changed while it was read";
    case file_status::damaged: return file.damage;
    // These leave the switch for the empty string, on which append_file_line omits "error".
    case file_status::counted:
    case file_status::other_version:
    case file_status::not_dt1: break;
    }
    return {};
}

}  // namespace output
