// The command line: what a run is asked to do.
#pragma once

#include <string>
#include <vector>

// A palette the command line names: --palette [NAME=]FILE.
struct palette_option {
    std::string name;  // as given, or the file's name without its extension
    std::string file;
    bool bgr = false;  // --palette-order: read as blue, green, red, if a table of 768 or 772 bytes
    bool order_named = false;  // given by --palette-order NAME=ORDER, for this palette alone
};

struct options {
    int jobs = 0;  // files counted at once; 0 when not given: the run takes default_jobs()
    bool act_tiles = false;    // --tiles: write dt1_act_tiles.txt
    std::string pictures;      // --pictures DIR: a picture of each act-colour file, or empty
    // --palette [NAME=]FILE, each time it is given: the colours of the
    // pictures (each palette a view of each file), the first also the one
    // --fix chooses nearest colours in unless --fix-palette names another.
    std::vector<palette_option> palettes;
    bool palette_order_for_all = false;  // --palette-order ORDER was given, without a NAME
    std::string fix_palette;   // --fix-palette NAME, by-folder or all, or empty
    std::string fix_palette_default;  // --fix-palette-default NAME: by folder, the files below none; or empty
    std::string fix;           // --fix DIR: fixed copies of the act-colour files, or empty
    std::string fix_in_place;  // --fix-in-place BACKUP: fix them in the tree, originals kept there, or empty
    std::string undo;          // --undo BACKUP: put back what fixes in place into BACKUP replaced, or empty
    bool dry_run = false;      // --dry-run: say what --fix, --fix-in-place or --undo would do, and do none of it
    std::string map;           // --map FILE: the replacements of a fixing run, or empty
    double max_delta_e = -1;   // --max-delta-e X: keep an act index whose nearest colour is further; -1: none
    std::vector<std::string> exclude;  // --exclude PATTERN: tree paths not fixed nor failed on
    std::string json;          // --json FILE: JSON Lines of every file, problem and the summary, or empty
    std::string sarif;         // --sarif FILE: SARIF of every file at fault and each walk problem, or empty
    std::string baseline;      // --baseline FILE: an earlier run's --json, the faults --fail-on act lets pass, or empty
    std::string directory;     // -C DIR: where to start, or empty
    bool quiet = false;        // -q: no line per file on standard error
    bool summary = false;      // --summary: a line of totals before "done"
    bool has_palette() const { return !palettes.empty(); }
    // Whether the run fixes, by copies or in place.
    bool fixing() const { return !fix.empty() || !fix_in_place.empty(); }
    // --fail-on LIST: the kinds that make a complete run end with status 3.
    bool fail_on_act = false, fail_on_damaged = false, fail_on_not_dt1 = false, fail_on_problem = false;
};

enum class parse_outcome {
    run,          // go on with the run the options describe
    help,         // print the usage on standard output; status 0
    version,      // print the name and version; status 0
    usage_error,  // print `problem` and where to find the usage on standard error; status 2
};

// Parses argv[1..argc-1] into `out`. On usage_error, `problem` says in one
// line what is wrong. Writes nothing and touches no file.
parse_outcome parse_options(int argc, char** argv, options& out, std::string& problem);

// The usage text, ending in a line feed.
const char* usage_text();

// The default of --jobs: the CPUs this process may run on, at most 16.
int default_jobs(int usable_cpus);
