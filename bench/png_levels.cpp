// The pictures' zlib level, measured: each DT1 file named is drawn once,
// then its sheet encoded at levels 1 to 6 with zlib's default strategy and
// with run-length matches alone, and the time and bytes of each summed
// over all of them.
//   png_levels [--palette FILE] FILE.dt1...
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "picture/draw.h"

int main(int argc, char** argv) {
    fixing::palette_rgb palette{};
    const fixing::palette_rgb* colours = nullptr;
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "--palette") {
        std::ifstream in(argv[2], std::ios::binary);
        in.read(reinterpret_cast<char*>(palette.data()), palette.size());
        colours = &palette;
        first = 3;
    }
    std::vector<picture::sheet_image> sheets;
    double pixels = 0;
    for (int i = first; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        picture::sheet_image sheet;
        std::string problem;
        dt1::palette_counts counts;
        const auto counted = dt1::counted(bytes, counts, dt1::census_dt1(bytes, counts));
        if (!counted || !picture::draw_sheet(*counted, colours, sheet, problem)) continue;
        pixels += double(sheet.width) * sheet.height;
        sheets.push_back(std::move(sheet));
    }
    std::printf("%zu sheets, %.1f Mpixels\nstrategy\tlevel\tseconds\tMB\n", sheets.size(), pixels / 1e6);
    for (const int strategy : {0, 3}) {
        for (int level = 1; level <= 6; ++level) {
            std::size_t total = 0;
            const auto start = std::chrono::steady_clock::now();
            for (const picture::sheet_image& sheet : sheets) {
                std::string png, problem;
                picture::append_png(sheet, png, problem, level, strategy);
                total += png.size();
            }
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            std::printf("%s\t%d\t%.3f\t%.2f\n", strategy ? "rle" : "default", level, took.count(), total / 1e6);
        }
    }
}
