// Fuzz target: the census the tool runs on each file, held against the plain
// census on every input. A counted file must have exactly the plain counts;
// a file the plain census can't read must be damaged or of another version.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dt1/census.h"
#include "reference_census.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dt1::palette_counts counts{};
    const dt1::census_outcome outcome = dt1::census_dt1({data, size}, counts);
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
