// The run's totals: what the --summary line, the JSON summary, the progress
// line and --fail-on are made of. Added up in walk order by the thread that
// writes the outputs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "output/file_result.h"

namespace output {

struct run_totals {
    std::uint64_t files = 0;
    std::uint64_t counted = 0;
    std::uint64_t act_files = 0;   // counted files with pixels of indices 225 to 254
    std::uint64_t act_pixels = 0;  // those pixels, over all files
    std::uint64_t excluded_act_files = 0;  // of those, matched by --exclude: no gate fails on them
    std::uint64_t damaged = 0;
    std::uint64_t cant_open = 0;   // can't open, allocate or read: no byte of it was looked at
    std::uint64_t other_version = 0;
    std::uint64_t not_dt1 = 0;     // named .dt1, but of another kind
    std::uint64_t excluded = 0;    // whose tree path matches --exclude, whatever became of them
    std::uint64_t problems = 0;    // of the walk
    std::uint64_t bytes = 0;       // the sizes of the files whose size is known

    // Of a run that fixes, the act-colour files it tried to fix:
    bool fixing = false;               // the run fixes, by copies or in place
    std::uint64_t fixed_files = 0;     // their copy written, or replaced in place (or would be, in a dry run)
    std::uint64_t pixels_changed = 0;  // in those
    std::uint64_t act_pixels_kept = 0; // of indices kept, in those and in the files kept whole
    std::uint64_t kept_whole = 0;      // every act pixel of an index kept: nothing to write
    std::uint64_t not_fixed = 0;       // neither fixed nor kept whole: each named with why
    std::uint64_t cleared_files = 0;   // replaced in place with no act pixel left: the tree holds none of them now

    // Of a run judged against --baseline: the act-colour files --fail-on
    // act would fail on whose baseline lines held every act index they use.
    bool baseline = false;
    std::uint64_t held_back = 0;

    void add(const file_result& file);
    void add_problem() { ++problems; }
    void add(const run_totals& part);

    // The act-colour files --fail-on act fails on: those not excluded, as
    // the run leaves the tree (a file fixed in place of all its act pixels
    // uses none any more), and not held back by the baseline.
    std::uint64_t gated_act_files() const { return act_files - excluded_act_files - cleared_files - held_back; }
};

// The kinds --fail-on takes.
struct gate_kinds {
    bool act = false, damaged = false, not_dt1 = false, problem = false;
    // The run fixed the tree in place: the act files it names are those
    // that still use act colours.
    bool after_fix_in_place = false;
    bool any() const { return act || damaged || not_dt1 || problem; }
};

// What a CI gate names when it fails: the first files (tree paths) or
// walk problems of each kind, in walk order, as many as it shows.
struct fault_list {
    static constexpr std::size_t shown = 20;
    std::vector<std::string> act, uncounted, not_dt1, problems;
    void add(std::vector<std::string>& to, std::string_view what) {
        if (to.size() < shown) to.emplace_back(what);
    }
};

// Whether the run found any of the kinds.
bool gate_fails(const run_totals& totals, const gate_kinds& kinds);

// The lines standard error gets for each kind --fail-on asked for and the
// run found: "dt1census: 13 files use act-dependent colours (--fail-on
// act):", then the first 20 paths indented, then "  and N more". With
// `act`, the files --exclude kept from it are counted after them, passing
// or failing: "dt1census: 100 files match --exclude: --fail-on act does
// not fail on them (12 use act-dependent colours)"; and against a
// baseline, the files are those "not in the baseline", and the files it
// held back are counted last: "dt1census: 11 files use only act-dependent
// colours the baseline holds: --fail-on act does not fail on them".
std::string fault_lines(const run_totals& totals, const fault_list& faults, const gate_kinds& kinds);

// The --summary line: "3 DT1 files, 1 with act-dependent colours (12
// pixels), 0 can't be counted, 0 walk problems", and a line feed; after
// "can't be counted", where there are any, "2 not DT1" (files of another
// kind) and "1 of another version", and before the line feed "4 excluded"
// and, against a baseline, "11 held back by the baseline".
std::string summary_line(const run_totals& totals);

// Where a fixing run wrote, for the line that says what it changed.
struct fix_place {
    bool in_place = false;
    bool dry_run = false;
    std::string directory;  // the fixed copies', or in place the run's directory of originals
    std::string backups;    // in place: BACKUP as given, for the undo it names
};

// The line a fixing run prints before "done": "fixed 13 files in place
// (1,234 pixels changed, 56 act pixels kept); 2 files kept whole, 1 not
// fixed; originals in "backup/2026-12-25-215249", which 'dt1census --undo
// backup' puts back", or "wrote 13 fixed copies into "fixed" (...)...",
// "would ..." in a dry run; ", 3 excluded" after "not fixed" when --exclude
// kept act-colour files from it.
std::string fix_line(const run_totals& totals, const fix_place& where);

}  // namespace output
