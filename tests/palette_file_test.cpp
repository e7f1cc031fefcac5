// The reading of palette files: one palette written in every format reads
// back the same, the order of 768- and 772-byte palettes, palettes of fewer
// colours, and each malformed file refused with what is wrong with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixing/palette_file.h"
#include "palette_writer.h"

namespace {

using fixing::palette_file;
using fixing::palette_order;
using namespace std::string_literals;

// Every index a colour of its own, red and blue apart so that their swap shows.
palw::colours distinct(int n) {
    palw::colours c;
    for (int i = 0; i < n; ++i)
        c.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                     static_cast<std::uint8_t>((i * 37 + 100) % 256)});
    return c;
}

// The palette the colours make, black past them.
fixing::palette_rgb as_palette(const palw::colours& c) {
    fixing::palette_rgb p{};
    for (std::size_t i = 0; i < c.size(); ++i)
        for (std::size_t k = 0; k < 3; ++k) p[3 * i + k] = c[i][k];
    return p;
}

palette_file read_ok(const std::string& bytes, palette_order order = palette_order::rgb) {
    palette_file out;
    std::string problem;
    EXPECT_TRUE(fixing::read_palette(bytes, order, out, problem)) << problem;
    EXPECT_EQ(problem, "");
    return out;
}

struct written {
    const char* name;
    std::string bytes;
    const char* format;
};

// Each file read as its format, giving `colours` and saying it holds that many.
void expect_each_reads(const std::vector<written>& files, const palw::colours& colours) {
    for (const written& f : files) {
        SCOPED_TRACE(f.name);
        const palette_file p = read_ok(f.bytes);
        EXPECT_EQ(p.colours, as_palette(colours));
        EXPECT_EQ(p.count, static_cast<int>(colours.size()));
        EXPECT_STREQ(p.format, f.format);
        // Only a table without a header takes an order.
        const std::string format = f.format;
        EXPECT_EQ(p.takes_order, format == "768 bytes of red, green, blue" || format == "Photoshop .act");
    }
}

TEST(PaletteFile, EveryFormatReadsTheSameColours) {
    const palw::colours c = distinct(256);
    const std::vector<written> files = {
        {"768 bytes", palw::raw(c), "768 bytes of red, green, blue"},
        {"772-byte .act", palw::act(c), "Photoshop .act"},
        {"JASC-PAL, CR LF", palw::jasc(c), "JASC-PAL"},
        {"JASC-PAL, LF, after a byte order mark", "\xEF\xBB\xBF" + palw::jasc(c, "\n"), "JASC-PAL"},
        {"GIMP", palw::gimp(c), "GIMP"},
        {"RIFF PAL", palw::riff(c), "RIFF PAL"},
        {"RIFF PAL with another chunk first", palw::riff(c, true), "RIFF PAL"},
        {"indexed PNG", palw::png(c), "indexed PNG"},
    };
    expect_each_reads(files, c);
    // Known by its contents, not its size: a JASC-PAL file padded to 768 bytes.
    std::string short_jasc = palw::jasc(distinct(16), "\n");
    short_jasc.resize(768, '\n');
    const palette_file p = read_ok(short_jasc);
    EXPECT_STREQ(p.format, "JASC-PAL");
    EXPECT_EQ(p.count, 16);
}

TEST(PaletteFile, BlueGreenRedOrderAppliesToTheBinaryTablesAlone) {
    const palw::colours c = distinct(256);
    palw::colours swapped;
    for (const palw::colour& k : c) swapped.push_back({k[2], k[1], k[0]});

    // Stored blue, green, red and read so: the colours themselves.
    EXPECT_EQ(read_ok(palw::raw(c, true), palette_order::bgr).colours, as_palette(c));
    EXPECT_EQ(read_ok(palw::act(c, -1, 0xFFFF, true), palette_order::bgr).colours, as_palette(c));
    // Stored red, green, blue and read as blue, green, red: each swapped.
    EXPECT_EQ(read_ok(palw::raw(c), palette_order::bgr).colours, as_palette(swapped));
    EXPECT_EQ(read_ok(palw::act(c, 10), palette_order::bgr).colours,
              as_palette(palw::colours(swapped.begin(), swapped.begin() + 10)));
    // The other formats say which value is which.
    for (const std::string& bytes : {palw::jasc(c), palw::gimp(c), palw::riff(c), palw::png(c)})
        EXPECT_EQ(read_ok(bytes, palette_order::bgr).colours, as_palette(c));
}

TEST(PaletteFile, FewerColoursLeaveTheRestBlack) {
    const palw::colours c = distinct(5);
    // The .act's count cuts off colours its table does hold.
    const std::vector<written> files = {
        {".act counting 5", palw::act(distinct(256), 5), "Photoshop .act"},
        {"JASC-PAL", palw::jasc(c), "JASC-PAL"},
        {"GIMP", palw::gimp(c), "GIMP"},
        {"RIFF PAL", palw::riff(c), "RIFF PAL"},
        {"indexed PNG", palw::png(c), "indexed PNG"},
    };
    expect_each_reads(files, c);
    // An .act count of 0, or past 256, says nothing: every colour is read.
    for (const int count : {0, 257, 0xFFFF}) {
        const palette_file p = read_ok(palw::act(distinct(256), count));
        EXPECT_EQ(p.count, 256) << count;
        EXPECT_EQ(p.colours, as_palette(distinct(256))) << count;
    }
    // One colour: the smallest palette.
    EXPECT_EQ(read_ok(palw::gimp(distinct(1))).count, 1);
}

TEST(PaletteFile, TheGimpFormAsEditorsWriteIt) {
    // Comments, blank lines, Name and Columns anywhere, names of several
    // words, tabs or spaces, a last line without its line end.
    const std::string gpl =
        "GIMP Palette\r\nName: Tiles\r\n# a comment\r\n\r\n  1   2   3\tdeep blue sea\r\n"
        "Columns: 4\r\n#\r\n40 50 60\r\n\t255\t0 255";
    const palette_file p = read_ok(gpl);
    EXPECT_EQ(p.count, 3);
    EXPECT_EQ(p.colours, as_palette({{1, 2, 3}, {40, 50, 60}, {255, 0, 255}}));
}

// A file the size of many PNG chunks' worth of text, inflating to far
// more: refused within the limits set, not inflated whole.
TEST(PaletteFile, APngWhoseTextInflatesPastItsSizeIsRefused) {
    const std::string bomb = palw::png(distinct(4), 8 << 20);
    ASSERT_LT(bomb.size(), 64u << 10);
    palette_file out;
    std::string problem;
    EXPECT_FALSE(fixing::read_palette(bomb, palette_order::rgb, out, problem));
    EXPECT_EQ(problem, "the PNG can't be read: reached chunk/cache limits");
    // The same text, small, is no trouble.
    EXPECT_EQ(read_ok(palw::png(distinct(4), 100)).count, 4);
}

std::string replaced(std::string s, std::size_t at, const std::string& with) { return s.replace(at, with.size(), with); }

std::string jasc_with_lines(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\r\n";
    return s;
}

std::string gimp_of(int n) {
    std::string s = "GIMP Palette\nName: big\n";
    for (int i = 0; i < n; ++i) s += std::to_string(i % 256) + " 0 0 c" + std::to_string(i) + "\n";
    return s;
}

TEST(PaletteFile, MalformedFilesSayWhatIsWrong) {
    const palw::colours c = distinct(256);
    const std::string jasc = palw::jasc(c);
    std::string jasc_cut = jasc.substr(0, jasc.find("12 243"));  // after colour 11, the 12th
    const std::string riff = palw::riff(c);
    const std::string png = palw::png(distinct(4));
    // The PLTE chunk's first colour changed under its checksum.
    const std::string png_bad_crc = replaced(png, png.find("PLTE") + 4, "\x7f");
    // Its size, so that 767, 769 and 1,024 bytes are told apart.
    auto not_a_palette = [](std::size_t size) {
        return "not a palette: " + std::to_string(size) +
               " bytes, none of the forms read (768 bytes of red, green, blue; a 772-byte .act; JASC-PAL; GIMP; "
               "RIFF PAL; indexed PNG)";
    };
    std::string text_768;
    while (text_768.size() < 768) text_768 += "a line of notes\n";
    text_768.resize(768);
    // UTF-16 text as Windows's editors save it, little-endian after its mark.
    auto utf16 = [](const std::string& s, bool mark) {
        std::string out = mark ? "\xFF\xFE" : "";
        for (const char c : s) out += std::string{c, '\0'};
        return out;
    };
    const std::string utf16_problem =
        "the palette is UTF-16 text (\"Unicode\" to Windows's editors): save it as UTF-8 or plain text";

    const struct {
        const char* name;
        std::string bytes;
        std::string problem;
    } cases[] = {
        {"JASC-PAL cut short", jasc_cut, "the JASC-PAL palette ends after 12 of its 256 colours"},
        {"JASC-PAL cut short, blank lines after", jasc_cut + "\r\n\r\n  \r\n",
         "the JASC-PAL palette ends after 12 of its 256 colours"},
        {"JASC-PAL cut inside a line", jasc.substr(0, jasc.find("12 243") + 4),
         "line 16 of the JASC-PAL palette is not a colour R G B"},
        {"JASC-PAL of 300 colours", jasc_with_lines({"JASC-PAL", "0100", "300"}),
         "the JASC-PAL palette holds 300 colours, more than 256"},
        {"JASC-PAL of no colours", jasc_with_lines({"JASC-PAL", "0100", "0"}), "the JASC-PAL palette holds no colours"},
        {"JASC-PAL without a count", jasc_with_lines({"JASC-PAL", "0100"}),
         "the JASC-PAL palette ends before its count of colours"},
        {"JASC-PAL with a count of words", jasc_with_lines({"JASC-PAL", "0100", "many"}),
         "line 3 of the JASC-PAL palette is not a count of colours"},
        {"JASC-PAL without its version", "JASC-PAL\r\n", "the JASC-PAL palette ends before its version (0100)"},
        {"JASC-PAL of another version", jasc_with_lines({"JASC-PAL", "0200", "1", "1 2 3"}),
         "the JASC-PAL palette is of a version other than 0100 (line 2)"},
        {"JASC-PAL value past 255", jasc_with_lines({"JASC-PAL", "0100", "2", "1 2 3", "4 256 6"}),
         "line 5 of the JASC-PAL palette holds 256, not a value 0..255"},
        {"JASC-PAL value of many digits", jasc_with_lines({"JASC-PAL", "0100", "1", "1 2 99999999999999999999999"}),
         "line 4 of the JASC-PAL palette holds 999999..., not a value 0..255"},
        {"JASC-PAL negative value", jasc_with_lines({"JASC-PAL", "0100", "1", "1 -2 3"}),
         "line 4 of the JASC-PAL palette is not a colour R G B"},
        {"JASC-PAL with a fourth value", jasc_with_lines({"JASC-PAL", "0100", "1", "1 2 3 4"}),
         "line 4 of the JASC-PAL palette is not a colour R G B"},
        {"JASC-PAL past its count", jasc_with_lines({"JASC-PAL", "0100", "1", "1 2 3", "4 5 6"}),
         "the JASC-PAL palette goes on past its 1 colour (line 5)"},
        {"JASC-PAL of lone CR line ends", "JASC-PAL\r0100\r1\r1 2 3\r",
         "the JASC-PAL palette holds a carriage return without a line feed: lines end in LF or CR LF"},
        {"GIMP of 300 colours", gimp_of(300), "the GIMP palette holds 300 colours, more than 256"},
        {"GIMP of no colours", "GIMP Palette\nName: empty\n# nothing\n", "the GIMP palette holds no colours"},
        {"GIMP line of two values", "GIMP Palette\n1 2 3\n4 5\n", "line 3 of the GIMP palette is not a colour R G B [name]"},
        {"GIMP value past 255", "GIMP Palette\n1 2 300 big\n", "line 2 of the GIMP palette holds 300, not a value 0..255"},
        {"GIMP value run into the name", "GIMP Palette\n1 2 3red\n",
         "line 2 of the GIMP palette is not a colour R G B [name]"},
        {"PNG without PLTE", palw::png_without_palette(), "the PNG holds no palette (PLTE): not an indexed image"},
        {"PNG cut short", png.substr(0, png.find("PLTE") + 10), "the PNG is cut short before its image data"},
        {"PNG with a damaged PLTE", png_bad_crc, "the PNG can't be read: invalid chunk checksum"},
        {"PNG signature alone", png.substr(0, 8), "the PNG is cut short before its image data"},
        {"RIFF of another form", "RIFF\x04\0\0\0WAVE"s, "a RIFF file, but not a palette (RIFF PAL)"},
        {"RIFF without a form", "RIFF\x04\0\0"s, "a RIFF file, but not a palette (RIFF PAL)"},
        {"RIFF PAL cut short", riff.substr(0, riff.size() - 10),
         "the RIFF PAL palette is cut short: its header gives 1048 bytes, the file holds 1038"},
        {"RIFF PAL with bytes past its end", riff + "junk", "the RIFF PAL palette is followed by 4 bytes past its end"},
        {"RIFF PAL of no data chunk", "RIFF\x10\0\0\0PAL note\x04\0\0\0abcd"s, "the RIFF PAL palette holds no data chunk"},
        {"RIFF PAL chunk past the end", "RIFF\x10\0\0\0PAL data\x08\0\0\0\0\x03\x01\0"s,
         "in the RIFF PAL palette, its chunk \"data\" runs past the end"},
        {"RIFF PAL ending inside a chunk header", "RIFF\x0a\0\0\0PAL data\x08\0"s,
         "the RIFF PAL palette ends inside a chunk's header"},
        {"RIFF PAL of another version", replaced(riff, 20, "\0\x01"s), "the RIFF PAL palette is of version 0x0100, not 0x0300"},
        {"RIFF PAL counting more than its chunk holds", replaced(riff, 22, "\xff\0"s),
         "the RIFF PAL palette's data chunk holds 1028 bytes, not 1024 for its 255 colours"},
        {"RIFF PAL of 300 colours", replaced(riff, 22, "\x2c\x01"s), "the RIFF PAL palette holds 300 colours, more than 256"},
        {"RIFF PAL of no colours", replaced(riff, 22, "\0\0"s), "the RIFF PAL palette holds no colours"},
        {"769 bytes", palw::raw(c) + "x", not_a_palette(769)},
        {"767 bytes", palw::raw(c).substr(1), not_a_palette(767)},
        {"773 bytes", palw::act(c) + "x", not_a_palette(773)},
        {"an empty file", "", "not a palette: 0 bytes, none of the forms read (768 bytes of red, green, blue; a "
                              "772-byte .act; JASC-PAL; GIMP; RIFF PAL; indexed PNG)"},
        {"text of another kind", "Palette\n1 2 3\n", not_a_palette(14)},
        {"a JASC-PAL look-alike", "JASC-PALETTE\r\n0100\r\n1\r\n1 2 3\r\n", not_a_palette(30)},
        // What is not the pixels' colours.
        {"PNG with two PLTE chunks", palw::png_with_two_palettes(distinct(4)),
         "the PNG holds two palettes (PLTE): which one its pixels use can't be known"},
        {"truecolour PNG with a suggested PLTE", palw::png_truecolour_with_palette(distinct(16)),
         "the PNG is a truecolour image: its PLTE only suggests colours, it is not an indexed image's palette"},
        // Text the size of a table: no colours at all.
        {"768 bytes of text", text_768,
         "text of 768 bytes, not a table of colours: a text palette starts with JASC-PAL or GIMP Palette"},
        {"772 bytes of text", text_768 + "abc\n",
         "text of 772 bytes, not a table of colours: a text palette starts with JASC-PAL or GIMP Palette"},
        {"UTF-16 JASC-PAL", utf16(palw::jasc(distinct(4)), true), utf16_problem},
        {"UTF-16 GIMP without its mark", utf16(palw::gimp(distinct(4)), false), utf16_problem},
        {"UTF-16 JASC-PAL of 768 bytes", utf16(palw::jasc(distinct(4)), true).substr(0, 768), utf16_problem},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        palette_file out;
        out.count = -7;  // left as it was on a refusal
        std::string problem;
        EXPECT_FALSE(fixing::read_palette(t.bytes, palette_order::rgb, out, problem));
        EXPECT_EQ(problem, t.problem);
        EXPECT_EQ(out.count, -7);
    }
}

}  // namespace
