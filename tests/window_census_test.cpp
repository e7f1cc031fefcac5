// The census through windows over a file read in parts: where its outcome
// stands it is the whole-file census's, to the count; where it can't serve
// a file (backward or oversized references, damage, a file shorter than
// measured) it says so. The census through windows that seek serves what
// the forward ones can't, far references and damage alike, as the whole
// file's census does, and says so of the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "damaged_files.h"
#include "dt1/census.h"
#include "dt1_writer.h"

using dt1w::bytes;

namespace {

// The file's bytes, as a file read in parts gives them: `served` of them
// at most (a file cut short since it was measured), or failing from
// `fail_at` on.
struct memory_source final : dt1::byte_source {
    const bytes& file;
    std::int64_t served;
    std::int64_t fail_at = INT64_MAX;
    explicit memory_source(const bytes& f) : file(f), served(static_cast<std::int64_t>(f.size())) {}
    std::int64_t read_at(std::int64_t offset, std::uint8_t* to, std::size_t size) override {
        if (offset + static_cast<std::int64_t>(size) > fail_at) return -1;
        const std::int64_t n = std::clamp<std::int64_t>(served - offset, 0, static_cast<std::int64_t>(size));
        if (n > 0) std::memcpy(to, file.data() + offset, static_cast<std::size_t>(n));
        return n;
    }
};

// The production window, and one small enough that realistic files slide it.
constexpr std::size_t tool_window = 352 * 1024;
constexpr std::size_t small_window = 128 * 1024;

struct windowed_run {
    dt1::windowed_census census;
    dt1::palette_counts counts;
};

// The table of byte pairs, held across runs as a worker holds it.
dt1::pair_table& shared_pairs() {
    static dt1::pair_table pairs{};
    return pairs;
}

bool all_zero(const dt1::pair_table& pairs) {
    return std::all_of(std::begin(pairs.cells), std::end(pairs.cells), [](std::uint32_t c) { return c == 0; });
}

windowed_run windowed(const bytes& file, std::size_t window, memory_source* source = nullptr, bool pairs = false) {
    memory_source own(file);
    std::vector<std::uint8_t> buffer(window);
    windowed_run r{};
    r.census = dt1::census_dt1_windowed(source ? *source : own, static_cast<std::int64_t>(file.size()), buffer,
                                        r.counts, pairs ? &shared_pairs() : nullptr);
    // Whatever the outcome, the table is left cleared for the next file.
    if (pairs) {
        EXPECT_TRUE(all_zero(shared_pairs()));
    }
    return r;
}

// Where the windowed outcome stands, it is the whole-file census's.
void expect_stands_as_whole(const bytes& file, const windowed_run& r) {
    if (r.census.whole_file_needed) return;
    dt1::palette_counts whole{};
    const dt1::census_outcome outcome = dt1::census_dt1({file.data(), file.size()}, whole);
    ASSERT_EQ(r.census.outcome.status, outcome.status);
    EXPECT_NE(outcome.status, dt1::census_status::damaged) << "a damaged outcome never stands";
    if (outcome.status != dt1::census_status::counted) return;
    EXPECT_EQ(r.census.outcome.tile_count, outcome.tile_count);
    EXPECT_TRUE(r.counts == whole) << "counts differ from the whole file's";
}

std::int64_t tile_table_size(const bytes& file) { return 96 * std::int64_t(dt1w::read_i32(file, 268)); }

// Realistic files, from one that fits the head whole to one whose tile table
// does not fit it: counted as the whole file is, never needing it, each byte
// read once (and the records twice, where they have their own window).
TEST(WindowCensus, CountsRealisticFilesAsTheWholeFileIsCounted) {
    std::mt19937_64 rng(77);
    for (const std::size_t size : {70'000u, 450'000u, 1'600'000u, 30'000'000u}) {
        const bytes file = dt1w::realistic_dt1(rng, size);
        for (const std::size_t window : {tool_window, small_window})
        for (const bool pairs : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + " bytes, window " + std::to_string(window) + (pairs ? ", pairs" : ""));
            const windowed_run r = windowed(file, window, nullptr, pairs);
            EXPECT_FALSE(r.census.whole_file_needed);
            EXPECT_FALSE(r.census.read_failed);
            EXPECT_EQ(r.census.outcome.status, dt1::census_status::counted);
            expect_stands_as_whole(file, r);
            const auto n = static_cast<std::int64_t>(file.size());
            EXPECT_GE(r.census.bytes_read, n);
            EXPECT_LE(r.census.bytes_read, n + 2 * tile_table_size(file) + std::int64_t(window) / 4);
        }
    }
}

// What a window can't serve, and damage of every kind, leave the file to be
// counted whole; nothing it does serve differs from the whole file's count.
TEST(WindowCensus, WhatTheWindowCantServeNeedsTheWholeFile) {
    std::mt19937_64 rng(78);
    const bytes file = dt1w::realistic_dt1(rng, 900'000);
    const int tiles = dt1w::read_i32(file, 268);
    struct window_case {
        const char* name;
        bytes file;
    };
    std::vector<window_case> cases = {
        {"a late block's data back at the first tile's", fixtures::pointed_back(file, 0, tiles - 1)},
        {"the tile table repeated: each block table read again", fixtures::tile_table_repeated(file, 2)},
        {"a block longer than the window", fixtures::long_block(560'000)},
    };
    for (const std::size_t cut : {100u, 300u, 5'000u, 200'000u, 899'999u})
        cases.push_back({"cut short", fixtures::cut(file, cut)});
    for (const window_case& c : cases)
        for (const bool pairs : {false, true}) {
            SCOPED_TRACE(c.name + std::string(", ") + std::to_string(c.file.size()) + " bytes" +
                         (pairs ? ", pairs" : ""));
            const windowed_run r = windowed(c.file, small_window, nullptr, pairs);
            EXPECT_TRUE(r.census.whole_file_needed);
            EXPECT_FALSE(r.census.read_failed);
        }
    // Each kind of damage the census names, over any window.
    for (const fixtures::damage_case& c : fixtures::damaged_files()) {
        SCOPED_TRACE(c.name);
        const windowed_run r = windowed(c.file, dt1::window_reader::least_buffer, nullptr, true);
        EXPECT_TRUE(r.census.whole_file_needed);
        expect_stands_as_whole(c.file, r);
    }
}

// A file cut short since it was measured is no file of that size: it needs
// the whole read, which counts it as far as it goes. A read that fails is
// said apart, whatever the census made of the bytes before it.
TEST(WindowCensus, AFileShorterThanMeasuredOrUnreadableIsNotCounted) {
    std::mt19937_64 rng(79);
    const bytes file = dt1w::realistic_dt1(rng, 1'200'000);
    for (const std::int64_t at : {std::int64_t(0), std::int64_t(5'000), std::int64_t(700'000),
                                  static_cast<std::int64_t>(file.size()) - 1}) {
        SCOPED_TRACE(at);
        memory_source shorter(file);
        shorter.served = at;
        const windowed_run cut = windowed(file, small_window, &shorter);
        EXPECT_TRUE(cut.census.whole_file_needed);
        EXPECT_FALSE(cut.census.read_failed);
        memory_source failing(file);
        failing.fail_at = at;
        const windowed_run failed = windowed(file, small_window, &failing);
        EXPECT_TRUE(failed.census.whole_file_needed);
        EXPECT_TRUE(failed.census.read_failed);
    }
}

// Small files hold their blocks' tables in the head with the data among
// them; a buffer below the least is never used.
TEST(WindowCensus, SmallFilesAndSmallBuffers) {
    std::mt19937_64 rng(80);
    for (const std::size_t size : {700u, 3'000u, 40'000u}) {
        SCOPED_TRACE(size);
        const bytes file = dt1w::realistic_dt1(rng, size);
        const windowed_run r = windowed(file, tool_window);
        EXPECT_FALSE(r.census.whole_file_needed);
        expect_stands_as_whole(file, r);
        EXPECT_EQ(r.census.bytes_read, static_cast<std::int64_t>(file.size()));
        EXPECT_TRUE(windowed(file, dt1::window_reader::least_buffer - 1).census.whole_file_needed);
    }
}

// A file whose parts lie far apart, as a sparse file holds it: the holes
// read as zeros.
struct sparse_source final : dt1::byte_source {
    const dt1w::sparse_file& file;
    explicit sparse_source(const dt1w::sparse_file& f) : file(f) {}
    std::int64_t read_at(std::int64_t offset, std::uint8_t* to, std::size_t size) override {
        const std::int64_t n = std::clamp<std::int64_t>(file.size - offset, 0, static_cast<std::int64_t>(size));
        std::memset(to, 0, static_cast<std::size_t>(n));
        for (const auto& [at, part] : file.parts) {
            const std::int64_t from = std::max(offset, at);
            const std::int64_t to_end = std::min(offset + n, at + static_cast<std::int64_t>(part.size()));
            if (from < to_end)
                std::memcpy(to + (from - offset), part.data() + (from - at), static_cast<std::size_t>(to_end - from));
        }
        return n;
    }
};

windowed_run seeking(dt1::byte_source& in, std::int64_t size, std::size_t window, bool pairs = false) {
    std::vector<std::uint8_t> buffer(window);
    windowed_run r{};
    r.census = dt1::census_dt1_seeking(in, size, buffer, r.counts, pairs ? &shared_pairs() : nullptr);
    if (pairs) {
        EXPECT_TRUE(all_zero(shared_pairs()));
    }
    return r;
}

// Tables and data 2 GB apart, either way round, and blocks that point back:
// the forward windows give up, the seeking ones count each as the file
// without its hole counts, reading little more than the file's own bytes.
TEST(SeekingCensus, CountsFarAndBackwardReferencesAsTheWholeFileIsCounted) {
    std::mt19937_64 rng(81);
    const bytes file = dt1w::realistic_dt1(rng, 600'000);
    dt1::palette_counts whole{};
    const dt1::census_outcome expected = dt1::census_dt1({file.data(), file.size()}, whole);
    ASSERT_EQ(expected.status, dt1::census_status::counted);
    const auto n = static_cast<std::int64_t>(file.size());
    for (const dt1w::far_side side : {dt1w::far_side::ahead, dt1w::far_side::behind})
        for (const bool pairs : {false, true}) {
            SCOPED_TRACE(std::string(side == dt1w::far_side::ahead ? "data ahead" : "data behind") +
                         (pairs ? ", pairs" : ""));
            const dt1w::sparse_file far = dt1w::far_data(file, 2'000'000'000, side, 2'400'000'000);
            sparse_source in(far);
            std::vector<std::uint8_t> buffer(tool_window);
            dt1::palette_counts forward{};
            EXPECT_TRUE(dt1::census_dt1_windowed(in, far.size, buffer, forward).whole_file_needed);
            const windowed_run r = seeking(in, far.size, tool_window, pairs);
            EXPECT_FALSE(r.census.whole_file_needed);
            EXPECT_EQ(r.census.outcome.status, dt1::census_status::counted) << r.census.outcome.problem;
            EXPECT_EQ(r.census.outcome.tile_count, expected.tile_count);
            EXPECT_TRUE(r.counts == whole);
            EXPECT_LE(r.census.bytes_read, 2 * n + 8 * std::int64_t(tool_window));
        }
    const bytes back = fixtures::pointed_back(file, 0, dt1w::read_i32(file, 268) - 1);
    dt1::palette_counts back_counts{};
    ASSERT_EQ(dt1::census_dt1({back.data(), back.size()}, back_counts).status, dt1::census_status::counted);
    memory_source in(back);
    const windowed_run r = seeking(in, static_cast<std::int64_t>(back.size()), small_window);
    EXPECT_FALSE(r.census.whole_file_needed);
    EXPECT_TRUE(r.counts == back_counts);
}

// Damage of every kind is named as the whole file's census names it; what
// no window holds, or reads that go back and forth past their bound, or a
// file shorter than measured, leave the file to be read whole.
TEST(SeekingCensus, NamesDamageAsTheWholeFileAndGivesUpOnTheRest) {
    for (const fixtures::damage_case& c : fixtures::damaged_files()) {
        SCOPED_TRACE(c.name);
        memory_source in(c.file);
        const windowed_run r = seeking(in, static_cast<std::int64_t>(c.file.size()), tool_window, true);
        EXPECT_FALSE(r.census.whole_file_needed);
        EXPECT_EQ(r.census.outcome.status, dt1::census_status::damaged);
        EXPECT_EQ(std::string(r.census.outcome.problem), c.problem);
    }
    std::mt19937_64 rng(82);
    const bytes file = dt1w::realistic_dt1(rng, 900'000);
    struct give_up_case {
        const char* name;
        bytes file;
        std::int64_t served;
    };
    const give_up_case cases[] = {
        {"a block longer than a window", fixtures::long_block(100'000), -1},
        {"the tile table repeated: each block table read again", fixtures::tile_table_repeated(file, 3), -1},
        {"shorter than measured", file, 500'000},
    };
    for (const give_up_case& c : cases) {
        SCOPED_TRACE(c.name);
        memory_source in(c.file);
        if (c.served >= 0) in.served = c.served;
        const windowed_run r = seeking(in, static_cast<std::int64_t>(c.file.size()), small_window);
        EXPECT_TRUE(r.census.whole_file_needed);
        EXPECT_FALSE(r.census.read_failed);
    }
    memory_source failing(file);
    failing.fail_at = 400'000;
    const windowed_run r = seeking(failing, static_cast<std::int64_t>(file.size()), small_window);
    EXPECT_TRUE(r.census.whole_file_needed);
    EXPECT_TRUE(r.census.read_failed);
}

}  // namespace
