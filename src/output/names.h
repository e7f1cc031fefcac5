// The names of the reports a run writes beside each other; each store of a
// directory names its own list (fixing/copies.h, picture/store.h).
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

}  // namespace output
