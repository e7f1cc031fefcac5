// The census of one DT1 file in memory: what it counts, and what it makes of
// damaged files. Files are built in code by the test-side writer.
#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <random>
#include <string>

#include "dt1/census.h"
#include "dt1_writer.h"
#include "damaged_files.h"
#include "reference_census.h"

using dt1w::block;
using dt1w::bytes;
using dt1w::dt1_file;
using dt1w::tile;
using fixtures::damage_case;
using fixtures::damaged_files;
using fixtures::one_block;

namespace {

dt1::census_outcome run_census(const bytes& file, dt1::palette_counts& counts) {
    return dt1::census_dt1({file.data(), file.size()}, counts);
}

// The non-zero counters, so that expectations name only what a file uses.
std::map<int, std::uint32_t> used(const dt1::palette_counts& counts) {
    std::map<int, std::uint32_t> out;
    for (int i = 0; i < 256; ++i)
        if (counts[i]) out[i] = counts[i];
    return out;
}

bytes all_act_colours() {
    bytes d(256, 3);
    for (int i = 0; i < 30; ++i) d[i] = static_cast<std::uint8_t>(225 + i);
    return d;
}

struct count_case {
    const char* name;
    dt1_file file;
    std::map<int, std::uint32_t> expected;
    int act_colours;
};

TEST(Census, CountsWellFormedFiles) {
    dt1_file zero_width = one_block(1, dt1w::diamond_of(9));
    zero_width.tiles[0].width = 0;
    dt1_file zero_height = one_block(1, dt1w::diamond_of(9));
    zero_height.tiles[0].height = 0;
    dt1_file two_tiles = one_block(1, dt1w::diamond_of(9));
    two_tiles.tiles.push_back(two_tiles.tiles[0]);
    two_tiles.tiles[1].blocks.push_back({0x1001, dt1w::rle_rows({{{0, {255, 255}}}})});

    const count_case cases[] = {
        {"no tiles", dt1_file{}, {}, 0},
        {"zero width tile", zero_width, {}, 0},
        {"zero height tile", zero_height, {}, 0},
        {"diamond of 256", one_block(1, dt1w::diamond_of(9)), {{9, 256}}, 0},
        {"diamond of 255 bytes", one_block(1, bytes(255, 9)), {}, 0},
        {"diamond of 257 bytes", one_block(1, bytes(257, 9)), {}, 0},
        {"diamond claiming 255", one_block(1, dt1w::diamond_of(9), 255), {}, 0},
        {"diamond claiming 257", one_block(1, bytes(300, 9), 257), {}, 0},
        {"index 0 is counted", one_block(1, dt1w::diamond_of(0)), {{0, 256}}, 0},
        {"rows and runs",
         one_block(0x1001, {0x00, 0x00, 0x03, 0x02, 0xE1, 0xE1, 0x00, 0x00, 0x01, 0x01, 0xFE}),
         {{225, 2}, {254, 1}},
         2},
        {"advance without pixels", one_block(0x1001, {0x07, 0x00, 0x00, 0x01, 0x05}), {{5, 1}}, 0},
        {"run reaching past data_length", one_block(0x1001, {0x00, 0x02, 0x05, 0x05}, 3),
         {{5, 2}},
         0},
        {"zero data_length", one_block(0x1001, {0x00, 0x02, 0x05, 0x05}, 0), {}, 0},
        {"negative data_length", one_block(0x1001, {0x00, 0x02, 0x05, 0x05}, -4), {}, 0},
        {"format 0 is run-length", one_block(0, {0x00, 0x01, 0x07}), {{7, 1}}, 0},
        // 256 bytes do not make a block diamond: a run of two, then row ends.
        {"run-length of 256 bytes", one_block(0x2005, [] {
             bytes d(256, 0);
             d[0] = 1, d[1] = 2, d[2] = 42, d[3] = 42;
             return d;
         }()),
         {{42, 2}},
         0},
        {"255 is not act-dependent", one_block(1, dt1w::diamond_of(255)), {{255, 256}}, 0},
        {"all 30 act colours", one_block(1, all_act_colours()),
         [] {
             std::map<int, std::uint32_t> m{{3, 226}};
             for (int i = 225; i <= 254; ++i) m[i] = 1;
             return m;
         }(),
         30},
        {"tiles add up", two_tiles, {{9, 512}, {255, 2}}, 0},
    };
    for (const count_case& c : cases) {
        SCOPED_TRACE(c.name);
        dt1::palette_counts counts;
        counts.fill(77);  // whatever an earlier file left
        const auto outcome = run_census(dt1w::write_dt1(c.file), counts);
        ASSERT_EQ(outcome.status, dt1::census_status::counted) << outcome.problem;
        EXPECT_EQ(used(counts), c.expected);
        EXPECT_EQ(dt1::act_colours_used(counts), c.act_colours);
        EXPECT_EQ(outcome.tile_count, static_cast<std::int64_t>(c.file.tiles.size()));
    }
}

TEST(Census, GivesTheHeadersTileCountAsItIs) {
    // A negative count walks no tile; the outcome still says what the header claims.
    for (std::int32_t claimed : {0, -3}) {
        SCOPED_TRACE(claimed);
        dt1_file f = one_block(1, dt1w::diamond_of(9));
        f.tile_count = claimed;
        dt1::palette_counts counts;
        const auto outcome = run_census(dt1w::write_dt1(f), counts);
        ASSERT_EQ(outcome.status, dt1::census_status::counted) << outcome.problem;
        EXPECT_EQ(outcome.tile_count, claimed);
        EXPECT_EQ(used(counts), (std::map<int, std::uint32_t>{}));
    }
}

TEST(Census, NegativeDataOffsetInsideTheFileIsCounted) {
    // Tile 1's only block points back, before its own block table, at the
    // diamond of tile 0: tile records 276..468, tile 0's data 488..744, tile
    // 1's block table at 744.
    dt1_file f = one_block(1, dt1w::diamond_of(4));
    f.tiles.push_back({});
    f.tiles[1].blocks.push_back({1, {}, 256, 488 - 744});
    dt1::palette_counts counts;
    ASSERT_EQ(run_census(dt1w::write_dt1(f), counts).status, dt1::census_status::counted);
    EXPECT_EQ(used(counts), (std::map<int, std::uint32_t>{{4, 512}}));
}

// A DT1 file of another version has a whole header and small version
// numbers; anything else named .dt1 is not a DT1 file. Neither is counted,
// nor damaged: the version is all that is read.
TEST(Census, OtherVersionsAndOtherFilesAreNotCounted) {
    const auto of_version = [](int major, int minor, std::size_t size) {
        dt1_file f = one_block(1, dt1w::diamond_of(9));
        f.version_major = major;
        f.version_minor = minor;
        bytes file = dt1w::write_dt1(f);
        file.resize(size);
        return file;
    };
    const auto text = [](const std::string& s) { return bytes(s.begin(), s.end()); };
    const struct {
        const char* name;
        bytes file;
        dt1::census_status status;
    } cases[] = {
        {"7.5", of_version(7, 5, 1000), dt1::census_status::other_version},
        {"6.6", of_version(6, 6, 1000), dt1::census_status::other_version},
        {"8.0, a header alone", of_version(8, 0, 276), dt1::census_status::other_version},
        {"7.5 cut inside its header", of_version(7, 5, 275), dt1::census_status::not_dt1},
        {"7.5 of its version fields alone", of_version(7, 5, 8), dt1::census_status::not_dt1},
        {"0.0", of_version(0, 0, 1000), dt1::census_status::not_dt1},
        {"-7.6", of_version(-7, 6, 1000), dt1::census_status::not_dt1},
        {"7.256", of_version(7, 256, 1000), dt1::census_status::not_dt1},
        {"a Git LFS pointer",
         text("version https://git-lfs.github.com/spec/v1\noid sha256:4d7a214614ab2935c943f9e0ff69d22eadbb8f32b1"
              "258daaa5e2ca24d17e2393\nsize 12345\n"),
         dt1::census_status::not_dt1},
        {"text", text(std::string(2000, 'x')), dt1::census_status::not_dt1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dt1::palette_counts counts{};
        EXPECT_EQ(run_census(c.file, counts).status, c.status);
    }
    // Shorter than its version fields, a file is damaged, as ever.
    dt1::palette_counts counts{};
    EXPECT_EQ(run_census(text("1234567"), counts).status, dt1::census_status::damaged);
}

TEST(Census, MatchesThePlainCensusOnRealisticFiles) {
    std::mt19937_64 rng(2024);
    for (std::size_t size : {3000u, 60000u, 400000u}) {
        SCOPED_TRACE(size);
        const bytes file = dt1w::realistic_dt1(rng, size);
        dt1::palette_counts counts;
        ASSERT_EQ(run_census(file, counts).status, dt1::census_status::counted);
        const auto expected = reference::census(file);
        ASSERT_TRUE(expected);
        for (int i = 0; i < 256; ++i) EXPECT_EQ(counts[i], (*expected)[i]) << "index " << i;
    }
}

// Every range a census reads, in order.
class span_log final : public dt1::read_spans {
public:
    struct entry {
        bool pixels;
        std::int64_t offset, length;
        part what;
        bool operator==(const entry&) const = default;
    };
    std::vector<entry> read;
    void structure(std::int64_t offset, std::int64_t length, part what) override {
        read.push_back({false, offset, length, what});
    }
    void pixels(std::int64_t offset, std::int64_t length) override {
        read.push_back({true, offset, length, part::header});
    }
};

// A counted file carries what its census found, and its walk reads exactly
// the ranges the census read, in the census's order, counting nothing.
TEST(Census, ACountedFileIsWalkedAsItWasCounted) {
    std::mt19937_64 rng(31);
    dt1_file shared = one_block(0x1001, dt1w::rle_rows({{{3, {225, 9, 9}}, {0, {}}}, {}, {{1, {240}}}}));
    shared.tiles[0].blocks.push_back({1, dt1w::diamond_of(230)});
    shared.tiles[0].blocks.push_back({1, {}, 256, 2});  // over the other blocks' pairs and pixels
    const bytes files[] = {dt1w::realistic_dt1(rng, 3000), dt1w::realistic_dt1(rng, 80000),
                           fixtures::tile_table_repeated(dt1w::write_dt1(shared), 3)};
    for (const bytes& file : files) {
        SCOPED_TRACE(file.size());
        dt1::palette_counts counts;
        span_log by_census;
        const dt1::census_outcome outcome = dt1::census_dt1({file.data(), file.size()}, counts, by_census);
        const auto counted = dt1::counted({file.data(), file.size()}, counts, outcome);
        ASSERT_TRUE(counted);
        EXPECT_EQ(counted->bytes().data(), file.data());
        EXPECT_EQ(counted->bytes().size(), file.size());
        EXPECT_EQ(counted->counts(), counts);
        EXPECT_EQ(counted->tile_count(), dt1w::read_i32(file, 268));
        span_log by_walk;
        EXPECT_TRUE(dt1::walk_spans(*counted, by_walk));
        EXPECT_GT(by_census.read.size(), 3u);
        EXPECT_TRUE(by_walk.read == by_census.read);
    }
}

// Every byte of a file the writer makes is read by the census, so every
// shorter prefix of it must be found damaged, never counted or crashed on.
TEST(Census, EveryTruncationIsDamaged) {
    dt1_file f = one_block(1, dt1w::diamond_of(9));
    f.tiles[0].blocks.push_back({0x1001, dt1w::rle_rows({{{2, {1, 2, 3}}, {0, {4}}}, {}})});
    const bytes file = dt1w::write_dt1(f);
    for (std::size_t n = 0; n < file.size(); ++n) {
        SCOPED_TRACE(n);
        const bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
        dt1::palette_counts counts{};
        const auto outcome = run_census(prefix, counts);
        EXPECT_EQ(outcome.status, dt1::census_status::damaged);
        EXPECT_STRNE(outcome.problem, "");
    }
}

TEST(Census, NamesWhatIsDamagedAndWhere) {
    for (const damage_case& c : damaged_files()) {
        SCOPED_TRACE(c.name);
        dt1::palette_counts counts{};
        const auto outcome = run_census(c.file, counts);
        EXPECT_EQ(outcome.status, dt1::census_status::damaged);
        EXPECT_EQ(std::string(outcome.problem), c.problem);
    }
}

// Tiles sharing one block table whose blocks share one diamond, in a file
// padded to the size that keeps so many references within the bounds.
bytes shared_diamonds(int tiles, int blocks, std::size_t padded_size) {
    dt1_file f;
    f.tiles.resize(static_cast<std::size_t>(tiles));
    f.tiles[0].blocks.push_back({1, dt1w::diamond_of(7)});
    for (int j = 1; j < blocks; ++j) f.tiles[0].blocks.push_back({1, {}, 256, 20 * blocks});
    for (int i = 1; i < tiles; ++i) {
        f.tiles[static_cast<std::size_t>(i)].block_table_offset = 276 + 96 * tiles;
        f.tiles[static_cast<std::size_t>(i)].block_count = blocks;
    }
    bytes file = dt1w::write_dt1(f);
    file.resize(padded_size);
    return file;
}

// More than 2^32 pixels of one index: the count must not wrap round to a
// small, plausible number.
TEST(Census, CountsPastThirtyTwoBitsAreDamage) {
    // 4097 * 4097 * 256 > 2^32, within 64 times 68 MB.
    dt1::palette_counts counts{};
    const auto outcome = run_census(shared_diamonds(4097, 4097, 68'000'000), counts);
    EXPECT_EQ(outcome.status, dt1::census_status::damaged);
    EXPECT_STREQ(outcome.problem, "the count of palette index 7 passes 4294967295");
}

TEST(Census, CountsJustBelowThirtyTwoBitsAreExact) {
    // 4095 * 4097 * 256 = 2^32 - 256 pixels, folded many times on the way.
    dt1::palette_counts counts{};
    const auto outcome = run_census(shared_diamonds(4095, 4097, 68'000'000), counts);
    ASSERT_EQ(outcome.status, dt1::census_status::counted) << outcome.problem;
    EXPECT_EQ(counts[7], UINT32_MAX - 255u);
}

// Tiles may share a table, as long as the file stays within the bounds: the
// shared bytes are counted once for each tile.
TEST(Census, TilesSharingATableAreCountedForEach) {
    std::mt19937_64 rng(8);
    const bytes one = dt1w::realistic_dt1(rng, 20000);
    dt1::palette_counts single, counts;
    ASSERT_EQ(run_census(one, single).status, dt1::census_status::counted);
    ASSERT_EQ(run_census(fixtures::tile_table_repeated(one, 8), counts).status,
              dt1::census_status::counted);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(counts[i], 8 * single[i]) << "index " << i;
}

}  // namespace
