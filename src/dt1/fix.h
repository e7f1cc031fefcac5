// The fixed copy of a DT1 file: its act-dependent colours replaced.
//
// The copy is the file byte for byte, except the bytes the census counts as
// pixels whose index is one of 225 to 254: each holds its replacement
// instead. Nothing else changes, not even a byte the census reads as a
// header, a tile record, a block header or a run-length pair: a file where
// such a byte is also a counted act-colour pixel (blocks overlapping other
// data) is refused rather than changed where it is read as structure. The
// copy is then counted again and must hold exactly the original's counts
// with each act index's count moved to its replacement. Tiles may be kept
// by their number: their act pixels stay as they are, and the copy must
// count exactly those as act pixels besides the indices kept. No I/O
// happens here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "dt1/census.h"

namespace dt1 {

// For each palette index, the index a fixed copy holds in its place: the
// index itself, except for 225 to 254, which each map to one of 1 to 224
// or 255, or to itself: kept, on purpose (a tile meant to change from act
// to act).
using replacement_table = std::array<std::uint8_t, 256>;

// Whether the table is of that form.
bool valid_replacement_table(const replacement_table& table);

// Pixels of act index 225 + k at k, as the census counts them: a byte that
// several blocks count is counted once for each.
using act_pixel_counts = std::array<std::uint32_t, act_colour_count>;

// Tiles first to last, numbered by their place in the tile table from 0 (as
// the act-tile report and the pictures number them), both ends included.
struct tile_range {
    std::int64_t first, last;
    bool operator==(const tile_range&) const = default;
};

// The ranges sorted, those that overlap or touch joined: as the fix takes them.
std::vector<tile_range> joined_tile_ranges(std::vector<tile_range> ranges);

enum class fix_status {
    fixed,           // the copy holds the fixed file
    no_act_colours,  // the file uses no act colour: there is nothing to fix
    all_kept,        // every act pixel it has is of an index kept: nothing to change
    not_counted,     // the walk of the original left its bytes: not the counted file it claims to be
    refused,         // the copy would change more than pixels, or counts otherwise
};

struct fix_outcome {
    fix_status status;
    act_pixel_counts fixed_pixels;  // what was replaced, once fixed (and for no_act_colours, zeros)
    std::uint64_t total_fixed;      // their sum
    std::uint64_t total_kept;       // the act pixels kept (of indices kept, or in tiles kept), once fixed or all kept
    char problem[problem_capacity];  // why, when not_counted or refused
    // Once fixed, the copy as its census counted it, so that what needs the
    // copy counted (its picture) need not count it again: a view of `copy`,
    // valid while that is unchanged.
    std::optional<counted_file> copy_counted;
};

// Makes the fixed copy of the counted file in `copy` (its earlier content
// is dropped; it is left empty unless the outcome is fixed). The original
// is not counted again: its counts say whether there is anything to fix and
// what the copy must count, and one walk of it (walk_spans) replaces the
// pixels. Then one census of the copy checks it. Costs that walk, that
// census, and the file's size in memory for the copy; nothing when the
// file uses no act colour. The act pixels of the tiles in `kept_tiles`
// (sorted and apart, as joined_tile_ranges gives them) stay as they are;
// a byte that a kept tile and a tile not kept both count, of an act index
// replaced, can't be both, and the file is refused. Keeping tiles costs an
// eighth of the file's size more, once a kept tile has an act pixel.
fix_outcome fix_act_colours(const counted_file& file, const replacement_table& table,
                            std::vector<std::uint8_t>& copy, std::span<const tile_range> kept_tiles = {});

}  // namespace dt1
