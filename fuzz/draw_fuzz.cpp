// Fuzz target: the drawing of every tile of any input. Every pixel handed
// to a painter lies in the box around its tile's origin, tiles come in the
// order of the tile table, and a sheet is bounded in size and exactly as
// large as its pixels; reads outside the input and writes outside the image
// are the sanitizers' to catch. The PNG encoder is the library's and is
// left out: instrumented, it alone would take seconds on a large sheet.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dt1/tiles.h"
#include "report/picture.h"

namespace {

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
    checking_painter painter;
    char problem[dt1::problem_capacity] = "";
    const bool painted = dt1::paint_tiles({data, size}, painter, problem);
    if (!painted && problem[0] == 0) std::abort();

    report::sheet_image image;
    std::string why;
    if (report::draw_sheet({data, size}, nullptr, image, why)) {
        if (!painted) std::abort();
        const std::int64_t pixels = std::int64_t(image.width) * image.height;
        if (pixels > report::max_sheet_pixels || image.pixels.size() != static_cast<std::size_t>(pixels) * (image.indexed ? 1 : 4))
            std::abort();
    } else if (why.empty()) {
        std::abort();
    }
    return 0;
}
