// The census of this tree against the census of another revision, in one
// process and by turns (A B, B A, ...), so that the drift of a shared
// machine falls on both alike. census_ab.sh builds it: the other revision's
// census is compiled with its namespace renamed to base_dt1.
//   census_ab [ROUNDS]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "dt1/census.h"
#include "dt1_writer.h"

namespace base_dt1 {
// The other revision's census_dt1, declared by hand: its header would clash
// with this one's. Its outcome has the same layout.
dt1::census_outcome census_dt1(std::span<const std::uint8_t>, std::array<std::uint32_t, 256>&);
}  // namespace base_dt1

namespace {

struct sample_set {
    const char* name;
    std::vector<dt1w::bytes> files;
    bool copied;  // each file copied into one buffer before its census, as read() does
};

std::vector<sample_set> make_sets() {
    std::vector<sample_set> sets;
    auto add = [&](const char* name, int count, std::size_t size, std::size_t spread, bool copied, unsigned seed) {
        sample_set s{name, {}, copied};
        for (int i = 0; i < count; ++i) {
            std::mt19937_64 rng(seed + static_cast<unsigned>(i));
            s.files.push_back(dt1w::realistic_dt1(rng, size + spread * static_cast<std::size_t>(i % 20)));
        }
        sets.push_back(std::move(s));
    };
    add("8 files of 500 KB, cached", 8, 500'000, 0, false, 100);
    add("100 files of 400-780 KB, copied", 100, 400'000, 20'000, true, 200);
    add("400 files of 4 KB", 400, 4'000, 0, false, 900);
    return sets;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
    std::vector<std::uint8_t> buffer(8 << 20);
    for (const sample_set& set : make_sets()) {
        std::size_t total = 0;
        for (const auto& f : set.files) total += f.size();
        const int repeats = set.copied ? 1 : 5;
        // Both must count every file the same.
        for (const auto& f : set.files) {
            dt1::palette_counts a{}, b{};
            const auto oa = dt1::census_dt1({f.data(), f.size()}, a);
            const auto ob = base_dt1::census_dt1({f.data(), f.size()}, b);
            if (oa.status != dt1::census_status::counted || ob.status != oa.status || a != b) {
                std::fprintf(stderr, "census_ab: the two revisions count a file differently\n");
                return 1;
            }
        }
        std::vector<double> times[2];
        for (int r = 0; r < rounds; ++r) {
            for (int k = 0; k < 2; ++k) {
                const bool ours = (k == 0) == (r % 2 == 0);
                const auto start = std::chrono::steady_clock::now();
                for (int rep = 0; rep < repeats; ++rep) {
                    for (const auto& f : set.files) {
                        std::span<const std::uint8_t> bytes{f.data(), f.size()};
                        if (set.copied) {
                            std::memcpy(buffer.data(), f.data(), f.size());
                            bytes = {buffer.data(), f.size()};
                        }
                        dt1::palette_counts c;
                        if (ours)
                            dt1::census_dt1(bytes, c);
                        else
                            base_dt1::census_dt1(bytes, c);
                        asm volatile("" : : "r"(c.data()) : "memory");
                    }
                }
                times[ours ? 1 : 0].push_back(
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            }
        }
        for (auto& t : times) std::sort(t.begin(), t.end());
        const double base = times[0][times[0].size() / 2], ours = times[1][times[1].size() / 2];
        const double bytes = static_cast<double>(total) * repeats;
        std::printf("%-34s other %.2f GB/s, this %.2f GB/s, this / other time %.3f\n", set.name,
                    bytes / base / 1e9, bytes / ours / 1e9, ours / base);
    }
    return 0;
}
