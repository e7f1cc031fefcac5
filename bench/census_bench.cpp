// The census of one in-memory file, on diamond-heavy and run-length-heavy
// data shaped like real files. Reports bytes per second of pixel data.
#include <benchmark/benchmark.h>

#include <random>

#include "dt1/census.h"
#include "dt1_writer.h"

namespace {

struct sample {
    dt1w::bytes file;
    std::int64_t pixel_bytes = 0;
};

// A file of about 1 MB: tiles of 25 diamond blocks, or wall tiles of 20
// run-length blocks of 32 rows.
sample make_sample(bool diamonds) {
    std::mt19937_64 rng(diamonds ? 1 : 2);
    dt1w::dt1_file f;
    sample s;
    while (s.file.size() + s.pixel_bytes < 1'000'000 && f.tiles.size() < 400) {
        dt1w::tile t;
        for (int j = 0; j < (diamonds ? 25 : 20); ++j) {
            dt1w::bytes data;
            if (diamonds) {
                data.resize(256);
                for (auto& b : data) b = static_cast<std::uint8_t>(rng() % 40 + 1);
                t.blocks.push_back({1, data});
                s.pixel_bytes += 256;
                continue;
            }
            std::vector<std::vector<dt1w::run>> rows(32);
            for (auto& row : rows) {
                int x = 0;
                while (x < 28) {
                    const int advance = static_cast<int>(rng() % 4);
                    const int n = 1 + static_cast<int>(rng() % static_cast<unsigned>(32 - x - advance));
                    if (x + advance + n > 32) break;
                    dt1w::run r{static_cast<std::uint8_t>(advance), dt1w::bytes(static_cast<std::size_t>(n))};
                    for (auto& b : r.pixels) b = static_cast<std::uint8_t>(rng() % 40 + 200);
                    s.pixel_bytes += n;
                    row.push_back(std::move(r));
                    x += advance + n;
                }
            }
            t.blocks.push_back({0x1001, dt1w::rle_rows(rows)});
        }
        f.tiles.push_back(std::move(t));
    }
    s.file = dt1w::write_dt1(f);
    return s;
}

void run(benchmark::State& state, bool diamonds) {
    const sample s = make_sample(diamonds);
    dt1::palette_counts counts;
    for (auto _ : state) {
        auto outcome = dt1::census_dt1({s.file.data(), s.file.size()}, counts);
        benchmark::DoNotOptimize(outcome);
        benchmark::DoNotOptimize(counts);
    }
    state.SetBytesProcessed(state.iterations() * s.pixel_bytes);
    state.counters["file_bytes"] = static_cast<double>(s.file.size());
}

void BM_census_diamond_heavy(benchmark::State& state) { run(state, true); }

// A file as the tree generator makes them: floors, walls, both block kinds.
void BM_census_realistic(benchmark::State& state) {
    std::mt19937_64 rng(3);
    const dt1w::bytes file = dt1w::realistic_dt1(rng, 1'000'000);
    dt1::palette_counts counts;
    for (auto _ : state) {
        auto outcome = dt1::census_dt1({file.data(), file.size()}, counts);
        benchmark::DoNotOptimize(outcome);
        benchmark::DoNotOptimize(counts);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
}
void BM_census_rle_heavy(benchmark::State& state) { run(state, false); }

// Files as the tree generator makes them, 48 of about 500 KB: each census
// starts on bytes outside the core's own caches, as in a run of the tool,
// where the numbers above, on one file that stays cached, run ahead.
void BM_census_realistic_many(benchmark::State& state) {
    std::vector<dt1w::bytes> files;
    std::int64_t total = 0;
    for (int i = 0; i < 48; ++i) {
        std::mt19937_64 rng(100 + static_cast<unsigned>(i));
        files.push_back(dt1w::realistic_dt1(rng, 400'000 + 10'000 * static_cast<std::size_t>(i % 20)));
        total += static_cast<std::int64_t>(files.back().size());
    }
    dt1::palette_counts counts;
    for (auto _ : state) {
        for (const auto& file : files) {
            auto outcome = dt1::census_dt1({file.data(), file.size()}, counts);
            benchmark::DoNotOptimize(outcome);
            benchmark::DoNotOptimize(counts);
        }
    }
    state.SetBytesProcessed(state.iterations() * total);
}

}  // namespace

BENCHMARK(BM_census_diamond_heavy);
BENCHMARK(BM_census_rle_heavy);
BENCHMARK(BM_census_realistic);
BENCHMARK(BM_census_realistic_many);
BENCHMARK_MAIN();
