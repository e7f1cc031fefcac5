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

// A palette of the run, by the name its pictures go by.
struct named_palette {
    std::string name;
    palette_rgb colours{};
};

}  // namespace fixing
