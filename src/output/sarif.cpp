/*
 * Writes a run's faults as one SARIF log, streamed instead of held in memory. The head is a
 * complete JSON document cut open at its empty results array; results follow one to a line, and
 * the tail closes the array and says whether the run succeeded. Workers turn each piece into JSON
 * text in their own part, touching only the settings; the writing thread commits those texts in
 * walk order, so the separator and failure flags need no lock. A result that could not be made
 * leaves no text, but marks the whole document as failed at closing.
 */
#include "output/sarif.h"

#include <nlohmann/json.hpp>

#include "output/json_lines.h"
#include "output/messages.h"
#include "store/written_list.h"

#ifndef DT1CENSUS_VERSION
// Stands in when the build defines no version. It has to be a string, since the head both stores
// it and appends it to the tool's name.
#define DT1CENSUS_VERSION "unknown"
#endif

namespace output {

namespace {

using json = nlohmann::ordered_json;

constexpr const char* schema_uri = "https://docs.oasis-open.org/sarif/sarif/v2.1.0/errata01/os/schemas/sarif-schema-2.1.0.json";
// Ties each result's relative uri to the walked directory: the head maps this name to the start
// uri under originalUriBaseIds, and each location repeats it as uriBaseId.
constexpr const char* base_id = "SRCROOT";

// The rules, in the order of the driver's list: a result names its rule by
// id and by its place there.
struct rule {
    const char* id;
    const char* name;
    // Given once, as the rule's default configuration. Results carry no level of their own, so a
    // SARIF reader takes it from here.
    const char* level;
    const char* short_text;
    // Serves as both the full description and the help text.
    const char* full_text;
};
constexpr rule rules[] = {
    {"DT1001", "ActDependentColours", "error",
     "A DT1 file uses the act-dependent colours, palette indices 225 to 254.",
     "Palette indices 225 to 254 take their colours from the act the tiles are shown in, so a tile that uses "
     "them looks different in each act. The result says which of them the file uses and in how many pixels; "
     "with --tiles, each of its tiles that uses them is a region: the bytes of its blocks in the file. "
     "dt1census --fix or --fix-in-place replaces them with the nearest colours of a palette."},
    {"DT1002", "UncountedFile", "error", "A DT1 file can't be counted: it is damaged, or can't be opened or read.",
     "A damaged file has a table, block or run that reaches outside the file; nothing in it is counted. The "
     "message says what is wrong and where, or why the file could not be opened or read."},
    {"DT1003", "NotDt1File", "warning", "A file named .dt1 is not a DT1 file.",
     "The file is too short for a DT1 header, or its version fields are no version: text, random bytes or a "
     "Git LFS pointer named .dt1. Nothing in it is counted."},
    {"DT1004", "WalkProblem", "warning", "A directory of the tree could not be walked.",
     "A directory could not be listed, entered or returned to, or lies deeper than the walk goes: the files "
     "below it were not counted."},
};
// Positions in the rules table above, so both must keep the same order: a result takes its ruleId
// from the entry and its ruleIndex from the number, and the head lists the rules in table order.
enum rule_index { act_rule, uncounted_rule, not_dt1_rule, walk_rule };

json rule_object(const rule& r) {
    return json{{"id", r.id},
                {"name", r.name},
                {"shortDescription", {{"text", r.short_text}}},
                {"fullDescription", {{"text", r.full_text}}},
                {"help", {{"text", r.full_text}}},
                {"defaultConfiguration", {{"level", r.level}}}};
}

json result_of(rule_index index, std::string text) {
    return json{{"ruleId", rules[index].id}, {"ruleIndex", static_cast<int>(index)}, {"message", {{"text", std::move(text)}}}};
}

// A sentence: its first letter capitalised, a full stop at its end.
std::string sentence(std::string text) {
    // Only ASCII a to z is changed, by arithmetic and not by locale, so a first letter of several
    // UTF-8 bytes stays whole.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    // Text that already ends in a full stop gets no second one; empty text becomes a lone full
    // stop.
    if (text.empty() || text.back() != '.') text += '.';
    return text;
}

// "225 (14 pixels) and 230 (2 pixels)", each index that has a count.
template <class counts_of>
std::string colours_text(counts_of&& count) {
    std::vector<std::string> parts;
    for (int i = dt1::first_act_colour; i <= dt1::last_act_colour; ++i)
        if (const std::uint64_t n = count(i))
            parts.push_back(std::to_string(i) + " (" + std::to_string(n) + (n == 1 ? " pixel)" : " pixels)"));
    std::string text;
    // The last part is joined with "and", those before it with commas: three parts give "a, b and
    // c", and a single part stands alone.
    for (std::size_t k = 0; k < parts.size(); ++k)
        text += (k == 0 ? "" : k + 1 == parts.size() ? " and " : ", ") + parts[k];
    return text;
}

// `counts` points at the entry of the first act colour and must hold act_colour_count entries.
// Indices with no pixels are left out; the keys are palette indices as strings, in ascending order
// because the json type keeps insertion order.
json colours_object(const std::uint32_t* counts) {
    json object = json::object();
    for (int k = 0; k < dt1::act_colour_count; ++k)
        if (counts[k]) object[std::to_string(dt1::first_act_colour + k)] = counts[k];
    return object;
}

// Bit k stands for palette index 225 + k: a mask of 0x21 has bits 0 and 5 set and gives 225 and
// 230.
std::vector<int> indices_of(std::uint32_t mask) {
    std::vector<int> out;
    for (int k = 0; k < dt1::act_colour_count; ++k)
        if (mask & (1u << k)) out.push_back(dt1::first_act_colour + k);
    return out;
}

// The path is percent-encoded and left relative; the base id supplies the directory it starts
// from.
json physical_location(const file_result& file) {
    std::string uri;
    store::append_encoded(uri, file.listed_path);
    return json{{"physicalLocation", {{"artifactLocation", {{"uri", std::move(uri)}, {"uriBaseId", base_id}}}}}};
}

// The act colours' result: the indices and their pixels, a region a tile
// with --tiles, and against a baseline the indices it did not hold.
json act_result(const file_result& file, const sarif_settings& settings) {
    // Shifts the file's counts, which are indexed by palette index, so that entry 0 is the first
    // act colour, as colours_object expects.
    const std::uint32_t* act_counts = &file.counts[dt1::first_act_colour];
    const int used = file.act_colours();
    const std::uint64_t pixels = file.act_pixels();
    std::string text = "Uses " + std::to_string(used) + (used == 1 ? " act-dependent colour" : " act-dependent colours") +
                       " in " + std::to_string(pixels) + (pixels == 1 ? " pixel: " : " pixels: ") +
                       colours_text([&](int i) { return file.counts[i]; }) + ".";
    if (file.in_baseline && file.act_beyond_baseline) {
        const std::vector<int> beyond = indices_of(file.act_beyond_baseline);
        text += " Not in the baseline: ";
        for (std::size_t k = 0; k < beyond.size(); ++k) text += (k ? ", " : "") + std::to_string(beyond[k]);
        text += ".";
    }
    json result = result_of(act_rule, std::move(text));
    json locations = json::array();
    // Without --tiles, or when no tile was recorded, the result still gets one location, the file
    // itself, so that it always points somewhere.
    if (settings.act_tiles && !file.act_tiles.empty()) {
        for (const dt1::act_tile& tile : file.act_tiles) {
            json at = physical_location(file);
            // This tile's own pixels, hiding the file's total of the same name used in the message
            // above.
            std::uint64_t pixels = 0;
            for (const std::uint32_t n : tile.act_counts) pixels += n;
            at["physicalLocation"]["region"] = {{"byteOffset", tile.byte_offset},
                                                {"byteLength", tile.byte_length},
                                                {"properties",
                                                 {{"tile", tile.index},
                                                  {"actPixels", pixels},
                                                  {"actColours", colours_object(tile.act_counts.data())}}}};
            locations.push_back(std::move(at));
        }
    } else {
        locations.push_back(physical_location(file));
    }
    result["locations"] = std::move(locations);
    json properties{{"treePath", replace_invalid_utf8(file.tree_path)},
                    {"status", status_name(file.status)},
                    {"actPixels", file.act_pixels()},
                    {"actColours", colours_object(act_counts)}};
    if (file.in_baseline && file.act_beyond_baseline) properties["notInBaseline"] = indices_of(file.act_beyond_baseline);
    // Tells a reader why regions may be missing although --tiles was given.
    if (settings.act_tiles && !file.act_tiles_problem.empty()) properties["actTilesError"] = file.act_tiles_problem;
    result["properties"] = std::move(properties);
    return result;
}

// What the baseline and --exclude say of a result, on it.
void judged(json& result, baseline_state state, bool excluded, const sarif_settings& settings) {
    // Set only when there is a baseline to compare with; every state but unchanged is then
    // reported as new. Known and excluded faults stay in the log, marked, and are not dropped.
    if (settings.judged_by) result["baselineState"] = state == baseline_state::unchanged ? "unchanged" : "new";
    if (excluded)
        result["suppressions"] = json::array({{{"kind", "external"}, {"justification", "Matched by --exclude."}}});
}

// Adds the result on one line, or nothing: a throw midway cuts `out` back to its old length, so no
// half-written JSON reaches the document. Bytes that are not valid UTF-8 are replaced in the dump,
// where the library's default would throw.
bool append_result(std::string& out, const json& result) {
    const std::size_t start = out.size();
    try {
        out += result.dump(-1, ' ', false, json::error_handler_t::replace);
        return true;
    } catch (...) {
        out.resize(start);
        return false;
    }
}

}  // namespace

std::string directory_uri(std::string_view absolute) {
    std::string path(absolute);
    for (char& c : path)
        if (c == '\\') c = '/';
    while (path.size() > 1 && (path.ends_with("/.") || path.ends_with("/"))) path.resize(path.size() - (path.back() == '/' ? 1 : 2));
    // A drive's letter and colon stay as they are: file:///C:/...
    std::string uri = "file://";
    // A view into `path`, which must not change from here on.
    std::string_view rest = path;
    if (rest.size() >= 2 && rest[1] == ':') {
        uri += "/";
        uri += rest.substr(0, 2);
        rest.remove_prefix(2);
    }
    store::append_encoded(uri, rest);
    if (uri.back() != '/') uri += '/';
    return uri;
}

// Relies on the results being the last member of the run: the last "[]" in the dump is then their
// array, whatever brackets the start uri or the rule texts hold. Cutting there also drops the
// closing brackets, which sarif_tail writes back.
std::string sarif_head(const sarif_settings& settings) {
    json driver_rules = json::array();
    for (const rule& r : rules) driver_rules.push_back(rule_object(r));
    const json run{{"tool",
                    {{"driver",
                      {{"name", "dt1census"},
                       {"version", DT1CENSUS_VERSION},
                       {"fullName", std::string("dt1census ") + DT1CENSUS_VERSION},
                       {"rules", std::move(driver_rules)}}}}},
                   {"originalUriBaseIds", {{base_id, {{"uri", settings.start_uri}}}}},
                   {"results", json::array()}};
    const json log{{"$schema", schema_uri}, {"version", "2.1.0"}, {"runs", json::array({run})}};
    std::string text = log.dump(-1, ' ', false, json::error_handler_t::replace);
    // Up to the results' array, which the run fills as it goes.
    return text.substr(0, text.rfind("[]")) + "[";
}

// True with nothing appended means the file has no fault to report; false means a result was due
// but could not be made. Callers must keep the two apart, as both leave `out` as it was.
bool append_file_result(std::string& out, const file_result& file, const sarif_settings& settings) {
    try {
        json result;
        switch (fault_of(file)) {
        case fault_kind::none: return true;
        case fault_kind::act:
            if (file.cleared()) return true;  // fixed in place: the tree's file uses none now
            result = act_result(file, settings);
            break;
        case fault_kind::uncounted:
            // A damaged file's message comes from its damage text, any other uncounted file's from
            // the error met when opening or reading it.
            result = result_of(uncounted_rule, sentence(file.status == file_status::damaged
                                                            ? "damaged: " + replace_invalid_utf8(file.damage)
                                                            : error_text(file)));
            result["locations"] = json::array({physical_location(file)});
            result["properties"] = {{"treePath", replace_invalid_utf8(file.tree_path)}, {"status", status_name(file.status)}};
            break;
        case fault_kind::not_dt1:
            result = result_of(not_dt1_rule, "Named .dt1, but not a DT1 file: nothing in it is counted.");
            result["locations"] = json::array({physical_location(file)});
            result["properties"] = {{"treePath", replace_invalid_utf8(file.tree_path)}, {"status", status_name(file.status)}};
            break;
        }
        judged(result, file.baseline, file.excluded, settings);
        return append_result(out, result);
    } catch (...) {
        return false;
    }
}

// Walk problems have no file result to carry a baseline state, so the baseline is asked here. It
// gets the line without its line feed but with its original bytes, while the message gets the
// repaired UTF-8. There is no location, and --exclude does not apply.
bool append_problem_result(std::string& out, std::string_view line, const sarif_settings& settings) {
    try {
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        json result = result_of(walk_rule, sentence(replace_invalid_utf8(line)));
        const bool held = settings.judged_by && settings.judged_by->holds_problem(line);
        judged(result, held ? baseline_state::unchanged : baseline_state::new_fault, false, settings);
        return append_result(out, result);
    } catch (...) {
        return false;
    }
}

// Closes, in turn, the results array, the run after adding its invocations, the runs array and the
// log, matching what sarif_head left open.
std::string sarif_tail(bool whole) {
    return "\n],\"invocations\":[{\"executionSuccessful\":" + std::string(whole ? "true" : "false") + "}]}]}\n";
}

// Acts in the named files' phase alone, after every sink has passed the directories' phase, so a
// directory that can't be made stops the run before this file is created. The head is written at
// once, so even a run without data needs only the tail.
bool sarif_sink::open(phase p, messages& say) {
    if (p != phase::named_files) return true;
    platform::failure why;
    if (open_report(out_, settings_.path.c_str(), why)) {
        write_report(out_, sarif_head(settings_));
        return true;
    }
    say.problem("can't create \"" + settings_.path + "\": " + platform::text_of(why));
    say.failed();
    return false;
}

namespace {

// A result, or that it could not be made (no memory): the document is then not whole.
struct prepared_result final : prepared {
    std::string text;
    bool failed = false;
    void clear() override {
        text.clear();
        failed = false;
    }
};

}  // namespace

// The casts in prepare, prepare_problem and commit rely on this type: each sink is handed back the
// part it made.
std::unique_ptr<prepared> sarif_sink::make_part() const { return std::make_unique<prepared_result>(); }

// Appends to the part's text, so the part must have been cleared since its last piece, or the
// earlier result would be written again.
void sarif_sink::prepare(file_result& file, const file_work&, prepared* part) {
    auto& result = *static_cast<prepared_result*>(part);
    result.failed = !append_file_result(result.text, file, settings_);
}

void sarif_sink::prepare_problem(std::string_view line, bool, prepared* part) {
    auto& result = *static_cast<prepared_result*>(part);
    result.failed = !append_problem_result(result.text, line, settings_);
}

// An empty text is a piece without a fault, or one whose result failed, and gets no separator. The
// comma goes before each result but the first, so the array never ends in a trailing comma.
void sarif_sink::commit(const piece&, prepared* part, const run_totals&, messages&) {
    const auto& result = *static_cast<prepared_result*>(part);
    failed_ |= result.failed;
    if (result.text.empty()) return;
    write_report(out_, first_ ? "\n" : ",\n");
    write_report(out_, result.text);
    first_ = false;
}

// The tail is written even after a failure, so that the JSON is closed and itself says the run did
// not succeed.
bool sarif_sink::close(phase p, const run_totals&, double, messages& say) {
    if (p != phase::named_files) return true;
    write_report(out_, sarif_tail(!failed_));
    // A result left out would pass for a fault that is not there: not whole.
    if (failed_) out_.failed = true;
    if (close_report(out_)) return true;
    say.outcome("can't write \"" + settings_.path + "\"\n");
    say.failed();
    return false;
}

void sarif_sink::close_empty() {
    // No data to walk: a whole document, of no result, whose run did not succeed.
    if (out_.out) write_report(out_, sarif_tail(false));
    // Called whether or not a report was opened, since a failed opening closes every sink,
    // including those not yet reached; the tail above is for an open one only.
    close_report(out_);
}

}  // namespace output
