/*
 * Builds the lines of the tab-separated reports and carries them to their files. The append
 * functions each add a header, a run of cells or a record to a string the caller owns, and
 * render_reports picks among them by a file's status. In the sink, open creates the reports and
 * writes their headers, prepare renders a file's lines into its own part, commit writes that part
 * to the streams, and close puts the reports in place. Rendering touches only the part, so several
 * threads can do it while one writes. A failed write is remembered in its stream and comes out
 * when that report is closed.
 */
#include "output/text_reports.h"

#include <charconv>

#include "output/messages.h"
#include "output/names.h"
#include "output/piece.h"
#include "platform/text.h"

namespace output {

namespace {

void append_number(std::string& out, std::int64_t value) {
    // The longest 64-bit value takes 20 characters, a sign and 19 digits, so to_chars can't run
    // out of room and its error code needs no check.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

}  // namespace

void append_pixel_header(std::string& out) {
    out += "Dt1File";
    // Starts at 1, as append_counts does: the two loops must cover the same indices, or counts
    // stand under the wrong column.
    for (int i = 1; i <= 255; ++i) {
        out += '\t';
        append_number(out, i);
    }
    out += '\n';
}

void append_act_header(std::string& out) {
    out += "Dt1File\tnb_colors\n";
    out += "\nThese DT1 are using act-dependant colors (225 to 254) :\n\n";
}

// Fills the whole row in a stack buffer and appends it in one go, rather than growing the string
// cell by cell. Each cell has room for a tab and ten digits, as many as 4294967295 takes. The tab
// is stored without a bounds check, so counts of more digits would need a larger buffer.
void append_counts(std::string& out, const dt1::palette_counts& pixel_counts) {
    // Index 0 is counted but has no column.
    char cells[255 * 11];
    char* p = cells;
    for (int i = 1; i <= 255; ++i) {
        *p++ = '\t';
        if (pixel_counts[i] == 0)
            *p++ = '0';  // most cells of most files
        else
            p = std::to_chars(p, cells + sizeof cells, pixel_counts[i]).ptr;
    }
    out.append(cells, p);
}

void append_open_error(std::string& out) { out += "\tERROR, can't open the DT1 file\n"; }

void append_alloc_error(std::string& out, std::int64_t size) {
    out += "\tERROR, can't allocate ";
    append_number(out, size);
    out += " bytes\n";
}

void append_read_error(std::string& out) { out += "\tERROR, can't read the DT1 file\n"; }

void append_changed_error(std::string& out) { out += "\tERROR, the file changed while it was read\n"; }

// The problem's text goes in as it stands, so it must hold no line feed of its own, or the record
// spreads over more lines.
void append_damage(std::string& out, std::string_view problem) {
    out += "\tERROR, ";
    out += problem;
    out += '\n';
}

void append_act_tiles_header(std::string& out) {
    out += "Dt1File\tTile\tDirection\tOrientation\tMainIndex\tSubIndex\tActPixels\tActColors\n";
}

void append_act_tile(std::string& out, std::string_view tree_path, const dt1::act_tile& tile) {
    out += tree_path;
    for (std::int64_t field : {tile.index, tile.fields.direction, tile.fields.orientation,
                               tile.fields.main_index, tile.fields.sub_index}) {
        out += '\t';
        append_number(out, field);
    }
    // Summed in 64 bits, as the 32-bit counts of one tile can together pass what 32 bits hold.
    std::uint64_t pixels = 0;
    for (std::uint32_t n : tile.act_counts) pixels += n;
    out += '\t';
    append_number(out, static_cast<std::int64_t>(pixels));
    out += '\t';
    bool first = true;
    // A slot's position gives its palette index: with first_act_colour at 225, 14 in slot 0 and 2
    // in slot 5 give "225:14,230:2". Empty slots are skipped, and the comma goes before each pair
    // but the first, so none trails.
    for (std::size_t i = 0; i < tile.act_counts.size(); ++i) {
        if (!tile.act_counts[i]) continue;
        if (!first) out += ',';
        first = false;
        append_number(out, dt1::first_act_colour + static_cast<std::int64_t>(i));
        out += ':';
        append_number(out, tile.act_counts[i]);
    }
    out += '\n';
}

void append_act_count(std::string& out, int k) {
    out += " \t";
    append_number(out, k);
    out += '\n';
}

// The two layouts differ in the sixth name alone, so append_act_fixed writes the rows of both.
void append_act_fixed_header(std::string& out, bool in_place) {
    out += in_place ? "Dt1File\tFixedPixels\tKeptPixels\tMaxDeltaE\tWorstIndex\tBackedUpAs\tPalette\n"
                    : "Dt1File\tFixedPixels\tKeptPixels\tMaxDeltaE\tWorstIndex\tWrittenAs\tPalette\n";
}

void append_act_fixed(std::string& out, std::string_view tree_path, const dt1::fix_outcome& fixed,
                      const fixing::colour_map& map, std::string_view written_as, std::string_view map_name) {
    out += tree_path;
    out += '\t';
    append_number(out, static_cast<std::int64_t>(fixed.total_fixed));
    out += '\t';
    append_number(out, static_cast<std::int64_t>(fixed.total_kept));
    out += '\t';
    // Without a largest difference the cell stays empty, but the tab after it is still written, so
    // the later columns keep their places.
    if (const std::optional<double> largest = fixing::largest_difference(fixed, map))
        out += fixing::delta_e_text(*largest);
    out += '\t';
    // A worst index of 0 means there is none to name, and leaves its cell empty.
    if (const int worst = fixing::worst_index(fixed, map)) append_number(out, worst);
    out += '\t';
    out += written_as;
    out += '\t';
    out += map_name;
    out += '\n';
}

// Appends to the strings of the part, so it must come in empty, or a former file's lines would be
// written again. The error bodies end their own line and the line feed after the switch adds
// another, so an empty line follows an error record but not a counted one.
void render_reports(const file_result& file, bool act_tiles, report_lines& out) {
    out.pixel += file.tree_path;
    switch (file.status) {
    case file_status::counted: append_counts(out.pixel, file.counts); break;
    case file_status::cant_open: append_open_error(out.pixel); break;
    // A size that isn't known is printed as 0 bytes.
    case file_status::cant_allocate: append_alloc_error(out.pixel, file.size.value_or(0)); break;
    case file_status::cant_read: append_read_error(out.pixel); break;
    case file_status::changed: append_changed_error(out.pixel); break;
    case file_status::damaged: append_damage(out.pixel, file.damage); break;
    case file_status::other_version:
    case file_status::not_dt1: break;  // the record is the tree path alone
    }
    out.pixel += '\n';  // the walk's line feed, which ends every record
    const int k = file.act_colours();
    // Leaves act and tiles empty for a file without act colours, which commit takes as nothing to
    // write.
    if (!k) return;
    out.act += file.tree_path;
    append_act_count(out.act, k);
    if (act_tiles)
        for (const dt1::act_tile& tile : file.act_tiles) append_act_tile(out.tiles, file.tree_path, tile);
}

bool open_report_or_say(report_stream& stream, const char* name, messages& say) {
    platform::failure why;
    if (open_report(stream, name, why)) return true;
    say.outcome("can't create \"" + std::string(name) + "\"\n");
    say.failed();
    return false;
}

bool close_report_or_say(report_stream& stream, const char* name, messages& say) {
    if (close_report(stream)) return true;
    say.outcome("can't write \"" + std::string(name) + "\"\n");
    say.failed();
    return false;
}

std::vector<claim> text_reports_sink::claims() const {
    std::vector<claim> out = {{claim::report, pixel_report_name, "the report"}, {claim::report, act_report_name, "the report"}};
    if (act_tiles_) out.push_back({claim::report, act_tiles_report_name, "the report"});
    return out;
}

// Opens the reports before it writes any header, so one that can't be had ends the step with no
// header written. The other phases have nothing to do here and succeed.
bool text_reports_sink::open(phase p, messages& say) {
    if (p != phase::reports) return true;
    if (!open_report_or_say(pixel_, pixel_report_name, say)) return false;
    if (!open_report_or_say(act_, act_report_name, say)) return false;
    if (act_tiles_ && !open_report_or_say(tiles_, act_tiles_report_name, say)) return false;
    std::string header;
    append_pixel_header(header);
    write_report(pixel_, header);
    header.clear();
    append_act_header(header);
    write_report(act_, header);
    if (act_tiles_) {
        header.clear();
        append_act_tiles_header(header);
        write_report(tiles_, header);
    }
    return true;
}

// The cast holds because make_part gives each slot a report_lines. Several workers may be in here
// at once, so it must write to nothing but its file's part.
void text_reports_sink::prepare(file_result& file, const file_work&, prepared* part) {
    render_reports(file, act_tiles_, *static_cast<report_lines*>(part));
}

void text_reports_sink::commit(const piece& p, prepared* part, const run_totals&, messages&) {
    // This sink keeps the base's empty prepare_problem, so a walk problem has put no lines into
    // the part.
    if (p.is_problem) return;
    const auto& lines = *static_cast<report_lines*>(part);
    if (!lines.pixel.empty()) write_report(pixel_, lines.pixel);
    if (!lines.act.empty()) write_report(act_, lines.act);
    if (!lines.tiles.empty()) write_report(tiles_, lines.tiles);
}

bool text_reports_sink::close(phase p, const run_totals&, double, messages& say) {
    if (p != phase::reports) return true;
    // Each is closed whatever the others gave: each says for itself.
    bool ok = close_report_or_say(pixel_, pixel_report_name, say);
    // The &= still calls the close on its right when ok is already false; && would skip it and
    // leave that report unfinished.
    ok &= close_report_or_say(act_, act_report_name, say);
    if (act_tiles_) ok &= close_report_or_say(tiles_, act_tiles_report_name, say);
    return ok;
}

// No messages object is passed in to report through, so the results of the closes are dropped.
void text_reports_sink::close_empty() {
    // Each stream's buffer is its own: the headers reach the files.
    close_report(pixel_);
    close_report(act_);
    if (act_tiles_) close_report(tiles_);
}

}  // namespace output
