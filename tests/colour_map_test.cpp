// The colour map: the nearest colour by CIEDE2000, colour-map.txt, the
// reading of a map file, and the table of the fixed copies.
#include <gtest/gtest.h>

#include <string>

#include "fixing/colour_map.h"
#include "fixing/map_file.h"

namespace {

using fixing::colour_map;
using fixing::map_choices;
using fixing::map_file;
using fixing::palette_rgb;

void set(palette_rgb& p, int index, int r, int g, int b) {
    p[3 * index] = static_cast<std::uint8_t>(r);
    p[3 * index + 1] = static_cast<std::uint8_t>(g);
    p[3 * index + 2] = static_cast<std::uint8_t>(b);
}

void copy_colour(palette_rgb& p, int to, int from) { set(p, to, p[3 * from], p[3 * from + 1], p[3 * from + 2]); }

// Every index a colour of its own.
palette_rgb distinct_palette() {
    palette_rgb p;
    for (int i = 0; i < 256; ++i) set(p, i, i, 255 - i, (i * 37) % 256);
    return p;
}

colour_map make(const palette_rgb* palette, const map_choices* chosen = nullptr) {
    colour_map map;
    std::string problem;
    EXPECT_TRUE(fixing::make_colour_map(palette, chosen, "m.txt", map, problem)) << problem;
    return map;
}

int replacement_of(const colour_map& map, int act) { return map.replacement[act - 225]; }
std::string delta_of(const colour_map& map, int act) { return fixing::delta_e_text(map.delta_e[act - 225]); }

TEST(ColourMap, AnActColourEqualToAStaticColourMapsToIt) {
    palette_rgb p = distinct_palette();
    copy_colour(p, 230, 17);
    copy_colour(p, 231, 40);  // a tie: 40 and 90 alike
    copy_colour(p, 90, 40);
    copy_colour(p, 232, 150);  // and index 0 alike, never a replacement
    copy_colour(p, 0, 150);
    copy_colour(p, 233, 255);  // 255 is a candidate
    const colour_map map = make(&p);
    EXPECT_EQ(replacement_of(map, 230), 17);
    EXPECT_EQ(delta_of(map, 230), "0.00");
    EXPECT_EQ(replacement_of(map, 231), 40);
    EXPECT_EQ(replacement_of(map, 232), 150);
    EXPECT_EQ(replacement_of(map, 233), 255);
    EXPECT_EQ(delta_of(map, 233), "0.00");
    for (int k = 0; k < 30; ++k) {
        const int r = map.replacement[k];
        EXPECT_TRUE(r >= 1 && (r <= 224 || r == 255)) << "act index " << 225 + k << " to " << r;
    }
}

TEST(ColourMap, TheNearestIsTheClosestColour) {
    // Greens everywhere, but a red near the act colour's, black and white.
    palette_rgb p;
    for (int i = 0; i < 256; ++i) set(p, i, 0, 255, 0);
    set(p, 225, 200, 0, 0);
    set(p, 60, 190, 10, 0);
    set(p, 61, 255, 255, 255);
    set(p, 226, 250, 250, 250);
    set(p, 1, 0, 0, 0);
    set(p, 227, 5, 5, 5);
    const colour_map map = make(&p);
    EXPECT_EQ(replacement_of(map, 225), 60);
    EXPECT_EQ(replacement_of(map, 226), 61);
    EXPECT_EQ(replacement_of(map, 227), 1);
    EXPECT_EQ(replacement_of(map, 228), 2);  // a green like its own: the lowest of them
    EXPECT_EQ(delta_of(map, 228), "0.00");
}

// Black everywhere, white at 225: every act index maps to 1, the lowest of
// the ties.
palette_rgb black_and_white() {
    palette_rgb p{};
    set(p, 225, 255, 255, 255);
    return p;
}

std::string map_text(const colour_map& map, const palette_rgb* palette, std::string_view line_end = "\n") {
    std::string out;
    fixing::append_colour_map(out, map, palette, line_end);
    return out;
}

TEST(ColourMap, TheMapFileText) {
    const palette_rgb p = black_and_white();
    std::string expected = "ActIndex\tRed\tGreen\tBlue\tReplacement\tRed\tGreen\tBlue\tDeltaE\n"
                           "225\t255\t255\t255\t1\t0\t0\t0\t100.00\n";
    for (int i = 226; i <= 254; ++i) expected += std::to_string(i) + "\t0\t0\t0\t1\t0\t0\t0\t0.00\n";
    EXPECT_EQ(map_text(make(&p), &p), expected);

    // Without a palette, no colours and no differences.
    map_choices all;
    for (int k = 0; k < 30; ++k) all[k] = static_cast<std::uint8_t>(k + 1);
    const std::string bare = map_text(make(nullptr, &all), nullptr);
    EXPECT_EQ(bare.substr(0, bare.find('\n', 70) + 1),
              "ActIndex\tRed\tGreen\tBlue\tReplacement\tRed\tGreen\tBlue\tDeltaE\n225\t\t\t\t1\t\t\t\t\n");
}

TEST(ColourMap, AWrittenMapReadsBackAsTheSameMap) {
    const palette_rgb p = distinct_palette();
    const colour_map map = make(&p);
    for (std::string_view line_end : {"\n", "\r\n"}) {
        map_file file;
        std::string problem;
        ASSERT_TRUE(fixing::parse_colour_map(map_text(map, &p, line_end), "m.txt", file, problem)) << problem;
        const map_choices chosen = file.choices;
        EXPECT_EQ(chosen, map.replacement);
        const colour_map again = make(&p, &chosen);
        EXPECT_EQ(again.replacement, map.replacement);
        EXPECT_EQ(map_text(again, &p), map_text(map, &p));
    }
    // And without a palette.
    map_choices chosen;
    for (int k = 0; k < 30; ++k) chosen[k] = static_cast<std::uint8_t>(255 - k % 2 * 100);
    map_file back;
    std::string problem;
    ASSERT_TRUE(fixing::parse_colour_map(map_text(make(nullptr, &chosen), nullptr), "m.txt", back, problem));
    EXPECT_EQ(back.choices, chosen);
}

TEST(ColourMap, APartialMapIsCompletedFromThePalette) {
    const palette_rgb p = black_and_white();
    map_choices chosen{};
    chosen[225 - 225] = 7;  // black: white to it differs by 100
    chosen[240 - 225] = 255;
    const colour_map map = make(&p, &chosen);
    EXPECT_EQ(replacement_of(map, 225), 7);
    EXPECT_EQ(delta_of(map, 225), "100.00");
    EXPECT_EQ(replacement_of(map, 240), 255);
    EXPECT_EQ(replacement_of(map, 241), 1);

    // Without a palette it must name every index.
    map_choices most;
    for (int k = 0; k < 30; ++k) most[k] = 9;
    most[231 - 225] = 0;
    most[240 - 225] = 0;
    colour_map out;
    std::string problem;
    EXPECT_FALSE(fixing::make_colour_map(nullptr, &most, "maps/m.txt", out, problem));
    EXPECT_EQ(problem,
              "the map \"maps/m.txt\" names 28 of the 30 act indices, and without a palette it must "
              "name them all (missing: 231, 240)");
    EXPECT_FALSE(fixing::make_colour_map(nullptr, nullptr, "", out, problem));
}

std::string line_of(int key, const std::string& replacement) {
    return std::to_string(key) + "\t1\t2\t3\t" + replacement + "\t4\t5\t6\t0.50";
}

TEST(ColourMap, ReadsGoodMapFiles) {
    struct good {
        const char* name;
        std::string text;
        std::vector<std::pair<int, int>> entries;
    };
    const std::string header = "ActIndex\tRed\tGreen\tBlue\tReplacement\tRed\tGreen\tBlue\tDeltaE\n";
    const good cases[] = {
        {"empty", "", {}},
        {"header only", header, {}},
        {"comments and empty lines", "# mine\n\n" + header + "\r\n  \n#230\tx\n" + line_of(230, "12") + "\n",
         {{230, 12}}},
        {"no header, no last line feed", line_of(225, "1") + "\n" + line_of(254, "255"), {{225, 1}, {254, 255}}},
        {"just five fields", "231\t\t\t\t200\n", {{231, 200}}},
        {"spaces around numbers", "232 \tx\tx\tx\t 44 \tx\n", {{232, 44}}},
        {"leading zeros", "0233\t\t\t\t007\n", {{233, 7}}},
        {"a byte order mark before the header", "\xEF\xBB\xBF" + header + "234\t\t\t\t8\n", {{234, 8}}},
    };
    for (const good& c : cases) {
        SCOPED_TRACE(c.name);
        map_file out;
        out.choices.fill(99);
        std::string problem;
        ASSERT_TRUE(fixing::parse_colour_map(c.text, "m.txt", out, problem)) << problem;
        map_choices expected{};
        for (auto [key, value] : c.entries) expected[key - 225] = static_cast<std::uint8_t>(value);
        EXPECT_EQ(out.choices, expected);
    }
}

TEST(ColourMap, NamesTheFileAndLineOfABadEntry) {
    struct bad {
        std::string text;
        std::string problem;
    };
    const std::string top = "# my map\nActIndex\tRed\tGreen\tBlue\tReplacement\tRed\tGreen\tBlue\tDeltaE\n";
    const std::string at = "the map \"my map.txt\", line 3: ";
    const std::string utf16 = "the map \"my map.txt\" is UTF-16 text (\"Unicode text\" to Windows's spreadsheets and "
                              "editors): save it as UTF-8 or plain text";
    const bad cases[] = {
        {top + "230\t1\t2\t3\n",
         at + "not a line of the map: it needs the act index in its first field and its replacement "
              "in its fifth, separated by tabs"},
        {top + "230 12\n",
         at + "not a line of the map: it needs the act index in its first field and its replacement "
              "in its fifth, separated by tabs"},
        {top + line_of(0, "1").replace(0, 1, "abc"), at + "the act index \"abc\" is not a number"},
        {top + line_of(230, "x1"), at + "the replacement \"x1\" is not a number"},
        {top + line_of(230, ""), at + "the replacement \"\" is not a number"},
        {top + line_of(230, "-5"), at + "the replacement \"-5\" is not a number"},
        {top + line_of(230, "12.0"), at + "the replacement \"12.0\" is not a number"},
        {top + line_of(230, "\x01\xff"), at + "the replacement \"??\" is not a number"},
        {top + line_of(230, "12345678901234567890123"),
         at + "the replacement \"12345678901234567890...\" is not a number"},
        {top + line_of(224, "1"), at + "the act index 224 is not one of 225 to 254"},
        {top + line_of(255, "1"), at + "the act index 255 is not one of 225 to 254"},
        {top + line_of(230, "0"), at + "the replacement 0 is not one of 1 to 255"},
        {top + line_of(230, "256"), at + "the replacement 256 is not one of 1 to 255"},
        {top + line_of(230, "225"), at + "the replacement 225 is another act index (225 to 254; the act index itself keeps it)"},
        {top + line_of(230, "254"), at + "the replacement 254 is another act index (225 to 254; the act index itself keeps it)"},
        {"# my map\n" + line_of(230, "5") + "\n" + line_of(230, "6") + "\n",
         at + "the act index 230 is given again (first on line 2)"},
        // Saved with lone CR line ends: one line, which must not pass for a map of one index.
        {top + line_of(225, "1") + "\r" + line_of(226, "2") + "\r",
         at + "a carriage return without a line feed: lines end in LF or CR LF"},
        {top + line_of(230, "5") + std::string(17, '\t') + "extra", at + "not a line of the map: it has 26 fields, more than 25"},
        // A spreadsheet's "Unicode text": UTF-16, with its mark or without.
        {"\xFF\xFE" + std::string("2\0" "3\0" "0\0", 6), utf16},
        {std::string("2\0" "3\0" "0\0" "\t\0", 8), utf16},
    };
    for (const bad& c : cases) {
        SCOPED_TRACE(c.text);
        map_file out;
        std::string problem;
        EXPECT_FALSE(fixing::parse_colour_map(c.text, "my map.txt", out, problem));
        EXPECT_EQ(problem, c.problem);
    }
}

// A palette of fewer colours defines only those it holds: one past them is
// never a replacement; an act index without a colour, or a map's choice of
// one, is no map at all.
TEST(ColourMap, ColoursAPaletteDoesNotGiveAreNone) {
    palette_rgb p = distinct_palette();
    copy_colour(p, 230, 255);  // 255 would be its exact match
    colour_map map;
    std::string problem;
    ASSERT_TRUE(fixing::make_colour_map(&p, nullptr, "m.txt", map, problem, fixing::no_delta_e_limit, 255)) << problem;
    for (int k = 0; k < 30; ++k) EXPECT_LT(map.replacement[static_cast<std::size_t>(k)], 225) << 225 + k;
    for (const auto& row : map.nearest)
        for (const std::uint8_t v : row) EXPECT_LT(v, 225);
    EXPECT_EQ(make(&p).replacement[230 - 225], 255);  // with all 256, it is
    const struct {
        int defined;
        std::string problem;
    } cases[] = {
        {254, "the palette gives 254 colours, none to the act index 254: a fix needs a palette of all 256"},
        {225, "the palette gives 225 colours, none to the act indices 225 to 254: a fix needs a palette of all 256"},
        {16, "the palette gives 16 colours, none to the act indices 225 to 254: a fix needs a palette of all 256"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(fixing::make_colour_map(&p, nullptr, "m.txt", map, problem, fixing::no_delta_e_limit, c.defined));
        EXPECT_EQ(problem, c.problem);
    }
    map_choices chosen{};
    chosen[240 - 225] = 255;
    EXPECT_FALSE(fixing::make_colour_map(&p, &chosen, "m.txt", map, problem, fixing::no_delta_e_limit, 255));
    EXPECT_EQ(problem, "the map \"m.txt\" replaces 240 with 255, which the palette gives no colour (it gives 255)");
}

TEST(ColourMap, DifferencesHaveTwoDecimals) {
    EXPECT_EQ(fixing::delta_e_text(0), "0.00");
    EXPECT_EQ(fixing::delta_e_text(0.004), "0.00");
    EXPECT_EQ(fixing::delta_e_text(0.006), "0.01");
    EXPECT_EQ(fixing::delta_e_text(12.3456), "12.35");
    EXPECT_EQ(fixing::delta_e_text(99.999), "100.00");
}

TEST(ColourMap, TheTableOfTheFixedCopies) {
    const palette_rgb p = black_and_white();
    const dt1::replacement_table table = fixing::replacements(make(&p));
    EXPECT_TRUE(dt1::valid_replacement_table(table));
    EXPECT_EQ(table[225], 1);
    EXPECT_EQ(table[7], 7);
}

}  // namespace
