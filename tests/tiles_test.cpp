// Where a tile's pixels lie, which tiles use act colours, and how the
// picture of a file's tiles is laid out. Files are built in code.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>
#include <utility>

#include "counted.h"
#include "dt1/census.h"
#include "dt1/fix.h"
#include "dt1/tiles.h"
#include "dt1_writer.h"
#include "reference_census.h"
#include "output/text_reports.h"
#include "platform/platform.h"
#include "picture/draw.h"
#include "picture/store.h"

using dt1w::bytes;
using dt1w::dt1_file;

namespace {

using pixel_map = std::map<std::pair<int, int>, int>;  // (x, y) -> index

// Every pixel each tile paints, by tile.
class recorder final : public dt1::tile_painter {
public:
    std::vector<pixel_map> tiles;
    void begin_tile(std::int64_t) override { tiles.emplace_back(); }
    void pixel(int x, int y, std::uint8_t v) override {
        EXPECT_FALSE(tiles.back().count({x, y})) << "two pixels at " << x << "," << y;
        tiles.back()[{x, y}] = v;
    }
};

std::vector<pixel_map> painted(const bytes& file) {
    recorder r;
    char problem[dt1::problem_capacity] = "";
    const auto counted = fixtures::count(file);
    EXPECT_TRUE(counted);
    if (counted) {
        EXPECT_TRUE(dt1::paint_tiles(*counted, r, problem)) << problem;
    }
    return r.tiles;
}

// The counted file of `file`, which the test expects the census to count.
dt1::counted_file counted(const bytes& file) {
    const auto counted = fixtures::count(file);
    if (!counted) throw std::runtime_error("the census does not count the file");
    return *counted;
}

dt1_file one_tile(dt1w::block b) {
    dt1_file f;
    f.tiles.push_back({});
    f.tiles[0].blocks.push_back(std::move(b));
    return f;
}

TEST(Tiles, DiamondRowsAreCentredInThirtyTwo) {
    bytes data(256);
    for (int i = 0; i < 256; ++i) data[i] = static_cast<std::uint8_t>(i);
    dt1w::block b{1, data};
    b.x = 64;
    b.y = -30;
    const auto tiles = painted(dt1w::write_dt1(one_tile(b)));
    ASSERT_EQ(tiles.size(), 1u);
    pixel_map expected;
    int v = 0;
    for (int r = 0; r < 15; ++r) {
        const int width = dt1::diamond_row_widths[r];
        for (int k = 0; k < width; ++k) expected[{64 + (32 - width) / 2 + k, -30 + r}] = v++;
    }
    EXPECT_EQ(tiles[0], expected);
    // The top row: 4 pixels at 78..81; the middle row the full 32 from 64.
    EXPECT_EQ(tiles[0].count({78, -30}), 1u);
    EXPECT_EQ(tiles[0].count({77, -30}), 0u);
    EXPECT_EQ(tiles[0].count({64, -23}), 1u);
}

TEST(Tiles, RunLengthPairsAdvanceDrawAndEndRows) {
    // Row 0: skip 2, draw 3; skip 1 more, draw 1. Row 1: draw 2 at once.
    // Row 2: an advance alone, nothing drawn. Row 3: skip 4, draw 1.
    const bytes data = {2, 3, 10, 11, 12, 1, 1, 13, 0, 0, 0, 2, 20, 21, 0, 0, 5, 0, 0, 0, 4, 1, 30, 0, 0};
    dt1w::block b{0x1001, data};
    b.x = -8;
    b.y = 100;
    const auto tiles = painted(dt1w::write_dt1(one_tile(b)));
    ASSERT_EQ(tiles.size(), 1u);
    const pixel_map expected = {{{-6, 100}, 10}, {{-5, 100}, 11}, {{-4, 100}, 12}, {{-2, 100}, 13},
                                {{-8, 101}, 20}, {{-7, 101}, 21}, {{-4, 103}, 30}};
    EXPECT_EQ(tiles[0], expected);
}

TEST(Tiles, RunsAreReadAsTheCensusCountsThem) {
    // A run reaching past data_length is drawn whole, then drawing stops.
    dt1w::block b{0x1001, {0, 2, 5, 6, 9, 9, 9}, 3};
    b.x = 0;
    b.y = 0;
    dt1_file f = one_tile(b);
    f.tiles.push_back({0, 0, 0, 0, 0, 0, {{1, dt1w::diamond_of(7)}}});  // width 0: nothing drawn
    const auto tiles = painted(dt1w::write_dt1(f));
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[0], (pixel_map{{{0, 0}, 5}, {{1, 0}, 6}}));
    EXPECT_TRUE(tiles[1].empty());
}

TEST(Tiles, PixelsOutsideTheBoxAreClipped) {
    dt1w::block b{1, dt1w::diamond_of(3)};
    b.x = 1010;  // rows reach to x = 1041
    b.y = -1030;
    const auto tiles = painted(dt1w::write_dt1(one_tile(b)));
    ASSERT_EQ(tiles.size(), 1u);
    for (const auto& [at, v] : tiles[0]) {
        EXPECT_LT(at.first, dt1::tile_box_half);
        EXPECT_GE(at.second, -dt1::tile_box_half);
    }
    EXPECT_EQ(tiles[0].count({1023, -1024}), 1u);
    EXPECT_FALSE(tiles[0].empty());
}

TEST(Tiles, FindsTheTilesThatUseActColours) {
    dt1_file f;
    f.tiles.resize(3);
    f.tiles[0].blocks.push_back({1, dt1w::diamond_of(40)});
    f.tiles[1] = {160, -80, 2, 5, 7, 14, {{1, dt1w::diamond_of(40)}}};
    bytes act = dt1w::diamond_of(230);
    for (int i = 0; i < 14; ++i) act[i] = 225;
    f.tiles[1].blocks.push_back({0x1001, dt1w::rle_rows({{{0, {254, 254, 3}}}})});
    f.tiles[1].blocks.push_back({1, act});
    f.tiles[2].blocks.push_back({1, dt1w::diamond_of(255)});  // 255 is not an act colour
    const bytes file = dt1w::write_dt1(f);
    std::vector<dt1::act_tile> tiles;
    char problem[dt1::problem_capacity] = "";
    ASSERT_TRUE(dt1::find_act_tiles(counted(file), tiles, problem)) << problem;
    ASSERT_EQ(tiles.size(), 1u);
    std::string line;
    output::append_act_tile(line, "Data\\X.dt1", tiles[0]);
    EXPECT_EQ(line, "Data\\X.dt1\t1\t2\t5\t7\t14\t258\t225:14,230:242,254:2\n");
}

TEST(Tiles, ActTileCountsAddUpToTheCensus) {
    std::mt19937_64 rng(17);
    for (int n = 0; n < 6; ++n) {
        const bytes file = dt1w::realistic_dt1(rng, 40000);
        dt1::palette_counts counts;
        const dt1::census_outcome outcome = dt1::census_dt1({file.data(), file.size()}, counts);
        ASSERT_EQ(outcome.status, dt1::census_status::counted);
        std::vector<dt1::act_tile> tiles;
        char problem[dt1::problem_capacity] = "";
        ASSERT_TRUE(dt1::find_act_tiles(*dt1::counted({file.data(), file.size()}, counts, outcome), tiles, problem));
        for (int v = 225; v <= 254; ++v) {
            std::uint64_t sum = 0;
            for (const auto& t : tiles) sum += t.act_counts[v - 225];
            EXPECT_EQ(sum, counts[v]) << "index " << v;
        }
    }
}

// A file the census does not count has no counted file, so neither tiles,
// nor a picture, nor a fixed copy can be asked of it.
TEST(Tiles, DamagedFilesHaveNoTilesOrPicture) {
    bytes file = dt1w::write_dt1(one_tile({1, dt1w::diamond_of(230)}));
    file.resize(500);
    dt1::palette_counts counts;
    const dt1::census_outcome outcome = dt1::census_dt1({file.data(), file.size()}, counts);
    EXPECT_EQ(outcome.status, dt1::census_status::damaged);
    EXPECT_STRNE(outcome.problem, "");
    EXPECT_FALSE(dt1::counted({file.data(), file.size()}, counts, outcome));
    dt1_file other = one_tile({1, dt1w::diamond_of(230)});
    other.version_major = 8;
    EXPECT_FALSE(fixtures::count(dt1w::write_dt1(other)));
}

// The walks of a counted file check their reads all the same: given the
// census of other bytes, they stop where a read would leave these.
TEST(Tiles, WalksOfACountedFileStillCheckTheirReads) {
    const bytes good = dt1w::write_dt1(one_tile({1, dt1w::diamond_of(230)}));
    dt1::palette_counts counts;
    const dt1::census_outcome outcome = dt1::census_dt1({good.data(), good.size()}, counts);
    const bytes cut(good.begin(), good.begin() + 500);
    const auto wrong = dt1::counted({cut.data(), cut.size()}, counts, outcome);
    ASSERT_TRUE(wrong);
    const std::string past_the_end = "tile 0 block 0 diamond data at offset 392 + 256 runs past the end of the file (500 bytes)";
    std::vector<dt1::act_tile> tiles;
    char problem[dt1::problem_capacity] = "";
    EXPECT_FALSE(dt1::find_act_tiles(*wrong, tiles, problem));
    EXPECT_EQ(problem, past_the_end);
    EXPECT_TRUE(tiles.empty());
    recorder r;
    problem[0] = 0;
    EXPECT_FALSE(dt1::paint_tiles(*wrong, r, problem));
    EXPECT_EQ(problem, past_the_end);
    picture::sheet_image image;
    std::string why;
    EXPECT_FALSE(picture::draw_sheet(*wrong, nullptr, image, why));
    EXPECT_EQ(why, past_the_end);
    dt1::replacement_table table;
    for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(i >= 225 && i <= 254 ? 1 : i);
    bytes copy;
    const dt1::fix_outcome fixed = dt1::fix_act_colours(*wrong, table, copy);
    EXPECT_EQ(fixed.status, dt1::fix_status::not_counted);
    EXPECT_STRNE(fixed.problem, "");
    EXPECT_TRUE(copy.empty());
}

// The colour of a pixel of the sheet.
std::array<std::uint8_t, 4> at(const picture::sheet_image& image, int x, int y) { return image.at(x, y); }

// A wall tile reaches up from its origin (negative y): it is placed by the
// box of what it draws, under its label.
TEST(Sheet, PlacesEachTileByWhatItDraws) {
    dt1_file f;
    f.tiles.resize(2);
    dt1w::block wall{0x1001, dt1w::rle_rows({{{0, {230, 9}}}, {{1, {9}}}})};
    wall.x = 40;
    wall.y = -96;
    f.tiles[0].blocks.push_back(wall);
    dt1w::block floor{0x1001, dt1w::rle_rows({{{0, {8, 8, 8, 8}}}})};
    floor.x = 0;
    floor.y = 0;
    f.tiles[1].blocks.push_back(floor);
    const bytes file = dt1w::write_dt1(f);
    picture::sheet_image image;
    std::string problem;
    ASSERT_TRUE(picture::draw_sheet(counted(file), nullptr, image, problem)) << problem;
    EXPECT_TRUE(image.indexed);
    EXPECT_EQ(image.tiles, 2);
    EXPECT_EQ(image.act_tiles, 1);
    // Cells 4 wide (the widest box), 2 high, under a label strip.
    const int cell_w = 4, cell_h = 2;
    EXPECT_EQ(image.width, 2 * cell_w + picture::cell_gap);
    EXPECT_EQ(image.height, picture::label_height + cell_h);
    // The second tile draws no act colour: faded.
    const std::array<std::uint8_t, 4> magenta{255, 0, 255, 255}, grey9{68, 68, 68, 255},
        grey8{68, 68, 68, picture::faded_alpha}, clear{0, 0, 0, 0};
    const int top = picture::label_height;
    EXPECT_EQ(at(image, 0, top), magenta);
    EXPECT_EQ(at(image, 1, top), grey9);
    EXPECT_EQ(at(image, 0, top + 1), clear);
    EXPECT_EQ(at(image, 1, top + 1), grey9);
    const int second = cell_w + picture::cell_gap;
    for (int x = 0; x < 4; ++x) EXPECT_EQ(at(image, second + x, top), grey8);
    EXPECT_EQ(at(image, second, top + 1), clear);
    // The label strips hold black digits and nothing else.
    for (int y = 0; y < top; ++y)
        for (int x = 0; x < image.width; ++x) {
            const auto c = at(image, x, y);
            EXPECT_TRUE(c == clear || c == (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
        }
}

TEST(Sheet, ColoursComeFromThePaletteButMagentaMarksActColoursAlone) {
    fixing::palette_rgb palette{};
    for (int v = 0; v < 256; ++v) {
        palette[3 * v] = static_cast<std::uint8_t>(v);
        palette[3 * v + 1] = 1;
        palette[3 * v + 2] = 2;
    }
    palette[3 * 7] = 255, palette[3 * 7 + 1] = 0, palette[3 * 7 + 2] = 255;
    EXPECT_EQ(picture::colour_of(9, &palette), (std::array<std::uint8_t, 3>{9, 1, 2}));
    EXPECT_EQ(picture::colour_of(7, &palette), (std::array<std::uint8_t, 3>{254, 0, 255}));
    EXPECT_EQ(picture::colour_of(225, &palette), picture::act_rgb);
    EXPECT_EQ(picture::colour_of(254, nullptr), picture::act_rgb);
    EXPECT_EQ(picture::colour_of(255, nullptr), (std::array<std::uint8_t, 3>{191, 191, 191}));
    EXPECT_EQ(picture::colour_of(0, nullptr), (std::array<std::uint8_t, 3>{64, 64, 64}));
}

// A palette of 256 distinct colours, every index drawn in a tile with act
// colours and in one without: 225 + 1 colours opaque, as many faded, and
// magenta pass a PNG palette, so the sheet is RGBA, of the same colours.
TEST(Sheet, MoreColoursThanAPaletteHoldsMakeAnRgbaSheet) {
    fixing::palette_rgb palette{};
    for (int v = 0; v < 256; ++v) palette[3 * v] = static_cast<std::uint8_t>(v), palette[3 * v + 1] = 100;
    dt1w::bytes all;
    for (int v = 0; v < 256; ++v) all.push_back(static_cast<std::uint8_t>(v));
    dt1w::bytes plain;
    for (int v = 0; v < 225; ++v) plain.push_back(static_cast<std::uint8_t>(v));
    plain.push_back(255);
    dt1_file f;
    f.tiles.resize(2);
    // Runs of at most 255 pixels: each row in two.
    auto halves = [](const dt1w::bytes& row) {
        const auto mid = row.begin() + static_cast<std::ptrdiff_t>(row.size() / 2);
        return dt1w::rle_rows({{{0, dt1w::bytes(row.begin(), mid)}, {0, dt1w::bytes(mid, row.end())}}});
    };
    dt1w::block with_act{0x1001, halves(all)}, without{0x1001, halves(plain)};
    with_act.x = with_act.y = without.x = without.y = 0;
    f.tiles[0].blocks.push_back(with_act);
    f.tiles[1].blocks.push_back(without);
    const bytes file = dt1w::write_dt1(f);
    picture::sheet_image image;
    std::string problem;
    ASSERT_TRUE(picture::draw_sheet(counted(file), &palette, image, problem)) << problem;
    EXPECT_FALSE(image.indexed);
    ASSERT_EQ(image.width, 2 * 256 + picture::cell_gap);
    const int top = picture::label_height, second = 256 + picture::cell_gap;
    for (int v = 0; v < 256; ++v) {
        const bool act = v >= 225 && v <= 254;
        const std::array<std::uint8_t, 4> opaque{act ? std::uint8_t(255) : std::uint8_t(v), act ? std::uint8_t(0) : std::uint8_t(100),
                                                 act ? std::uint8_t(255) : std::uint8_t(0), 255};
        EXPECT_EQ(at(image, v, top), opaque) << v;
    }
    for (int i = 0; i < 226; ++i) {
        const int v = i < 225 ? i : 255;
        EXPECT_EQ(at(image, second + i, top), (std::array<std::uint8_t, 4>{std::uint8_t(v), 100, 0, picture::faded_alpha}))
            << v;
    }
    std::string png;
    EXPECT_TRUE(picture::append_png(image, png, problem)) << problem;
    EXPECT_EQ(static_cast<int>(static_cast<unsigned char>(png.at(25))), 6);  // RGBA
}

TEST(Sheet, TooLargeAPictureIsRefused) {
    // 2,000 tiles each drawing two pixels 2,000 apart: 250 rows of 8 cells
    // of 2048 x 2048 pass the limit by far, from a file of a few hundred KB.
    dt1_file f;
    f.tiles.resize(2000);
    for (auto& t : f.tiles) {
        dt1w::block a{0x1001, {0, 1, 5}}, b{0x1001, {0, 1, 5}};
        a.x = -1000, a.y = -1000, b.x = 1000, b.y = 1000;
        t.blocks = {a, b};
    }
    const bytes file = dt1w::write_dt1(f);
    picture::sheet_image image;
    std::string problem;
    EXPECT_FALSE(picture::draw_sheet(counted(file), nullptr, image, problem));
    EXPECT_NE(problem.find("more than 16777216"), std::string::npos) << problem;
    EXPECT_TRUE(image.pixels.empty());
}

}  // namespace

namespace {

TEST(PictureStore, NamesStayInsideTheDirectory) {
    const std::pair<const char*, const char*> cases[] = {
        {"Data\\Act1\\Wall2.dt1", "Data/Act1/Wall2.dt1"},
        {"Data\\X.dt1", "Data/X.dt1"},
        // A Linux name may hold backslashes, and so parts that lead out.
        {"Data\\..\\..\\etc\\X.dt1", "Data/_../_../etc/X.dt1"},
        {"Data\\.\\\\X.dt1", "Data/_./_/X.dt1"},
        // A directory never takes a name a picture could want.
        {"Data\\X.dt1.png\\Y.dt1", "Data/X.dt1.png_/Y.dt1"},
        {"Data\\A.PNG\\B.png", "Data/A.PNG_/B.png"},
    };
    for (const auto& [tree_path, path] : cases) EXPECT_EQ(picture::picture_path(tree_path), path) << tree_path;
}

TEST(PictureStore, NamesTooLongAreShortenedWithAHash) {
    EXPECT_EQ(picture::fitted_picture_path("Data\\X.dt1", 1, 10), "Data/X.dt1.png");
    EXPECT_EQ(picture::fitted_picture_path("Data\\X.dt1", 3, 10), "Data/X.dt1~3.png");
    const std::string longest(255 - 4, 'a'), other = std::string(255 - 5, 'a') + "b";
    const std::string e_acute = "\xc3\xa9";
    std::string accents;
    while (accents.size() < 250) accents += e_acute;
    for (const std::string& name : {longest + ".dt1", other + ".dt1", accents}) {
        SCOPED_TRACE(name.substr(240));
        const std::string path = picture::fitted_picture_path("Data\\Sub\\" + name, 2, 10);
        ASSERT_TRUE(path.starts_with("Data/Sub/")) << path;
        const std::string file = path.substr(9);
        EXPECT_LE(file.size(), platform::name_limit);
        EXPECT_TRUE(name.starts_with(file.substr(0, file.size() - 15)));
        EXPECT_EQ(file.substr(file.size() - 15, 1), "~");  // ~ and 8 hex digits, then ~2.png
        EXPECT_TRUE(file.ends_with("~2.png"));
        if (name == accents) {
            EXPECT_EQ((file.size() - 15) % 2, 0u) << "cut inside a character";
        }
    }
    // Two names alike in their start differ in their hash.
    EXPECT_NE(picture::fitted_picture_path("Data\\" + longest + ".dt1", 1, 10),
              picture::fitted_picture_path("Data\\" + other + ".dt1", 1, 10));
    // Too deep a path: the picture goes right in DIR, as long as there is room.
    std::string deep = "Data";
    for (int i = 0; i < 30; ++i) deep += "\\directory";
    const std::size_t dir_length = platform::path_limit - 100;
    const std::string flat = picture::fitted_picture_path(deep + "\\Wall.dt1", 1, dir_length);
    EXPECT_EQ(flat.find('/'), std::string::npos) << flat;
    EXPECT_TRUE(flat.starts_with("Wall.dt1~")) << flat;
    EXPECT_LE(dir_length + flat.size(), platform::path_limit);
}

TEST(PictureStore, TheListOfPicturesHoldsOnlyWhatARunWrites) {
    const std::vector<std::string> written = {"Data/Wall.dt1.png", "Data/A b\nc%.dt1~2.png", "Flat~0123abcd.png"};
    EXPECT_EQ(picture::manifest_paths(picture::manifest_text(written)), written);
    const std::pair<const char*, bool> lines[] = {
        {"Data/Kept.dt1.png", true},
        {"Data/KEPT.PNG", true},
        {"Data/index.html", false},
        {"../outside.png", false},
        {"Data/../../outside.png", false},
        {"/etc/absolute.png", false},
        {"Data//double.png", false},
        {"Data/./here.png", false},
        {"C:/drive.png", false},
        {"Data%5C..%5C..%5Cback.png", false},
        {"Data/%2E%2E/encoded.png", false},
        {"Data/bad%zz.png", false},
        {"Data/cut%2", false},
    };
    for (const auto& [line, kept] : lines) {
        const auto paths = picture::manifest_paths(std::string(picture::manifest_header) + line + "\n");
        EXPECT_EQ(paths.size(), kept ? 1u : 0u) << line;
    }
    // Without its header a file is no list of ours.
    EXPECT_TRUE(picture::manifest_paths("Data/Kept.dt1.png\n").empty());
}

TEST(PictureStore, IndexPageEscapesNamesAndLinks) {
    const std::string page =
        picture::index_page({{"Data\\A <&> b.dt1", "Data/A <&> b.dt1.png", {3, 40, 9, 2, {{"12 <px>", "12"}, {"-2.5", "-2.5"}}}},
                            {"Data\\Caf\xc3\xa9.dt1", "Data/Caf\xc3\xa9.dt1~2.png", {1, 5, 1, 1, {}}}},
                           {{"Fixed & checked", "Largest difference"}, {}, {}});
    // The table first, in walk order, each path a link to its section.
    const std::size_t table = page.find("<table id=\"files\">"), script = page.find("<script>");
    EXPECT_NE(table, std::string::npos);
    EXPECT_LT(table, page.find("<section"));
    // Numbers sort as numbers, a column of them largest first (data-num).
    EXPECT_NE(page.find("<th data-num>Tiles with act pixels</th><th>Fixed &amp; checked</th><th>Largest difference</th></tr>"),
              std::string::npos);
    // A path may break after each backslash.
    const std::size_t first = page.find("<tr><td><a href=\"#Data/A%20%3C%26%3E%20b.dt1.png\">Data\\<wbr>A &lt;&amp;&gt; b.dt1</a>"
                                        "</td><td data-v=\"3\">3</td><td data-v=\"40\">40</td>"
                                        "<td data-v=\"2\">2 of 9</td><td data-v=\"12\">12 &lt;px&gt;</td><td data-v=\"-2.5\">-2.5</td></tr>");
    const std::size_t second = page.find("<tr><td><a href=\"#Data/Caf%C3%A9.dt1~2.png\">Data\\<wbr>Caf\xc3\xa9.dt1</a>"
                                         "</td><td data-v=\"1\">1</td><td data-v=\"5\">5</td>"
                                         "<td data-v=\"1\">1 of 1</td><td></td><td></td></tr>");
    EXPECT_NE(first, std::string::npos) << page;
    EXPECT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    // Each section's id is its picture's path; the picture links to itself.
    EXPECT_NE(page.find("<section id=\"Data/A &lt;&amp;&gt; b.dt1.png\">\n<h2>Data\\<wbr>A &lt;&amp;&gt; b.dt1</h2>\n"
                        "<p>3 act-dependent colours. <a href=\"#files\">Back to the table</a></p>\n"
                        "<a class=\"pic\" href=\"Data/A%20%3C%26%3E%20b.dt1.png\">"
                        "<img loading=\"lazy\" src=\"Data/A%20%3C%26%3E%20b.dt1.png\""),
              std::string::npos);
    EXPECT_NE(page.find("<img loading=\"lazy\" src=\"Data/Caf%C3%A9.dt1~2.png\""), std::string::npos);
    EXPECT_NE(page.find("<p>1 act-dependent colour. <a href=\"#files\">"), std::string::npos);
    EXPECT_GT(script, page.rfind("</section>"));
    // A file not drawn: its row and its section say why, escaped, and link
    // by its place in the table; one drawn without its copy's picture says that.
    picture::picture_facts undrawn{2, 7, 4, -1, {}, false};
    undrawn.not_drawn = "its picture can't be written in \"pics/<a>&b\": a link is in the way";
    picture::picture_facts part_drawn{1, 1, 1, 1, {}, false};
    part_drawn.missing = {"the fixed copy's picture: not enough memory"};
    const std::string with_undrawn = picture::index_page(
        {{"Data\\Drawn.dt1", "Data/Drawn.dt1.png", part_drawn}, {"Data\\<Not>.dt1", "", undrawn}});
    EXPECT_NE(with_undrawn.find("<tr><td><a href=\"#file-2\">Data\\<wbr>&lt;Not&gt;.dt1</a> <span class=\"undrawn\">not "
                                "drawn</span></td><td data-v=\"2\">2</td><td data-v=\"7\">7</td>"
                                "<td data-v=\"-1\">? of 4</td></tr>"),
              std::string::npos)
        << with_undrawn;
    EXPECT_NE(with_undrawn.find("<section id=\"file-2\">\n<h2>Data\\<wbr>&lt;Not&gt;.dt1</h2>\n<p>2 act-dependent "
                                "colours. <a href=\"#files\">Back to the table</a></p>\n<p class=\"undrawn\">Not drawn: "
                                "its picture can't be written in &quot;pics/&lt;a&gt;&amp;b&quot;: a link is in the "
                                "way.</p>\n</section>"),
              std::string::npos)
        << with_undrawn;
    EXPECT_NE(with_undrawn.find("<p class=\"undrawn\">Not drawn: the fixed copy's picture: not enough memory.</p>"),
              std::string::npos);
    EXPECT_EQ(with_undrawn.find("<img loading=\"lazy\" src=\"\""), std::string::npos);
    // No file, no table and nothing to sort.
    const std::string empty = picture::index_page({});
    EXPECT_NE(empty.find("<p>No file uses them.</p>"), std::string::npos);
    EXPECT_EQ(empty.find("<table"), std::string::npos);
    EXPECT_EQ(empty.find("<script"), std::string::npos);
}

}  // namespace
