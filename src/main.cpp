// dt1census: counts the palette indices of every DT1 file below "data" and
// writes its reports into the directory it was started in.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"
#include "fixing/colour_map.h"
#include "fixing/undo.h"
#include "fixing/palette.h"
#include "fixing/palette_file.h"
#include "platform/text.h"
#include "output/run_outputs.h"
#include "output/totals.h"
#include "memory/budget.h"
#include "platform/platform.h"
#include "walk/names.h"
#include "work/patterns.h"
#include "walk/walk.h"
#include "work/pool.h"

#ifndef DT1CENSUS_VERSION
#define DT1CENSUS_VERSION "unknown"
#endif

namespace {

// The directories of the start directory whose name is data in another
// letter case, as a tree copied from Windows may hold, as listed.
std::vector<std::string> data_in_other_case() {
    std::vector<std::string> names;
    platform::listing start;
    if (!platform::list_directory(start)) return names;
    for (const platform::listed_entry& entry : start.entries)
        if (entry.is_directory && platform::equals_ignoring_case(start.name(entry), "data"))
            names.emplace_back(start.name(entry));
    return names;
}

// Enters "data" itself, or one of those. Its name as listed, or empty when
// there is none to enter.
std::string enter_data() {
    if (platform::enter_directory("data")) return "data";
    for (const std::string& name : data_in_other_case())
        if (platform::enter_directory(name.c_str())) return name;
    return {};
}

// The directory the walk would enter, without entering it.
std::string data_candidate() {
    if (platform::is_directory("data")) return "data";
    const std::vector<std::string> names = data_in_other_case();
    return names.empty() ? "data" : names.front();
}

// A map file is a few lines for each of 30 indices: anything this large is
// not one.
constexpr std::int64_t max_map_bytes = 1 << 20;

// A palette file is a few kilobytes at most: anything this large is not one.
constexpr std::int64_t max_palette_bytes = 1 << 20;

// The colours of --palette FILE, read by its contents, in its order when
// it takes one. False, with `problem` set, for anything that is not a
// palette, and for an order given to it by name that it does not take.
// One of fewer than 256 colours says so, once, on standard error: the
// others have none.
bool load_palette(const palette_option& given, fixing::named_palette& palette, std::string& problem) {
    const std::string& name = given.file;
    std::string bytes, why;
    if (!platform::read_option_file(name, max_palette_bytes, false, bytes, why)) {
        problem = "can't read the palette \"" + name + "\": " + why;
        return false;
    }
    fixing::palette_file read;
    if (!fixing::read_palette(bytes, given.bgr ? fixing::palette_order::bgr : fixing::palette_order::rgb, read,
                              why)) {
        problem = "can't read the palette \"" + name + "\": " + why;
        return false;
    }
    if (given.order_named && !read.takes_order) {
        problem = "the palette \"" + name + "\" (" + read.format +
                  ") says which value is which: --palette-order is for palettes of 768 or 772 bytes";
        return false;
    }
    if (read.count < fixing::all_colours)
        std::fprintf(stderr, "dt1census: the palette \"%s\" (%s) gives %d colour%s: %s %d%s %s no colour\n",
                     name.c_str(), read.format, read.count, read.count == 1 ? "" : "s",
                     read.count == 255 ? "index" : "indices", read.count, read.count == 255 ? "" : " to 255",
                     read.count == 255 ? "has" : "have");
    palette.colours = read.colours;
    palette.defined = read.count;
    palette.file = name;
    palette.format = read.format;
    palette.takes_order = read.takes_order;
    palette.bgr = read.takes_order && given.bgr;
    return true;
}

// GNU's form: the reason, and where the usage is; the usage itself only with --help.
[[noreturn]] void usage_error(const std::string& problem) {
    std::fprintf(stderr, "dt1census: %s\nTry 'dt1census --help' for more information.\n", problem.c_str());
    std::exit(2);
}

// Standard output flushed and checked, as the last thing a run does: a
// "done" that could not be written is a failed run.
int finish_stdout(int status) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    std::fprintf(stderr, "dt1census: can't write to standard output: %s\n", std::strerror(errno));
    return 1;
}

// The command line as the record of a fix in place keeps it: each argument,
// in single quotes where it holds what a shell would split or expand.
std::string command_line(int argc, char** argv) {
    std::string line = "dt1census";
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        line += ' ';
        if (!a.empty() && a.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_=./,:@%+") ==
                              std::string_view::npos) {
            line += a;
            continue;
        }
        line += '\'';
        for (const char c : a) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += '\'';
    }
    return line;
}

// --undo BACKUP: the originals put back into data, as the record of BACKUP
// lists them.
int undo_run(const options& opts) {
    // Taken from the start directory, as every file an option names.
    const std::string backups = platform::absolute_path(opts.undo);
    const std::string data_name = enter_data();
    if (data_name.empty()) {
        std::printf("unable to locate the 'data' directory\n");
        return finish_stdout(1);
    }
    platform::handle_budget unlimited(-1);
    const std::shared_ptr<const platform::held_directory> data =
        platform::hold_working_directory(nullptr, data_name.c_str(), unlimited, 0);
    if (!data) {
        std::fprintf(stderr, "dt1census: can't hold the directory \"%s\": %s\n", data_name.c_str(),
                     platform::error_text(errno).c_str());
        return finish_stdout(1);
    }
    const fixing::undo_outcome done =
        fixing::undo_fixes(opts.undo, backups, data, opts.dry_run,
                           [](const std::string& line) { std::fputs(line.c_str(), stderr); });
    if (!done.opened) usage_error(done.problem);
    if (done.nothing_to_undo()) {
        std::printf("nothing to undo in \"%s\"\n", opts.undo.c_str());
    } else {
        const std::uint64_t n = done.restored;
        std::printf("%s %llu file%s from \"%s\"\n", opts.dry_run ? "would restore" : "restored",
                    static_cast<unsigned long long>(n), n == 1 ? "" : "s", opts.undo.c_str());
    }
    if (!done.problem.empty()) {
        std::fprintf(stderr, "dt1census: the record of \"%s\": %s\n", opts.undo.c_str(), done.problem.c_str());
        return finish_stdout(1);
    }
    if (done.kept) {
        std::printf("can't restore every file (%llu kept as %s; backups in \"%s\")\n",
                    static_cast<unsigned long long>(done.kept), done.kept == 1 ? "it is" : "they are",
                    opts.undo.c_str());
        return finish_stdout(1);
    }
    std::printf("done\n");
    return finish_stdout(0);
}

int run(int argc, char** argv) {
    options opts;
    std::string problem;
    switch (parse_options(argc, argv, opts, problem)) {
    case parse_outcome::help:
        std::fputs(usage_text(), stdout);
        return finish_stdout(0);
    case parse_outcome::version:
        std::puts("dt1census " DT1CENSUS_VERSION);
        return finish_stdout(0);
    case parse_outcome::usage_error:
        // Before anything is created: a mistyped command empties no report.
        usage_error(problem);
    case parse_outcome::run:
        break;
    }
    const auto started = std::chrono::steady_clock::now();
    // First, as make and tar do: every other name is taken from there.
    if (!opts.directory.empty() && !platform::enter_directory(opts.directory.c_str()))
        usage_error("can't change to the directory \"" + opts.directory + "\": " + platform::error_text(errno));
    // Before anything lists a directory: the search for data in another
    // letter case uses the library's listing.
    platform::start_library();
    // Before anything is written: an interrupted run leaves no temporary file.
    platform::install_cleanup();
    if (!opts.undo.empty()) return undo_run(opts);
    // Every palette, by name; the first gives the pictures' colours where
    // act pixels are marked, the fix palette (the first, or the one
    // --fix-palette names) the nearest colours.
    std::vector<fixing::named_palette> palettes;
    bool some_take_order = false;
    for (const palette_option& p : opts.palettes) {
        palettes.push_back({p.name, {}});
        if (!load_palette(p, palettes.back(), problem)) usage_error(problem);
        some_take_order |= palettes.back().takes_order;
    }
    if (opts.palette_order_for_all && !some_take_order)
        usage_error("option '--palette-order' is for palettes of 768 or 772 bytes, and none is given");
    const fixing::named_palette* first = palettes.empty() ? nullptr : &palettes.front();
    const fixing::named_palette* fixing_in = first;
    for (const fixing::named_palette& p : palettes)
        if (!opts.fix_palette.empty() && platform::equals_ignoring_case(p.name, opts.fix_palette)) fixing_in = &p;
    const fixing::palette_rgb* first_palette = first ? &first->colours : nullptr;
    const fixing::palette_rgb* fix_palette = fixing_in ? &fixing_in->colours : nullptr;

    // The colour map of a fixing run, and where its copies go: both had
    // before anything is created, as a usage error creates nothing.
    fixing::colour_map fix_map;
    if (opts.fixing()) {
        fixing::map_choices chosen{};
        if (!opts.map.empty()) {
            std::string text, why;
            if (!platform::read_option_file(opts.map, max_map_bytes, false, text, why))
                usage_error("can't read the map \"" + opts.map + "\": " + why);
            if (!fixing::parse_colour_map(text, opts.map, chosen, problem)) usage_error(problem);
        }
        // A colour the palette does not give is no colour to fix with.
        if (fixing_in && fixing_in->defined < fixing::all_colours) {
            if (const std::string missing = fixing::undefined_act_indices(fixing_in->defined); !missing.empty())
                usage_error("the palette \"" + fixing_in->file + "\" (" + fixing_in->format + ") gives " +
                            std::to_string(fixing_in->defined) + " colours, none to " + missing +
                            ": a fix needs their colours (a palette of 256), or a --map of all 30 without --palette");
        }
        if (!fixing::make_colour_map(fix_palette, opts.map.empty() ? nullptr : &chosen, opts.map, fix_map, problem,
                                     opts.max_delta_e, fixing_in ? fixing_in->defined : fixing::all_colours))
            usage_error(problem);
    }
    const dt1::replacement_table fix_table = fixing::replacements(fix_map);
    const work::path_patterns exclude(opts.exclude);
    // Letter case is ignored for A to Z alone: a pattern's other letters
    // must be written as the tree's names write them.
    for (const std::string& p : opts.exclude)
        if (work::path_patterns::beyond_ascii(p))
            std::fprintf(stderr,
                         "dt1census: the pattern \"%s\" of --exclude holds letters beyond A to Z, whose letter case "
                         "counts: write them as the tree's names do\n",
                         platform::printable(p).c_str());

    output::output_plan outputs_plan;
    outputs_plan.quiet = opts.quiet;
    outputs_plan.progress = opts.quiet && platform::is_terminal(stderr);
    outputs_plan.act_tiles = opts.act_tiles;
    outputs_plan.pictures = opts.pictures;
    outputs_plan.json = opts.json;
    outputs_plan.fix = opts.fix.empty() ? opts.fix_in_place : opts.fix;
    outputs_plan.in_place = !opts.fix_in_place.empty();
    outputs_plan.dry_run = opts.dry_run;
    outputs_plan.data = platform::absolute_path(data_candidate());
    outputs_plan.arguments = command_line(argc, argv);
    outputs_plan.fix_map = &fix_map;
    outputs_plan.palette = fix_palette;
    outputs_plan.palettes = &palettes;
    // The walk would count what the run writes, and a later run count it
    // again; two outputs in one file would be neither.
    if (!output::run_outputs::check(outputs_plan, data_candidate(), problem)) usage_error(problem);

    const std::int64_t handles = platform::prepare_process();
    if (opts.jobs == 0) opts.jobs = default_jobs(platform::usable_cpus());
    const handle_plan plan = plan_handles(handles, opts.jobs, walk::depth_limit);
    opts.jobs = plan.jobs;
    platform::handle_budget directory_handles(plan.directories);

    output::run_outputs outputs(outputs_plan);
    if (!outputs.open()) return finish_stdout(1);

    const std::string data_name = enter_data();
    if (data_name.empty()) {
        outputs.close_empty();
        std::printf("unable to locate the 'data' directory\n");
        return finish_stdout(1);
    }
    {
        // The run's one memory budget, within what the process may have.
        memory::budget run_memory(memory::budget_for_room(platform::prepare_memory(opts.jobs > 1 ? opts.jobs : 0)));
        job_options jobs;
        jobs.act_tiles = opts.act_tiles;
        jobs.pictures = !opts.pictures.empty();
        jobs.palette = first_palette;
        if (first) jobs.palette_defined = first->defined;
        jobs.palettes = &palettes;
        jobs.memory = &run_memory;
        if (opts.fixing()) {
            jobs.fix_table = &fix_table;
            jobs.copies = outputs.copies();
            jobs.backups = outputs.backups();
            jobs.dry_run = opts.dry_run;
        }
        if (!exclude.empty()) jobs.exclude = &exclude;
        file_pool pool(opts.jobs, outputs, jobs);
        walk::tree_walk w(pool, directory_handles, outputs.own_directories());
        w.hold_whole_path = plan.whole_path;
        walk::scan_directory(w, 0, data_name.c_str());
        pool.finish();
        outputs.finish_pieces();
    }
    // A pattern that matched nothing is likely mistyped, or its backslashes
    // eaten by a shell.
    for (const std::string& p : exclude.unused())
        std::fprintf(stderr, "dt1census: the pattern \"%s\" of --exclude matched no file\n",
                     platform::printable(p).c_str());

    const bool ok = outputs.close(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    if (!ok) return finish_stdout(1);
    const output::run_totals& totals = outputs.totals();
    // What the fix changed, said whatever -q says: the one line a person
    // needs to know whether the tree is what they meant.
    if (opts.fixing()) {
        output::fix_place where;
        where.in_place = !opts.fix_in_place.empty();
        where.dry_run = opts.dry_run;
        where.directory = where.in_place ? outputs.backups()->run_directory() : platform::printable(opts.fix);
        where.backups = platform::printable(opts.fix_in_place);
        std::fputs(output::fix_line(totals, where).c_str(), stdout);
    }
    if (opts.summary) std::fputs(output::summary_line(totals).c_str(), stdout);
    // A complete run that found what the caller asked to fail on says what
    // it found, as a linter does, whatever -q says.
    const output::gate_kinds gate{opts.fail_on_act, opts.fail_on_damaged, opts.fail_on_not_dt1, opts.fail_on_problem,
                                  !opts.fix_in_place.empty() && !opts.dry_run};
    const bool found = output::gate_fails(totals, gate);
    // What it found, and what --exclude kept from it, passing or not.
    if (gate.any()) std::fputs(output::fault_lines(totals, outputs.faults(), gate).c_str(), stderr);
    std::printf("done\n");
    return finish_stdout(found ? 3 : 0);
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing is thrown on purpose; what the library may throw (memory) ends
    // the run with a message, never an abort.
    int status = 1;
    try {
        status = run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("dt1census: not enough memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dt1census: %s\n", e.what());
    }
    // Started by a double click on Windows: the window would close before
    // anyone read it.
    if (platform::console_is_own()) platform::wait_for_enter();
    return status;
}
