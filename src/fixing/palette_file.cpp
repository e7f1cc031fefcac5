#include "fixing/palette_file.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include <spng.h>

namespace fixing {

namespace {

constexpr int max_colours = 256;
constexpr std::size_t triplets_size = 3 * max_colours;  // 768
constexpr std::size_t act_size = triplets_size + 4;     // 772: the count and the transparent index after

// One palette as it is read, handed over to the caller's only when whole.
struct reading {
    palette_file file;
    std::string& problem;

    bool fail(std::string what) {
        problem = std::move(what);
        return false;
    }
    void set(int index, int r, int g, int b) {
        const auto at = static_cast<std::size_t>(3 * index);
        file.colours[at] = static_cast<std::uint8_t>(r);
        file.colours[at + 1] = static_cast<std::uint8_t>(g);
        file.colours[at + 2] = static_cast<std::uint8_t>(b);
    }
};

std::uint32_t le16(std::string_view b, std::uint64_t at) {
    return static_cast<std::uint8_t>(b[at]) | std::uint32_t{static_cast<std::uint8_t>(b[at + 1])} << 8;
}
std::uint32_t le32(std::string_view b, std::uint64_t at) { return le16(b, at) | le16(b, at + 2) << 16; }
std::uint32_t be16(std::string_view b, std::uint64_t at) {
    return std::uint32_t{static_cast<std::uint8_t>(b[at])} << 8 | static_cast<std::uint8_t>(b[at + 1]);
}

std::string hex16(std::uint32_t v) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "0x";
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(v >> shift) & 15];
    return out;
}

// --- 768 and 772 bytes -------------------------------------------------

bool read_triplets(std::string_view bytes, palette_order order, int count, reading& r) {
    for (int i = 0; i < count; ++i) {
        const auto at = static_cast<std::size_t>(3 * i);
        const auto first = static_cast<std::uint8_t>(bytes[at]), last = static_cast<std::uint8_t>(bytes[at + 2]);
        r.set(i, order == palette_order::rgb ? first : last, static_cast<std::uint8_t>(bytes[at + 1]),
              order == palette_order::rgb ? last : first);
    }
    r.file.count = count;
    return true;
}

// --- text: JASC-PAL and GIMP --------------------------------------------

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// The lines of a text, each without its LF or CR LF, numbered from 1.
class text_lines {
public:
    explicit text_lines(std::string_view text) : text_(text) {}
    bool next(std::string_view& line) {
        if (at_ >= text_.size()) return false;
        std::size_t end = text_.find('\n', at_);
        if (end == std::string_view::npos) end = text_.size();
        line = text_.substr(at_, end - at_);
        at_ = end + 1;
        ++number_;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return true;
    }
    std::int64_t number() const { return number_; }
    // Whether nothing but blanks and line ends is left.
    bool only_blank_left() const {
        for (std::size_t i = at_; i < text_.size(); ++i)
            if (!blank(text_[i]) && text_[i] != '\r' && text_[i] != '\n') return false;
        return true;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
    std::int64_t number_ = 0;
};

// A file saved with lone CR line ends reads as one line: said so rather
// than reported as a malformed first line.
bool lone_carriage_return(std::string_view text) {
    for (std::size_t i = text.find('\r'); i != std::string_view::npos; i = text.find('\r', i + 1))
        if (i + 1 == text.size() || text[i + 1] != '\n') return true;
    return false;
}

// Decimal digits alone, as the value they spell, capped past 255 so that no
// length of digits overflows; -1 for anything else.
int value_of(std::string_view s) {
    if (s.empty()) return -1;
    int v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
        if (v > 999) v = 999;
    }
    return v;
}

// A value as a message shows it: digits alone, so printable, but cut when long.
std::string shown_value(std::string_view digits) {
    return digits.size() <= 6 ? std::string(digits) : std::string(digits.substr(0, 6)) + "...";
}

// Splits the next blank-separated field off the front of `rest`.
std::string_view next_field(std::string_view& rest) {
    while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
    std::size_t end = 0;
    while (end < rest.size() && !blank(rest[end])) ++end;
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end);
    return field;
}

// Reads R G B from the front of a line into rgb, leaving in `rest` what
// follows. An empty string, or the problem with the line (`where` names it).
std::string colour_of(std::string_view& rest, int rgb[3], const std::string& where, const char* form) {
    for (int k = 0; k < 3; ++k) {
        const std::string_view field = next_field(rest);
        rgb[k] = value_of(field);
        if (rgb[k] < 0) return where + " is not a colour " + form;
        if (rgb[k] > 255) return where + " holds " + shown_value(field) + ", not a value 0..255";
    }
    return {};
}

std::string line_of(std::int64_t number, const char* format) {
    return "line " + std::to_string(number) + " of the " + format + " palette";
}

std::string colours_text(std::int64_t n) { return std::to_string(n) + (n == 1 ? " colour" : " colours"); }

std::string too_many(const char* format, const std::string& count) {
    return std::string("the ") + format + " palette holds " + count + " colours, more than 256";
}

bool read_jasc(std::string_view text, reading& r) {
    const std::string the = std::string("the ") + jasc_palette_format + " palette";
    if (lone_carriage_return(text))
        return r.fail(the + " holds a carriage return without a line feed: lines end in LF or CR LF");
    text_lines lines(text);
    std::string_view line;
    lines.next(line);  // JASC-PAL, as recognised
    if (!lines.next(line)) return r.fail(the + " ends before its version (0100)");
    if (trimmed(line) != "0100") return r.fail(the + " is of a version other than 0100 (line 2)");
    if (!lines.next(line)) return r.fail(the + " ends before its count of colours");
    const std::string_view count_field = trimmed(line);
    const int count = value_of(count_field);
    if (count < 0) return r.fail(line_of(3, jasc_palette_format) + " is not a count of colours");
    if (count == 0) return r.fail(the + " holds no colours");
    if (count > max_colours) return r.fail(too_many(jasc_palette_format, shown_value(count_field)));
    for (int i = 0; i < count; ++i) {
        const bool more = lines.next(line);
        if (!more || (trimmed(line).empty() && lines.only_blank_left()))
            return r.fail(the + " ends after " + std::to_string(i) + " of its " + colours_text(count));
        int rgb[3];
        const std::string where = line_of(lines.number(), jasc_palette_format);
        std::string_view rest = line;
        if (std::string why = colour_of(rest, rgb, where, "R G B"); !why.empty()) return r.fail(why);
        if (!trimmed(rest).empty()) return r.fail(where + " is not a colour R G B");
        r.set(i, rgb[0], rgb[1], rgb[2]);
    }
    // Lines past the count mean a count that is wrong: the colours read
    // would not be those the file holds.
    if (!lines.only_blank_left())
        return r.fail(the + " goes on past its " + colours_text(count) + " (line " +
                      std::to_string(lines.number() + 1) + ")");
    r.file.count = count;
    return true;
}

bool read_gimp(std::string_view text, reading& r) {
    const std::string the = std::string("the ") + gimp_palette_format + " palette";
    if (lone_carriage_return(text))
        return r.fail(the + " holds a carriage return without a line feed: lines end in LF or CR LF");
    text_lines lines(text);
    std::string_view line;
    lines.next(line);  // GIMP Palette, as recognised
    std::int64_t count = 0;  // counted on past 256, for the message
    while (lines.next(line)) {
        const std::string_view t = trimmed(line);
        if (t.empty() || t.front() == '#' || t.starts_with("Name:") || t.starts_with("Columns:")) continue;
        int rgb[3];
        std::string_view rest = t;
        // What follows the third value is the colour's name.
        if (std::string why = colour_of(rest, rgb, line_of(lines.number(), gimp_palette_format), "R G B [name]");
            !why.empty())
            return r.fail(why);
        if (count < max_colours) r.set(static_cast<int>(count), rgb[0], rgb[1], rgb[2]);
        ++count;
    }
    if (count == 0) return r.fail(the + " holds no colours");
    if (count > max_colours) return r.fail(too_many(gimp_palette_format, std::to_string(count)));
    r.file.count = static_cast<int>(count);
    return true;
}

// --- RIFF PAL -------------------------------------------------------------

// A chunk as a message names it: by its identifier when that is printable.
std::string chunk_name(std::string_view id) {
    for (const char c : id)
        if (c < 0x20 || c > 0x7e) return "a chunk";
    return "its chunk \"" + std::string(id) + "\"";
}

bool read_riff_data(std::string_view data, reading& r) {
    const std::string the = std::string("the ") + riff_palette_format + " palette";
    if (data.size() < 4)
        return r.fail(the + "'s data chunk holds " + std::to_string(data.size()) +
                      " bytes, too few for its version and count");
    if (const std::uint32_t version = le16(data, 0); version != 0x0300)
        return r.fail(the + " is of version " + hex16(version) + ", not 0x0300");
    const std::uint32_t count = le16(data, 2);
    if (count == 0) return r.fail(the + " holds no colours");
    if (count > max_colours) return r.fail(too_many(riff_palette_format, std::to_string(count)));
    const std::uint64_t expected = 4 + std::uint64_t{4} * count;
    if (data.size() != expected)
        return r.fail(the + "'s data chunk holds " + std::to_string(data.size()) + " bytes, not " +
                      std::to_string(expected) + " for its " + colours_text(count));
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t at = 4 + std::uint64_t{4} * i;  // red, green, blue, flags
        r.set(static_cast<int>(i), static_cast<std::uint8_t>(data[at]), static_cast<std::uint8_t>(data[at + 1]),
              static_cast<std::uint8_t>(data[at + 2]));
    }
    r.file.count = static_cast<int>(count);
    return true;
}

bool read_riff(std::string_view bytes, reading& r) {
    if (bytes.size() < 12 || bytes.substr(8, 4) != "PAL ")
        return r.fail("a RIFF file, but not a palette (RIFF PAL)");
    const std::string the = std::string("the ") + riff_palette_format + " palette";
    const std::uint64_t size = bytes.size();
    const std::uint64_t riff_size = le32(bytes, 4);  // of what follows it
    if (riff_size < 4) return r.fail(the + "'s size, " + std::to_string(riff_size) + ", leaves out its form");
    const std::uint64_t end = 8 + riff_size;
    if (end > size)
        return r.fail(the + " is cut short: its header gives " + std::to_string(end) + " bytes, the file holds " +
                      std::to_string(size));
    // A RIFF of odd size may be followed by its pad byte; anything more is not of it.
    if (const std::uint64_t whole = end + (riff_size & 1); size > whole)
        return r.fail(the + " is followed by " + std::to_string(size - whole) + " bytes past its end");

    std::string_view data;
    bool found = false;
    for (std::uint64_t at = 12; at < end;) {
        if (end - at < 8) return r.fail(the + " ends inside a chunk's header");
        const std::string_view id = bytes.substr(at, 4);
        const std::uint64_t chunk_size = le32(bytes, at + 4);
        if (chunk_size > end - at - 8) return r.fail("in " + the + ", " + chunk_name(id) + " runs past the end");
        if (id == "data" && !found) {
            data = bytes.substr(at + 8, chunk_size);
            found = true;
        }
        at += 8 + chunk_size + (chunk_size & 1);  // chunks are padded to an even size
    }
    if (!found) return r.fail(the + " holds no data chunk");
    return read_riff_data(data, r);
}

// --- PNG --------------------------------------------------------------------

std::uint32_t be32(std::string_view b, std::uint64_t at) { return be16(b, at) << 16 | be16(b, at + 2); }

// The PLTE chunks before the image data, counted over the chunks' lengths
// and types alone: libspng has read them, and checked each one's CRC.
int plte_chunks(std::string_view png) {
    int found = 0;
    for (std::uint64_t at = 8; at + 8 <= png.size();) {
        const std::string_view type = png.substr(at + 4, 4);
        if (type == "IDAT") break;
        found += type == "PLTE";
        at += std::uint64_t{12} + be32(png, at);
    }
    return found;
}

struct spng_free {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

bool read_png(std::string_view bytes, reading& r) {
    const std::unique_ptr<spng_ctx, spng_free> ctx(spng_ctx_new(0));
    if (!ctx) return r.fail("the PNG can't be read: out of memory");
    // No pixel is decoded, so the image's size costs nothing; the limits
    // only refuse the absurd. No chunk, as stored or inflated (text, ICC
    // profiles), may be larger than the file, nor all kept together more
    // than a few times it: a hostile PNG costs no more than its bytes.
    constexpr std::uint32_t side_limit = 1u << 24;
    const std::size_t chunk_limit = bytes.size() < std::numeric_limits<std::uint32_t>::max()
                                        ? bytes.size()
                                        : std::numeric_limits<std::uint32_t>::max();
    int error = spng_set_image_limits(ctx.get(), side_limit, side_limit);
    const std::size_t cache_limit = chunk_limit <= std::numeric_limits<std::size_t>::max() / 4
                                        ? 4 * chunk_limit
                                        : std::numeric_limits<std::size_t>::max();
    if (!error) error = spng_set_chunk_limits(ctx.get(), chunk_limit, cache_limit);
    if (!error) error = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
    spng_plte plte{};
    // Reads the chunks before the image data, and none of it.
    if (!error) error = spng_get_plte(ctx.get(), &plte);
    if (error == SPNG_ECHUNKAVAIL) return r.fail("the PNG holds no palette (PLTE): not an indexed image");
    if (error == SPNG_ENOPLTE) return r.fail("the PNG holds no palette (PLTE), though its image is indexed");
    if (error == SPNG_IO_EOF) return r.fail("the PNG is cut short before its image data");

    if (error) return r.fail(std::string("the PNG can't be read: ") + spng_strerror(error));
    // A truecolour image's PLTE only suggests colours to show it in on a
    // display of few: none of its pixels is an index into it.
    spng_ihdr ihdr{};
    if (spng_get_ihdr(ctx.get(), &ihdr) == 0 && ihdr.color_type != SPNG_COLOR_TYPE_INDEXED)
        return r.fail("the PNG is a truecolour image: its PLTE only suggests colours, it is not an indexed image's palette");
    // libspng keeps the first of two: which one a viewer shows is anyone's guess.
    if (plte_chunks(bytes) > 1) return r.fail("the PNG holds two palettes (PLTE): which one its pixels use can't be known");
    if (plte.n_entries < 1 || plte.n_entries > max_colours)
        return r.fail("the PNG's palette (PLTE) holds " + std::to_string(plte.n_entries) + " colours, not 1..256");
    for (std::uint32_t i = 0; i < plte.n_entries; ++i)
        r.set(static_cast<int>(i), plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue);
    r.file.count = static_cast<int>(plte.n_entries);
    return true;
}

// Bytes that are all text: printable ASCII, tabs and line ends, with a line
// end among them. No table of 256 colours is: its dark colours (black
// first, as a rule) are control characters.
bool is_text(std::string_view bytes) {
    bool line_end = false;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        line_end |= c == '\n' || c == '\r';
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c > 0x7e) return false;
    }
    return line_end;
}

// A first line of ASCII characters each followed (or preceded) by a NUL:
// UTF-16 text.
bool nul_between(std::string_view bytes) {
    if (bytes.size() < 8) return false;
    for (std::size_t odd = 0; odd < 2; ++odd) {
        bool all = true;
        for (std::size_t i = 0; i < 8 && all; i += 2) {
            const auto c = static_cast<unsigned char>(bytes[i + odd]);
            all = bytes[i + 1 - odd] == 0 && c >= 0x20 && c <= 0x7e;
        }
        if (all) return true;
    }
    return false;
}

// UTF-16 text, as Windows's editors save "Unicode": a byte order mark or
// NULs between its letters. A table of 768 or 772 bytes may begin with
// the same bytes as colours, so there both are asked for.
bool is_utf16(std::string_view bytes, bool table_size) {
    const bool mark = bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
    if (table_size) return mark && nul_between(bytes.substr(2));
    return mark || nul_between(bytes);
}

// A text palette's first line: `signature` alone, but for blanks after it.
// A lone CR ends it too, so that such a file is known and told what is wrong.
bool first_line_is(std::string_view text, std::string_view signature) {
    if (!text.starts_with(signature)) return false;
    const std::string_view rest = text.substr(signature.size());
    return trimmed(rest.substr(0, rest.find_first_of("\r\n"))).empty();
}

}  // namespace

std::string not_a_palette(std::uint64_t size) {
    return "not a palette: " + std::to_string(size) + (size == 1 ? " byte" : " bytes") +
           ", none of the forms read (768 bytes of red, green, blue; a 772-byte .act; JASC-PAL; GIMP; RIFF PAL; "
           "indexed PNG)";
}

bool read_palette(std::string_view bytes, palette_order order, palette_file& out, std::string& problem) {
    reading r{palette_file{}, problem};
    // Editors on Windows may begin a text file with a UTF-8 byte order mark.
    std::string_view text = bytes;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

    bool read = false;
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) {
        r.file.format = png_palette_format;
        read = read_png(bytes, r);
    } else if (bytes.starts_with("RIFF")) {
        r.file.format = riff_palette_format;
        read = read_riff(bytes, r);
    } else if (first_line_is(text, "JASC-PAL")) {
        r.file.format = jasc_palette_format;
        read = read_jasc(text, r);
    } else if (first_line_is(text, "GIMP Palette")) {
        r.file.format = gimp_palette_format;
        read = read_gimp(text, r);
    } else if (is_utf16(bytes, bytes.size() == triplets_size || bytes.size() == act_size)) {
        return r.fail("the palette is UTF-16 text (\"Unicode\" to Windows's editors): save it as UTF-8 or plain text");
    } else if ((bytes.size() == triplets_size || bytes.size() == act_size) && is_text(bytes)) {
        return r.fail("text of " + std::to_string(bytes.size()) +
                      " bytes, not a table of colours: a text palette starts with JASC-PAL or GIMP Palette");
    } else if (bytes.size() == triplets_size) {
        // A Photoshop table of 768 bytes is this very form.
        r.file.format = raw_palette_format;
        r.file.takes_order = true;
        read = read_triplets(bytes, order, max_colours, r);
    } else if (bytes.size() == act_size) {
        // The count of colours used, big-endian, then the transparent index,
        // which a palette of colours has no use for. A count out of 1..256
        // says nothing: all 256 are read.
        r.file.format = act_palette_format;
        r.file.takes_order = true;
        const std::uint32_t used = be16(bytes, triplets_size);
        read = read_triplets(bytes, order, used >= 1 && used <= max_colours ? static_cast<int>(used) : max_colours,
                             r);
    } else {
        return r.fail(not_a_palette(bytes.size()));
    }
    if (read) out = r.file;
    return read;
}

}  // namespace fixing
