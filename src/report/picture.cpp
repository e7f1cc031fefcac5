/*
 * Draws a DT1 file's tiles as one sheet in two passes of dt1::paint_tiles over the same bytes. The
 * first collects a box around each tile's pixels, from which draw_sheet works out the cell and
 * sheet sizes; the second copies the pixels into their cells under a label. The passes share the
 * vector of boxes, looked up by tile number, so both must see the tiles in the same order. The
 * finished image can then be encoded as PNG.
 */
#include "report/picture.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "dt1/tiles.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace report {

namespace {

// Digits 0 to 9, 3 pixels wide and 5 high: one row a byte, the top bit left.
constexpr std::uint8_t digit_rows[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 3, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 2, 2}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

// Starts inside out, so that the first pixel sets all four bounds and a tile without pixels stays
// empty, with size 0. The bounds are inclusive: x from 3 to 10 is 8 wide.
struct box {
    int min_x = std::numeric_limits<int>::max(), min_y = std::numeric_limits<int>::max();
    int max_x = std::numeric_limits<int>::min(), max_y = std::numeric_limits<int>::min();
    bool empty() const { return min_x > max_x; }
    int width() const { return empty() ? 0 : max_x - min_x + 1; }
    int height() const { return empty() ? 0 : max_y - min_y + 1; }
};

// The first pass: the box each tile draws in.
class measure final : public dt1::tile_painter {
public:
    std::vector<box> boxes;
    // A tile that draws nothing gets a box too, so the number of boxes is the number of tiles.
    void begin_tile(std::int64_t) override { boxes.emplace_back(); }
    void pixel(int x, int y, std::uint8_t) override {
        box& b = boxes.back();
        b.min_x = std::min(b.min_x, x);
        b.max_x = std::max(b.max_x, x);
        b.min_y = std::min(b.min_y, y);
        b.max_y = std::max(b.max_y, y);
    }
};

// The second pass: each tile's pixels into its cell.
class paint final : public dt1::tile_painter {
public:
    paint(rgba_image& image, const std::vector<box>& boxes, int cell_width, int cell_height,
          const palette_rgb* palette)
        : image_(image), boxes_(boxes), cell_width_(cell_width), cell_height_(cell_height) {
        // Worked out once for all 256 values, so that drawing a pixel is only a lookup.
        for (int v = 0; v < 256; ++v) colors_[v] = color_of(v, palette);
    }
    void begin_tile(std::int64_t tile) override {
        tile_ = static_cast<std::size_t>(tile);
        // With cells of 160 x 80, tile 10 is in column 2 of row 1: left_ is 2 * 162 = 324 and top_
        // is 1 * (7 + 80 + 2) = 89.
        left_ = static_cast<int>(tile % sheet_columns) * (cell_width_ + cell_gap);
        top_ = static_cast<int>(tile / sheet_columns) * (label_height + cell_height_ + cell_gap);
        draw_label(tile);
    }
    void pixel(int x, int y, std::uint8_t value) override {
        const box& b = boxes_[tile_];
        // Taking off the box's minimum puts the drawn area in the cell's top left corner, wherever
        // the tile's own coordinates begin, below zero included.
        put(left_ + x - b.min_x, top_ + label_height + y - b.min_y, colors_[value]);
    }

private:
    void put(int x, int y, const std::array<std::uint8_t, 3>& rgb) {
        // Inside by construction; checked all the same, as the image is ours to guard.
        if (x < 0 || y < 0 || x >= image_.width || y >= image_.height) return;
        std::uint8_t* p = &image_.rgba[(static_cast<std::size_t>(y) * image_.width + x) * 4];
        p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2], p[3] = 255;
    }
    void draw_label(std::int64_t tile) {
        const std::string digits = std::to_string(tile);
        // Each digit takes 4 pixels, 3 drawn and 1 blank. The mask 4 >> col tests the left column
        // first: a row of 6 (binary 110) sets the left and middle pixels.
        for (std::size_t d = 0; d < digits.size(); ++d)
            for (int row = 0; row < 5; ++row)
                for (int col = 0; col < 3; ++col)
                    if (digit_rows[digits[d] - '0'][row] & (4 >> col))
                        put(left_ + static_cast<int>(4 * d) + col, top_ + 1 + row, {0, 0, 0});
    }

    rgba_image& image_;
    const std::vector<box>& boxes_;
    int cell_width_, cell_height_;
    std::array<std::array<std::uint8_t, 3>, 256> colors_;
    std::size_t tile_ = 0;
    int left_ = 0, top_ = 0;
};

// The callback stb_image_write hands encoded bytes to; context is the string they are appended to.
void append_bytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace

std::array<std::uint8_t, 3> color_of(int v, const palette_rgb* palette) {
    // Tested before the palette, so these indices are magenta whatever the palette holds for them.
    if (v >= 225 && v <= 254) return act_rgb;
    if (!palette) {
        // Runs from 64 for index 0 to 191 for index 255, so it is never black or white.
        const auto grey = static_cast<std::uint8_t>(v / 2 + 64);
        return {grey, grey, grey};
    }
    std::array<std::uint8_t, 3> rgb{(*palette)[3 * v], (*palette)[3 * v + 1], (*palette)[3 * v + 2]};
    if (rgb == act_rgb) rgb[0] = 254;
    return rgb;
}

// The blank after the last digit is not counted: index 12 is 2 * 4 - 1 = 7 pixels wide.
int label_width(std::int64_t index) { return static_cast<int>(4 * std::to_string(index).size() - 1); }

bool draw_sheet(std::span<const std::uint8_t> file, const palette_rgb* palette, rgba_image& out,
                std::string& problem, picture_budget* budget, std::int64_t* taken) {
    char why[dt1::problem_capacity] = "";
    measure sizes;
    if (!dt1::paint_tiles(file, sizes, why)) {
        problem = why;
        return false;
    }
    const auto tiles = static_cast<std::int64_t>(sizes.boxes.size());
    // Each tile's box is within 2048 pixels a side, and its label within 4 a
    // digit of an index below 2^31: no sum below overflows.
    int cell_width = tiles ? label_width(tiles - 1) : 0, cell_height = 0;
    // The width starts from the label of the last index, which has the most digits, so that labels
    // fit even over narrow or empty tiles.
    for (const box& b : sizes.boxes) {
        cell_width = std::max(cell_width, b.width());
        cell_height = std::max(cell_height, b.height());
    }
    const std::int64_t columns = std::min<std::int64_t>(tiles, sheet_columns);
    // Rounded up, so that a part-filled last row counts: 17 tiles make 3 rows.
    const std::int64_t rows = (tiles + sheet_columns - 1) / sheet_columns;
    // The gap after the last column is taken off again: 3 cells of 10 make 3 * 12 - 2 = 34.
    const std::int64_t width = columns ? columns * (cell_width + cell_gap) - cell_gap : 0;
    const std::int64_t height = rows ? rows * (label_height + cell_height + cell_gap) - cell_gap : 0;
    if (width * height > max_sheet_pixels) {
        problem = "its picture would be " + std::to_string(width) + " x " + std::to_string(height) +
                  " pixels, more than " + std::to_string(max_sheet_pixels);
        return false;
    }
    if (budget && taken) *taken += budget->take(picture_memory(width, height));
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    // Zero bytes give alpha 0, so whatever isn't drawn over stays transparent; earlier contents of
    // out are dropped as well.
    out.rgba.assign(static_cast<std::size_t>(width * height) * 4, 0);
    // The painter keeps references to out and the boxes, so the image must have its final size
    // before the second pass starts.
    paint painter(out, sizes.boxes, cell_width, cell_height, palette);
    dt1::paint_tiles(file, painter, why);
    return true;
}

void append_png(const rgba_image& image, std::string& out) {
    stbi_write_png_to_func(append_bytes, &out, image.width, image.height, 4, image.rgba.data(),
                           image.width * 4);
}

}  // namespace report
