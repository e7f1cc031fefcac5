// dt1census: counts the palette indices of every DT1 file below "data" and
// writes the two reports into the directory it was started in.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "census_pool.h"
#include "options.h"
#include "platform.h"
#include "report/layout.h"
#include "report/stream.h"
#include "scan.h"

#ifndef DT1CENSUS_VERSION
#define DT1CENSUS_VERSION "unknown"
#endif

namespace {

[[noreturn]] void fail_with(const char* format, const char* name) {
    std::printf(format, name);
    std::exit(1);
}

// "data" itself, or a directory of the start directory whose name is data in
// another letter case, as a tree copied from Windows may hold.
bool enter_data() {
    if (platform::enter_directory("data")) return true;
    platform::listing start;
    if (!platform::list_directory(start)) return false;
    for (const platform::listed_entry& entry : start.entries) {
        const char* name = start.name(entry);
        if (entry.is_directory && report::equals_ignoring_case(name, "data") &&
            platform::enter_directory(name))
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    options opts;
    std::string problem;
    switch (parse_options(argc, argv, opts, problem)) {
    case parse_outcome::help:
        std::fputs(usage_text(), stdout);
        return 0;
    case parse_outcome::version:
        std::puts("dt1census " DT1CENSUS_VERSION);
        return 0;
    case parse_outcome::usage_error:
        // Before anything is created: a mistyped command empties no report.
        std::fprintf(stderr, "dt1census: %s\n%s", problem.c_str(), usage_text());
        return 2;
    case parse_outcome::run:
        break;
    }
    if (opts.jobs == 0) opts.jobs = default_jobs(platform::usable_cpus());

    platform::start_library();

    report::report_stream pixel_report, act_report;
    if (!report::open_report(pixel_report, report::pixel_report_name))
        fail_with("can't create \"%s\"\n", report::pixel_report_name);
    if (!report::open_report(act_report, report::act_report_name))
        fail_with("can't create \"%s\"\n", report::act_report_name);

    std::string header;
    report::append_pixel_header(header);
    report::write_report(pixel_report, header);
    header.clear();
    report::append_act_header(header);
    report::write_report(act_report, header);

    if (!enter_data()) {
        std::printf("unable to locate the 'data' directory\n");
        return 1;
    }
    {
        census_pool pool(opts.jobs, {&pixel_report, &act_report, nullptr, stderr});
        walk w(pool);
        scan_directory(w, 0, "data");
        pool.finish();
    }

    // Both are closed whatever the first gave: each reports for itself.
    const bool pixel_ok = report::close_report(pixel_report);
    const bool act_ok = report::close_report(act_report);
    if (!pixel_ok) std::printf("can't write \"%s\"\n", report::pixel_report_name);
    if (!act_ok) std::printf("can't write \"%s\"\n", report::act_report_name);
    if (!pixel_ok || !act_ok) return 1;
    std::printf("done\n");
    return 0;
}
