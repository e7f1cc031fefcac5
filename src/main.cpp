// dt1census: counts the palette indices of every DT1 file below "data" and
// writes the two reports into the directory it was started in.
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

#include "work/pool.h"
#include "cli/options.h"
#include "platform/platform.h"
#include "fixing/colour_map.h"
#include "fixing/copies.h"
#include "output/json_lines.h"
#include "output/text_reports.h"
#include "picture/draw.h"
#include "picture/store.h"
#include "output/stream.h"
#include "walk/walk.h"

#ifndef DT1CENSUS_VERSION
#define DT1CENSUS_VERSION "unknown"
#endif

namespace {

[[noreturn]] void fail_with(const char* format, const char* name) {
    std::printf(format, name);
    std::exit(1);
}

// The directories of the start directory whose name is data in another
// letter case, as a tree copied from Windows may hold, as listed.
std::vector<std::string> data_in_other_case() {
    std::vector<std::string> names;
    platform::listing start;
    if (!platform::list_directory(start)) return names;
    for (const platform::listed_entry& entry : start.entries)
        if (entry.is_directory && output::equals_ignoring_case(start.name(entry), "data"))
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

// The colours of --palette FILE: exactly 768 bytes. False, with `problem`
// set, for anything else.
bool read_palette(const std::string& name, fixing::palette_rgb& palette, std::string& problem) {
    std::string bytes, why;
    if (!platform::read_option_file(name, static_cast<std::int64_t>(palette.size()), true, bytes, why)) {
        problem = "can't read the palette \"" + name + "\": " + why;
        if (why.rfind("holds ", 0) == 0) problem += " (256 colours of red, green and blue)";
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), palette.begin());
    return true;
}

// GNU's form: the reason, and where the usage is; the usage itself only with --help.
[[noreturn]] void usage_error(const std::string& problem) {
    std::fprintf(stderr, "dt1census: %s\nTry 'dt1census --help' for more information.\n", problem.c_str());
    std::exit(2);
}

// 1234567 as "1,234,567".
std::string with_commas(std::uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string summary_line(const output::run_summary& t) {
    return with_commas(t.files) + " DT1 file" + (t.files == 1 ? "" : "s") + ", " + with_commas(t.act_files) +
           " with act-dependent colours (" + with_commas(t.act_pixels) + " pixel" +
           (t.act_pixels == 1 ? "" : "s") + "), " + with_commas(t.damaged + t.cant_open) + " can't be counted, " +
           with_commas(t.problems) + " walk problem" + (t.problems == 1 ? "" : "s") + "\n";
}

// Standard output flushed and checked, as the last thing a run does: a
// "done" that could not be written is a failed run.
int finish_stdout(int status) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    std::fprintf(stderr, "dt1census: can't write to standard output: %s\n", std::strerror(errno));
    return 1;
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
    fixing::palette_rgb palette{};
    if (!opts.palette.empty() && !read_palette(opts.palette, palette, problem)) usage_error(problem);

    // The colour map of a fixing run, and where its copies go: both had
    // before anything is created, as a usage error creates nothing.
    fixing::colour_map fix_map;
    std::unique_ptr<fixing::fix_store> fixes;
    if (!opts.fix.empty()) {
        fixing::map_choices chosen{};
        if (!opts.map.empty()) {
            std::string text, why;
            if (!platform::read_option_file(opts.map, max_map_bytes, false, text, why))
                usage_error("can't read the map \"" + opts.map + "\": " + why);
            if (!fixing::parse_colour_map(text, opts.map, chosen, problem)) usage_error(problem);
        }
        if (!fixing::make_colour_map(opts.palette.empty() ? nullptr : &palette, opts.map.empty() ? nullptr : &chosen,
                                     opts.map, fix_map, problem))
            usage_error(problem);
        // The walk would count the copies, and fix them again next time.
        const std::string data = data_candidate();
        if (platform::is_inside(opts.fix, data))
            usage_error("the fixed files' directory \"" + opts.fix + "\" is inside the walked tree \"" + data + "\"");
        fixes = std::make_unique<fixing::fix_store>(opts.fix, platform::absolute_path(opts.fix));
    }
    const dt1::replacement_table fix_table = fixing::replacements(fix_map);

    const std::int64_t handles = platform::prepare_process();
    if (opts.jobs == 0) opts.jobs = default_jobs(platform::usable_cpus());
    const handle_plan plan = plan_handles(handles, opts.jobs, depth_limit);
    opts.jobs = plan.jobs;
    platform::handle_budget directory_handles(plan.directories);

    platform::start_library();

    // Every directory an option names is had before any report is created
    // or emptied: a run that can't write its pictures loses nothing.
    std::unique_ptr<picture::picture_store> pictures;
    if (!opts.pictures.empty()) {
        // Made absolute before the walk moves the working directory.
        pictures = std::make_unique<picture::picture_store>(platform::absolute_path(opts.pictures));
        if (!pictures->create()) fail_with("can't create \"%s\"\n", opts.pictures.c_str());
        if (fixes) pictures->set_extra_headings({"Pixels fixed", "Largest difference"});
    }

    // The JSON Lines file before the reports: a name that can't be had
    // empties nothing.
    output::report_stream json;
    if (!opts.json.empty() && !output::open_report(json, opts.json.c_str()))
        fail_with("can't create \"%s\"\n", opts.json.c_str());

    if (fixes && !fixes->create(problem)) fail_with("can't create \"%s\"\n", opts.fix.c_str());

    output::report_stream pixel_report, act_report;
    if (!output::open_report(pixel_report, output::pixel_report_name))
        fail_with("can't create \"%s\"\n", output::pixel_report_name);
    if (!output::open_report(act_report, output::act_report_name))
        fail_with("can't create \"%s\"\n", output::act_report_name);

    output::report_stream tiles_report;
    if (opts.act_tiles && !output::open_report(tiles_report, output::act_tiles_report_name))
        fail_with("can't create \"%s\"\n", output::act_tiles_report_name);

    output::report_stream fixed_report;
    if (fixes && !output::open_report(fixed_report, fixing::act_fixed_report_name))
        fail_with("can't create \"%s\"\n", fixing::act_fixed_report_name);

    std::string header;
    if (fixes) {
        fixing::append_act_fixed_header(header);
        output::write_report(fixed_report, header);
        header.clear();
    }
    output::append_pixel_header(header);
    output::write_report(pixel_report, header);
    header.clear();
    output::append_act_header(header);
    output::write_report(act_report, header);
    if (opts.act_tiles) {
        header.clear();
        output::append_act_tiles_header(header);
        output::write_report(tiles_report, header);
    }

    const std::string data_name = enter_data();
    if (data_name.empty()) {
        // The headers stay: closed here, as each stream's buffer is its own.
        output::close_report(pixel_report);
        output::close_report(act_report);
        if (opts.act_tiles) output::close_report(tiles_report);
        if (!opts.json.empty()) output::close_report(json);
        if (fixes) output::close_report(fixed_report);
        std::printf("unable to locate the 'data' directory\n");
        return finish_stdout(1);
    }
    output::run_summary totals;
    {
        picture::picture_budget picture_memory(picture::default_picture_budget);
        census_options census{opts.act_tiles, pictures != nullptr, opts.palette.empty() ? nullptr : &palette,
                              &picture_memory, !opts.json.empty(), opts.quiet};
        if (fixes) {
            census.fix_map = &fix_map;
            census.fix_table = &fix_table;
            census.fix_written_as = fixes->written_as("");
        }
        output::output_streams streams{&pixel_report, &act_report, opts.act_tiles ? &tiles_report : nullptr,
                                       pictures.get(), stderr, opts.json.empty() ? nullptr : &json,
                                       fixes.get(), fixes ? &fixed_report : nullptr,
                                       opts.quiet && platform::is_terminal(stderr)};
        census_pool pool(opts.jobs, streams, census);
        walk w(pool, directory_handles);
        scan_directory(w, 0, data_name.c_str());
        pool.finish();
        totals = pool.totals();
    }

    // Each is closed whatever the others gave: each reports for itself.
    bool ok = true;
    auto close = [&](output::report_stream& stream, const char* name) {
        if (output::close_report(stream)) return;
        std::printf("can't write \"%s\"\n", name);
        ok = false;
    };
    close(pixel_report, output::pixel_report_name);
    close(act_report, output::act_report_name);
    if (opts.act_tiles) close(tiles_report, output::act_tiles_report_name);
    if (fixes) close(fixed_report, fixing::act_fixed_report_name);
    if (!opts.json.empty()) {
        std::string last;
        output::append_summary_line(
            last, totals, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        output::write_report(json, last);
        close(json, opts.json.c_str());
    }
    if (pictures) {
        pictures->write_index();
        if (pictures->failed()) {
            std::printf("can't write the pictures in \"%s\"\n", opts.pictures.c_str());
            ok = false;
        }
    }
    if (fixes) {
        std::string map_text;
        fixing::append_colour_map(map_text, fix_map, opts.palette.empty() ? nullptr : &palette, platform::line_end);
        if (!fixes->write_map(map_text, problem)) std::fprintf(stderr, "can't write %s\n", problem.c_str());
        if (fixes->failed()) {
            std::printf("can't write the fixed files in \"%s\"\n", opts.fix.c_str());
            ok = false;
        }
    }
    if (!ok) return finish_stdout(1);
    if (opts.summary) std::fputs(summary_line(totals).c_str(), stdout);
    std::printf("done\n");
    // A complete run that found what the caller asked to fail on.
    const bool found = (opts.fail_on_act && totals.act_files) ||
                       (opts.fail_on_damaged && (totals.damaged || totals.cant_open)) ||
                       (opts.fail_on_problem && totals.problems);
    return finish_stdout(found ? 3 : 0);
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing is thrown on purpose; what the library may throw (memory) ends
    // the run with a message, never an abort.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("dt1census: not enough memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dt1census: %s\n", e.what());
    }
    return 1;
}
