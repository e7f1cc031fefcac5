// The text of the two reports and of the console lines, appended to a string.
//
// Plain functions over bytes: they know the layouts and nothing of files.
// Every line feed is a bare "\n"; a text-mode stream turns it into the
// platform's line end.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "dt1/census.h"
#include "dt1/tiles.h"

namespace output {

inline constexpr const char* pixel_report_name = "dt1_pixels_count.txt";
inline constexpr const char* act_report_name = "dt1_act_problem.txt";
inline constexpr const char* act_tiles_report_name = "dt1_act_tiles.txt";

// The name with its first character upper-cased if it is a to z, and each
// control character (bytes 1 to 31 and 127) written as "?".
std::string capitalised(std::string_view name);

// Whether a and b are the same text but for the letter case of a to z.
bool equals_ignoring_case(std::string_view a, std::string_view b);

// "Dt1File", a tab and each palette index from 1 to 255, then a line feed.
void append_pixel_header(std::string& out);
// The column line, an empty line, the sentence and another empty line.
void append_act_header(std::string& out);

// Each directory of the stack followed by a backslash, then the file's name
// capitalised: Data\Set1\Floor.dt1. The directories are as capitalised() gave them.
void append_tree_path(std::string& out, std::span<const std::string> dirs, std::string_view name);

// The body of a counted record: a tab and the count of each index 1 to 255.
void append_counts(std::string& out, const dt1::palette_counts& pixel_counts);

// Bodies of records whose file was not counted; each ends its own line.
void append_open_error(std::string& out);
void append_alloc_error(std::string& out, std::int64_t size);
void append_read_error(std::string& out);
void append_changed_error(std::string& out);
void append_damage(std::string& out, std::string_view problem);

// The act-tile report's header line.
void append_act_tiles_header(std::string& out);

// One line of the act-tile report: the tree path, the tile's index,
// direction, orientation, main and sub index, its pixels of indices 225 to
// 254, and those indices with their counts, as "225:14,230:2".
void append_act_tile(std::string& out, std::string_view tree_path, const dt1::act_tile& tile);

// The act-colour line's ending after the tree path: a space, a tab, k, "\n".
void append_act_count(std::string& out, int k);

}  // namespace output
