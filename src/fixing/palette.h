// fixing/: what a fix is made of, below the fixing sinks: the palettes
// (here) and the reading of palette files, the colour map, the fixed
// copies' directory, and the backups, record and undo of a fix in place.
//
// The colours of the 256 palette indices, as a --palette file holds them:
// shared by the pictures, which draw in them, and the fixing, which chooses
// nearest colours among them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace fixing {

// 256 triplets red, green, blue.
using palette_rgb = std::array<std::uint8_t, 768>;

// A palette of fewer than 256 colours defines indices 0 to count - 1: the
// others have no colour, which is neither black nor any other.
inline constexpr int all_colours = 256;

// A palette of the run, by the name its pictures go by, and where it was read from.
struct named_palette {
    std::string name;
    palette_rgb colours{};
    int defined = all_colours;  // indices 0 to defined - 1 have colours
    std::string file;           // as the command line names it
    std::string format;         // as the reading named it
    bool takes_order = false;   // a table of 768 or 772 bytes, read in the order below
    bool bgr = false;           // read as blue, green, red
};

}  // namespace fixing
