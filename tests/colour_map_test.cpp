// The colour map: the nearest colour by CIEDE2000, colour-map.txt, the
// reading of a map file, and the table of the fixed copies.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>

#include "fixing/colour_map.h"
#include "fixing/fix_maps.h"
#include "fixing/map_file.h"

namespace {

using fixing::colour_map;
using fixing::map_choices;
using fixing::map_file;
using fixing::palette_rgb;

// Tests build small made-up palettes of 256 RGB triples, hand them to the colour map code through
// thin wrappers that report its problem text, and compare the result with values set by hand or
// with a separate lcms2 search. Results for act indices 225 to 254 sit in arrays of 30, at the
// index less 225, and a 0 among a map's choices means that none was made. Text written from a map
// is parsed again to show that nothing is lost on the way. Later tests do the same for a map
// shared by several palettes and for the choice of a map by folder.
void set(palette_rgb& p, int index, int r, int g, int b) {
    p[3 * index] = static_cast<std::uint8_t>(r);
    p[3 * index + 1] = static_cast<std::uint8_t>(g);
    p[3 * index + 2] = static_cast<std::uint8_t>(b);
}

// The three bytes are read into ints before set writes them, so a copy onto itself changes
// nothing. Copies act in the order of the calls: a colour changed later does not follow into
// earlier copies.
void copy_colour(palette_rgb& p, int to, int from) { set(p, to, p[3 * from], p[3 * from + 1], p[3 * from + 2]); }

// Every index a colour of its own.
palette_rgb distinct_palette() {
    // Left uninitialised here, since the loop writes all three bytes of each of the 256 indices.
    palette_rgb p;
    // Red alone is the index, so no two indices can share a colour. Index 17, for one, becomes
    // (17, 238, 117), as 17 * 37 is 629 and 629 % 256 is 117.
    for (int i = 0; i < 256; ++i) set(p, i, i, 255 - i, (i * 37) % 256);
    return p;
}

// Makes a map from a palette, from choices, or from both; either pointer may be null, and the
// tests use that to tell what is searched for from what is given.
colour_map make(const palette_rgb* palette, const map_choices* chosen = nullptr) {
    colour_map map;
    std::string problem;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns a map. After a failure the caller goes on with whatever the map holds.
    EXPECT_TRUE(fixing::make_colour_map(palette, chosen, "m.txt", map, problem)) << problem;
    return map;
}

// The act index must be in 225 to 254, as nothing checks it before it becomes an array position:
// 230 reads entry 5.
int replacement_of(const colour_map& map, int act) { return map.replacement[act - 225]; }
// Compares the difference as it is written to a file, rounded to two decimals, so the expectations
// don't hang on the last bits of a floating point result.
std::string delta_of(const colour_map& map, int act) { return fixing::delta_e_text(map.delta_e[act - 225]); }

TEST(ColourMap, AnActColourEqualToAStaticColourMapsToIt) {
    palette_rgb p = distinct_palette();
    // An exact copy gives a difference of 0, which no other colour of this palette can reach, so
    // the expected replacement is certain without working out any CIEDE2000 values.
    copy_colour(p, 230, 17);
    copy_colour(p, 231, 40);  // a tie: 40 and 90 alike
    copy_colour(p, 90, 40);
    copy_colour(p, 232, 150);  // and index 0 alike, never a replacement
    copy_colour(p, 0, 150);
    copy_colour(p, 233, 255);  // 255 is a candidate
    const colour_map map = make(&p);
    EXPECT_EQ(replacement_of(map, 230), 17);
    EXPECT_EQ(delta_of(map, 230), "0.00");
    // Indices 40 and 90 both differ by 0 here, and the lower one must win.
    EXPECT_EQ(replacement_of(map, 231), 40);
    EXPECT_EQ(replacement_of(map, 232), 150);
    EXPECT_EQ(replacement_of(map, 233), 255);
    EXPECT_EQ(delta_of(map, 233), "0.00");
    // Goes through all 30 entries, also those with no exact copy, whose close neighbours may be
    // other act indices. None of them may end on index 0 or on an index that is itself replaced.
    for (int k = 0; k < 30; ++k) {
        // Widened to int so that a failure prints a number; a std::uint8_t would be streamed as a
        // character.
        const int r = map.replacement[k];
        EXPECT_TRUE(r >= 1 && (r <= 224 || r == 255)) << "act index " << 225 + k << " to " << r;
    }
}

TEST(ColourMap, TheNearestIsTheClosestColour) {
    // Greens everywhere, but a red near the act colour's, black and white.
    palette_rgb p;
    // The act indices are green too at first, so those not set again below have exact matches
    // among the ordinary greens.
    for (int i = 0; i < 256; ++i) set(p, i, 0, 255, 0);
    set(p, 225, 200, 0, 0);
    set(p, 60, 190, 10, 0);
    set(p, 61, 255, 255, 255);
    set(p, 226, 250, 250, 250);
    set(p, 1, 0, 0, 0);
    set(p, 227, 5, 5, 5);
    // The near black, near white and red act colours each have one close candidate, while the
    // green everywhere else is far off, so the expected answers hold without computed distances.
    const colour_map map = make(&p);
    EXPECT_EQ(replacement_of(map, 225), 60);
    EXPECT_EQ(replacement_of(map, 226), 61);
    EXPECT_EQ(replacement_of(map, 227), 1);
    // Index 0 is green as well but can't replace, and index 1 was made black, which leaves 2 as
    // the lowest green.
    EXPECT_EQ(replacement_of(map, 228), 2);  // a green like its own: the lowest of them
    EXPECT_EQ(delta_of(map, 228), "0.00");
}

// Black everywhere, white at 225: every act index maps to 1, the lowest of
// the ties.
palette_rgb black_and_white() {
    // The empty braces zero every byte, which makes all 256 colours black before 225 is set.
    palette_rgb p{};
    set(p, 225, 255, 255, 255);
    return p;
}

// The line end is passed through to the writer, so one helper serves both the LF and the CR LF
// checks. A null palette asks for text without colours.
std::string map_text(const colour_map& map, const palette_rgb* palette, std::string_view line_end = "\n") {
    std::string out;
    fixing::append_colour_map(out, map, palette, line_end);
    return out;
}

TEST(ColourMap, TheMapFileText) {
    const palette_rgb p = black_and_white();
    // White against black is exactly 100: L* is 100 and 0, the mean is 50, and there the lightness
    // weight of CIEDE2000 is 1.
    std::string expected = "ActIndex\tRed\tGreen\tBlue\tReplacement\tRed\tGreen\tBlue\tDeltaE\n"
                           "225\t255\t255\t255\t1\t0\t0\t0\t100.00\n";
    // These act indices are black like their replacement, so the difference is 0.00, and the tie
    // among all the black candidates goes to index 1.
    for (int i = 226; i <= 254; ++i) expected += std::to_string(i) + "\t0\t0\t0\t1\t0\t0\t0\t0.00\n";
    EXPECT_EQ(map_text(make(&p), &p), expected);

    // Without a palette, no colours and no differences.
    map_choices all;
    // Gives the replacements 1 to 30, all within 1 to 224, so without a palette the map is whole
    // and can be made.
    for (int k = 0; k < 30; ++k) all[k] = static_cast<std::uint8_t>(k + 1);
    const std::string bare = map_text(make(nullptr, &all), nullptr);
    // Cuts out the first two lines. The header's line feed is at position 57, and the line of 225
    // has 12 characters from position 58, so its line feed is at 70. A search from 70 passes the
    // first and stops at the second.
    EXPECT_EQ(bare.substr(0, bare.find('\n', 70) + 1),
              "ActIndex\tRed\tGreen\tBlue\tReplacement\tRed\tGreen\tBlue\tDeltaE\n225\t\t\t\t1\t\t\t\t\n");
}

TEST(ColourMap, AWrittenMapReadsBackAsTheSameMap) {
    const palette_rgb p = distinct_palette();
    const colour_map map = make(&p);
    // Both line ends must parse to the same choices; a CR left on the last field would otherwise
    // be a risk of the second form.
    for (std::string_view line_end : {"\n", "\r\n"}) {
        map_file file;
        std::string problem;
        ASSERT_TRUE(fixing::parse_colour_map(map_text(map, &p, line_end), "m.txt", file, problem)) << problem;
        const map_choices chosen = file.choices;
        EXPECT_EQ(chosen, map.replacement);
        // The parsed choices name all 30 indices, so nothing is left to search for. Comparing the
        // text afterwards shows that the differences, which the choices don't carry, are worked
        // out again from the palette.
        const colour_map again = make(&p, &chosen);
        EXPECT_EQ(again.replacement, map.replacement);
        EXPECT_EQ(map_text(again, &p), map_text(map, &p));
    }
    // And without a palette.
    map_choices chosen;
    // The remainder is taken before the multiplication, so the replacements alternate between 255
    // and 155. Several act indices may share one replacement, and 255 is allowed though it lies
    // above the act range.
    for (int k = 0; k < 30; ++k) chosen[k] = static_cast<std::uint8_t>(255 - k % 2 * 100);
    map_file back;
    std::string problem;
    ASSERT_TRUE(fixing::parse_colour_map(map_text(make(nullptr, &chosen), nullptr), "m.txt", back, problem));
    EXPECT_EQ(back.choices, chosen);
}

TEST(ColourMap, APartialMapIsCompletedFromThePalette) {
    const palette_rgb p = black_and_white();
    // Zeroed, so each index not set below counts as not chosen and is filled in from the palette.
    map_choices chosen{};
    chosen[225 - 225] = 7;  // black: white to it differs by 100
    // Index 240 is black, and a search would give it 1, the lowest black. The 255 must therefore
    // come from the choice, as the result for 241 shows by contrast.
    chosen[240 - 225] = 255;
    const colour_map map = make(&p, &chosen);
    EXPECT_EQ(replacement_of(map, 225), 7);
    EXPECT_EQ(delta_of(map, 225), "100.00");
    EXPECT_EQ(replacement_of(map, 240), 255);
    EXPECT_EQ(replacement_of(map, 241), 1);

    // Without a palette it must name every index.
    map_choices most;
    // Starts from a whole map and takes two entries out, which gives the 28 of 30 in the message
    // and its list of 231 and 240.
    for (int k = 0; k < 30; ++k) most[k] = 9;
    most[231 - 225] = 0;
    most[240 - 225] = 0;
    colour_map out;
    std::string problem;
    EXPECT_FALSE(fixing::make_colour_map(nullptr, &most, "maps/m.txt", out, problem));
    EXPECT_EQ(problem,
              "the map \"maps/m.txt\" names 28 of the 30 act indices, and without a palette it must "
              "name them all (missing: 231, 240)");
    // With neither a palette nor choices there is nothing to make a map from, so this must fail
    // too.
    EXPECT_FALSE(fixing::make_colour_map(nullptr, nullptr, "", out, problem));
}

// Builds a line of nine tab-separated fields without a line end. The replacement is text and not a
// number so that malformed values can be put in; the colours and the difference are filler.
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
    // The entries list only what the text names; all others must come back as 0. "#230" must be
    // skipped as a comment although it looks like an entry, and "0233" must be read as decimal
    // 233, where an octal reading would give 155. The fields for colours and difference may be
    // empty or hold any text, as the "x" shows.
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
        // Stale values on purpose: the parser has to clear the choices first. If it only wrote the
        // indices it found, the rest would stay 99 and differ from the zeros expected.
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
    // This message has no line number: the text as a whole is refused, not one of its lines.
    const std::string utf16 = "the map \"my map.txt\" is UTF-16 text (\"Unicode text\" to Windows's spreadsheets and "
                              "editors): save it as UTF-8 or plain text";
    // Unprintable bytes are shown as "?", and a long value is cut to 20 characters and "...". The
    // case of too many fields adds 17 tabs to a line of nine fields, which makes 26. The UTF-16
    // texts are given with their length, because a plain literal would end at its first zero byte,
    // and they are split after each "\0" because a digit following it would be read as part of an
    // octal escape.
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
    // The whole message is compared, not just the failure, so a change of wording in the parser
    // has to be made here as well.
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
    // The last argument is how many colours the palette defines, counted from index 0. With 255 of
    // them the indices 0 to 254 have a colour and only 255 has none, so each act index can still
    // be measured.
    ASSERT_TRUE(fixing::make_colour_map(&p, nullptr, "m.txt", map, problem, fixing::no_delta_e_limit, 255)) << problem;
    // Index 255 was the only allowed replacement above the act range, so with it gone every
    // replacement must be below 225.
    for (int k = 0; k < 30; ++k) EXPECT_LT(map.replacement[static_cast<std::size_t>(k)], 225) << 225 + k;
    // The next nearest candidates offered beside the replacement must leave out the undefined
    // index too.
    for (const auto& row : map.nearest)
        for (const std::uint8_t v : row) EXPECT_LT(v, 225);
    EXPECT_EQ(make(&p).replacement[230 - 225], 255);  // with all 256, it is
    // With 254 colours the last defined index is 253, so only act index 254 lacks one and the
    // message is in the singular. With 225 the last is 224 and the whole act range is without.
    // With 16 many ordinary indices are undefined as well, but the message names only the act
    // indices.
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
    // Only this one choice is made, and the act index 240 has a colour itself, so the failure can
    // come from nothing but the chosen 255. A bad choice is refused, not replaced by a searched
    // one.
    map_choices chosen{};
    chosen[240 - 225] = 255;
    EXPECT_FALSE(fixing::make_colour_map(&p, &chosen, "m.txt", map, problem, fixing::no_delta_e_limit, 255));
    EXPECT_EQ(problem, "the map \"m.txt\" replaces 240 with 255, which the palette gives no colour (it gives 255)");
}

// The table the page chooses by: each act index's difference to every
// index, as the map measures its replacement and next nearest; none to an
// index that can't replace (0, an act index, one the palette leaves out).
TEST(ColourMap, TheDifferencesToEveryIndexAreTheMapsOwn) {
    const palette_rgb p = distinct_palette();
    const colour_map map = make(&p);
    // One row for each act index, at the index less 225, with a column for each of the palette's
    // 256 indices.
    fixing::act_difference_table table{};
    std::string problem;
    ASSERT_TRUE(fixing::act_differences(p, fixing::all_colours, table, problem)) << problem;
    for (int k = 0; k < 30; ++k) {
        const auto& row = table[static_cast<std::size_t>(k)];
        // Compared for exact equality, so the table and the map must arrive at the very same
        // value; a second, slightly different calculation would fail here.
        EXPECT_EQ(row[map.replacement[static_cast<std::size_t>(k)]], map.delta_e[static_cast<std::size_t>(k)]);
        for (int i = 0; i < fixing::colour_map::alternatives; ++i)
            EXPECT_EQ(row[map.nearest[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)]],
                      map.nearest_delta[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)]);
        // The replacement is the nearest of them all.
        for (int v = 1; v < 256; ++v) {
            // A negative entry marks an index that can't replace. It has to be skipped, since -1
            // would otherwise count as smaller than the nearest difference.
            if (row[static_cast<std::size_t>(v)] >= 0) {
                EXPECT_GE(row[static_cast<std::size_t>(v)], map.delta_e[static_cast<std::size_t>(k)]) << v;
            }
        }
        EXPECT_EQ(row[0], -1);
        for (int v = 225; v <= 254; ++v) EXPECT_EQ(row[static_cast<std::size_t>(v)], -1);
    }
    // With 255 colours defined the act indices all still have one, so the call succeeds and only
    // column 255 changes to none.
    ASSERT_TRUE(fixing::act_differences(p, 255, table, problem));
    EXPECT_EQ(table[0][255], -1);
    // Column 224, the last before the act range, must still be measured.
    EXPECT_GE(table[0][254 - 30], 0);
}

// The values lie clearly on one side of a rounding step, not on an exact half whose binary form
// would decide. 99.999 checks that the carry runs through to a third digit before the point.
TEST(ColourMap, DifferencesHaveTwoDecimals) {
    EXPECT_EQ(fixing::delta_e_text(0), "0.00");
    EXPECT_EQ(fixing::delta_e_text(0.004), "0.00");
    EXPECT_EQ(fixing::delta_e_text(0.006), "0.01");
    EXPECT_EQ(fixing::delta_e_text(12.3456), "12.35");
    EXPECT_EQ(fixing::delta_e_text(99.999), "100.00");
}

// The colours of `p` in CIE L*a*b* (D50), taken as sRGB, one at a time:
// for the plain search below.
std::vector<cmsCIELab> labs_of(const palette_rgb& p) {
    // A null white point makes lcms2 use D50 for the Lab profile.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile(), lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    std::vector<cmsCIELab> out(256);
    // The last argument counts pixels, not bytes, so each call turns three bytes of the palette
    // into one Lab value in doubles.
    for (std::size_t i = 0; i < out.size(); ++i) cmsDoTransform(t, &p[3 * i], &out[i], 1);
    // The lcms2 handles have no destructors, so the transform and both profiles are freed by hand.
    cmsDeleteTransform(t);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    return out;
}

// The three ones are the weights for lightness, chroma and hue, which leaves the formula at its
// reference conditions.
double difference(const std::vector<cmsCIELab>& lab, int a, int b) {
    return cmsCIE2000DeltaE(&lab[static_cast<std::size_t>(a)], &lab[static_cast<std::size_t>(b)], 1, 1, 1);
}

// Names the palettes act1, act2 and so on by position. The tests below rely on these names for
// folders and for column headings.
std::vector<fixing::named_palette> named(const std::vector<palette_rgb>& colours) {
    std::vector<fixing::named_palette> out(colours.size());
    for (std::size_t i = 0; i < colours.size(); ++i) {
        out[i].name = "act" + std::to_string(i + 1);
        out[i].colours = colours[i];
    }
    return out;
}

bool make_shared(const std::vector<fixing::named_palette>& palettes, colour_map& map, std::vector<int>& dropped,
                 const map_choices* chosen = nullptr) {
    std::vector<const fixing::named_palette*> in;
    // Taken by reference, so the pointers lead to the caller's elements and not to a copy that
    // ends with each turn of the loop. The palettes must stay alive through the call below.
    for (const auto& p : palettes) in.push_back(&p);
    std::string problem;
    const bool made =
        fixing::make_shared_colour_map(in, chosen, "m.txt", map, problem, fixing::no_delta_e_limit, dropped);
    // Reports the problem here, where its text is known, and also returns the result so that the
    // caller can stop with an ASSERT.
    EXPECT_TRUE(made) << problem;
    return made;
}

// The map shared by several palettes takes, for each act index, what a
// plain search over every index of one colour in all of them takes: the
// smallest largest difference, then the smallest sum, then the lowest.
TEST(SharedColourMap, IsTheDirectMinMaxOverThePalettes) {
    // A fixed seed, so that a failing run can be repeated.
    std::mt19937 rng(33);
    std::vector<palette_rgb> colours(3);
    for (std::size_t i = 0; i < colours[0].size(); ++i) colours[0][i] = static_cast<std::uint8_t>(rng());
    // The palettes start out alike, so any index not set again below has one colour in all three
    // and stays a candidate.
    colours[1] = colours[2] = colours[0];
    std::vector<int> differ;
    // Gives every act index, and about one in five of the others, new colours in the second and
    // third palettes. Only the others go into the list, in rising order. Index 0 is left out, as
    // it is never a candidate.
    for (int v = 1; v < 256; ++v) {
        const bool act = v >= 225 && v <= 254;
        if (!act && rng() % 5 != 0) continue;
        if (!act) differ.push_back(v);
        for (int p = 1; p < 3; ++p) set(colours[static_cast<std::size_t>(p)], v, rng() % 256, rng() % 256, rng() % 256);
    }
    const auto palettes = named(colours);
    colour_map map;
    std::vector<int> dropped;
    ASSERT_TRUE(make_shared(palettes, map, dropped));
    // Act indices differ between the palettes too, but they are not reported as dropped. The order
    // counts in this comparison, so the dropped indices must come in rising order.
    EXPECT_EQ(dropped, differ);
    ASSERT_EQ(map.delta_in.size(), 3u);
    std::vector<std::vector<cmsCIELab>> labs;
    for (const palette_rgb& p : colours) labs.push_back(labs_of(p));
    for (int k = 0; k < 30; ++k) {
        SCOPED_TRACE(225 + k);
        // Starts above any real difference, so the first candidate replaces it; an index of 0 left
        // at the end would mean that none was found.
        std::tuple<double, double, int> best{1e9, 1e9, 0};
        for (int v = 1; v < 256; ++v) {
            if ((v >= 225 && v <= 254) || std::find(differ.begin(), differ.end(), v) != differ.end()) continue;
            double largest = 0, sum = 0;
            for (const auto& lab : labs) {
                const double d = difference(lab, 225 + k, v);
                largest = std::max(largest, d);
                sum += d;
            }
            // Tuples compare from left to right, which is the whole rule in one step: the largest
            // difference first, then the sum, and the index only when both are equal.
            best = std::min(best, std::tuple<double, double, int>{largest, sum, v});
        }
        EXPECT_EQ(replacement_of(map, 225 + k), std::get<2>(best));
        // The shared map's difference is the largest over the palettes, not a mean. It is compared
        // with a few units of rounding allowed, since the two sides are computed separately.
        EXPECT_DOUBLE_EQ(map.delta_e[k], std::get<0>(best));
        for (std::size_t p = 0; p < 3; ++p)
            EXPECT_DOUBLE_EQ(map.delta_in[p][k], difference(labs[p], 225 + k, std::get<2>(best)));
    }
}

// Two greys, the act index's colour in the acts: the index of the grey of
// two acts of three wins on its sum though a lower index differs as much
// at most; of two alike in both, the lower wins.
TEST(SharedColourMap, TiesGoToTheSmallerSumThenTheLowerIndex) {
    std::vector<palette_rgb> colours(3);
    for (palette_rgb& p : colours)
        for (int i = 0; i < 256; ++i) set(p, i, 0, 255, 0);  // green, far from every grey
    // The light grey has the highest index on purpose. With d the difference of the two greys, it
    // scores 0, d, 0 over the palettes and the dark one d, 0, d. Both have d as their largest, but
    // the sums are d and 2d, so 90 must win over 20.
    const int light = 90, dark = 20, also_dark = 60;
    for (palette_rgb& p : colours) set(p, light, 160, 160, 160), set(p, dark, 100, 100, 100), set(p, also_dark, 100, 100, 100);
    set(colours[0], 225, 160, 160, 160);
    set(colours[1], 225, 100, 100, 100);
    set(colours[2], 225, 160, 160, 160);
    colour_map map;
    std::vector<int> dropped;
    ASSERT_TRUE(make_shared(named(colours), map, dropped));
    EXPECT_EQ(replacement_of(map, 225), light);
    // The act index in two acts the dark grey, in one the light: the dark
    // one, the lower of the two alike.
    set(colours[0], 225, 100, 100, 100);
    set(colours[2], 225, 100, 100, 100);
    set(colours[1], 225, 160, 160, 160);
    // Now the dark grey has the sum d and the light one 2d. Indices 20 and 60 tie on both
    // measures, so the lower is taken.
    ASSERT_TRUE(make_shared(named(colours), map, dropped));
    EXPECT_EQ(replacement_of(map, 225), dark);
    // Only index 225 changes from palette to palette, and an act index does not count as dropped.
    EXPECT_TRUE(dropped.empty());
}

TEST(SharedColourMap, TheMapFileTextHasADifferenceAPalette) {
    std::vector<palette_rgb> colours(2, black_and_white());
    set(colours[1], 225, 128, 128, 128);
    const auto palettes = named(colours);
    colour_map map;
    std::vector<int> dropped;
    ASSERT_TRUE(make_shared(palettes, map, dropped));
    std::string text;
    // The order of these pointers matches the order of the difference columns at the end of each
    // line.
    const std::vector<const fixing::named_palette*> in{&palettes[0], &palettes[1]};
    // The replacement's colour is written because it is the same in both palettes. DeltaE holds
    // the larger difference, 100.00 from the white in act1; the check stops before the value for
    // act2's grey.
    fixing::append_shared_colour_map(text, map, in);
    // No colour for the act index, which differs from act to act.
    EXPECT_TRUE(text.starts_with("ActIndex\tRed\tGreen\tBlue\tReplacement\tRed\tGreen\tBlue\tDeltaE\tDeltaE act1\t"
                                 "DeltaE act2\n225\t\t\t\t1\t0\t0\t0\t100.00\t100.00\t"))
        << text;
    // Index 226 is black in both palettes, yet its colour fields stay empty as well. The leading
    // line feed ties the match to the start of a line.
    EXPECT_NE(text.find("\n226\t\t\t\t1\t0\t0\t0\t0.00\t0.00\t0.00\n"), std::string::npos) << text;
}

// The palettes of the tests below, each act index nearest a colour of its
// own, a different one in each.
std::vector<fixing::named_palette> act_palettes() {
    std::vector<palette_rgb> colours(3, distinct_palette());
    // Shifts the colours by 7 for each palette: 225 copies index 100 in act1, 107 in act2 and 114
    // in act3. The remainder keeps the sources within 100 to 129, so no act index is copied from
    // another. The tables therefore differ, and a file given the wrong map shows.
    for (std::size_t a = 0; a < colours.size(); ++a)
        for (int k = 0; k < 30; ++k) copy_colour(colours[a], 225 + k, 100 + (k + 7 * static_cast<int>(a)) % 30);
    return named(colours);
}

// Warnings are collected but not checked; only a failure to make the maps is reported.
fixing::fix_maps maps_of(const std::vector<fixing::named_palette>& palettes, const fixing::fix_request& request) {
    fixing::fix_maps maps;
    std::string problem;
    std::vector<std::string> warnings;
    EXPECT_TRUE(fixing::make_fix_maps(palettes, request, maps, problem, warnings)) << problem;
    return maps;
}

// Which map a file takes, by the folders on its tree path.
TEST(FixMaps, EachFileTakesTheMapOfTheDeepestFolderNamedAsAPalette) {
    const auto palettes = act_palettes();
    // The request gives, in order, how maps are chosen, the default palette, a map file or null,
    // that file's name for messages, and the limit on the difference.
    const fixing::fix_maps by_folder = maps_of(palettes, {"by-folder", "", nullptr, "", fixing::no_delta_e_limit});
    ASSERT_EQ(by_folder.maps.size(), 4u);  // a palette's each, and the shared one for the rest
    // Folder names match whatever their case, and only as a whole. Where two folders on a path
    // name palettes, the one nearest the file decides.
    const struct {
        const char* tree_path;
        const char* map;
    } cases[] = {
        {"Data\\Act1\\Wall.dt1", "act1"},
        {"Data\\ACT2\\Sub\\Floor.dt1", "act2"},
        {"Data\\Act1\\Act3\\Deep.dt1", "act3"},
        {"Data\\Act3\\Act1x\\Deep.dt1", "act3"},  // a name holding a palette's is not it
        {"Data\\Shared\\River.dt1", "all"},
        {"Data\\River.dt1", "all"},
        {"Act2.dt1", "all"},  // the file's own name is no folder
    };
    for (const auto& c : cases) EXPECT_EQ(by_folder.maps[by_folder.map_of(c.tree_path)].name, c.map) << c.tree_path;
    // Those below none against the default palette instead.
    const fixing::fix_maps with_default = maps_of(palettes, {"by-folder", "ACT2", nullptr, "", fixing::no_delta_e_limit});
    // With a default palette no shared map is made, so there are three maps and not four. The
    // default was asked for as "ACT2" but comes back under the palette's own spelling.
    ASSERT_EQ(with_default.maps.size(), 3u);
    EXPECT_EQ(with_default.maps[with_default.map_of("Data\\Shared\\River.dt1")].name, "act2");
    EXPECT_EQ(with_default.maps[with_default.map_of("Data\\Act1\\Wall.dt1")].name, "act1");
    // "all" as the default is the default's default.
    const fixing::fix_maps all_default = maps_of(palettes, {"by-folder", "All", nullptr, "", fixing::no_delta_e_limit});
    EXPECT_EQ(all_default.maps[all_default.map_of("Data\\Shared\\River.dt1")].name, "all");
    // One palette named: every file takes it.
    const fixing::fix_maps one = maps_of(palettes, {"act3", "", nullptr, "", fixing::no_delta_e_limit});
    // Just one map is made, and the Act1 folder in the path below has no say.
    ASSERT_EQ(one.maps.size(), 1u);
    EXPECT_EQ(one.maps[one.map_of("Data\\Act1\\Wall.dt1")].name, "act3");
}

// dt1_colour_map.txt of several maps and kept tiles, given back without a
// palette, makes the same tables for the same files.
TEST(FixMaps, AWrittenMapOfSeveralReadsBackAsTheSameMaps) {
    const auto palettes = act_palettes();
    map_file tiles;
    std::string problem;
    // This file holds only a tile line and no choices, so the replacements still come from the
    // palettes while the kept tiles are carried along.
    ASSERT_TRUE(fixing::parse_colour_map("tile\tData\\Shared\\River.dt1\t28,31\n", "m.txt", tiles, problem));
    // Covers the three shapes the text can take: palettes' maps with a shared one, palettes' maps
    // with a default, and a single shared map.
    for (const auto& [how, default_palette] :
         std::vector<std::pair<std::string, std::string>>{{"by-folder", ""}, {"by-folder", "act3"}, {"all", ""}}) {
        SCOPED_TRACE(how + " " + default_palette);
        const fixing::fix_maps maps = maps_of(palettes, {how, default_palette, &tiles, "m.txt", fixing::no_delta_e_limit});
        std::string text;
        fixing::append_fix_maps(text, maps);
        map_file back;
        ASSERT_TRUE(fixing::parse_colour_map(text, "dt1_colour_map.txt", back, problem)) << problem << "\n" << text;
        // No palettes and an empty way of choosing are passed, so the way, the names, the default
        // and the tables all have to come from the text.
        const fixing::fix_maps again = maps_of({}, {"", "", &back, "dt1_colour_map.txt", fixing::no_delta_e_limit});
        EXPECT_EQ(again.by, maps.by);
        ASSERT_EQ(again.maps.size(), maps.maps.size());
        // One path below each palette's folder and one below none. The maps are compared by the
        // file that takes them, so their order in the list is not tested.
        for (const char* path : {"Data\\Act1\\Wall.dt1", "Data\\Act2\\Floor.dt1", "Data\\Act3\\X.dt1", "Data\\Shared\\River.dt1"}) {
            SCOPED_TRACE(path);
            EXPECT_EQ(again.maps[again.map_of(path)].name, maps.maps[maps.map_of(path)].name);
            EXPECT_EQ(again.maps[again.map_of(path)].table, maps.maps[maps.map_of(path)].table);
        }
        ASSERT_EQ(again.kept_tiles.size(), 1u);
        EXPECT_EQ(again.kept_tiles[0].pattern, "Data\\Shared\\River.dt1");
        // Tiles 28 and 31 don't touch, so they stay two runs of one tile each.
        EXPECT_EQ(again.kept_tiles[0].tiles, (std::vector<dt1::tile_range>{{28, 28}, {31, 31}}));
    }
}

// Without a palette, a map file of palettes' maps must say what the files
// below no palette's folder take: a whole shared map, or a default.
TEST(FixMaps, AMapFileAloneNeedsAMapForTheFilesBelowNoFolder) {
    std::string act1 = "palette\tact1\n";
    // Gives the replacements 25 to 54, all allowed, so this palette's map is whole and can't be
    // the reason for a failure.
    for (int i = 225; i <= 254; ++i) act1 += std::to_string(i) + "\t\t\t\t" + std::to_string(i - 200) + "\n";
    // In the second case an "all" map is there but names only 225, and a part of a shared map
    // counts as none. The third swaps the first line for one that says default and keeps the 30
    // entries. The last lacks 29 indices in a row, which the message gives as a run.
    const struct {
        std::string text;
        std::string problem;  // empty: the maps are made
    } cases[] = {
        {act1, "the map \"m.txt\" has no map for the files below no folder of its palettes' names: give it a whole "
               "\"palette<TAB>all\" map, or say default on one palette's line"},
        {act1 + "palette\tall\n225\t\t\t\t7\n", "the map \"m.txt\" has no map for the files below no folder of its "
                                                 "palettes' names: give it a whole \"palette<TAB>all\" map, or say "
                                                 "default on one palette's line"},
        {"palette\tact1\tdefault\n" + act1.substr(act1.find('\n') + 1), ""},
        {"palette\tact1\n225\t\t\t\t7\n", "the map \"m.txt\" names 1 of the 30 act indices, and without a palette it "
                                          "must name them all (missing: 226 to 254), in its map of palette act1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        map_file file;
        std::string problem;
        // All these texts must parse: what is wrong with them shows only when maps are made from
        // them without a palette.
        ASSERT_TRUE(fixing::parse_colour_map(c.text, "m.txt", file, problem)) << problem;
        fixing::fix_maps maps;
        std::vector<std::string> warnings;
        const bool made =
            fixing::make_fix_maps({}, {"by-folder", "", &file, "m.txt", fixing::no_delta_e_limit}, maps, problem, warnings);
        EXPECT_EQ(made, c.problem.empty());
        if (!made) {
            EXPECT_EQ(problem, c.problem);
        } else {
            EXPECT_EQ(maps.maps[maps.map_of("Data\\River.dt1")].name, "act1");
        }
    }
}

TEST(MapFile, ReadsPaletteAndTileLines) {
    map_file out;
    std::string problem;
    // Keywords are taken in any case, and a palette line starts a section that lasts until the
    // next one. Entries before the first palette line go into the file's own choices.
    ASSERT_TRUE(fixing::parse_colour_map("230\t\t\t\t7\nPALETTE\tact1\n231\t\t\t\t8\npalette\tall\n232\t\t\t\t9\n"
                                         "palette\tAct2\tDEFAULT\nTile\tData\\Act1\\*.dt1\t 40-45 ,3,46,1-2\n",
                                         "m.txt", out, problem))
        << problem;
    EXPECT_EQ(out.choices[230 - 225], 7);
    ASSERT_EQ(out.sections.size(), 3u);
    EXPECT_EQ(out.sections[0].choices[231 - 225], 8);
    EXPECT_EQ(out.sections[0].choices[230 - 225], 0);  // the lines before any palette's are their own
    // The section was written as "all" and is found as "ALL", so the lookup ignores case.
    EXPECT_EQ(out.section("ALL")->choices[232 - 225], 9);
    EXPECT_TRUE(out.sections[2].is_default);
    EXPECT_FALSE(out.sections[0].is_default);
    // Runs that touch are joined as well as those that overlap: 1-2 and 3 become 1-3, and 40-45
    // and 46 become 40-46.
    ASSERT_EQ(out.tiles.size(), 1u);
    // Sorted and joined.
    EXPECT_EQ(out.tiles[0].tiles, (std::vector<dt1::tile_range>{{1, 3}, {40, 46}}));
    EXPECT_EQ(fixing::tiles_text(out.tiles[0].tiles), "1-3,40-46");
    // A run of only two tiles is written as two numbers; the dash is for three or more, as in 1-3.
    EXPECT_EQ(fixing::tiles_text({{28, 29}}), "28,29");
}

TEST(MapFile, NamesTheLineOfABadPaletteOrTileLine) {
    // A repeated palette is found whatever its case, and "28," fails on the empty item after its
    // comma. 2147483648 is one more than a signed 32-bit number can hold.
    const struct {
        std::string text;
        std::string problem;
    } cases[] = {
        {"palette\n", "not a palette line: it needs a palette's name in its second field, and may say default in its third: palette<TAB>act1"},
        {"palette\tact1\tmine\n", "not a palette line: it needs a palette's name in its second field, and may say default in its third: palette<TAB>act1"},
        {"palette\tfixed\n", "the palette name \"fixed\" is none a palette can have (letters, digits, '-' and '_', 64 at most; not fixed or by-folder)"},
        {"palette\tby-folder\n", "the palette name \"by-folder\" is none a palette can have (letters, digits, '-' and '_', 64 at most; not fixed or by-folder)"},
        {"palette\tact 1\n", "the palette name \"act 1\" is none a palette can have (letters, digits, '-' and '_', 64 at most; not fixed or by-folder)"},
        {"palette\tact1\n\npalette\tACT1\n", "the palette ACT1 is given again (first on line 1)"},
        {"palette\tact1\tdefault\npalette\tact2\tdefault\n", "a second default palette (the first on line 1)"},
        {"palette\tall\tdefault\n", "the map of all palettes can't be the default: it is the map of the files below no palette's folder already"},
        {"palette\tact1\n230\t\t\t\t5\n230\t\t\t\t6\n", "the act index 230 is given again (first on line 2)"},
        {"tile\tData\\River.dt1\n", "not a tile line: it needs a file's tree path (or a pattern, as --exclude takes) in its second field and tile numbers in its third: tile<TAB>Data\\Act1\\River.dt1<TAB>28,31"},
        {"tile\tData\\River.dt1\t28,\n", "the tiles \"\" are not a tile's number (28) or a run of them (28-31)"},
        {"tile\tData\\River.dt1\t-3\n", "the tiles \"-3\" are not a tile's number (28) or a run of them (28-31)"},
        {"tile\tData\\River.dt1\t2147483648\n", "the tile number 2147483648 is past 2147483647"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        map_file out;
        std::string problem;
        EXPECT_FALSE(fixing::parse_colour_map(c.text, "m.txt", out, problem));
        const std::size_t line = std::count(c.text.begin(), c.text.end(), '\n');
        EXPECT_EQ(problem, "the map \"m.txt\", line " + std::to_string(line) + ": " + c.problem);
    }
}

TEST(ColourMap, TheTableOfTheFixedCopies) {
    const palette_rgb p = black_and_white();
    // The table covers all palette indices and not just the 30: an act index gives its
    // replacement, and an ordinary one such as 7 gives itself.
    const dt1::replacement_table table = fixing::replacements(make(&p));
    EXPECT_TRUE(dt1::valid_replacement_table(table));
    EXPECT_EQ(table[225], 1);
    EXPECT_EQ(table[7], 7);
}

}  // namespace
