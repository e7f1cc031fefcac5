// dt1census: counts the palette indices of every DT1 file below "data" and
// writes the two reports into the directory it was started in.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform.h"
#include "report/layout.h"
#include "report/stream.h"
#include "scan.h"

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

int main() {
    platform::start_library();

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
    scan_directory(0, "data");

    // Both are closed whatever the first gave: each reports for itself.
    const bool pixel_ok = report::close_report(pixel_report);
    const bool act_ok = report::close_report(act_report);
    if (!pixel_ok) std::printf("can't write \"%s\"\n", report::pixel_report_name);
    if (!act_ok) std::printf("can't write \"%s\"\n", report::act_report_name);
    if (!pixel_ok || !act_ok) return 1;
    std::printf("done\n");
    return 0;
}
