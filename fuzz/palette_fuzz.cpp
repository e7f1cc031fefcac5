// Fuzz target: the reading of a palette file from any bytes. It never
// crashes, reads nothing outside the input (the sanitizers' to catch) and
// keeps its word: a palette read gives 1 to 256 colours, black past them,
// in a format it names; a refusal says why, on one line, and leaves the
// palette it was given as it was. Read in both orders, the same bytes are
// the same palette, its colours swapped for the 768- and 772-byte tables
// alone, or the same refusal. The colours are those of the pixels: a PNG
// read is indexed and holds one PLTE chunk before its image data; a table
// read is no text; only a table takes an order.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fixing/palette_file.h"

namespace {

bool swapped_in_768_or_772_bytes(const char* format) {
    return std::strcmp(format, fixing::raw_palette_format) == 0 || std::strcmp(format, fixing::act_palette_format) == 0;
}

std::uint32_t be32(std::string_view b, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<std::uint8_t>(b[at + i]);
    return v;
}

// The PNG's colour type and its PLTE chunks before IDAT, walked plainly.
bool indexed_with_one_plte(std::string_view png) {
    if (png.size() < 26 || static_cast<std::uint8_t>(png[25]) != 3) return false;
    int plte = 0;
    for (std::uint64_t at = 8; at + 8 <= png.size(); at += 12 + std::uint64_t{be32(png, at)}) {
        if (png.substr(at + 4, 4) == "IDAT") break;
        plte += png.substr(at + 4, 4) == "PLTE";
    }
    return plte == 1;
}

bool all_text(std::string_view b) {
    bool line_end = false;
    for (const char ch : b) {
        const auto c = static_cast<std::uint8_t>(ch);
        line_end |= c == '\n' || c == '\r';
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c > 0x7e) return false;
    }
    return line_end;
}

bool known(const char* format) {
    for (const char* f : {fixing::raw_palette_format, fixing::act_palette_format, fixing::jasc_palette_format,
                          fixing::gimp_palette_format, fixing::riff_palette_format, fixing::png_palette_format})
        if (std::strcmp(format, f) == 0) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    fixing::palette_file rgb, bgr;
    rgb.count = bgr.count = -1;  // what a refusal leaves
    std::string why_rgb, why_bgr;
    const bool read = fixing::read_palette(bytes, fixing::palette_order::rgb, rgb, why_rgb);
    if (read != fixing::read_palette(bytes, fixing::palette_order::bgr, bgr, why_bgr)) std::abort();
    if (!read) {
        if (why_rgb.empty() || why_rgb.find_first_of("\r\n") != std::string::npos || why_rgb != why_bgr) std::abort();
        if (rgb.count != -1 || bgr.count != -1) std::abort();
        return 0;
    }
    if (!why_rgb.empty() || !why_bgr.empty()) std::abort();
    if (rgb.count < 1 || rgb.count > 256 || bgr.count != rgb.count) std::abort();
    if (!known(rgb.format) || std::strcmp(rgb.format, bgr.format) != 0) std::abort();
    for (std::size_t i = 3 * static_cast<std::size_t>(rgb.count); i < rgb.colours.size(); ++i)
        if (rgb.colours[i] != 0 || bgr.colours[i] != 0) std::abort();
    const bool swapped = swapped_in_768_or_772_bytes(rgb.format);
    if (rgb.takes_order != swapped || bgr.takes_order != swapped) std::abort();
    if (swapped && all_text(bytes)) std::abort();
    if (std::strcmp(rgb.format, fixing::png_palette_format) == 0 && !indexed_with_one_plte(bytes)) std::abort();
    for (std::size_t i = 0; i < rgb.colours.size(); i += 3)
        for (std::size_t k = 0; k < 3; ++k)
            if (bgr.colours[i + k] != rgb.colours[i + (swapped ? 2 - k : k)]) std::abort();
    return 0;
}
