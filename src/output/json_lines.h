// The JSON Lines output: one object a line for each DT1 file, each problem of
// the walk, and the run's summary, appended to a string.
//
// Plain functions over a file's result, like the report layouts. The
// objects are made by nlohmann/json; names that are not valid UTF-8 have
// each invalid byte replaced by U+FFFD, and keep their bytes in hex beside
// the text, so that a script can still find the file. No function lets an
// exception out: one that fails leaves `out` as it found it and returns false.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fixing/colour_map.h"
#include "output/file_result.h"
#include "output/totals.h"

namespace output {

// "counted", "damaged", "cant_open", ...: the status as the lines name it.
const char* status_name(file_status status);

// What a fixing run's lines say of a file's fix: where its copy goes (the
// directory as given, with "/"), and the map, for the largest difference.
struct fix_context {
    std::string_view written_as;
    const fixing::colour_map* map = nullptr;
    bool in_place = false;  // written_as is the backups' directory
};

// {"type":"file",...}: one object and a line feed.
// With `act_tiles`, the run lists act tiles: a counted file's line has them.
// With `fix`, the run fixes: a file it tried to fix has its "fixed" object,
// or its "fix_error".
bool append_file_line(std::string& out, const file_result& file, bool act_tiles, const fix_context* fix = nullptr);

// {"type":"problem","message":...}: the line standard error gets, without
// its line feed.
bool append_problem_line(std::string& out, std::string_view message);

// {"type":"summary",...}, `seconds` given to the millisecond.
bool append_summary_line(std::string& out, const run_totals& totals, double seconds);

// Text made valid UTF-8: each byte that starts no well-formed sequence
// becomes U+FFFD. Whether `text` was valid already.
bool valid_utf8(std::string_view text);
std::string replace_invalid_utf8(std::string_view text);

}  // namespace output
