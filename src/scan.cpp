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

// The tree path of the directory at depth, or of an entry in it: the
// capitalised names joined by backslashes, as the reports name files.
std::string walk_path(int depth, const char* name = nullptr) {
    std::string path;
    for (int d = 0; d <= depth; ++d) {
        if (d > 0) path += '\\';
        path += dir_stack[d];
    }
    if (name) {
        path += '\\';
        path += report::capitalised(name);
    }
    return path;
}

// A problem with the walk itself goes to standard error, where the tool
// names what it is doing; the reports stay records of DT1 files.
void report_walk_problem(const char* what, const std::string& path, const std::string& reason) {
    report::write_console(stderr, "can't " + std::string(what) + " \"" + path + "\": " + reason + "\n");
}

// The identity of each directory on the current path, from "data" down:
// a directory that is one of them would be walked inside itself.
std::array<platform::dir_identity, depth_limit> path_identity;

}  // namespace

void scan_directory(int depth, const char* name) {
    if (depth >= depth_limit) return;
    dir_stack[depth] = report::capitalised(name);

    if (!platform::identify_directory(".", path_identity[depth])) path_identity[depth] = {};

    platform::listing& listing = listings[depth];
    if (!platform::list_directory(listing)) {
        report_walk_problem("list the directory", walk_path(depth), platform::error_text(errno));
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
                report_walk_problem("walk the sub-directories of", walk_path(depth),
                                    platform::error_text(errno));
                return;
            }
            held = true;
        }
        // A link back to a directory on the current path would be walked
        // inside itself, over and over, down to the depth limit.
        platform::dir_identity id;
        if (depth + 1 < depth_limit && platform::identify_directory(sub, id)) {
            int loop = 0;
            while (loop <= depth && !(path_identity[loop] == id)) ++loop;
            if (loop <= depth) {
                report_walk_problem("enter the directory", walk_path(depth, sub),
                                    "it loops back to \"" + walk_path(loop) + "\"");
                continue;
            }
        }
        if (!platform::enter_directory(sub)) {
            report_walk_problem("enter the directory", walk_path(depth, sub), platform::error_text(errno));
            continue;
        }
        scan_directory(depth + 1, sub);
        if (!platform::return_to(here)) {
            // Nowhere sensible to go on from: the rest of this listing would
            // be walked in the wrong place.
            report_walk_problem("return to the directory", walk_path(depth), platform::error_text(errno));
            break;
        }
    }
    if (held) platform::release(here);
}
