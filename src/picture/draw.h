// picture/: the pictures of DT1 files and their page, below the pictures'
// sink that draws and writes them: the drawing (here), the page (page.h)
// and the pictures' directory (store.h).
//
// The picture of a DT1 file's tiles: where its act-dependent colours are.
//
// All tiles in the order of the tile table, in a grid of at most 8 a row,
// each in a cell as wide as the widest tile's drawn area and as tall as the
// tallest of its row, under a strip that shows its index in small black
// digits. Pixels of indices 225 to 254
// are opaque magenta, a colour given to nothing else; the others a grey of
// their index (v / 2 + 64) or their colour from a palette, faded in a tile
// that draws no act colour at all, so that the eye goes to the tiles to fix;
// where nothing is drawn the picture is transparent. Plain functions over
// counted files and images.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dt1/census.h"
#include "fixing/palette.h"
#include "memory/budget.h"

namespace picture {

inline constexpr int sheet_columns = 8;
inline constexpr int label_height = 7;  // digits 5 pixels high, a pixel above and below
inline constexpr int cell_gap = 2;      // transparent, between cells both ways
inline constexpr std::array<std::uint8_t, 3> act_rgb{255, 0, 255};
inline constexpr std::uint8_t faded_alpha = 96;  // of the pixels of a tile without act colours
// An index the palette gives no colour is drawn as a checker of these, in
// squares of 2 pixels: a pattern, never to be taken for a colour.
inline constexpr std::array<std::uint8_t, 3> undefined_rgb[2] = {{0, 0, 0}, {255, 255, 255}};
inline constexpr int undefined_square = 2;
// A picture larger than this is not drawn: 64 MB of RGBA.
inline constexpr std::int64_t max_sheet_pixels = std::int64_t(16) << 20;

using fixing::palette_rgb;

using rgba_colour = std::array<std::uint8_t, 4>;

// Where a tile lies on its sheet (its cell, label included), and how many
// of its pixels are of act colours: what the page shows on hover.
struct tile_cell {
    std::int64_t tile = 0;
    int x = 0, y = 0, width = 0, height = 0;
    std::uint32_t act_pixels = 0;
    std::uint32_t drawn = 0;        // of its pixels, those drawn
    std::uint32_t act_indices = 0;  // bit k: it draws act index 225 + k
    int tile_width = 0, tile_height = 0;  // of its drawn area
};

// A drawn sheet. Its pixels are entries of `colours`, one byte each, as a
// PNG palette holds at most 256; a sheet of more distinct colours (a
// palette's colours faded and not) holds its pixels as RGBA instead.
struct sheet_image {
    int width = 0;
    int height = 0;
    bool indexed = true;
    std::vector<std::uint8_t> pixels;  // rows top to bottom, 1 byte a pixel, or 4 when not indexed
    std::vector<rgba_colour> colours;    // the pixels' entries when indexed; entry 0 is transparent
    // Drawn keyed, each entry stands for one palette index, opaque or
    // faded, whatever its colour: the same pixels then show the file in
    // any palette, with other colours for the entries alone (view_colours).
    bool keyed = false;
    std::vector<std::int16_t> entry_index;  // when keyed: the index an entry draws, or -1 (clear), -2 (a label)
    std::vector<bool> entry_faded;          // and whether it is faded
    std::int64_t tiles = 0;            // in the file
    std::int64_t act_tiles = 0;        // of them, those that draw an act colour
    std::vector<bool> tile_act;        // for each tile, whether it was drawn as one of those
    std::vector<tile_cell> cells;      // for each tile, its cell and act pixels

    rgba_colour at(int x, int y) const {
        const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x;
        if (indexed) return colours[pixels[i]];
        return {pixels[4 * i], pixels[4 * i + 1], pixels[4 * i + 2], pixels[4 * i + 3]};
    }
};

// The colour index v is drawn in. A palette colour that is magenta itself
// is moved one step off it, so that magenta marks act colours alone.
// Unmarked, act indices are drawn in their palette colours too. An index
// past the palette's `defined` colours has the checker's colour of `phase`.
std::array<std::uint8_t, 3> colour_of(int v, const palette_rgb* palette, bool mark_act = true,
                                      int defined = fixing::all_colours, int phase = 0);

// Whether index v is drawn as the checker: a palette's, past its colours.
inline bool undefined_in(int v, const palette_rgb* palette, bool mark_act, int defined) {
    return palette && v >= defined && !(mark_act && v >= 225 && v <= 254);
}

// The width of a tile index's label, in pixels.
int label_width(std::int64_t index);

// What a picture of width x height may take while it is drawn and encoded:
// its pixels (a byte each, or four when it holds more colours than a PNG
// palette), and the encoder's output and rows beside them.
inline std::int64_t picture_memory(std::int64_t width, std::int64_t height) { return width * height * 8; }

// Draws the sheet of the counted file's tiles: two walks of it
// (dt1::paint_tiles), one to measure and one to paint, and no census.
// False, with `problem` set, for a file whose sheet would pass
// max_sheet_pixels (or a walk that leaves the bytes, which a counted
// file's does not). With `room`, a job's share of the run's memory budget,
// room for the picture is taken through it before its pixels are
// allocated, and held by it until the caller gives it back; false, with
// `problem` "not enough memory", when the budget can't give it. With
// `shown_act`, the tiles it marks are drawn as using act colours (not
// faded) whatever their pixels: a fixed copy is faded where its original is.
// `keyed` draws it keyed (above), when its entries fit a PNG palette and
// no index it draws is past the palette's `defined` colours; `mark_act`
// false draws act pixels in their palette colours.
struct draw_choice {
    bool keyed = false;
    bool mark_act = true;
    int defined = fixing::all_colours;
};
bool draw_sheet(const dt1::counted_file& file, const palette_rgb* palette, sheet_image& out,
                std::string& problem, memory::budget::share* room = nullptr,
                const std::vector<bool>* shown_act = nullptr, draw_choice choice = {});

// The colours of a keyed sheet's entries in `palette`, act indices in their
// own colours: the same sheet as the file looks in that palette.
std::vector<rgba_colour> view_colours(const sheet_image& sheet, const palette_rgb& palette);

// Whether a keyed sheet draws an index past a palette's `defined` colours:
// its view in that palette is a checker there, drawn on its own.
bool draws_undefined(const sheet_image& sheet, int defined);

// The PNG of an indexed sheet (append_png's) with its palette chunk alone
// replaced by `colours`, as many as it had: the pixels are compressed once
// for every view. False, with `problem` set, for a PNG without that chunk
// or of another number of colours.
bool recoloured_png(std::string_view png, const std::vector<rgba_colour>& colours, std::string& out,
                    std::string& problem);

// The pictures' zlib level and strategy: run-length matches alone (zlib's
// Z_RLE) suit rows of palette entries, faster and smaller than the default
// at any level, where the level makes no difference (figures in the
// developers' documents).
inline constexpr int png_level = 1;
inline constexpr int png_strategy = 3;  // Z_RLE

// The image as a PNG file, appended to `out`: 8-bit palette and tRNS when
// indexed, else RGBA. False, with `problem` set, when the encoder fails.
bool append_png(const sheet_image& image, std::string& out, std::string& problem, int level = png_level,
                int strategy = png_strategy);

}  // namespace picture
