// One piece of a run's output, in walk order: the facts of a DT1 entry, or
// a problem of the walk; what it adds to the totals; and each sink's part
// of it, prepared by whichever thread made it, so that the one thread that
// writes does little more than write.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "output/file_result.h"
#include "output/sink.h"
#include "output/totals.h"

namespace output {

struct piece {
    bool is_problem = false;
    std::string problem;  // a walk problem's line, line feed and all
    bool problem_on_console = true;
    file_result file;
    // What the piece adds to the run's totals, counted where the file's
    // counts are still in that thread's cache: the one writing thread only adds.
    run_totals tally;
    // One a sink, in the order the sinks are listed (null for a sink that
    // prepares nothing); made once a slot, emptied from piece to piece.
    std::vector<std::unique_ptr<prepared>> parts;

    // Emptied, not freed: a slot's strings keep their room from piece to piece.
    void clear() {
        is_problem = false;
        problem.clear();
        problem_on_console = true;
        file.reset();
        tally = {};
        for (const std::unique_ptr<prepared>& part : parts)
            if (part) part->clear();
    }
};

}  // namespace output
