// Where a tile's pixels lie and which tiles use act colours; the walks of
// a counted file, its tiles, its picture and its fix, check their reads.
// Files are built in code.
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
#include "picture/draw.h"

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

// Where each act tile lies in the file: from its first block header to
// the last byte its blocks' data reads. In files laid out as real ones are,
// that is the record's block table offset (+72) and the length at +76.
TEST(Tiles, ActTilesSayWhereTheirBytesLie) {
    std::mt19937_64 rng(5);
    for (int n = 0; n < 4; ++n) {
        const bytes file = dt1w::realistic_dt1(rng, 30000);
        std::vector<dt1::act_tile> tiles;
        char problem[dt1::problem_capacity] = "";
        ASSERT_TRUE(dt1::find_act_tiles(counted(file), tiles, problem)) << problem;
        for (const dt1::act_tile& t : tiles) {
            const std::size_t record = 276 + 96 * static_cast<std::size_t>(t.index);
            EXPECT_EQ(t.byte_offset, dt1w::read_i32(file, record + 72)) << "tile " << t.index;
            EXPECT_EQ(t.byte_length, dt1w::read_i32(file, record + 76)) << "tile " << t.index;
        }
    }
    // Laid out otherwise: a block whose data lies before the block table,
    // a diamond of another length (passed over, so not read), and a run
    // that reads past the length its block gives.
    dt1w::block before{1, dt1w::diamond_of(230)};
    before.data_offset = -300;
    dt1w::block odd{1, dt1w::diamond_of(7), 255};
    dt1w::block long_run{0x1001, {0, 4, 230, 230, 230, 230}, 2};
    dt1_file f;
    f.tiles.push_back({});
    f.tiles[0].blocks = {before, odd, long_run};
    const bytes file = dt1w::write_dt1(f);
    std::vector<dt1::act_tile> tiles;
    char problem[dt1::problem_capacity] = "";
    ASSERT_TRUE(dt1::find_act_tiles(counted(file), tiles, problem)) << problem;
    ASSERT_EQ(tiles.size(), 1u);
    const std::int64_t table = dt1w::read_i32(file, 276 + 72);
    EXPECT_EQ(tiles[0].byte_offset, table - 300);
    // The headers, the diamond's 256 bytes and the long run's 6 bytes after them.
    const std::int64_t run_at = table + dt1w::read_i32(file, table + 40 + 16);
    EXPECT_EQ(tiles[0].byte_offset + tiles[0].byte_length, run_at + 6);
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

}  // namespace
