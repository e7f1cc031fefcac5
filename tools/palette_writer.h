// A small writer of palette files in every format dt1census reads, for the
// tests and the fuzzer's seeds: each function returns a file's bytes, laid
// out as the programs that save such files lay them out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace palw {

using colour = std::array<std::uint8_t, 3>;  // red, green, blue
using colours = std::vector<colour>;

// 768 bytes: the colours, then black up to 256; blue, green, red with `bgr`.
std::string raw(const colours& c, bool bgr = false);
// A Photoshop colour table of 772 bytes: the 768 of raw(), then the count
// (`count`, or the colours' number) and the transparent index, big-endian.
std::string act(const colours& c, int count = -1, int transparent = 0xFFFF, bool bgr = false);
// JASC-PAL text, its lines ending in `eol`.
std::string jasc(const colours& c, const char* eol = "\r\n");
// GIMP text, with a name, columns, a comment and names of colours as GIMP writes.
std::string gimp(const colours& c);
// A RIFF PAL file: its data chunk, after a chunk it has no use for when `extra_chunk`.
std::string riff(const colours& c, bool extra_chunk = false);
// An indexed PNG of one row, a pixel a colour, whose PLTE holds the colours;
// with a compressed text (zTXt) of `text_length` bytes when that is not 0.
std::string png(const colours& c, std::size_t text_length = 0);
// A truecolour PNG of one pixel, with no PLTE.
std::string png_without_palette();
// A truecolour PNG of one pixel whose PLTE suggests the colours, as PNG allows.
std::string png_truecolour_with_palette(const colours& c);
// png(c) with its PLTE chunk twice, one after the other.
std::string png_with_two_palettes(const colours& c);

}  // namespace palw
