/*
 * Builds palette files as byte strings, without touching the disk. The plain formats are put
 * together by appending text or fixed-width numbers, and act extends the table that raw makes. The
 * PNG variants fill in a header and palette and share encode, which runs libspng;
 * png_with_two_palettes then edits the finished bytes of png. A PNG that can't be encoded ends the
 * program, so callers get no error to check.
 */
#include "palette_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <spng.h>

namespace palw {

namespace {

void put16be(std::string& s, int v) {
    s += static_cast<char>((v >> 8) & 0xFF);
    s += static_cast<char>(v & 0xFF);
}
void put16le(std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
// Low half first, and put16le writes the low byte first, so 0x01020304 comes out as 04 03 02 01.
void put32le(std::string& s, std::uint32_t v) {
    put16le(s, v & 0xFFFF);
    put16le(s, v >> 16);
}

// `error` runs through all the steps: each is skipped once it is set, so the first failure is the
// one reported. The pixels must fill the image exactly as the header describes it, for instance 3
// bytes for one 8-bit truecolour pixel. A null `plte` leaves the palette out.
std::string encode(const spng_ihdr& ihdr, const spng_plte* plte, const std::vector<std::uint8_t>& pixels,
                   std::size_t text_length = 0) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    int error = ctx ? spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1) : SPNG_EMEM;
    // The libspng setters take pointers to non-const, so they get local copies.
    spng_ihdr header = ihdr;
    if (!error) error = spng_set_ihdr(ctx, &header);
    spng_plte palette{};
    if (!error && plte) {
        palette = *plte;
        error = spng_set_plte(ctx, &palette);
    }
    std::string text(text_length, 'a');
    spng_text ztxt{};
    if (!error && text_length) {
        // Eight bytes: the seven letters and the terminating zero.
        std::memcpy(ztxt.keyword, "Comment", 8);
        ztxt.type = SPNG_ZTXT;
        ztxt.length = text.size();
        ztxt.text = text.data();
        error = spng_set_text(ctx, &ztxt, 1);
    }
    if (!error)
        error = spng_encode_image(ctx, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    std::string out;
    if (!error) {
        std::size_t length = 0;
        void* buffer = spng_get_png_buffer(ctx, &length, &error);
        if (buffer) out.assign(static_cast<const char*>(buffer), length);
        // The encoder hands over ownership of the buffer, so it is freed here once copied; freeing
        // null does nothing.
        std::free(buffer);
    }
    spng_ctx_free(ctx);
    // A writer for tests: a failure here is the writer's own, never the reader's.
    if (error || out.empty()) {
        std::fprintf(stderr, "palette_writer: %s\n", spng_strerror(error));
        std::abort();
    }
    return out;
}

}  // namespace

// The size is fixed at 768 bytes, and colours past the 256th are dropped. With `bgr`, 10 20 30 is
// stored as 30 20 10.
std::string raw(const colours& c, bool bgr) {
    std::string s(768, '\0');
    for (std::size_t i = 0; i < c.size() && i < 256; ++i)
        for (std::size_t k = 0; k < 3; ++k) s[3 * i + k] = static_cast<char>(c[i][bgr ? 2 - k : k]);
    return s;
}

std::string act(const colours& c, int count, int transparent, bool bgr) {
    std::string s = raw(c, bgr);
    // Only a negative count means the real number, so 0 can be written as a count of its own.
    put16be(s, count < 0 ? static_cast<int>(c.size()) : count);
    put16be(s, transparent);
    return s;
}

std::string jasc(const colours& c, const char* eol) {
    std::string s = std::string("JASC-PAL") + eol + "0100" + eol + std::to_string(c.size()) + eol;
    for (const colour& k : c) s += std::to_string(k[0]) + ' ' + std::to_string(k[1]) + ' ' + std::to_string(k[2]) + eol;
    return s;
}

std::string gimp(const colours& c) {
    std::string s = "GIMP Palette\nName: fixture\nColumns: 16\n#\n";
    for (std::size_t i = 0; i < c.size(); ++i) {
        for (const std::uint8_t v : c[i]) {
            const std::string n = std::to_string(v);
            // A component has one to three digits, so at least one space parts it from the one
            // before: "   7", " 255".
            s += std::string(4 - n.size(), ' ') + n;  // right-aligned, as GIMP writes them
        }
        s += "\tIndex " + std::to_string(i) + "\n";
    }
    return s;
}

std::string riff(const colours& c, bool extra_chunk) {
    std::string body = "PAL ";
    if (extra_chunk) {
        body += "note";
        // The length leaves out the pad byte, so it says 3 although 4 bytes follow.
        put32le(body, 3);
        body += "abc";
        body += '\0';  // the pad to an even size
    }
    body += "data";
    // Four bytes for the two 16-bit fields, then four per colour: 12 for two colours.
    put32le(body, static_cast<std::uint32_t>(4 + 4 * c.size()));
    put16le(body, 0x0300);
    put16le(body, static_cast<std::uint32_t>(c.size()));
    for (const colour& k : c) {
        body.append(reinterpret_cast<const char*>(k.data()), 3);
        body += '\0';  // flags
    }
    std::string s = "RIFF";
    // The size counts what follows this field, "PAL " included, so the body has to be complete
    // first. Two colours without the extra chunk give 4 + 8 + 12 = 24.
    put32le(s, static_cast<std::uint32_t>(body.size()));
    return s + body;
}

// Needs 1 to 256 colours: the palette has room for 256 entries, and an empty list makes a width of
// 0, which the encoder refuses. Pixel i has index i, so the row shows the colours in order.
std::string png(const colours& c, std::size_t text_length) {
    spng_ihdr ihdr{};
    ihdr.width = static_cast<std::uint32_t>(c.size());
    ihdr.height = 1;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
    spng_plte plte{};
    plte.n_entries = static_cast<std::uint32_t>(c.size());
    std::vector<std::uint8_t> pixels;
    for (std::size_t i = 0; i < c.size(); ++i) {
        plte.entries[i] = {c[i][0], c[i][1], c[i][2], 255};
        pixels.push_back(static_cast<std::uint8_t>(i));
    }
    return encode(ihdr, &plte, pixels, text_length);
}

std::string png_truecolour_with_palette(const colours& c) {
    spng_ihdr ihdr{};
    ihdr.width = 1;
    ihdr.height = 1;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    spng_plte plte{};
    plte.n_entries = static_cast<std::uint32_t>(c.size());
    for (std::size_t i = 0; i < c.size(); ++i) plte.entries[i] = {c[i][0], c[i][1], c[i][2], 255};
    // The pixel carries its own red, green and blue, so its colour doesn't depend on the palette.
    return encode(ihdr, &plte, {10, 20, 30});
}

std::string png_with_two_palettes(const colours& c) {
    std::string s = png(c);
    const std::size_t at = s.find("PLTE") - 4;  // its length comes first
    // A chunk is 4 bytes of length, 4 of type, the data and 4 of CRC: 18 bytes for two colours.
    // The CRC covers only the chunk's own type and data, so the copy stays valid.
    const std::size_t length = 12 + 3 * c.size();
    return s.insert(at + length, s.substr(at, length));
}

std::string png_without_palette() {
    spng_ihdr ihdr{};
    ihdr.width = 1;
    ihdr.height = 1;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    return encode(ihdr, nullptr, {10, 20, 30});
}

}  // namespace palw
