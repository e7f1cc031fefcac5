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
    case file_status::not_dt1: ++not_dt1; break;
    }
    if (file.excluded) ++excluded;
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
    not_dt1 += part.not_dt1;
    excluded += part.excluded;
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

bool gate_fails(const run_totals& t, const gate_kinds& kinds) {
    return (kinds.act && t.gated_act_files()) || (kinds.damaged && (t.damaged || t.cant_open)) ||
           (kinds.not_dt1 && t.not_dt1) || (kinds.problem && t.problems);
}

std::string fault_lines(const run_totals& totals, const fault_list& faults, const gate_kinds& kinds) {
    std::string out;
    auto kind = [&](std::uint64_t n, const char* one, const char* many, const char* option,
                    const std::vector<std::string>& first) {
        if (!n) return;
        out += "dt1census: " + with_commas(n) + (n == 1 ? one : many) + " (--fail-on " + option + "):\n";
        for (const std::string& f : first) out += "  " + f + "\n";
        if (n > first.size()) out += "  and " + with_commas(n - first.size()) + " more\n";
    };
    if (kinds.act) kind(totals.gated_act_files(), " file uses act-dependent colours", " files use act-dependent colours", "act", faults.act);
    if (kinds.damaged)
        kind(totals.damaged + totals.cant_open, " file can't be counted", " files can't be counted", "damaged",
             faults.uncounted);
    if (kinds.not_dt1) kind(totals.not_dt1, " file is not a DT1 file", " files are not DT1 files", "not-dt1", faults.not_dt1);
    if (kinds.problem) kind(totals.problems, " walk problem", " walk problems", "problem", faults.problems);
    // What the gate did not judge, so that a pattern wider than meant shows.
    if (kinds.act && totals.excluded) {
        const std::uint64_t act = totals.excluded_act_files;
        out += "dt1census: " + with_commas(totals.excluded) + (totals.excluded == 1 ? " file matches" : " files match") +
               " --exclude: --fail-on act does not fail on " + (totals.excluded == 1 ? "it (" : "them (") +
               with_commas(act) + (act == 1 ? " uses" : " use") + " act-dependent colours)\n";
    }
    return out;
}

std::string summary_line(const run_totals& t) {
    std::string line = with_commas(t.files) + " DT1 file" + (t.files == 1 ? "" : "s") + ", " +
                       with_commas(t.act_files) + " with act-dependent colours (" + with_commas(t.act_pixels) +
                       " pixel" + (t.act_pixels == 1 ? "" : "s") + "), " + with_commas(t.damaged + t.cant_open) +
                       " can't be counted, ";
    if (t.not_dt1) line += with_commas(t.not_dt1) + " not DT1, ";
    if (t.other_version) line += with_commas(t.other_version) + " of another version, ";
    line += with_commas(t.problems) + " walk problem" + (t.problems == 1 ? "" : "s");
    if (t.excluded) line += ", " + with_commas(t.excluded) + " excluded";
    return line + "\n";
}

}  // namespace output
