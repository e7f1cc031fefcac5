// The fixed copy of a DT1 file: exactly the counted act-colour pixels
// replaced, and a refusal wherever a replaced pixel is also read as the
// file's structure.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "counted.h"
#include "damaged_files.h"
#include "dt1/census.h"
#include "dt1/fix.h"
#include "dt1_writer.h"
#include "reference_census.h"

using dt1w::block;
using dt1w::bytes;
using dt1w::dt1_file;
using dt1w::tile;

namespace {

// Act index i becomes (i - 224) * 5: 5, 10, ... 150.
dt1::replacement_table test_table() {
    dt1::replacement_table t;
    for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(i);
    for (int i = 225; i <= 254; ++i) t[i] = static_cast<std::uint8_t>((i - 224) * 5);
    return t;
}

using colour_fn = std::function<std::uint8_t(std::uint8_t)>;

// A file whose counted pixels pass through `colour`, with act-valued bytes
// everywhere else the census reads or passes over: a record field, a block
// header field, run-length pairs, a diamond block too short to count, a
// run-length block of length 0, the blocks of a tile of width 0.
dt1_file sample(const colour_fn& colour) {
    auto c = [&](bytes px) {
        for (auto& b : px) b = colour(b);
        return px;
    };
    bytes diamond(256, 3);
    for (int i = 0; i < 30; ++i) diamond[i] = static_cast<std::uint8_t>(225 + i);
    bytes long_run(226, 240);  // the pair (230, 226): both act values
    long_run[0] = 3;

    dt1_file f;
    tile t;
    t.direction = 230;
    t.blocks.push_back({1, c(diamond)});
    t.blocks.back().x = 230;
    t.blocks.push_back(
        {0x1001, dt1w::rle_rows({{{230, c(long_run)}}, {{0, c({225, 9, 254})}, {240, {}}}, {}})});
    t.blocks.push_back({1, bytes(255, 240)});           // passed over: not 256 bytes
    t.blocks.push_back({0x1001, {0, 2, 240, 240}, 0});  // passed over: length 0
    t.blocks.push_back({0x1001, {0, 2, colour(230), colour(230)}, 3});  // its run reaches past its length
    f.tiles.push_back(t);
    tile empty;
    empty.width = 0;
    empty.blocks.push_back({1, dt1w::diamond_of(230)});
    f.tiles.push_back(empty);
    return f;
}

std::uint8_t same(std::uint8_t v) { return v; }

// The fix of a file the census counts, as the tool asks it.
dt1::fix_outcome fix(const bytes& file, bytes& copy, const dt1::replacement_table& table = test_table()) {
    const auto counted = fixtures::count(file);
    if (!counted) {
        ADD_FAILURE() << "the census does not count the file";
        return {dt1::fix_status::not_counted, {}, 0, 0, "not counted"};
    }
    return dt1::fix_act_colours(*counted, table, copy);
}

// The copy against the plain census of the original: it differs exactly at
// the counted pixels of act colours, each replaced, and counts as the
// original with the act counts moved, as the outcome's counted copy says.
void expect_fixed_as_reference(const bytes& original, const bytes& copy, const dt1::fix_outcome& out,
                               const dt1::replacement_table& table) {
    ASSERT_EQ(copy.size(), original.size());
    std::vector<bool> counted(original.size());
    const auto before =
        reference::census(original, [&](std::int64_t at) { counted[static_cast<std::size_t>(at)] = true; });
    ASSERT_TRUE(before);
    for (std::size_t i = 0; i < original.size(); ++i) {
        const bool act = original[i] >= 225 && original[i] <= 254;
        ASSERT_EQ(copy[i], counted[i] && act ? table[original[i]] : original[i]) << "offset " << i;
    }
    reference::counts moved{};
    for (int i = 0; i < 256; ++i) moved[table[i]] += (*before)[i];
    EXPECT_EQ(reference::census(copy), moved);
    ASSERT_TRUE(out.copy_counted);
    EXPECT_EQ(out.copy_counted->bytes().data(), copy.data());
    EXPECT_EQ(out.copy_counted->bytes().size(), copy.size());
    for (int i = 0; i < 256; ++i) EXPECT_EQ(out.copy_counted->counts()[i], moved[i]) << "index " << i;
}

TEST(Fix, ReplacesTheCountedPixelsAndNothingElse) {
    const bytes original = dt1w::write_dt1(sample(same));
    const dt1::replacement_table table = test_table();
    bytes copy;
    const dt1::fix_outcome out = fix(original, copy);
    ASSERT_EQ(out.status, dt1::fix_status::fixed) << out.problem;
    // Built again with the pixels replaced where the writer put them.
    EXPECT_EQ(copy, dt1w::write_dt1(sample([&](std::uint8_t v) { return table[v]; })));
    expect_fixed_as_reference(original, copy, out, table);

    // One of each act colour in the diamond; 225 of 240, one each of 225
    // and 254 in the runs; two of 230 reaching past a block's length.
    dt1::act_pixel_counts expected;
    expected.fill(1);
    expected[240 - 225] += 225;
    expected[0] += 1;
    expected[254 - 225] += 1;
    expected[230 - 225] += 2;
    EXPECT_EQ(out.fixed_pixels, expected);
    EXPECT_EQ(out.total_fixed, 259u);
}

// An act index mapped to itself is kept: its pixels stay as they are and
// are counted apart; a file whose act pixels are all kept needs no copy.
TEST(Fix, KeptIndicesStayAsTheyAre) {
    const bytes original = dt1w::write_dt1(sample(same));
    dt1::replacement_table table = test_table();
    table[240] = 240;
    table[230] = 230;
    bytes copy;
    dt1::fix_outcome out = fix(original, copy, table);
    ASSERT_EQ(out.status, dt1::fix_status::fixed) << out.problem;
    expect_fixed_as_reference(original, copy, out, table);
    EXPECT_EQ(out.fixed_pixels[240 - 225], 0u);
    EXPECT_EQ(out.fixed_pixels[230 - 225], 0u);
    EXPECT_EQ(out.total_kept, 226u + 3u);  // 240: the diamond's and the run's; 230: the diamond's and two
    EXPECT_EQ(out.total_fixed, 259u - 229u);

    dt1::replacement_table keep_all;
    for (int i = 0; i < 256; ++i) keep_all[i] = static_cast<std::uint8_t>(i);
    out = fix(original, copy, keep_all);
    EXPECT_EQ(out.status, dt1::fix_status::all_kept);
    EXPECT_EQ(out.total_kept, 259u);
    EXPECT_EQ(out.total_fixed, 0u);
    EXPECT_TRUE(copy.empty());
    EXPECT_FALSE(out.copy_counted);
}

// Bytes that several tiles count are replaced once and counted for each.
TEST(Fix, SharedBlockTablesAreCountedForEachTile) {
    const bytes original = fixtures::tile_table_repeated(dt1w::write_dt1(sample(same)), 3);
    bytes copy;
    const dt1::fix_outcome out = fix(original, copy);
    ASSERT_EQ(out.status, dt1::fix_status::fixed) << out.problem;
    EXPECT_EQ(out.total_fixed, 3 * 259u);
    expect_fixed_as_reference(original, copy, out, test_table());
}

// Tiles kept by number: the act pixels the plain census counts in them stay,
// counted as kept; the rest are replaced; a file whose act pixels are all
// kept needs no copy; and a byte a kept tile and a tile not kept both count
// can't be both.
TEST(Fix, TilesKeptByNumber) {
    dt1_file f = sample(same);
    for (const std::uint8_t v : {231, 3, 232}) {
        f.tiles.push_back({});
        f.tiles.back().blocks.push_back({1, dt1w::diamond_of(v)});
    }
    const bytes original = dt1w::write_dt1(f);  // tiles 0 (the sample's), 1 (empty), 2 to 4
    const dt1::replacement_table table = test_table();
    const struct {
        const char* what;
        std::vector<dt1::tile_range> kept;
        dt1::fix_status status;
    } cases[] = {
        {"none", {}, dt1::fix_status::fixed},
        {"the first", {{0, 0}}, dt1::fix_status::fixed},
        {"a run, one of them without act pixels", {{2, 3}}, dt1::fix_status::fixed},
        {"past the last", {{5, 2147483647}}, dt1::fix_status::fixed},
        {"every one with act pixels", {{0, 2}, {4, 4}}, dt1::fix_status::all_kept},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto kept = [&](std::int64_t tile) {
            for (const dt1::tile_range& r : c.kept)
                if (tile >= r.first && tile <= r.last) return true;
            return false;
        };
        bytes expected = original;
        std::uint64_t in_kept = 0, replaced = 0;
        reference::census(original, [&](std::int64_t at, std::int64_t tile) {
            const std::uint8_t v = original[static_cast<std::size_t>(at)];
            if (v < 225 || v > 254) return;
            if (kept(tile)) {
                ++in_kept;
            } else {
                ++replaced;
                expected[static_cast<std::size_t>(at)] = table[v];
            }
        });
        const auto counted = fixtures::count(original);
        ASSERT_TRUE(counted);
        bytes copy;
        const dt1::fix_outcome out = dt1::fix_act_colours(*counted, table, copy, c.kept);
        ASSERT_EQ(out.status, c.status) << out.problem;
        EXPECT_EQ(out.total_kept, in_kept);
        if (c.status == dt1::fix_status::all_kept) {
            EXPECT_TRUE(copy.empty());
            continue;
        }
        EXPECT_EQ(out.total_fixed, replaced);
        EXPECT_EQ(copy, expected);
        // The census of the copy found exactly the kept tiles' act pixels.
        std::uint64_t act_left = 0;
        for (int i = 225; i <= 254; ++i) act_left += out.copy_counted->counts()[i];
        EXPECT_EQ(act_left, in_kept);
    }
    // Tile table repeated: tiles 0, 5 and 10 share their blocks.
    const bytes shared = fixtures::tile_table_repeated(original, 3);
    const auto counted = fixtures::count(shared);
    ASSERT_TRUE(counted);
    bytes copy;
    const std::vector<dt1::tile_range> one = {{5, 5}};
    dt1::fix_outcome out = dt1::fix_act_colours(*counted, table, copy, one);
    EXPECT_EQ(out.status, dt1::fix_status::refused);
    EXPECT_TRUE(std::string(out.problem).ends_with("is counted by a kept tile and by a tile not kept")) << out.problem;
    EXPECT_TRUE(copy.empty());
    const std::vector<dt1::tile_range> all_three = {{0, 0}, {5, 5}, {10, 10}};
    out = dt1::fix_act_colours(*counted, table, copy, all_three);
    ASSERT_EQ(out.status, dt1::fix_status::fixed) << out.problem;
    EXPECT_EQ(out.total_kept, 3 * 259u);
}

TEST(Fix, MatchesThePlainCensusOnRealisticFiles) {
    std::mt19937_64 rng(15);
    int with_act = 0;
    for (std::size_t size : {3000u, 20000u, 60000u, 200000u}) {
        SCOPED_TRACE(size);
        const bytes original = dt1w::realistic_dt1(rng, size);
        bytes copy;
        const dt1::fix_outcome out = fix(original, copy);
        if (out.status == dt1::fix_status::no_act_colours) continue;
        ++with_act;
        ASSERT_EQ(out.status, dt1::fix_status::fixed) << out.problem;
        expect_fixed_as_reference(original, copy, out, test_table());
    }
    EXPECT_GT(with_act, 0);
}

struct refusal {
    const char* name;
    bytes file;
    std::string problem;
};

// A diamond block laid over other data: its act-colour bytes are pixels to
// it and structure to the census elsewhere.
std::vector<refusal> overlapping_files() {
    // Tile records at 276, the first tile's block table at 372.
    dt1_file over_pairs;
    over_pairs.tiles.push_back({});
    over_pairs.tiles[0].blocks.push_back(
        {0x1001, dt1w::rle_rows({{{230, bytes(200, 9)}}, {{0, bytes(60, 9)}}})});
    over_pairs.tiles[0].blocks.push_back({1, {}, 256, 40});  // over the pairs and runs of block 0

    dt1_file over_headers;
    over_headers.tiles.push_back({});
    over_headers.tiles[0].blocks.push_back({1, {}, 256, 0});  // over the block table itself
    over_headers.tiles[0].blocks.back().x = 230;
    over_headers.tiles[0].blocks.push_back({1, dt1w::diamond_of(9)});

    dt1_file over_record = over_headers;
    over_record.tiles[0].blocks[0].x = 0;
    over_record.tiles[0].blocks[0].data_offset = 276 - 372;
    over_record.tiles[0].direction = 240;

    dt1_file over_header = over_record;
    over_header.tiles[0].direction = 0;
    over_header.tiles[0].blocks[0].data_offset = -372;
    bytes header_file = dt1w::write_dt1(over_header);
    header_file[100] = 254;  // unused by the census, but read with the header

    return {
        {"over run-length pairs", dt1w::write_dt1(over_pairs),
         "the act-colour pixel at offset 412 is also read as a run-length pair"},
        {"over block headers", dt1w::write_dt1(over_headers),
         "the act-colour pixel at offset 372 is also read as a block header"},
        {"over a tile record", dt1w::write_dt1(over_record),
         "the act-colour pixel at offset 276 is also read as a tile record"},
        {"over the file header", header_file, "the act-colour pixel at offset 100 is also read as the file header"},
    };
}

TEST(Fix, RefusesWhereAReplacedPixelIsAlsoStructure) {
    bytes copy(10, 1);  // whatever an earlier file left
    for (const refusal& c : overlapping_files()) {
        SCOPED_TRACE(c.name);
        dt1::palette_counts counts;
        ASSERT_EQ(dt1::census_dt1({c.file.data(), c.file.size()}, counts).status,
                  dt1::census_status::counted);
        const dt1::fix_outcome out = fix(c.file, copy);
        EXPECT_EQ(out.status, dt1::fix_status::refused);
        EXPECT_EQ(std::string(out.problem), c.problem);
        EXPECT_TRUE(copy.empty());
    }
}

// Where the act-colour bytes a diamond lays over are pixels to another
// block too, nothing but pixels changes: fixed.
TEST(Fix, PixelsCountedByTwoBlocksAreFixed) {
    dt1_file f;
    f.tiles.push_back({});
    f.tiles[0].blocks.push_back(
        {0x1001, dt1w::rle_rows({{{1, bytes(250, 230)}}, {{0, bytes(8, 241)}}})});
    f.tiles[0].blocks.push_back({1, {}, 256, 40 + 2});  // from the first pixel of block 0's run
    const bytes original = dt1w::write_dt1(f);
    // The diamond's 256 bytes: 250 of 230, the pairs (0, 0) and (0, 8), 2 of 241.
    bytes copy;
    const dt1::fix_outcome out = fix(original, copy);
    ASSERT_EQ(out.status, dt1::fix_status::fixed) << out.problem;
    EXPECT_EQ(out.fixed_pixels[230 - 225], 500u);
    EXPECT_EQ(out.fixed_pixels[241 - 225], 10u);
    expect_fixed_as_reference(original, copy, out, test_table());
}

// A fix takes a counted file: one the census does not count has none.
TEST(Fix, FilesTheCensusWouldNotCountAreNotFixed) {
    for (const fixtures::damage_case& c : fixtures::damaged_files()) {
        SCOPED_TRACE(c.name);
        dt1::palette_counts counts;
        const dt1::census_outcome outcome = dt1::census_dt1({c.file.data(), c.file.size()}, counts);
        EXPECT_EQ(outcome.status, dt1::census_status::damaged);
        EXPECT_EQ(std::string(outcome.problem), c.problem);
        EXPECT_FALSE(dt1::counted({c.file.data(), c.file.size()}, counts, outcome));
    }
    dt1_file other = sample(same);
    other.version_minor = 5;
    const bytes file = dt1w::write_dt1(other);
    dt1::palette_counts counts;
    const dt1::census_outcome outcome = dt1::census_dt1({file.data(), file.size()}, counts);
    EXPECT_EQ(outcome.status, dt1::census_status::other_version);
    EXPECT_FALSE(dt1::counted({file.data(), file.size()}, counts, outcome));
}

TEST(Fix, FilesWithoutActColoursNeedNoCopy) {
    bytes copy(10, 1);
    const dt1::fix_outcome out = fix(dt1w::write_dt1(fixtures::one_block(1, dt1w::diamond_of(255))), copy);
    EXPECT_EQ(out.status, dt1::fix_status::no_act_colours);
    EXPECT_EQ(out.total_fixed, 0u);
    EXPECT_TRUE(copy.empty());
}

TEST(Fix, RefusesATableThatIsNotAReplacement) {
    const bytes original = dt1w::write_dt1(sample(same));
    struct bad_table {
        const char* name;
        int index, value;
    };
    for (const bad_table& b :
         {bad_table{"act to 0", 230, 0}, {"act to act", 230, 231}, {"static changed", 7, 8}}) {
        SCOPED_TRACE(b.name);
        dt1::replacement_table table = test_table();
        table[b.index] = static_cast<std::uint8_t>(b.value);
        EXPECT_FALSE(dt1::valid_replacement_table(table));
        bytes copy;
        const dt1::fix_outcome out = fix(original, copy, table);
        EXPECT_EQ(out.status, dt1::fix_status::refused);
        EXPECT_STREQ(out.problem,
                     "not a replacement table: only 225 to 254 may change, each to one of 1 to 224 or 255 "
                     "or kept");
    }
    dt1::replacement_table to_255 = test_table();
    to_255[254] = 255;
    EXPECT_TRUE(dt1::valid_replacement_table(to_255));
}

}  // namespace
