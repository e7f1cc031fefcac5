/*
 * Adds up what became of each file and puts the sums into words. One form of add sorts a file's
 * facts into counters, the other merges one set of totals into another. gate_fails and fault_lines
 * read the same counters, so the verdict and the lines that explain it agree; summary_line and
 * fix_line make one line each of them. A file's facts are taken as they stand when it is added, so
 * its fix must be over by then.
 */
#include "output/totals.h"

namespace output {

// A file raises one status counter and may raise others beside it: an excluded act-colour file
// counts in counted, act_files, excluded_act_files and excluded. gated_act_files subtracts
// excluded_act_files, cleared_files and held_back from act_files in unsigned arithmetic, so a file
// may be in only one of the three; the tests of excluded and cleared below keep them apart. Of 10
// act files with 2 excluded, 3 cleared and 1 held back, 4 are left.
void run_totals::add(const file_result& file) {
    ++files;
    // A negative size would become a huge number in the cast, so it adds nothing, as an unknown
    // one does.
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
    if (file.baseline == baseline_state::unchanged && file.act_colours() && !file.excluded && !file.cleared())
        ++held_back;
    // From here a file lands in exactly one of fixed_files, kept_whole and not_fixed. A fix that
    // was neither written nor planned by a dry run falls through to the later tests, so its pixels
    // are not counted as changed.
    if (!file.fix_tried) return;
    if (file.fixed() && (file.copy_written || file.would_write)) {
        ++fixed_files;
        pixels_changed += file.fix.total_fixed;
        act_pixels_kept += file.fix.total_kept;
        if (file.cleared() && !file.excluded) ++cleared_files;
    } else if (file.all_kept()) {
        ++kept_whole;
        act_pixels_kept += file.fix.total_kept;
    } else {
        ++not_fixed;
    }
}

// Counters are added and the two flags joined by "or", so one part that fixes or has a baseline
// marks the whole. A counter new to run_totals needs its line here too, or merged totals lose it
// without a sign.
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
    fixing |= part.fixing;
    fixed_files += part.fixed_files;
    pixels_changed += part.pixels_changed;
    act_pixels_kept += part.act_pixels_kept;
    kept_whole += part.kept_whole;
    not_fixed += part.not_fixed;
    cleared_files += part.cleared_files;
    baseline |= part.baseline;
    held_back += part.held_back;
}

namespace {

// 1234567 as "1,234,567".
std::string with_commas(std::uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three: in 1234567
        // before the 2, with six left, and before the 5, with three left. The test of i keeps
        // 123456 from starting with one.
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace

// Kinds not asked for don't count, whatever the run found. Files that couldn't be opened,
// allocated or read, or that changed meanwhile, fail the gate under "damaged" too.
bool gate_fails(const run_totals& t, const gate_kinds& kinds) {
    return (kinds.act && t.gated_act_files()) || (kinds.damaged && (t.damaged || t.cant_open)) ||
           (kinds.not_dt1 && t.not_dt1) || (kinds.problem && t.problems);
}

std::string fault_lines(const run_totals& totals, const fault_list& faults, const gate_kinds& kinds) {
    std::string out;
    // Writes nothing for a count of zero. The count comes from the totals while the list stops at
    // fault_list::shown names, so 23 files with 20 names end in "and 3 more". Comparing before
    // subtracting keeps the unsigned difference from wrapping.
    auto kind = [&](std::uint64_t n, const char* one, const char* many, const char* option,
                    const std::vector<std::string>& first) {
        if (!n) return;
        out += "dt1census: " + with_commas(n) + (n == 1 ? one : many) + " (--fail-on " + option + "):\n";
        for (const std::string& f : first) out += "  " + f + "\n";
        if (n > first.size()) out += "  and " + with_commas(n - first.size()) + " more\n";
    };
    // Starts with a space because it is joined straight onto the words before it.
    const std::string beyond = totals.baseline ? " not in the baseline" : "";
    // The joined phrases are temporaries that live until the call ends, which is long enough, as
    // kind copies their text into out.
    if (kinds.act && kinds.after_fix_in_place)
        kind(totals.gated_act_files(), (" file still uses act-dependent colours after the fix" + beyond).c_str(),
             (" files still use act-dependent colours after the fix" + beyond).c_str(), "act", faults.act);
    else if (kinds.act)
        kind(totals.gated_act_files(), (" file uses act-dependent colours" + beyond).c_str(),
             (" files use act-dependent colours" + beyond).c_str(), "act", faults.act);
    if (kinds.damaged)
        kind(totals.damaged + totals.cant_open, " file can't be counted", " files can't be counted", "damaged",
             faults.uncounted);
    if (kinds.not_dt1) kind(totals.not_dt1, " file is not a DT1 file", " files are not DT1 files", "not-dt1", faults.not_dt1);
    if (kinds.problem) kind(totals.problems, " walk problem", " walk problems", "problem", faults.problems);
    // What the gate did not judge, so that a pattern wider than meant shows.
    if (kinds.act && totals.excluded) {
        // The line's first number takes in excluded files of any status, this one only those with
        // act pixels.
        const std::uint64_t act = totals.excluded_act_files;
        out += "dt1census: " + with_commas(totals.excluded) + (totals.excluded == 1 ? " file matches" : " files match") +
               " --exclude: --fail-on act does not fail on " + (totals.excluded == 1 ? "it (" : "them (") +
               with_commas(act) + (act == 1 ? " uses" : " use") + " act-dependent colours)\n";
    }
    // What the baseline held back, so that one that matches nothing shows.
    if (kinds.act && totals.baseline) {
        // A count of zero is not skipped here, unlike in kind: it reads "0 files use".
        const std::uint64_t n = totals.held_back;
        out += "dt1census: " + with_commas(n) + (n == 1 ? " file uses" : " files use") +
               " only act-dependent colours the baseline holds: --fail-on act does not fail on " +
               (n == 1 ? "it\n" : "them\n");
    }
    return out;
}

// The act files are given in full, excluded and held back ones among them, so the number can be
// higher than the one the gate names. The baseline and fixing parts follow their flags, not their
// counts, so they show even at zero.
std::string summary_line(const run_totals& t) {
    std::string line = with_commas(t.files) + " DT1 file" + (t.files == 1 ? "" : "s") + ", " +
                       with_commas(t.act_files) + " with act-dependent colours (" + with_commas(t.act_pixels) +
                       " pixel" + (t.act_pixels == 1 ? "" : "s") + "), " + with_commas(t.damaged + t.cant_open) +
                       " can't be counted, ";
    if (t.not_dt1) line += with_commas(t.not_dt1) + " not DT1, ";
    if (t.other_version) line += with_commas(t.other_version) + " of another version, ";
    line += with_commas(t.problems) + " walk problem" + (t.problems == 1 ? "" : "s");
    if (t.excluded) line += ", " + with_commas(t.excluded) + " excluded";
    if (t.baseline) line += ", " + with_commas(t.held_back) + " held back by the baseline";
    if (t.fixing)
        line += ", " + with_commas(t.fixed_files) + " fixed (" + with_commas(t.pixels_changed) + " pixel" +
                (t.pixels_changed == 1 ? "" : "s") + " changed), " + with_commas(t.kept_whole) + " kept whole, " +
                with_commas(t.not_fixed) + " not fixed";
    return line + "\n";
}

std::string fix_line(const run_totals& t, const fix_place& where) {
    auto count = [](std::uint64_t n, const char* one, const char* many) {
        return with_commas(n) + " " + (n == 1 ? one : many);
    };
    // The verbs below change form to suit this prefix: "would fix 3 files in place" against "fixed
    // 3 files in place".
    std::string line = where.dry_run ? "would " : "";
    if (where.in_place)
        line += std::string(where.dry_run ? "fix " : "fixed ") + count(t.fixed_files, "file", "files") + " in place";
    else
        line += std::string(where.dry_run ? "write " : "wrote ") + count(t.fixed_files, "fixed copy", "fixed copies") +
                " into \"" + where.directory + "\"";
    line += " (" + count(t.pixels_changed, "pixel", "pixels") + " changed, " +
            count(t.act_pixels_kept, "act pixel", "act pixels") + " kept); " +
            count(t.kept_whole, "file", "files") + " kept whole, " + with_commas(t.not_fixed) + " not fixed";
    // Counts only the excluded files that use act colours, where summary_line gives all that
    // match: with 5 excluded and 2 of them using act colours, this says 2 and the summary 5.
    if (t.excluded_act_files) line += ", " + with_commas(t.excluded_act_files) + " excluded";
    // With no file fixed there are no originals to point to. A dry run names the directory but
    // leaves out the undo command, as it tells only what would happen.
    if (where.in_place && t.fixed_files)
        line += std::string("; originals ") + (where.dry_run ? "would go " : "") + "in \"" + where.directory +
                "\"" + (where.dry_run ? "" : ", which 'dt1census --undo " + where.backups + "' puts back");
    return line + "\n";
}

}  // namespace output
