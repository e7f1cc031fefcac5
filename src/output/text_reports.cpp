#include "output/text_reports.h"

#include <charconv>

#include "fixing/copies.h"
#include "platform/text.h"

namespace output {

namespace {

void append_number(std::string& out, std::int64_t value) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

}  // namespace

void append_pixel_header(std::string& out) {
    out += "Dt1File";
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
    std::uint64_t pixels = 0;
    for (std::uint32_t n : tile.act_counts) pixels += n;
    out += '\t';
    append_number(out, static_cast<std::int64_t>(pixels));
    out += '\t';
    bool first = true;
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

void append_act_fixed_header(std::string& out, bool in_place) {
    out += in_place ? "Dt1File\tFixedPixels\tKeptPixels\tMaxDeltaE\tWorstIndex\tBackedUpAs\n"
                    : "Dt1File\tFixedPixels\tKeptPixels\tMaxDeltaE\tWorstIndex\tWrittenAs\n";
}

void append_act_fixed(std::string& out, std::string_view tree_path, const dt1::fix_outcome& fixed,
                      const fixing::colour_map& map, std::string_view written_as) {
    out += tree_path;
    out += '\t';
    append_number(out, static_cast<std::int64_t>(fixed.total_fixed));
    out += '\t';
    append_number(out, static_cast<std::int64_t>(fixed.total_kept));
    out += '\t';
    out += fixing::largest_difference(fixed, map);
    out += '\t';
    if (const int worst = fixing::worst_index(fixed, map)) append_number(out, worst);
    out += '\t';
    out += written_as;
    out += '\n';
}

void render_reports(const file_result& file, const report_context& context, rendered& out) {
    out.pixel += file.tree_path;
    switch (file.status) {
    case file_status::counted: append_counts(out.pixel, file.counts); break;
    case file_status::cant_open: append_open_error(out.pixel); break;
    case file_status::cant_allocate: append_alloc_error(out.pixel, file.size.value_or(0)); break;
    case file_status::cant_read: append_read_error(out.pixel); break;
    case file_status::changed: append_changed_error(out.pixel); break;
    case file_status::damaged: append_damage(out.pixel, file.damage); break;
    case file_status::other_version:
    case file_status::not_dt1: break;  // the record is the tree path alone
    }
    out.pixel += '\n';  // the walk's line feed, which ends every record
    const int k = file.act_colours();
    if (!k) return;
    out.act += file.tree_path;
    append_act_count(out.act, k);
    if (context.act_tiles)
        for (const dt1::act_tile& tile : file.act_tiles) append_act_tile(out.tiles, file.tree_path, tile);
    if (context.fix_map && file.fixed() && (file.copy_written || file.would_write))
        append_act_fixed(out.fixed_line, file.tree_path, file.fix, *context.fix_map,
                         file.written_as.empty()
                             ? context.fix_written_as + platform::printable(fixing::fix_store::path_below(file.listed_path))
                             : file.written_as);
}

}  // namespace output
