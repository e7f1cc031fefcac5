// Where the pixels of a DT1 file's tiles lie, and which of its tiles use the
// act-dependent colours: a counted file walked again, tile by tile.
//
// A tile's pixels lie where its blocks put them. Block header fields the
// count alone does not need: x at +0 and y at +2 (signed 16-bit), the
// block's top-left corner in its tile. A diamond block (format 1, length
// 256) has 15 rows at y, y + 1, ..., y + 14, row r holding
// diamond_row_widths[r] pixels centred in 32. A run-length block starts at
// (x, y); a pair (advance, n) moves right by advance and then draws its n
// pixels; a (0, 0) pair moves to the start of the next row. The bytes are
// read, and passed over, exactly as the census counts them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dt1/census.h"
#include "dt1/reader.h"

namespace dt1 {

// A tile draws within this box around its origin, -1024 to 1023 on each
// axis; pixels beyond it are clipped, whatever the file claims.
inline constexpr int tile_box_half = 1024;

// Tile record fields beside those the census reads (+0, +20, +24, +28, i32).
struct tile_fields {
    std::int64_t direction;
    std::int64_t orientation;
    std::int64_t main_index;
    std::int64_t sub_index;
};

// A tile whose pixels include act-dependent colours.
struct act_tile {
    std::int64_t index;  // in the tile table, from 0
    tile_fields fields;
    std::array<std::uint32_t, last_act_colour - first_act_colour + 1> act_counts;  // of 225 to 254
    // The bytes of the tile in the file beyond its record: from the first
    // to the last byte its walk reads, block headers and pixel data (in
    // files as they are laid out, from its block table offset for 20 bytes
    // a block and their data's lengths).
    std::int64_t byte_offset = 0, byte_length = 0;
};

// The tiles of the counted file that use act-dependent colours, in the
// order of the tile table. One walk of the file, no census: it reads what
// the census read, and allocates `out` alone. False, with `problem` set,
// only where a read would leave the bytes, which no read of a counted
// file's walk does.
bool find_act_tiles(const counted_file& file, std::vector<act_tile>& out, char (&problem)[problem_capacity]);

// Something that receives the pixels of a file's tiles.
class tile_painter {
public:
    virtual ~tile_painter() = default;
    virtual void begin_tile(std::int64_t tile) = 0;
    // A pixel of palette index `value` at (x, y) from the tile's origin,
    // both within [-tile_box_half, tile_box_half).
    virtual void pixel(int x, int y, std::uint8_t value) = 0;
};

// Hands every tile of the counted file to the painter, in the order of the
// tile table (begin_tile for each, then its pixels), reading through the
// bounds-checked reader. One walk of the file, no census, a painter call
// for each tile and each pixel the census counts. False, with `problem`
// set, only where a read would leave the bytes (see find_act_tiles); the
// painter may then have seen part of the file.
bool paint_tiles(const counted_file& file, tile_painter& painter, char (&problem)[problem_capacity]);

}  // namespace dt1
