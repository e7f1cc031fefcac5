// The JSON Lines output: one object a line for each DT1 file, each problem of
// the walk, and the run's summary, appended to a string.
//
// Plain functions over what the census found, like the report layouts. The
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

#include "dt1/census.h"
#include "dt1/tiles.h"

namespace output {

enum class file_status {
    counted,
    damaged,
    cant_open,
    cant_allocate,
    cant_read,
    other_version,
};

// "counted", "damaged", "cant_open", ...: the status as the lines name it.
const char* status_name(file_status status);

// What became of one DT1 file. The views are the caller's, read during the
// call that is given the outcome.
struct file_outcome {
    std::string_view path;       // from the start directory, names as listed, "/" between
    std::string_view tree_path;  // as the reports name it: Data\Set1\Floor.dt1
    std::optional<std::int64_t> size;  // none when the file could not be opened
    file_status status = file_status::counted;
    std::string_view error;  // the record's error text (record_error); empty when it has none
    // Of a counted file only:
    std::int64_t tiles = 0;            // the header's tile count
    const dt1::palette_counts* counts = nullptr;  // every index, 0 included (none: all zero)
    bool with_act_tiles = false;       // the run writes the act-tile report
    std::span<const dt1::act_tile> act_tiles;  // the file's lines of it
};

// The error text of a record body that one of the layout's error functions
// appended ("\tERROR, can't open the DT1 file\n" gives "can't open the DT1
// file"); empty for a body that holds no error.
std::string_view record_error(std::string_view record_body);

// {"type":"file",...}: one object and a line feed.
bool append_file_line(std::string& out, const file_outcome& file);

// {"type":"problem","message":...}: the line standard error gets, without
// its line feed.
bool append_problem_line(std::string& out, std::string_view message);

// The run's counters, for the summary line. Summaries kept apart (one for
// each thread) are added up at the end.
struct run_summary {
    std::uint64_t files = 0;
    std::uint64_t counted = 0;
    std::uint64_t act_files = 0;   // counted files with pixels of indices 225 to 254
    std::uint64_t act_pixels = 0;  // those pixels, over all files
    std::uint64_t damaged = 0;
    std::uint64_t cant_open = 0;   // can't open, allocate or read: no byte of it was looked at
    std::uint64_t other_version = 0;
    std::uint64_t problems = 0;    // of the walk
    std::uint64_t bytes = 0;       // the sizes of the files whose size is known
};

void add_file(run_summary& summary, const file_outcome& file);
void add_problem(run_summary& summary);
void add_summary(run_summary& into, const run_summary& part);

// {"type":"summary",...}, `seconds` given to the millisecond.
bool append_summary_line(std::string& out, const run_summary& summary, double seconds);

// Text made valid UTF-8: each byte that starts no well-formed sequence
// becomes U+FFFD. Whether `text` was valid already.
bool valid_utf8(std::string_view text);
std::string replace_invalid_utf8(std::string_view text);

}  // namespace output
