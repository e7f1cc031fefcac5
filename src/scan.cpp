#include "scan.h"

#include <cerrno>
#include <cstdio>
#include <span>
#include <string_view>

#include "dt1/census_file.h"
#include "platform.h"
#include "report/layout.h"

report::report_stream pixel_report;
report::report_stream act_report;
std::array<std::string, depth_limit> dir_stack;

namespace {

// One listing per level, reused so that the walk allocates nothing once the
// listings have grown to the tree's largest directories.
std::array<platform::listing, depth_limit> listings;

bool is_dt1_name(std::string_view name) {
    // Trees copied from Windows hold FLOOR.DT1 as often as floor.dt1.
    return name.size() >= 4 && report::equals_ignoring_case(name.substr(name.size() - 4), ".dt1");
}

// A problem with the walk itself goes to standard error, where the tool
// names what it is doing; the reports stay records of DT1 files.
void report_walk_problem(int depth, const char* what, const char* name, int error) {
    std::string line = "can't ";
    line += what;
    line += " \"";
    for (int d = 0; d <= depth; ++d) {
        line += dir_stack[d];
        if (d < depth || name) line += '\\';
    }
    if (name) line += name;
    line += "\": ";
    line += platform::error_text(error);
    line += '\n';
    report::write_console(stderr, line);
}

}  // namespace

void scan_directory(int depth, const char* name) {
    if (depth >= depth_limit) return;
    dir_stack[depth] = report::capitalised(name);

    platform::listing& listing = listings[depth];
    if (!platform::list_directory(listing)) {
        report_walk_problem(depth, "list the directory", nullptr, errno);
        return;
    }

    // All DT1 entries come before any sub-directory. A directory whose name
    // ends in .dt1 is handed over too; the census reports it can't open it.
    for (const platform::listed_entry& entry : listing.entries) {
        if (!is_dt1_name({listing.name(entry), entry.name_length})) continue;
        census_file(depth, listing.name(entry));
        report::write_report(pixel_report, "\n");
    }

    platform::dir_handle here;
    bool held = false;
    for (const platform::listed_entry& entry : listing.entries) {
        const char* sub = listing.name(entry);
        // The dot test skips ".", ".." and hidden directories alike.
        if (!entry.is_directory || sub[0] == '.') continue;
        if (!held) {
            if (!platform::hold_working_directory(here)) {
                report_walk_problem(depth, "walk the sub-directories of", nullptr, errno);
                return;
            }
            held = true;
        }
        if (!platform::enter_directory(sub)) {
            report_walk_problem(depth, "enter the directory", sub, errno);
            continue;
        }
        scan_directory(depth + 1, sub);
        if (!platform::return_to(here)) {
            // Nowhere sensible to go on from: the rest of this listing would
            // be walked in the wrong place.
            report_walk_problem(depth, "return to the directory", nullptr, errno);
            break;
        }
    }
    if (held) platform::release(here);
}
