/*
 * Reads the JSON Lines of an earlier run into a table of faults by tree path and a set of problem
 * messages, then holds the files of the present run against them. read must have returned true
 * before judge and holds_problem can be relied on: it empties both containers first, and a refusal
 * leaves in them what came before the bad line. Both sides of a comparison pass through the same
 * steps, as_written for invalid bytes and key_of for letter case, so that equal names meet.
 */
#include "output/baseline.h"

#include <nlohmann/json.hpp>

#include "output/json_lines.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace output {

namespace {

using json = nlohmann::json;

// The text the JSON of this run would give: names that are not UTF-8 are
// compared as their lines write them, each invalid byte U+FFFD.
std::string as_written(std::string_view text) {
    return valid_utf8(text) ? std::string(text) : replace_invalid_utf8(text);
}

// The fault a file's line names, by its status; for a counted file, its
// act indices from its counts. False, with `why`, for a line without them.
bool fault_of_line(const json& line, fault_kind& fault, std::uint32_t& act, std::string& why) {
    // The caller must have checked that "status" is there and a string: on a const object,
    // operator[] may not be used with a missing key.
    const std::string& status = line["status"].get_ref<const std::string&>();
    act = 0;
    if (status == "counted") {
        const auto counts = line.find("counts");
        bool whole = counts != line.end() && counts->is_array() && counts->size() == 256;
        // Negative numbers and fractions are refused as well, so the get below can't fail; the
        // loop stops at the first bad entry.
        for (std::size_t i = 0; whole && i < 256; ++i) whole = (*counts)[i].is_number_unsigned();
        if (!whole) {
            why = "a counted file without its 256 \"counts\"";
            return false;
        }
        // Same bit order as act_mask, as judge sets one against the other: a non-zero count at
        // index 230 alone gives bit 5, so act is 0x20.
        for (int i = dt1::first_act_colour; i <= dt1::last_act_colour; ++i)
            if ((*counts)[static_cast<std::size_t>(i)].get<std::uint64_t>() != 0) act |= 1u << (i - dt1::first_act_colour);
        fault = act ? fault_kind::act : fault_kind::none;
    } else if (status == "damaged" || status == "cant_open" || status == "cant_allocate" || status == "cant_read") {
        fault = fault_kind::uncounted;
    } else if (status == "not_dt1") {
        fault = fault_kind::not_dt1;
    } else if (status == "other_version") {
        fault = fault_kind::none;
    } else {
        why = "a file of a status --json does not write (\"" + platform::printable(status) + "\")";
        return false;
    }
    return true;
}

// Looks the key up with find, so a missing key is simply false; read calls this before it takes
// any reference to a string.
bool is_string(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string();
}

}  // namespace

// Must agree with fault_of_line on the statuses both know, since judge compares their results. A
// switch without a default lets the compiler warn of a status added later.
fault_kind fault_of(const file_result& file) {
    switch (file.status) {
    case file_status::counted: return file.act_pixels() ? fault_kind::act : fault_kind::none;
    case file_status::damaged:
    case file_status::cant_open:
    case file_status::cant_allocate:
    case file_status::cant_read:
    case file_status::changed: return fault_kind::uncounted;
    case file_status::not_dt1: return fault_kind::not_dt1;
    case file_status::other_version: return fault_kind::none;
    }
    return fault_kind::none;
}

std::uint32_t act_mask(const dt1::palette_counts& counts) {
    std::uint32_t mask = 0;
    // Counts at 225 and 227 alone set bits 0 and 2, giving 5. The 30 colours from 225 to 254 fit
    // in the 32 bits.
    for (int i = dt1::first_act_colour; i <= dt1::last_act_colour; ++i)
        if (counts[i]) mask |= 1u << (i - dt1::first_act_colour);
    return mask;
}

std::string baseline::key_of(std::string_view tree_path) {
    return platform::names_ignore_case ? platform::folded(tree_path) : std::string(tree_path);
}

bool baseline::read(std::string_view text, std::string& problem) {
    files_.clear();
    problems_.clear();
    bool summary = false;
    std::size_t number = 0;
    for (std::size_t at = 0; at < text.size();) {
        // A last line without a newline ends at the end of the text; at then lies beyond the size
        // and the loop stops.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        // Written on Windows, the lines end in CR LF.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Blank lines are skipped but already counted, so the number in a problem is the line's
        // place in the file. They may also follow the summary.
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        auto refuse = [&](const std::string& why) {
            problem = "line " + std::to_string(number) + ": " + why;
            return false;
        };
        // Two runs joined in one file are refused here, at the first line of the second.
        if (summary) return refuse("a line after the summary, which --json writes last");
        // With exceptions off, bad JSON comes back as a discarded value, not as a throw.
        const json object = json::parse(line, nullptr, false);
        if (object.is_discarded()) return refuse("not JSON");
        if (!object.is_object() || !is_string(object, "type")) return refuse("not a line of --json (no \"type\")");
        const std::string& type = object["type"].get_ref<const std::string&>();
        if (type == "summary") {
            summary = true;
        } else if (type == "problem") {
            if (!is_string(object, "message")) return refuse("a problem without its \"message\"");
            problems_.insert(object["message"].get<std::string>());
        } else if (type == "file") {
            if (!is_string(object, "tree_path") || !is_string(object, "status"))
                return refuse("a file without its \"tree_path\" and \"status\"");
            entry e;
            std::string why;
            if (!fault_of_line(object, e.fault, e.act, why)) return refuse(why);
            // A name given twice (letter case aside, on Windows): every fault of either.
            entry& kept = files_[key_of(object["tree_path"].get_ref<const std::string&>())];
            // The entry exists even for a file without fault, which is how judge knows the path
            // was there. A later line without fault doesn't clear an earlier one, and act masks
            // add up: 1 and 4 give 5.
            if (e.fault != fault_kind::none) kept.fault = e.fault;
            kept.act |= e.act;
        } else {
            return refuse("a line of a type --json does not write (\"" + platform::printable(type) + "\")");
        }
    }
    if (!summary) {
        problem = number ? "no summary line, which --json writes last: a run cut short?" : "empty";
        return false;
    }
    return true;
}

// A file without fault returns at once, its baseline fields untouched.
void baseline::judge(file_result& file) const {
    const fault_kind fault = fault_of(file);
    if (fault == fault_kind::none) return;
    const auto it = files_.find(key_of(as_written(file.tree_path)));
    file.in_baseline = it != files_.end();
    if (fault == fault_kind::act) {
        // Keeps only the indices the baseline lacks: with 225 and 226 there (binary 011) and 226
        // and 227 now (110), 100 remains and the fault is new. Using fewer indices than before is
        // unchanged; a file not in the baseline has all of its indices counted as new.
        file.act_beyond_baseline = act_mask(file.counts) & ~(file.in_baseline ? it->second.act : 0u);
        file.baseline = file.act_beyond_baseline ? baseline_state::new_fault : baseline_state::unchanged;
        return;
    }
    // Compared by kind, not by status: a file damaged then and unreadable now is unchanged, as
    // both are uncounted.
    file.baseline = file.in_baseline && it->second.fault == fault ? baseline_state::unchanged : baseline_state::new_fault;
}

bool baseline::holds_problem(std::string_view message) const {
    // One trailing newline is dropped, so a message given as a whole printed line still matches
    // one stored without it.
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    return problems_.count(as_written(message)) != 0;
}

}  // namespace output
