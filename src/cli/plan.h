// cli/: the command line and the run it asks for, at the top of the
// folders: options.h turns the words into options; this makes of them,
// once, the plan of the run, every file an option names read and checked
// (the palettes, the map, the patterns), and has a method for each part of
// the run that builds what that part is given. main.cpp keeps only the
// order of the run.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "dt1/fix.h"
#include "fixing/fix_maps.h"
#include "fixing/palette.h"
#include "memory/budget.h"
#include "output/baseline.h"
#include "output/console_stream.h"
#include "output/sink.h"
#include "output/totals.h"
#include "picture/page.h"
#include "work/file_job.h"
#include "work/kept_tiles.h"
#include "work/patterns.h"

struct run_plan {
    options opts;
    std::string arguments;  // the command line, for the record of a fix in place
    std::string data;       // the data directory the walk would enter, as it would be named
    // Every palette, by name; the first gives the pictures' colours where act
    // pixels are marked. The fix's maps choose in them (fixing/fix_maps.h).
    std::vector<fixing::named_palette> palettes;
    const fixing::named_palette* first = nullptr;
    fixing::fix_maps fix_maps;
    work::kept_tiles kept_tiles;  // the map file's tile lines
    work::path_patterns exclude;
    // --baseline: what an earlier run found, read once.
    std::optional<output::baseline> baseline;
    // What the plan found worth saying before the run: a palette of fewer
    // colours, a pattern whose letter case counts.
    std::vector<std::string> warnings;

    run_plan() = default;
    run_plan(const run_plan&) = delete;
    run_plan& operator=(const run_plan&) = delete;

    // The outputs, in the order they are listed: a new output is one line here.
    std::vector<std::unique_ptr<output::sink>> sinks(output::console_stream& console) const;
    // What each file's job is asked for.
    // What the pictures' page shows to run with the map it saves.
    picture::page_command page_command() const;
    job_options jobs(memory::budget& memory) const;
    // A progress line on standard error instead of a line a file.
    bool progress() const;
    // The baseline each file is judged against, or null.
    const output::baseline* judged_by() const { return baseline ? &*baseline : nullptr; }
};

// Makes the plan of the parsed `opts`, in the start directory. False, with
// `problem` a usage error's words, when a file an option names is not what
// it should be.
bool make_plan(options opts, std::string arguments, run_plan& out, std::string& problem);
