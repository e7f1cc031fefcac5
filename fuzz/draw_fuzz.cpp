// Fuzz target: the drawing of every tile of any input the census counts.
// Its walk never fails, every pixel handed to a painter lies in the box
// around its tile's origin, tiles come in the order of the tile table, and a sheet is bounded in size and exactly as
// large as its pixels; reads outside the input and writes outside the image
// are the sanitizers' to catch. Every sheet drawn is encoded as its PNG and
// decoded again by the library's decoder, which must give back its pixels.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <spng.h>

#include "dt1/tiles.h"
#include "picture/draw.h"

namespace {

// The PNG decoded as RGBA, transparency applied; empty when it can't be.
std::vector<std::uint8_t> decode(const std::string& png) {
    std::vector<std::uint8_t> rgba;
    spng_ctx* ctx = spng_ctx_new(0);
    std::size_t size = 0;
    if (ctx && spng_set_png_buffer(ctx, png.data(), png.size()) == 0 &&
        spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
        rgba.resize(size);
        if (spng_decode_image(ctx, rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0) rgba.clear();
    }
    spng_ctx_free(ctx);
    return rgba;
}

class checking_painter final : public dt1::tile_painter {
public:
    std::int64_t next = 0;
    void begin_tile(std::int64_t tile) override {
        if (tile != next++) std::abort();
    }
    void pixel(int x, int y, std::uint8_t) override {
        if (next == 0) std::abort();
        if (x < -dt1::tile_box_half || x >= dt1::tile_box_half || y < -dt1::tile_box_half ||
            y >= dt1::tile_box_half)
            std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Only a counted file is drawn; its walks never leave it.
    dt1::palette_counts counts;
    const dt1::census_outcome outcome = dt1::census_dt1({data, size}, counts);
    const auto counted = dt1::counted({data, size}, counts, outcome);
    if (!counted) return 0;
    checking_painter painter;
    char problem[dt1::problem_capacity] = "";
    if (!dt1::paint_tiles(*counted, painter, problem)) std::abort();
    if (painter.next != (outcome.tile_count > 0 ? outcome.tile_count : 0)) std::abort();

    picture::sheet_image image;
    std::string why;
    if (picture::draw_sheet(*counted, nullptr, image, why)) {
        const std::int64_t pixels = std::int64_t(image.width) * image.height;
        if (pixels > picture::max_sheet_pixels || image.pixels.size() != static_cast<std::size_t>(pixels) * (image.indexed ? 1 : 4))
            std::abort();
        if (image.indexed && image.colours.size() > 256) std::abort();
        std::string png, problem;
        if (pixels > 0) {
            if (!picture::append_png(image, png, problem)) std::abort();
            const std::vector<std::uint8_t> rgba = decode(png);
            if (rgba.size() != static_cast<std::size_t>(pixels) * 4) std::abort();
            for (int y = 0; y < image.height; ++y)
                for (int x = 0; x < image.width; ++x) {
                    const picture::rgba_colour c = image.at(x, y);
                    if (std::memcmp(c.data(), &rgba[(static_cast<std::size_t>(y) * image.width + x) * 4], 4) != 0)
                        std::abort();
                }
        }
    } else if (why.empty()) {
        std::abort();
    }
    return 0;
}
