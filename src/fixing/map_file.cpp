#include "fixing/map_file.h"

#include <algorithm>
#include <array>

#include "platform/text.h"

namespace fixing {

namespace {

constexpr int act_first = dt1::first_act_colour;

// The fields of a line: those of dt1_colour_map.txt, and a difference in
// each of the 16 palettes a run may have.
constexpr long max_map_fields = 9 + 16;

// A pattern longer than any tree path a run can name is a mistake, as for --exclude.
constexpr std::size_t max_pattern_length = 4096;

// The largest tile number: a tile table's count is a signed 32-bit field.
constexpr std::int64_t max_tile = 2147483647;

bool is_act(std::int64_t v) { return v >= act_first && v <= dt1::last_act_colour; }

// A field of a map file as it may be shown in a message: printable ASCII,
// not too long.
std::string shown(std::string_view field) {
    std::string out;
    for (const char c : field.substr(0, 20)) out += c >= ' ' && c <= '~' ? c : '?';
    if (field.size() > 20) out += "...";
    return out;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.back() == ' '))
        s = s.front() == ' ' ? s.substr(1) : s.substr(0, s.size() - 1);
    return s;
}

// A field of decimal digits, at most `most` of them; -1 otherwise (too
// many digits can't be an index either way).
std::int64_t number_of(std::string_view field, std::size_t most = 9) {
    if (field.empty() || field.size() > most) return -1;
    std::int64_t v = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') return -1;
        v = 10 * v + (c - '0');
    }
    return v;
}

// The name a palette may have, as --palette NAME= takes it, and none of
// the words that stand for something else.
bool is_palette_name(std::string_view name) {
    return !name.empty() && name.size() <= 64 &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") == name.npos &&
           !platform::equals_ignoring_case(name, "fixed") && !platform::equals_ignoring_case(name, "by-folder");
}

// The reading of one map file, line by line.
struct reading {
    std::string_view name;
    map_file& out;
    std::string& problem;
    std::int64_t line_number = 0;
    // The line of each index's entry, in the map before any palette line
    // and in each section.
    std::vector<std::array<std::int64_t, dt1::act_colour_count>> given_on{{}};
    std::int64_t default_line = 0;

    bool fail(const std::string& what) {
        problem = "the map \"" + std::string(name) + "\", line " + std::to_string(line_number) + ": " + what;
        return false;
    }

    bool entry(const std::vector<std::string_view>& fields);
    bool palette(const std::vector<std::string_view>& fields);
    bool tiles(const std::vector<std::string_view>& fields);
    bool line(std::string_view line);
};

bool reading::entry(const std::vector<std::string_view>& fields) {
    if (fields.size() < 5)
        return fail("not a line of the map: it needs the act index in its first field and its "
                    "replacement in its fifth, separated by tabs");
    const std::int64_t key = number_of(fields[0]);
    const std::int64_t replacement = number_of(fields[4]);
    if (key < 0) return fail("the act index \"" + shown(fields[0]) + "\" is not a number");
    if (replacement < 0) return fail("the replacement \"" + shown(fields[4]) + "\" is not a number");
    if (!is_act(key)) return fail("the act index " + std::to_string(key) + " is not one of 225 to 254");
    if (replacement < 1 || replacement > 255)
        return fail("the replacement " + std::to_string(replacement) + " is not one of 1 to 255");
    if (is_act(replacement) && replacement != key)
        return fail("the replacement " + std::to_string(replacement) +
                    " is another act index (225 to 254; the act index itself keeps it)");
    const auto k = static_cast<std::size_t>(key - act_first);
    std::int64_t& first = given_on.back()[k];
    if (first != 0)
        return fail("the act index " + std::to_string(key) + " is given again (first on line " +
                    std::to_string(first) + ")");
    first = line_number;
    map_choices& choices = out.sections.empty() ? out.choices : out.sections.back().choices;
    choices[k] = static_cast<std::uint8_t>(replacement);
    return true;
}

bool reading::palette(const std::vector<std::string_view>& fields) {
    const bool is_default = fields.size() == 3 && platform::equals_ignoring_case(fields[2], "default");
    if (fields.size() < 2 || fields.size() > 3 || (fields.size() == 3 && !is_default))
        return fail("not a palette line: it needs a palette's name in its second field, and may say default in "
                    "its third: palette<TAB>act1");
    const std::string_view name = fields[1];
    if (!is_palette_name(name))
        return fail("the palette name \"" + shown(name) +
                    "\" is none a palette can have (letters, digits, '-' and '_', 64 at most; not fixed or "
                    "by-folder)");
    for (const map_section& s : out.sections)
        if (platform::equals_ignoring_case(s.name, name))
            return fail("the palette " + std::string(name) + " is given again (first on line " +
                        std::to_string(s.line) + ")");
    if (is_default && platform::equals_ignoring_case(name, "all"))
        return fail("the map of all palettes can't be the default: it is the map of the files below no "
                    "palette's folder already");
    if (is_default && default_line)
        return fail("a second default palette (the first on line " + std::to_string(default_line) + ")");
    if (is_default) default_line = line_number;
    out.sections.push_back({std::string(name), {}, is_default, line_number});
    given_on.push_back({});
    return true;
}

bool reading::tiles(const std::vector<std::string_view>& fields) {
    if (fields.size() != 3 || fields[1].empty() || fields[2].empty())
        return fail("not a tile line: it needs a file's tree path (or a pattern, as --exclude takes) in its "
                    "second field and tile numbers in its third: tile<TAB>Data\\Act1\\River.dt1<TAB>28,31");
    if (fields[1].size() > max_pattern_length) return fail("the tree path is longer than 4096 bytes");
    tile_line kept{std::string(fields[1]), {}, line_number};
    for (std::string_view rest = fields[2];;) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = trimmed(rest.substr(0, comma));
        const std::size_t dash = item.find('-');
        const std::int64_t first = number_of(item.substr(0, dash), 10);
        const std::int64_t last = dash == item.npos ? first : number_of(item.substr(dash + 1), 10);
        if (first < 0 || last < 0)
            return fail("the tiles \"" + shown(item) + "\" are not a tile's number (28) or a run of them (28-31)");
        if (std::max(first, last) > max_tile)
            return fail("the tile number " + std::to_string(std::max(first, last)) + " is past 2147483647");
        if (last < first) return fail("the tiles " + std::string(item) + " run backwards");
        kept.tiles.push_back({first, last});
        if (comma == rest.npos) break;
        rest.remove_prefix(comma + 1);
    }
    // Sorted and joined, as the fix looks them up.
    kept.tiles = dt1::joined_tile_ranges(std::move(kept.tiles));
    out.tiles.push_back(std::move(kept));
    return true;
}

bool reading::line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A file saved with lone CR line ends would read as one line, and
    // every index but the first would silently get its nearest colour.
    if (line.find('\r') != std::string_view::npos)
        return fail("a carriage return without a line feed: lines end in LF or CR LF");
    if (line.find_first_not_of(" \t") == std::string_view::npos || line.front() == '#') return true;
    if (const auto tabs = std::count(line.begin(), line.end(), '\t'); tabs + 1 > max_map_fields)
        return fail("not a line of the map: it has " + std::to_string(tabs + 1) + " fields, more than " +
                    std::to_string(max_map_fields));
    std::vector<std::string_view> fields;
    for (std::string_view rest = line;;) {
        const std::size_t tab = rest.find('\t');
        fields.push_back(trimmed(rest.substr(0, tab)));
        if (tab == std::string_view::npos) break;
        rest = rest.substr(tab + 1);
    }
    if (fields[0] == "ActIndex") return true;  // a header line
    if (platform::equals_ignoring_case(fields[0], "palette")) return palette(fields);
    if (platform::equals_ignoring_case(fields[0], "tile")) return tiles(fields);
    return entry(fields);
}

}  // namespace

const map_section* map_file::section(std::string_view name) const {
    for (const map_section& s : sections)
        if (platform::equals_ignoring_case(s.name, name)) return &s;
    return nullptr;
}

bool parse_colour_map(std::string_view text, std::string_view name, map_file& out, std::string& problem) {
    out = map_file{};
    // A spreadsheet's "Unicode text" is UTF-16: a byte order mark, or NULs
    // between its characters, which no line of a map holds.
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF") ||
        text.find('\0') != std::string_view::npos) {
        problem = "the map \"" + std::string(name) +
                  "\" is UTF-16 text (\"Unicode text\" to Windows's spreadsheets and editors): save it as UTF-8 "
                  "or plain text";
        return false;
    }
    // Editors on Windows may begin the file with a UTF-8 byte order mark.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    reading r{name, out, problem};
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        ++r.line_number;
        if (!r.line(text.substr(start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

map_choices merged(const map_choices& base, const map_choices* over) {
    map_choices out = base;
    if (over)
        for (std::size_t k = 0; k < out.size(); ++k)
            if ((*over)[k]) out[k] = (*over)[k];
    return out;
}

std::string tiles_text(const std::vector<dt1::tile_range>& tiles) {
    std::string out;
    for (const dt1::tile_range& r : tiles) {
        if (!out.empty()) out += ',';
        out += std::to_string(r.first);
        if (r.last != r.first) out += (r.last == r.first + 1 ? "," : "-") + std::to_string(r.last);
    }
    return out;
}

}  // namespace fixing
