// The colour map of a fixing run: the replacement of each act-dependent
// index 225 to 254, the text of dt1_colour_map.txt and the reading of a map
// file.
//
// The nearest colour is chosen with Little CMS: both colours taken as sRGB,
// converted to CIE L*a*b* (D50, relative colorimetric), compared by
// CIEDE2000; among indices 1 to 224 and 255, the lowest on a tie. Index 0
// is never a replacement. A map shared by several palettes takes, among the
// indices whose colour is the same in each, the one whose largest
// difference across them is smallest. Plain functions over bytes and
// strings: the map file arrives as its bytes, opened by the caller.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dt1/census.h"
#include "dt1/fix.h"
#include "fixing/palette.h"

namespace fixing {

// Entry k for act index 225 + k. A replacement equal to the act index
// itself keeps it: its pixels stay as they are.
struct colour_map {
    std::array<std::uint8_t, dt1::act_colour_count> replacement{};
    // The CIEDE2000 difference between the colours of the act index and its
    // replacement; known only with a palette.
    std::array<double, dt1::act_colour_count> delta_e{};
    bool has_colours = false;
    // With a palette, the next nearest candidates of each act index after
    // its replacement, nearest first, and their differences: what a person
    // choosing another replacement looks at.
    static constexpr int alternatives = 5;
    std::array<std::array<std::uint8_t, alternatives>, dt1::act_colour_count> nearest{};
    std::array<std::array<double, alternatives>, dt1::act_colour_count> nearest_delta{};
    // Of a map shared by several palettes: the difference in each, in the
    // order they were given; delta_e and nearest_delta are the largest of
    // them. Empty for a map of one palette.
    std::vector<std::array<double, dt1::act_colour_count>> delta_in;

    bool kept(int k) const { return replacement[static_cast<std::size_t>(k)] == dt1::first_act_colour + k; }
};

// No --max-delta-e: every index takes its nearest colour, however far.
inline constexpr double no_delta_e_limit = -1;

// Replacements a map file names, entry k for act index 225 + k; 0 for an
// index it does not name.
using map_choices = std::array<std::uint8_t, dt1::act_colour_count>;

// The map of a run: the choices of the map file where it names an index
// (`chosen`, or null without one), the nearest colour of the palette (or
// null without one) for the others, unless that differs by more than
// `max_delta_e` (when not no_delta_e_limit): that index is kept. Only the
// palette's first `defined` indices have colours: one past them is never
// a replacement, nor measured. False, with `problem` naming the map file
// (`map_name`), when an index has neither; when the palette leaves an act
// index without a colour, or the map names a replacement it has none for;
// or when Little CMS fails.
bool make_colour_map(const palette_rgb* palette, const map_choices* chosen, std::string_view map_name,
                     colour_map& out, std::string& problem, double max_delta_e = no_delta_e_limit,
                     int defined = all_colours);

// The map shared by `palettes` (--fix-palette all): the choices of the map
// file where it names an index, else the stable index (outside 225 to 254,
// not 0, defined in every palette, of one colour in all of them) whose
// largest difference to the act index's colour across the palettes is
// smallest; ties go to the smaller sum of the differences, then to the
// lower index. --max-delta-e judges the largest. `dropped`: the indices
// left out because their colours differ between the palettes. False, with
// `problem` set, as make_colour_map, and when no index is left to choose.
bool make_shared_colour_map(std::span<const named_palette* const> palettes, const map_choices* chosen,
                            std::string_view map_name, colour_map& out, std::string& problem,
                            double max_delta_e, std::vector<int>& dropped);

// "3, 17, 40 to 45": indices, in order, runs joined.
std::string indices_text(const std::vector<int>& indices);

// "the act indices 240 to 254": those that a palette of `defined` colours
// leaves without one; empty when it gives them all.
std::string undefined_act_indices(int defined);

// The table a fixed copy is made with.
dt1::replacement_table replacements(const colour_map& map);

// The difference with two decimals, rounded half away from zero: "3.14".
std::string delta_e_text(double delta_e);

// dt1_colour_map.txt: its header and a line for each act index, each line
// ending in `line_end`. Without a palette, the colour and difference
// fields are empty: the file can still be given back as a map. A kept
// index is its own replacement, with "keep" for its difference.
void append_colour_map(std::string& out, const colour_map& map, const palette_rgb* palette,
                       std::string_view line_end = "\n");
// The same of a map shared by `palettes`: no colour for an act index,
// whose colour differs from palette to palette; the replacement's, the
// same in each; the largest difference, then a column of the difference
// in each palette, named "DeltaE NAME" in the header.
void append_shared_colour_map(std::string& out, const colour_map& map,
                              std::span<const named_palette* const> palettes, std::string_view line_end = "\n");

// The largest difference among the act indices a fixed file replaced, as
// delta_e_text gives it (two decimals), so that every output says the one
// value: none without a palette or when nothing was replaced.
std::optional<double> largest_difference(const dt1::fix_outcome& fixed, const colour_map& map);

// The difference rounded as delta_e_text rounds it.
double rounded_delta_e(double delta_e);

// The act index that difference comes from (the lowest on a tie); 0
// without a palette or when nothing was replaced.
int worst_index(const dt1::fix_outcome& fixed, const colour_map& map);

// The CIEDE2000 difference between each act index's colour (row k for
// 225 + k) and every index's, as make_colour_map measures them: what the
// page lets a person choose another replacement by. -1 for an index that is
// no candidate (0, an act index, past the palette's `defined` colours).
// False, with `problem` set, when Little CMS fails.
using act_difference_table = std::array<std::array<double, 256>, dt1::act_colour_count>;
bool act_differences(const palette_rgb& palette, int defined, act_difference_table& out, std::string& problem);

}  // namespace fixing
