// Fuzz target: the census the tool runs on each file, held against the plain
// census on every input. A counted file must have exactly the plain counts;
// a file the plain census can't read must be damaged or of another version.
// The census through windows, over windows of two sizes, counting bytes
// one at a time and in pairs, must either leave
// the input to the whole census or give exactly its outcome, reading at
// most the input and twice its tile table, and a little more. The census
// through windows that seek must do the same, its damage named as the
// whole census names it, reading at most twice the input and 8 windows.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dt1/census.h"
#include "reference_census.h"

namespace {

struct input_source final : dt1::byte_source {
    const std::uint8_t* data;
    std::int64_t size;
    std::int64_t read_at(std::int64_t offset, std::uint8_t* to, std::size_t length) override {
        if (offset < 0 || offset > size) std::abort();  // never asked outside the file
        const std::int64_t n = std::min<std::int64_t>(size - offset, static_cast<std::int64_t>(length));
        std::memcpy(to, data + offset, static_cast<std::size_t>(n));
        return n;
    }
};

void check_windowed(const std::uint8_t* data, std::size_t size, const dt1::census_outcome& whole,
                    const dt1::palette_counts& whole_counts, std::size_t window, dt1::pair_table* pairs) {
    input_source in;
    in.data = data;
    in.size = static_cast<std::int64_t>(size);
    std::vector<std::uint8_t> buffer(window);
    dt1::palette_counts counts{};
    const dt1::windowed_census w = dt1::census_dt1_windowed(in, in.size, buffer, counts, pairs);
    // The table of pairs is left cleared, whatever the outcome.
    if (pairs)
        for (const std::uint32_t c : pairs->cells)
            if (c != 0) std::abort();
    if (w.read_failed) std::abort();
    // The records' window may cross any table twice; a table lies in the input.
    if (w.bytes_read > 3 * in.size + static_cast<std::int64_t>(window) / 4) std::abort();
    if (w.whole_file_needed) return;
    if (w.outcome.status != whole.status || whole.status == dt1::census_status::damaged) std::abort();
    if (whole.status == dt1::census_status::counted &&
        (w.outcome.tile_count != whole.tile_count || counts != whole_counts))
        std::abort();
}

void check_seeking(const std::uint8_t* data, std::size_t size, const dt1::census_outcome& whole,
                   const dt1::palette_counts& whole_counts, std::size_t buffer_size, dt1::pair_table* pairs) {
    input_source in;
    in.data = data;
    in.size = static_cast<std::int64_t>(size);
    std::vector<std::uint8_t> buffer(buffer_size);
    dt1::palette_counts counts{};
    const dt1::windowed_census w = dt1::census_dt1_seeking(in, in.size, buffer, counts, pairs);
    if (pairs)
        for (const std::uint32_t c : pairs->cells)
            if (c != 0) std::abort();
    if (w.read_failed) std::abort();
    if (w.bytes_read > 2 * in.size + 8 * static_cast<std::int64_t>(buffer_size / dt1::seek_reader::slots))
        std::abort();
    if (w.whole_file_needed) return;
    if (w.outcome.status != whole.status) std::abort();
    if (whole.status == dt1::census_status::damaged && std::strcmp(w.outcome.problem, whole.problem) != 0)
        std::abort();
    if (whole.status == dt1::census_status::counted &&
        (w.outcome.tile_count != whole.tile_count || counts != whole_counts))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dt1::palette_counts counts{};
    const dt1::census_outcome outcome = dt1::census_dt1({data, size}, counts);
    static dt1::pair_table pairs{};
    check_windowed(data, size, outcome, counts, dt1::window_reader::least_buffer, nullptr);
    check_windowed(data, size, outcome, counts, 4 * dt1::window_reader::least_buffer, &pairs);
    check_seeking(data, size, outcome, counts, 4 * dt1::window_reader::least_buffer, nullptr);
    check_seeking(data, size, outcome, counts, 16 * dt1::window_reader::least_buffer, &pairs);
    const std::vector<std::uint8_t> file(data, data + size);
    const auto expected = reference::census(file);
    if (outcome.status == dt1::census_status::counted) {
        if (!expected) std::abort();
        for (int i = 0; i < 256; ++i)
            if (counts[i] != (*expected)[i]) std::abort();
    } else if (expected) {
        // Only a count past 32 bits makes a readable 7/6 file damaged.
        bool large = false;
        for (std::uint64_t c : *expected) large = large || c > UINT32_MAX;
        if (!large || outcome.status != dt1::census_status::damaged) std::abort();
    } else if (outcome.status == dt1::census_status::damaged && outcome.problem[0] == 0) {
        std::abort();
    }
    return 0;
}
