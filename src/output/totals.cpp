#include "output/totals.h"

namespace output {

void run_totals::add(const file_result& file) {
    ++files;
    if (file.size && *file.size > 0) bytes += static_cast<std::uint64_t>(*file.size);
    switch (file.status) {
    case file_status::counted:
        ++counted;
        if (const std::uint64_t act = file.act_pixels()) {
            ++act_files;
            act_pixels += act;
            if (file.excluded) ++excluded_act_files;
        }
        break;
    case file_status::damaged: ++damaged; break;
    case file_status::cant_open:
    case file_status::cant_allocate:
    case file_status::cant_read:
    case file_status::changed: ++cant_open; break;
    case file_status::other_version: ++other_version; break;
    }
}

void run_totals::add(const run_totals& part) {
    files += part.files;
    counted += part.counted;
    act_files += part.act_files;
    act_pixels += part.act_pixels;
    excluded_act_files += part.excluded_act_files;
    damaged += part.damaged;
    cant_open += part.cant_open;
    other_version += part.other_version;
    problems += part.problems;
    bytes += part.bytes;
}

namespace {

// 1234567 as "1,234,567".
std::string with_commas(std::uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace

std::string fault_lines(const run_totals& totals, const fault_list& faults, bool act, bool damaged, bool problem) {
    std::string out;
    auto kind = [&](std::uint64_t n, const char* one, const char* many, const char* option,
                    const std::vector<std::string>& first) {
        if (!n) return;
        out += "dt1census: " + with_commas(n) + (n == 1 ? one : many) + " (--fail-on " + option + "):\n";
        for (const std::string& f : first) out += "  " + f + "\n";
        if (n > first.size()) out += "  and " + with_commas(n - first.size()) + " more\n";
    };
    if (act) kind(totals.gated_act_files(), " file uses act-dependent colours", " files use act-dependent colours", "act", faults.act);
    if (damaged)
        kind(totals.damaged + totals.cant_open, " file can't be counted", " files can't be counted", "damaged",
             faults.uncounted);
    if (problem) kind(totals.problems, " walk problem", " walk problems", "problem", faults.problems);
    return out;
}

std::string summary_line(const run_totals& t) {
    return with_commas(t.files) + " DT1 file" + (t.files == 1 ? "" : "s") + ", " + with_commas(t.act_files) +
           " with act-dependent colours (" + with_commas(t.act_pixels) + " pixel" +
           (t.act_pixels == 1 ? "" : "s") + "), " + with_commas(t.damaged + t.cant_open) + " can't be counted, " +
           with_commas(t.problems) + " walk problem" + (t.problems == 1 ? "" : "s") + "\n";
}

}  // namespace output
