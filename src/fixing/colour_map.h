// The colour map of a fixing run: the replacement of each act-dependent
// index 225 to 254, the text of dt1_colour_map.txt and the reading of a map
// file.
//
// The nearest colour is chosen with Little CMS: both colours taken as sRGB,
// converted to CIE L*a*b* (D50, relative colorimetric), compared by
// CIEDE2000; among indices 1 to 224 and 255, the lowest on a tie. Index 0
// is never a replacement. Plain functions over bytes and strings: the map
// file arrives as its bytes, opened by the caller.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

    bool kept(int k) const { return replacement[static_cast<std::size_t>(k)] == dt1::first_act_colour + k; }
};

// No --max-delta-e: every index takes its nearest colour, however far.
inline constexpr double no_delta_e_limit = -1;

// Replacements a map file names, entry k for act index 225 + k; 0 for an
// index it does not name.
using map_choices = std::array<std::uint8_t, dt1::act_colour_count>;

// Reads the bytes of a map file: lines of tab-separated fields whose first
// is an act index and whose fifth is its replacement, as dt1_colour_map.txt
// holds them; its header line, lines starting with '#' and empty lines are
// passed over, a line may end in CR LF, and the file may start with a
// UTF-8 byte order mark. A replacement equal to its act index keeps it.
// False, with `problem` naming the file (as `name`) and the line, for a
// line that is not of this form, an index outside 225 to 254, a
// replacement outside 1 to 255 or another of 225 to 254, or an index
// named twice.
bool parse_colour_map(std::string_view text, std::string_view name, map_choices& out,
                      std::string& problem);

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

// The largest difference among the act indices a fixed file replaced, as
// delta_e_text gives it (two decimals), so that every output says the one
// value: none without a palette or when nothing was replaced.
std::optional<double> largest_difference(const dt1::fix_outcome& fixed, const colour_map& map);

// The difference rounded as delta_e_text rounds it.
double rounded_delta_e(double delta_e);

// The act index that difference comes from (the lowest on a tie); 0
// without a palette or when nothing was replaced.
int worst_index(const dt1::fix_outcome& fixed, const colour_map& map);

}  // namespace fixing
