// A file as the tool hands it on: counted once, then walked again.
#pragma once

#include <optional>

#include "dt1/census.h"
#include "dt1_writer.h"

namespace fixtures {

// The counted file of `file`, or nothing when the census does not count
// it. A view of `file`: valid while it is.
inline std::optional<dt1::counted_file> count(const dt1w::bytes& file) {
    dt1::palette_counts counts;
    const dt1::census_outcome outcome = dt1::census_dt1({file.data(), file.size()}, counts);
    return dt1::counted({file.data(), file.size()}, counts, outcome);
}

}  // namespace fixtures
