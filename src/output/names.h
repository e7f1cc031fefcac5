// The name of every file a run writes, in one place.
#pragma once

namespace output {

// Beside each other, in the directory the run was started in.
inline constexpr const char* pixel_report_name = "dt1_pixels_count.txt";
inline constexpr const char* act_report_name = "dt1_act_problem.txt";
inline constexpr const char* act_tiles_report_name = "dt1_act_tiles.txt";
inline constexpr const char* act_fixed_report_name = "dt1_act_fixed.txt";
// The colour map of a fixing run, beside the reports: the fixed files'
// directory holds the tree's files alone, to be copied back as they are.
inline constexpr const char* colour_map_name = "dt1_colour_map.txt";

// In the fixed files' directory, beside the copies: the list of the copies
// the run wrote, so that the next run removes those it does not write again.
inline constexpr const char* fixed_list_name = ".dt1census-fixed";

// In the pictures' directory: the page, and the list of the pictures the
// run wrote, so that the next run removes those it does not draw again.
inline constexpr const char* index_page_name = "index.html";
inline constexpr const char* picture_list_name = ".dt1census-pictures";

}  // namespace output
