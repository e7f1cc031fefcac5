// The reading of a palette file (--palette), known by its contents, never
// by its name: 768 bytes of red, green, blue; a Photoshop colour table
// (.act, 768 or 772 bytes); JASC-PAL text; GIMP text (.gpl); a RIFF PAL
// file; and the palette (PLTE) of an indexed PNG, read with libspng. The
// caller opens the file and hands over its bytes, at most a megabyte: every
// cost here is bounded by them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fixing/palette.h"

namespace fixing {

// How the triplets of a 768-byte palette, or of a 772-byte Photoshop one,
// are stored: the palettes kept inside tile trees are often blue, green,
// red. The other formats say what each value is, so it does not apply.
enum class palette_order { rgb, bgr };

struct palette_file {
    palette_rgb colours{};    // the colours read; those the file does not give are black
    int count = 0;            // how many colours the file gives (1..256): entries 0 to count - 1
    const char* format = "";  // the format recognised, as a user would name it
    bool takes_order = false;  // of 768 or 772 bytes, with no header to say which value is which
};

// The format names read_palette gives in palette_file::format.
inline constexpr const char* raw_palette_format = "768 bytes of red, green, blue";
inline constexpr const char* act_palette_format = "Photoshop .act";
inline constexpr const char* jasc_palette_format = "JASC-PAL";
inline constexpr const char* gimp_palette_format = "GIMP";
inline constexpr const char* riff_palette_format = "RIFF PAL";
inline constexpr const char* png_palette_format = "indexed PNG";

// What read_palette says of `size` bytes of no format it knows.
std::string not_a_palette(std::uint64_t size);

// Reads a palette by its contents. False, with `problem` set (one line, no
// trailing newline, naming the format and what is wrong with it), for a
// damaged palette, one of no colours or of more than 256, a PNG whose
// PLTE is not its pixels' colours (truecolour, or two PLTE chunks), text
// of 768 or 772 bytes that is no palette, UTF-16 text, and for bytes of no
// format above; `out` is then left as it was.
bool read_palette(std::string_view bytes, palette_order order, palette_file& out, std::string& problem);

}  // namespace fixing
