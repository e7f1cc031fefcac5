// The run's totals: what the --summary line, the JSON summary, the progress
// line and --fail-on are made of. Added up in walk order by the thread that
// writes the outputs.
#pragma once

#include <cstdint>
#include <string>

#include "output/file_result.h"

namespace output {

struct run_totals {
    std::uint64_t files = 0;
    std::uint64_t counted = 0;
    std::uint64_t act_files = 0;   // counted files with pixels of indices 225 to 254
    std::uint64_t act_pixels = 0;  // those pixels, over all files
    std::uint64_t damaged = 0;
    std::uint64_t cant_open = 0;   // can't open, allocate or read: no byte of it was looked at
    std::uint64_t other_version = 0;
    std::uint64_t problems = 0;    // of the walk
    std::uint64_t bytes = 0;       // the sizes of the files whose size is known

    void add(const file_result& file);
    void add_problem() { ++problems; }
    void add(const run_totals& part);
};

// The --summary line: "3 DT1 files, 1 with act-dependent colours (12
// pixels), 0 can't be counted, 0 walk problems", and a line feed.
std::string summary_line(const run_totals& totals);

}  // namespace output
