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
#include "cli/plan.h"
#include "fixing/undo.h"
#include "platform/text.h"
#include "output/run_outputs.h"
#include "output/totals.h"
#include "memory/budget.h"
#include "platform/platform.h"
#include "walk/walk.h"
#include "work/pool.h"

#ifndef DT1CENSUS_VERSION
#define DT1CENSUS_VERSION "unknown"
#endif

namespace {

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
    const std::string data_name = walk::enter_data();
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

// The tree walked below data, each file counted on the pool and written by
// the outputs in walk order. What `plan` asks of it, with `directories`
// the handles its path may hold.
void walk_tree(const run_plan& plan, output::run_outputs& outputs, const handle_plan& handles,
               const std::string& data_name) {
    platform::handle_budget directory_handles(handles.directories);
    // The run's one memory budget, within what the process may have.
    memory::budget run_memory(memory::budget_for_room(platform::prepare_memory(handles.jobs > 1 ? handles.jobs : 0)));
    file_pool pool(handles.jobs, outputs, plan.jobs(run_memory));
    walk::tree_walk w(pool, directory_handles, outputs.own_directories());
    w.hold_whole_path = handles.whole_path;
    walk::scan_directory(w, 0, data_name.c_str());
    pool.finish();
}

// What a complete run says last: what a fix changed, the totals, what the
// gate found, and "done"; the status it ends with.
int end_of_run(const run_plan& plan, output::run_outputs& outputs) {
    const output::run_totals& totals = outputs.totals();
    output::messages& say = outputs.say();
    // A pattern that matched nothing is likely mistyped, or its backslashes
    // eaten by a shell.
    for (const std::string& p : plan.exclude.unused())
        say.problem("the pattern \"" + platform::printable(p) + "\" of --exclude matched no file");
    for (const std::int64_t line : plan.kept_tiles.unused())
        say.problem("the tile line " + std::to_string(line) + " of the map \"" + plan.opts.map +
                    "\" matched no file with act-dependent colours");
    // What the fix changed, said whatever -q says: the one line a person
    // needs to know whether the tree is what they meant.
    say.outcome(outputs.final_lines());
    if (plan.opts.summary) say.outcome(output::summary_line(totals));
    // A complete run that found what the caller asked to fail on says what
    // it found, as a linter does, whatever -q says; and what --exclude kept
    // from it, passing or not.
    const options& opts = plan.opts;
    const output::gate_kinds gate{opts.fail_on_act, opts.fail_on_damaged, opts.fail_on_not_dt1, opts.fail_on_problem,
                                  !opts.fix_in_place.empty() && !opts.dry_run};
    if (gate.any()) say.file_line(output::fault_lines(totals, outputs.faults(), gate));
    say.outcome("done\n");
    return finish_stdout(output::gate_fails(totals, gate) ? 3 : 0);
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
    // Before anything is written: an interrupted run leaves no temporary
    // file, and no replacement half made.
    if (!opts.undo.empty()) {
        platform::install_cleanup(platform::stop_taken::on_its_own_thread);
        return undo_run(opts);
    }

    run_plan plan;
    if (!make_plan(std::move(opts), command_line(argc, argv), plan, problem)) usage_error(problem);
    const int jobs = plan.opts.jobs ? plan.opts.jobs : default_jobs(platform::usable_cpus());
    // The fix in place says, once stopped, what it had done: not from a handler.
    platform::install_cleanup(jobs == 1 && plan.opts.fix_in_place.empty() ? platform::stop_taken::in_a_handler
                                                                           : platform::stop_taken::on_its_own_thread);
    output::console_stream console(stderr, plan.progress());
    output::run_outputs outputs(plan.sinks(console), console, plan.judged_by());
    for (const std::string& warning : plan.warnings) outputs.say().problem(warning);
    // The walk would count what the run writes, and a later run count it
    // again; two outputs in one file would be neither.
    if (!outputs.check(plan.data, problem)) usage_error(problem);
    const std::int64_t handles = platform::prepare_process();
    const handle_plan fitted = plan_handles(handles, jobs, walk::depth_limit);
    if (!outputs.open()) return finish_stdout(1);

    const std::string data_name = walk::enter_data();
    if (data_name.empty()) {
        outputs.close_empty();
        outputs.say().outcome("unable to locate the 'data' directory\n");
        return finish_stdout(1);
    }
    walk_tree(plan, outputs, fitted, data_name);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!outputs.close(seconds)) return finish_stdout(1);
    return end_of_run(plan, outputs);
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
