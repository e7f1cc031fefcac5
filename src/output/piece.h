// One piece of a run's output, in walk order: the result of a DT1 entry,
// or a problem of the walk; and the text each output has for it, rendered
// by whichever thread made it, so that the one thread that writes only
// copies bytes.
#pragma once

#include <string>

#include "output/file_result.h"
#include "output/totals.h"

namespace output {

struct rendered {
    std::string console;     // standard error
    std::string pixel;       // the pixel-count report
    std::string act;         // the act-colour report
    std::string tiles;       // the act-tile report
    std::string fixed_line;  // dt1_act_fixed.txt, written once the copy is
    std::string json;        // the JSON Lines file
    // What the piece adds to the run's totals, counted where the file's
    // counts are still in that thread's cache: the one writing thread only adds.
    run_totals tally;

    // Emptied, not freed: a slot's strings keep their room from piece to piece.
    void clear() {
        for (std::string* s : {&console, &pixel, &act, &tiles, &fixed_line, &json}) s->clear();
        tally = {};
    }
};

struct piece {
    bool is_problem = false;
    std::string problem;  // a walk problem's line, line feed and all
    bool problem_on_console = true;
    file_result file;
    rendered text;

    void clear() {
        is_problem = false;
        problem.clear();
        problem_on_console = true;
        file.reset();
        text.clear();
    }
};

}  // namespace output
