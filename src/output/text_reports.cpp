#include "output/text_reports.h"

#include <charconv>

namespace output {

namespace {

// Upper-casing as the C locale does it, whatever the process's locale.
char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

void append_number(std::string& out, std::int64_t value) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// A name as the reports show it: first letter capitalised, and each control
// character a "?", as ls shows such names, so that a name holding a line
// feed or a tab can't start a record or a column of its own.
void append_name(std::string& out, std::string_view name) {
    const std::size_t at = out.size();
    out += name;
    for (std::size_t i = at; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (c < 32 || c == 127) out[i] = '?';
    }
    if (at < out.size()) out[at] = upper_ascii(out[at]);
}

}  // namespace

std::string capitalised(std::string_view name) {
    std::string s;
    append_name(s, name);
    return s;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper_ascii(a[i]) != upper_ascii(b[i])) return false;
    return true;
}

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

void append_tree_path(std::string& out, std::span<const std::string> dirs, std::string_view name) {
    for (const std::string& dir : dirs) {
        out += dir;
        out += '\\';
    }
    append_name(out, name);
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
        append_number(out, dt1::first_act_color + static_cast<std::int64_t>(i));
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

}  // namespace output
