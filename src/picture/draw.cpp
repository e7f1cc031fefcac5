#include "picture/draw.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <limits>
#include <map>

#include <spng.h>
#include <zlib.h>

#include "dt1/tiles.h"

namespace picture {

namespace {

// Digits 0 to 9, 3 pixels wide and 5 high: one row a byte, the top bit left.
constexpr std::uint8_t digit_rows[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 3, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 2, 2}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

struct box {
    int min_x = std::numeric_limits<int>::max(), min_y = std::numeric_limits<int>::max();
    int max_x = std::numeric_limits<int>::min(), max_y = std::numeric_limits<int>::min();
    bool empty() const { return min_x > max_x; }
    int width() const { return empty() ? 0 : max_x - min_x + 1; }
    int height() const { return empty() ? 0 : max_y - min_y + 1; }
    bool act = false;  // draws a pixel of an act colour
    std::uint32_t act_pixels = 0;
    std::uint32_t drawn = 0;
    std::uint32_t act_indices = 0;  // bit k: 225 + k
};

bool is_act(std::uint8_t v) { return v >= dt1::first_act_colour && v <= dt1::last_act_colour; }

// The first pass: the box each tile draws in, whether it uses act colours,
// and the indices drawn, in tiles drawn faded and not. finish() ends it.
class measure final : public dt1::tile_painter {
public:
    std::vector<box> boxes;
    std::bitset<256> used[2];  // [faded]
    // Which tiles are drawn as using act colours, when another drawing says
    // (a fixed copy is faded where its original was); null: their own pixels.
    const std::vector<bool>* shown_act = nullptr;
    void begin_tile(std::int64_t) override {
        finish();
        boxes.emplace_back();
    }
    void pixel(int x, int y, std::uint8_t value) override {
        tile_used_.set(value);
        box& b = boxes.back();
        ++b.drawn;
        if (is_act(value)) {
            b.act = true;
            ++b.act_pixels;
            b.act_indices |= std::uint32_t(1) << (value - dt1::first_act_colour);
        }
        b.min_x = std::min(b.min_x, x);
        b.max_x = std::max(b.max_x, x);
        b.min_y = std::min(b.min_y, y);
        b.max_y = std::max(b.max_y, y);
    }
    void finish() {
        if (!boxes.empty() && shown_act)
            boxes.back().act = boxes.size() <= shown_act->size() && (*shown_act)[boxes.size() - 1];
        if (!boxes.empty()) used[!boxes.back().act] |= tile_used_;
        tile_used_.reset();
    }

private:
    std::bitset<256> tile_used_;
};

// The entry of each index's colour, in tiles drawn opaque [0] and faded
// [1], at the checker's phase 0 and 1 (the same entry but for an index
// the palette gives no colour).
using colour_entries = std::array<std::array<std::array<std::uint16_t, 256>, 2>, 2>;

// The second pass: each tile's pixels into its cell, as entries of the
// sheet's colours (or as RGBA, when they are too many for a palette).
class paint final : public dt1::tile_painter {
public:
    paint(sheet_image& image, const std::vector<box>& boxes, int cell_width, const std::vector<int>& row_tops,
          const colour_entries& entry_of, std::uint16_t black)
        : image_(image), boxes_(boxes), cell_width_(cell_width), row_tops_(row_tops),
          entry_of_(entry_of), black_(black) {}
    void begin_tile(std::int64_t tile) override {
        tile_ = static_cast<std::size_t>(tile);
        left_ = static_cast<int>(tile % sheet_columns) * (cell_width_ + cell_gap);
        top_ = row_tops_[static_cast<std::size_t>(tile / sheet_columns)];
        faded_ = !boxes_[tile_].act;
        draw_label(tile);
    }
    void pixel(int x, int y, std::uint8_t value) override {
        const box& b = boxes_[tile_];
        const int px = left_ + x - b.min_x, py = top_ + label_height + y - b.min_y;
        const int phase = (px / undefined_square + py / undefined_square) & 1;
        put(px, py, entry_of_[phase][faded_][value]);
    }

private:
    void put(int x, int y, std::uint16_t entry) {
        // Inside by construction; checked all the same, as the image is ours to guard.
        if (x < 0 || y < 0 || x >= image_.width || y >= image_.height) return;
        const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(image_.width) + x;
        if (image_.indexed) {
            image_.pixels[i] = static_cast<std::uint8_t>(entry);
        } else {
            std::memcpy(&image_.pixels[4 * i], image_.colours[entry].data(), 4);
        }
    }
    void draw_label(std::int64_t tile) {
        const std::string digits = std::to_string(tile);
        for (std::size_t d = 0; d < digits.size(); ++d)
            for (int row = 0; row < 5; ++row)
                for (int col = 0; col < 3; ++col)
                    if (digit_rows[digits[d] - '0'][row] & (4 >> col))
                        put(left_ + static_cast<int>(4 * d) + col, top_ + 1 + row, black_);
    }

    sheet_image& image_;
    const std::vector<box>& boxes_;
    int cell_width_;
    const std::vector<int>& row_tops_;
    const colour_entries& entry_of_;
    int faded_ = 0;
    std::uint16_t black_;
    std::size_t tile_ = 0;
    int left_ = 0, top_ = 0;
};

// The sheet's colours: transparent first (so that a cleared image is
// clear), the labels' black, then those of the indices drawn, opaque, then
// faded; each colour once, or keyed, each index once whatever its colour.
// entry_of maps an index to its entry.
void choose_colours(const std::bitset<256> (&used)[2], const palette_rgb* palette, draw_choice choice,
                    sheet_image& out, colour_entries& entry_of, std::uint16_t& black) {
    std::size_t keyed_entries = 2;
    bool undefined = false;
    for (const auto& u : used) {
        keyed_entries += u.count();
        for (int v = choice.defined; v < 256; ++v) undefined |= u[v] && undefined_in(v, palette, choice.mark_act, choice.defined);
    }
    // An entry a pixel keeps whatever the palette: a checker is two.
    out.keyed = choice.keyed && keyed_entries <= 256 && !undefined;
    out.colours.clear();
    out.entry_index.clear();
    out.entry_faded.clear();
    std::map<rgba_colour, std::uint16_t> entries;
    auto entry = [&](const rgba_colour& c, int index, bool faded) {
        if (out.keyed) {
            out.colours.push_back(c);
            out.entry_index.push_back(static_cast<std::int16_t>(index));
            out.entry_faded.push_back(faded);
            return static_cast<std::uint16_t>(out.colours.size() - 1);
        }
        auto [it, added] = entries.emplace(c, static_cast<std::uint16_t>(out.colours.size()));
        if (added) out.colours.push_back(c);
        return it->second;
    };
    entry({0, 0, 0, 0}, -1, false);
    black = entry({0, 0, 0, 255}, -2, false);
    for (int faded = 0; faded < 2; ++faded) {
        entry_of[0][faded].fill(0);
        entry_of[1][faded].fill(0);
        for (int v = 0; v < 256; ++v) {
            if (!used[faded][v]) continue;
            const std::uint8_t alpha = faded ? faded_alpha : std::uint8_t(255);
            auto rgb = colour_of(v, palette, choice.mark_act, choice.defined, 0);
            entry_of[0][faded][v] = entry_of[1][faded][v] = entry({rgb[0], rgb[1], rgb[2], alpha}, v, faded != 0);
            if (undefined_in(v, palette, choice.mark_act, choice.defined)) {
                rgb = colour_of(v, palette, choice.mark_act, choice.defined, 1);
                entry_of[1][faded][v] = entry({rgb[0], rgb[1], rgb[2], alpha}, v, faded != 0);
            }
        }
    }
    out.indexed = out.colours.size() <= 256;
}

// libspng's output, appended to a string as it comes.
int append_to_string(spng_ctx*, void* user, void* data, std::size_t length) {
    static_cast<std::string*>(user)->append(static_cast<const char*>(data), length);
    return 0;
}

}  // namespace

std::array<std::uint8_t, 3> colour_of(int v, const palette_rgb* palette, bool mark_act, int defined, int phase) {
    if (mark_act && v >= 225 && v <= 254) return act_rgb;
    if (undefined_in(v, palette, mark_act, defined)) return undefined_rgb[phase & 1];
    if (!palette) {
        const auto grey = static_cast<std::uint8_t>(v / 2 + 64);
        return {grey, grey, grey};
    }
    std::array<std::uint8_t, 3> rgb{(*palette)[3 * v], (*palette)[3 * v + 1], (*palette)[3 * v + 2]};
    if (mark_act && rgb == act_rgb) rgb[0] = 254;
    return rgb;
}

int label_width(std::int64_t index) { return static_cast<int>(4 * std::to_string(index).size() - 1); }

bool draw_sheet(const dt1::counted_file& file, const palette_rgb* palette, sheet_image& out,
                std::string& problem, memory::budget::share* room,
                const std::vector<bool>* shown_act, draw_choice choice) {
    char why[dt1::problem_capacity] = "";
    measure sizes;
    sizes.shown_act = shown_act;
    if (!dt1::paint_tiles(file, sizes, why)) {
        problem = why;
        return false;
    }
    sizes.finish();
    const auto tiles = static_cast<std::int64_t>(sizes.boxes.size());
    // Each tile's box is within 2048 pixels a side, and its label within 4 a
    // digit of an index below 2^31: no sum below overflows.
    // Columns are as wide as the widest tile; each row as tall as its own
    // tallest, so that one wall among floors costs one tall row alone.
    int cell_width = tiles ? label_width(tiles - 1) : 0;
    for (const box& b : sizes.boxes) cell_width = std::max(cell_width, b.width());
    const std::int64_t columns = std::min<std::int64_t>(tiles, sheet_columns);
    const std::int64_t rows = (tiles + sheet_columns - 1) / sheet_columns;
    std::vector<int> row_tops, row_heights;
    row_tops.reserve(static_cast<std::size_t>(rows));
    std::int64_t height = 0;
    for (std::int64_t r = 0; r < rows; ++r) {
        int row_height = 0;
        for (std::int64_t t = r * sheet_columns; t < std::min(tiles, (r + 1) * sheet_columns); ++t)
            row_height = std::max(row_height, sizes.boxes[static_cast<std::size_t>(t)].height());
        // Past the limit the sheet is refused below, before a top is used.
        row_tops.push_back(static_cast<int>(std::min<std::int64_t>(height, max_sheet_pixels)));
        row_heights.push_back(row_height);
        height += label_height + row_height + cell_gap;
    }
    if (rows) height -= cell_gap;
    const std::int64_t width = columns ? columns * (cell_width + cell_gap) - cell_gap : 0;
    if (width * height > max_sheet_pixels) {
        problem = "its picture would be " + std::to_string(width) + " x " + std::to_string(height) +
                  " pixels, more than " + std::to_string(max_sheet_pixels);
        return false;
    }
    if (room && !room->take(picture_memory(width, height))) {
        problem = "not enough memory";
        return false;
    }
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.tiles = tiles;
    out.act_tiles = std::count_if(sizes.boxes.begin(), sizes.boxes.end(), [](const box& b) { return b.act; });
    out.tile_act.resize(sizes.boxes.size());
    out.cells.resize(sizes.boxes.size());
    for (std::size_t t = 0; t < sizes.boxes.size(); ++t) {
        out.tile_act[t] = sizes.boxes[t].act;
        const std::size_t row = t / sheet_columns;
        out.cells[t] = {static_cast<std::int64_t>(t), static_cast<int>(t % sheet_columns) * (cell_width + cell_gap),
                        row_tops[row], cell_width, label_height + row_heights[row], sizes.boxes[t].act_pixels,
                        sizes.boxes[t].drawn, sizes.boxes[t].act_indices, sizes.boxes[t].width(),
                        sizes.boxes[t].height()};
    }
    colour_entries entry_of;
    std::uint16_t black = 0;
    choose_colours(sizes.used, palette, choice, out, entry_of, black);
    out.pixels.assign(static_cast<std::size_t>(width * height) * (out.indexed ? 1 : 4), 0);
    paint painter(out, sizes.boxes, cell_width, row_tops, entry_of, black);
    dt1::paint_tiles(file, painter, why);
    return true;
}

bool append_png(const sheet_image& image, std::string& out, std::string& problem, int level, int strategy) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (!ctx) {
        problem = "out of memory for the PNG encoder";
        return false;
    }
    spng_ihdr ihdr{};
    ihdr.width = static_cast<std::uint32_t>(image.width);
    ihdr.height = static_cast<std::uint32_t>(image.height);
    ihdr.bit_depth = 8;
    ihdr.color_type = image.indexed ? SPNG_COLOR_TYPE_INDEXED : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    int error = spng_set_png_stream(ctx, append_to_string, &out);
    if (!error) error = spng_set_ihdr(ctx, &ihdr);
    if (!error && image.indexed) {
        spng_plte plte{};
        spng_trns trns{};
        plte.n_entries = static_cast<std::uint32_t>(image.colours.size());
        for (std::size_t i = 0; i < image.colours.size(); ++i) {
            const rgba_colour& c = image.colours[i];
            plte.entries[i] = {c[0], c[1], c[2], 255};
            trns.type3_alpha[i] = c[3];
            // Entries past the last listed are opaque.
            if (c[3] != 255) trns.n_type3_entries = static_cast<std::uint32_t>(i + 1);
        }
        error = spng_set_plte(ctx, &plte);
        if (!error && trns.n_type3_entries) error = spng_set_trns(ctx, &trns);
    }
    // Rows of palette entries gain nothing from PNG's filters.
    if (!error && image.indexed) error = spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_NONE);
    if (!error) error = spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, level);
    if (!error) error = spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, strategy);
    if (!error)
        error = spng_encode_image(ctx, image.pixels.data(), image.pixels.size(), SPNG_FMT_PNG,
                                  SPNG_ENCODE_FINALIZE);
    spng_ctx_free(ctx);
    if (error) {
        problem = std::string("the PNG encoder failed: ") + spng_strerror(error);
        return false;
    }
    return true;
}

std::vector<rgba_colour> view_colours(const sheet_image& sheet, const palette_rgb& palette) {
    std::vector<rgba_colour> colours = sheet.colours;
    for (std::size_t e = 0; e < colours.size() && e < sheet.entry_index.size(); ++e) {
        const int v = sheet.entry_index[e];
        if (v < 0) continue;  // clear, or a label's black
        const auto rgb = colour_of(v, &palette, false);
        colours[e] = {rgb[0], rgb[1], rgb[2], sheet.entry_faded[e] ? faded_alpha : std::uint8_t(255)};
    }
    return colours;
}

bool draws_undefined(const sheet_image& sheet, int defined) {
    for (const std::int16_t v : sheet.entry_index)
        if (v >= defined) return true;
    return false;
}

bool recoloured_png(std::string_view png, const std::vector<rgba_colour>& colours, std::string& out,
                    std::string& problem) {
    auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
        return v;
    };
    // The chunks after the 8-byte signature: length, type, data, CRC.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint64_t length = be32(at);
        if (at + 12 + length > png.size()) break;
        if (png.substr(at + 4, 4) == "PLTE") {
            if (length != 3 * colours.size()) break;
            out.assign(png);
            for (std::size_t i = 0; i < colours.size(); ++i)
                for (std::size_t c = 0; c < 3; ++c) out[at + 8 + 3 * i + c] = static_cast<char>(colours[i][c]);
            // The CRC covers the chunk's type and data.
            const auto crc = static_cast<std::uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(out.data() + at + 4), static_cast<uInt>(4 + length)));
            for (std::size_t i = 0; i < 4; ++i) out[at + 8 + length + i] = static_cast<char>(crc >> (24 - 8 * i));
            return true;
        }
        at += 12 + length;
    }
    problem = "the picture has no palette of as many colours to change";
    return false;
}

}  // namespace picture
