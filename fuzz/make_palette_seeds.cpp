// Writes the seed corpus of the palette fuzzer into a directory: a palette
// in each format, of a few colours and of 256, and a few of each kind of
// damage.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "palette_writer.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_palette_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::filesystem::create_directories(dir);
    int n = 0;
    auto save = [&](const std::string& b) {
        std::ofstream(dir + "/palette" + std::to_string(n++), std::ios::binary) << b;
    };
    for (const int size : {3, 256}) {
        palw::colours c;
        for (int i = 0; i < size; ++i)
            c.push_back({static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(255 - i),
                         static_cast<std::uint8_t>(i * 3)});
        save(palw::raw(c));
        save(palw::act(c));
        save(palw::jasc(c));
        save(palw::jasc(c, "\n"));
        save(palw::gimp(c));
        save(palw::riff(c, size == 3));
        save(palw::png(c, size == 3 ? 40 : 0));
        // Cut short, and run on.
        const std::string jasc = palw::jasc(c), riff = palw::riff(c), png = palw::png(c);
        save(jasc.substr(0, jasc.size() / 2));
        save(riff.substr(0, riff.size() - 3));
        save(riff + "xy");
        save(png.substr(0, png.size() / 2));
    }
    save(palw::png_without_palette());
    save("GIMP Palette\nName: x\nColumns: 2\n# c\n\n 1 2 3 a b\n");
    save("RIFF\x04\0\0\0WAVE");
    return 0;
}
