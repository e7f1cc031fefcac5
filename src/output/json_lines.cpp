/*
 * Writes the run as JSON Lines: an object for each file, one for each problem and a summary last.
 * json_sink builds a piece's line in prepare(), into the piece's own text, and commit() only
 * writes that text out. The append functions share one contract: they return false instead of
 * throwing, and leave `out` as it was. Names that aren't valid UTF-8 are written twice, once
 * readable with replacements and once as hex of the exact bytes.
 */
#include "output/json_lines.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "fixing/copies.h"
#include "output/messages.h"
#include "output/piece.h"

namespace output {

namespace {

// Keys stay in the order they are set, as the format documents them.
using json = nlohmann::ordered_json;

// The length of the well-formed UTF-8 sequence at the start of `s`, or 0
// when there is none: no overlong form, no surrogate, nothing past U+10FFFF.
std::size_t sequence_length(std::string_view s) {
    // Through unsigned char, since a plain char may be signed and bytes from 0x80 up would then
    // compare as negative.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto within = [&](std::size_t i, unsigned lo, unsigned hi) {
        return i < s.size() && byte(i) >= lo && byte(i) <= hi;
    };
    // Read without a length check, so `s` must not be empty; both callers loop only while bytes
    // are left.
    const unsigned lead = byte(0);
    if (lead < 0x80) return 1;
    // C0 and C1 are left out as leads because they could only start overlong forms. C3 A9 gives 2,
    // while a C3 at the end of the text gives 0, as within() checks the length first.
    if (lead >= 0xC2 && lead <= 0xDF) return within(1, 0x80, 0xBF) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // E0 would be overlong below A0; ED would be a surrogate from A0.
        const unsigned lo = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned hi = lead == 0xED ? 0x9F : 0xBF;
        return within(1, lo, hi) && within(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // F0 followed by less than 90 would be overlong, and F4 followed by more than 8F would
        // pass U+10FFFF.
        const unsigned lo = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned hi = lead == 0xF4 ? 0x8F : 0xBF;
        return within(1, lo, hi) && within(2, 0x80, 0xBF) && within(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

std::string hex_bytes(std::string_view s) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * s.size());
    for (const char c : s) {
        // Unsigned before the shift, or a negative char would give a negative index into the
        // digits. Byte E9 gives 14 and 9, so "e9".
        const auto b = static_cast<unsigned char>(c);
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

json act_tile_object(const dt1::act_tile& tile) {
    json colours = json::object();
    std::uint64_t pixels = 0;
    for (std::size_t i = 0; i < tile.act_counts.size(); ++i) {
        // Indices without pixels are left out, so "act_colors" holds just those used. With the
        // first act index at 225, a count of 12 at i = 3 becomes "228": 12.
        if (!tile.act_counts[i]) continue;
        pixels += tile.act_counts[i];
        colours[std::to_string(dt1::first_act_colour + static_cast<int>(i))] = tile.act_counts[i];
    }
    return json{{"tile", tile.index},
                {"direction", tile.fields.direction},
                {"orientation", tile.fields.orientation},
                {"main_index", tile.fields.main_index},
                {"sub_index", tile.fields.sub_index},
                {"act_pixels", pixels},
                {"act_colors", std::move(colours)}};
}

// The object as one line. Every string in it has been made valid UTF-8, so
// the replacing handler is only a second guard.
bool append_line(std::string& out, const json& object) {
    const std::size_t start = out.size();
    try {
        // An indent of -1 puts the object on one line, and line feeds inside strings are escaped,
        // so the '\n' added below is the only one.
        out += object.dump(-1, ' ', false, json::error_handler_t::replace);
        out += '\n';
        return true;
    } catch (...) {
        // Cuts off a partly appended line, so a failure never leaves half an object in `out`.
        out.resize(start);
        return false;
    }
}

}  // namespace

const char* status_name(file_status status) {
    switch (status) {
    case file_status::counted: return "counted";
    case file_status::damaged: return "damaged";
    case file_status::cant_open: return "cant_open";
    case file_status::cant_allocate: return "cant_allocate";
    // Both statuses share one name here; the text from error_text() still tells a changed file
    // from an unreadable one.
    case file_status::cant_read:
    case file_status::changed: return "cant_read";
    case file_status::other_version: return "other_version";
    case file_status::not_dt1: return "not_dt1";
    }
    return "counted";
}

bool valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t n = sequence_length(text.substr(at));
        if (!n) return false;
        at += n;
    }
    return true;
}

std::string replace_invalid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        // Each byte that starts no valid sequence becomes one U+FFFD and the scan resumes at the
        // next byte. So 61 E0 80 62 gives "a", two replacements and "b": E0 needs A0 or more after
        // it, and 80 can't lead.
        const std::size_t n = sequence_length(text.substr(at));
        if (n) {
            out.append(text.substr(at, n));
            at += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++at;
        }
    }
    return out;
}

// `fix` is null when the run has no fix to tell of, and then no fix key is set. Only append_line
// touches `out`, so an exception while the object is built leaves it unchanged.
bool append_file_line(std::string& out, const file_result& file, bool act_tiles, const fix_context* fix) {
    try {
        json line{{"type", "file"},
                  {"path", replace_invalid_utf8(file.listed_path)},
                  {"tree_path", replace_invalid_utf8(file.tree_path)}};
        if (file.size)
            line["size"] = *file.size;
        else
            line["size"] = nullptr;
        line["status"] = status_name(file.status);
        if (file.excluded) line["excluded"] = true;
        if (const std::string error = error_text(file); !error.empty()) line["error"] = replace_invalid_utf8(error);
        if (file.counted()) {
            // Summed in 64 bits, as the 32-bit counts together may exceed 32 bits.
            std::uint64_t pixels = 0;
            for (const std::uint32_t n : file.counts) pixels += n;
            line["tiles"] = file.tiles;
            line["pixels"] = pixels;
            line["act_pixels"] = file.act_pixels();
            line["act_colors"] = file.act_colours();
            line["counts"] = file.counts;
            if (act_tiles) {
                json tiles = json::array();
                for (const dt1::act_tile& tile : file.act_tiles) tiles.push_back(act_tile_object(tile));
                line["act_tiles"] = std::move(tiles);
                if (!file.act_tiles_problem.empty()) line["act_tiles_error"] = file.act_tiles_problem;
            }
            if (fix && file.fix_tried) {
                // A tried fix ends in one of three keys: "fixed" when the copy was written or
                // would be, "kept" when every act pixel was kept, "fix_error" otherwise.
                if (file.fixed() && (file.copy_written || file.would_write)) {
                    // Fixed in place, the file is where it was: what is new is where its original went.
                    json fixed{{fix->in_place ? "backup" : "path",
                                replace_invalid_utf8(file.written_as.empty()
                                                         ? fix->written_as +
                                                               fixing::fix_store::path_below(file.listed_path)
                                                         : file.written_as)},
                               {"pixels", file.fix.total_fixed},
                               {"kept", file.fix.total_kept}};
                    if (file.would_write) fixed["dry_run"] = true;
                    // Without maps the difference is written as null, and "worst_index" and
                    // "palette" are left out.
                    const fixing::named_map* map = fix->maps ? &fix->maps->maps[file.fix_map] : nullptr;
                    const std::optional<double> largest =
                        map ? fixing::largest_difference(file.fix, map->map) : std::nullopt;
                    if (largest)
                        fixed["largest_difference"] = *largest;
                    else
                        fixed["largest_difference"] = nullptr;
                    // An index of 0 stands for none, so the key is then omitted.
                    if (const int worst = map ? fixing::worst_index(file.fix, map->map) : 0)
                        fixed["worst_index"] = worst;
                    // The palette it was fixed against, when the run fixes against several.
                    if (map && fix->maps->several()) fixed["palette"] = map->name;
                    line["fixed"] = std::move(fixed);
                } else if (file.all_kept()) {
                    line["kept"] = file.fix.total_kept;  // every act pixel kept: nothing to write
                } else {
                    // Still fixed() here means the pixels were replaced but the write failed, so
                    // the reason is in copy_problem; otherwise it is the refusal or the fix's own
                    // problem.
                    line["fix_error"] = replace_invalid_utf8(file.fixed() ? file.copy_problem : std::string(file.fix_problem()));
                }
            }
        }
        // The tree path is made of the same names, so the listed path's
        // bytes recover both.
        if (!valid_utf8(file.listed_path) || !valid_utf8(file.tree_path))
            line["path_bytes"] = hex_bytes(file.listed_path);
        return append_line(out, line);
    } catch (...) {
        return false;
    }
}

bool append_problem_line(std::string& out, std::string_view message) {
    try {
        // One line feed that ends the message for the console is dropped, from "message" and from
        // "message_bytes" alike.
        if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
        json line{{"type", "problem"}, {"message", replace_invalid_utf8(message)}};
        if (!valid_utf8(message)) line["message_bytes"] = hex_bytes(message);
        return append_line(out, line);
    } catch (...) {
        return false;
    }
}

bool append_summary_line(std::string& out, const run_totals& summary, double seconds) {
    try {
        // Seconds are rounded to milliseconds: 12.34567 becomes 12345.67, then 12346, then 12.346.
        const json line{{"type", "summary"},
                        {"files", summary.files},
                        {"counted", summary.counted},
                        {"act_files", summary.act_files},
                        {"act_pixels", summary.act_pixels},
                        {"damaged", summary.damaged},
                        {"cant_open", summary.cant_open},
                        {"other_version", summary.other_version},
                        {"not_dt1", summary.not_dt1},
                        {"problems", summary.problems},
                        {"excluded", summary.excluded},
                        {"bytes", summary.bytes},
                        {"seconds", std::round(seconds * 1000) / 1000}};
        json with_fix = line;
        // These keys appear only in a run that fixes, so a reader can tell "nothing fixed" from
        // "no fix asked for".
        if (summary.fixing) {
            with_fix["fixed_files"] = summary.fixed_files;
            with_fix["pixels_changed"] = summary.pixels_changed;
            with_fix["act_pixels_kept"] = summary.act_pixels_kept;
            with_fix["files_kept_whole"] = summary.kept_whole;
            with_fix["files_not_fixed"] = summary.not_fixed;
        }
        if (summary.baseline) with_fix["baseline_held_back"] = summary.held_back;
        return append_line(out, with_fix);
    } catch (...) {
        return false;
    }
}

bool json_sink::open(phase p, messages& say) {
    // The file belongs to the named_files phase alone; in the others there is nothing to do, which
    // counts as success.
    if (p != phase::named_files) return true;
    platform::failure why;
    if (open_report(out_, path_.c_str(), why)) return true;
    say.problem("can't create \"" + path_ + "\": " + platform::text_of(why));
    say.failed();
    return false;
}

void json_sink::prepare(file_result& file, const file_work&, prepared* part) {
    // A line that can't be made (no memory) is left out; the reports still have the file.
    append_file_line(static_cast<prepared_text*>(part)->text, file, act_tiles_, fix_ ? &*fix_ : nullptr);
}

// The console flag is ignored: a problem gets its line here even when the console doesn't show it.
void json_sink::prepare_problem(std::string_view line, bool, prepared* part) {
    append_problem_line(static_cast<prepared_text*>(part)->text, line);
}

void json_sink::commit(const piece&, prepared* part, const run_totals&, messages&) {
    const std::string& text = static_cast<prepared_text*>(part)->text;
    // The text is empty when its line could not be made, and nothing is written then, not even a
    // blank line.
    if (!text.empty()) write_report(out_, text);
}

bool json_sink::close(phase p, const run_totals& totals, double seconds, messages& say) {
    if (p != phase::named_files) return true;
    std::string last;
    // Goes last because the totals are final only after every piece; if it can't be made, `last`
    // stays empty and the file ends without a summary.
    append_summary_line(last, totals, seconds);
    write_report(out_, last);
    if (close_report(out_)) return true;
    say.outcome("can't write \"" + path_ + "\"\n");
    say.failed();
    return false;
}

}  // namespace output
