// The picture of a DT1 file's tiles: where its act-dependent colours are.
//
// All tiles in the order of the tile table, in a grid of at most 8 a row,
// each in a cell the size of the largest tile's drawn area, under a strip
// that shows its index in small black digits. Pixels of indices 225 to 254
// are opaque magenta, a colour given to nothing else; the others a grey of
// their index (v / 2 + 64) or their colour from a palette; where nothing is
// drawn the picture is transparent. Plain functions over bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "report/picture_budget.h"

namespace report {

inline constexpr int sheet_columns = 8;
inline constexpr int label_height = 7;  // digits 5 pixels high, a pixel above and below
inline constexpr int cell_gap = 2;      // transparent, between cells both ways
inline constexpr std::array<std::uint8_t, 3> act_rgb{255, 0, 255};
// A picture larger than this is not drawn: 64 MB of RGBA.
inline constexpr std::int64_t max_sheet_pixels = std::int64_t(16) << 20;

// 256 triplets red, green, blue, as a --palette file holds them.
using palette_rgb = std::array<std::uint8_t, 768>;

struct rgba_image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
};

// The colour index v is drawn in. A palette colour that is magenta itself
// is moved one step off it, so that magenta marks act colours alone.
std::array<std::uint8_t, 3> color_of(int v, const palette_rgb* palette);

// The width of a tile index's label, in pixels.
int label_width(std::int64_t index);

// What a picture of width x height takes while it is drawn and encoded:
// its pixels and, as measured, up to three times as much in the encoder
// (its filtered copy of the rows, its output and its tables).
inline std::int64_t picture_memory(std::int64_t width, std::int64_t height) { return width * height * 16; }

// Draws the sheet of the file's tiles. False, with `problem` set, for a
// file the census would not count, or one whose sheet would pass
// max_sheet_pixels. With a budget, room for the picture is taken from it
// before its pixels are allocated, and the amount added to `taken`.
bool draw_sheet(std::span<const std::uint8_t> file, const palette_rgb* palette, rgba_image& out,
                std::string& problem, picture_budget* budget = nullptr, std::int64_t* taken = nullptr);

// The image as a PNG file, appended to `out`.
void append_png(const rgba_image& image, std::string& out);

}  // namespace report
