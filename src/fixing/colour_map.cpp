#include "fixing/colour_map.h"

#include <lcms2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

namespace fixing {

namespace {

// The fields of a line of dt1_colour_map.txt.
constexpr long max_map_fields = 9;

constexpr int act_first = dt1::first_act_colour;
constexpr int act_last = dt1::last_act_colour;

bool is_act(int v) { return v >= act_first && v <= act_last; }

// The candidates for a replacement: every index but 0 and the act indices.
bool is_candidate(int v) { return v >= 1 && v <= 255 && !is_act(v); }

void append_number(std::string& out, std::uint64_t value) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void append_rgb(std::string& out, const palette_rgb* palette, int v) {
    for (int c = 0; c < 3; ++c) {
        out += '\t';
        if (palette) append_number(out, (*palette)[static_cast<std::size_t>(3 * v + c)]);
    }
}

// The palette's colours in CIE L*a*b* (D50), taken as sRGB.
bool palette_lab(const palette_rgb& palette, std::array<cmsCIELab, 256>& lab, std::string& problem) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab_profile = cmsCreateLab4Profile(nullptr);  // D50 when given no white point
    cmsHTRANSFORM to_lab = nullptr;
    if (srgb && lab_profile)
        to_lab = cmsCreateTransform(srgb, TYPE_RGB_8, lab_profile, TYPE_Lab_DBL,
                                    INTENT_RELATIVE_COLORIMETRIC, 0);
    if (to_lab) cmsDoTransform(to_lab, palette.data(), lab.data(), 256);
    if (to_lab) cmsDeleteTransform(to_lab);
    if (lab_profile) cmsCloseProfile(lab_profile);
    if (srgb) cmsCloseProfile(srgb);
    if (!to_lab) problem = "can't convert the palette's colours to L*a*b* (Little CMS failed)";
    return to_lab != nullptr;
}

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

// A field of decimal digits, at most 9 of them; -1 otherwise (too many
// digits can't be an index either way).
std::int64_t number_of(std::string_view field) {
    if (field.empty() || field.size() > 9) return -1;
    std::int64_t v = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') return -1;
        v = 10 * v + (c - '0');
    }
    return v;
}

}  // namespace

bool parse_colour_map(std::string_view text, std::string_view name, map_choices& out,
                      std::string& problem) {
    out.fill(0);
    std::array<std::int64_t, dt1::act_colour_count> given_on{};  // the line of each index's entry
    std::int64_t line_number = 0;
    auto fail = [&](const std::string& what) {
        problem = "the map \"" + std::string(name) + "\", line " + std::to_string(line_number) + ": " + what;
        return false;
    };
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
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++line_number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A file saved with lone CR line ends would read as one line, and
        // every index but the first would silently get its nearest colour.
        if (line.find('\r') != std::string_view::npos)
            return fail("a carriage return without a line feed: lines end in LF or CR LF");
        if (line.find_first_not_of(" \t") == std::string_view::npos || line.front() == '#') continue;
        if (const auto tabs = std::count(line.begin(), line.end(), '\t'); tabs + 1 > max_map_fields)
            return fail("not a line of the map: it has " + std::to_string(tabs + 1) + " fields, more than " +
                        std::to_string(max_map_fields));

        std::string_view fields[5];
        int count = 0;
        for (std::string_view rest = line; count < 5;) {
            const std::size_t tab = rest.find('\t');
            fields[count++] = trimmed(rest.substr(0, tab));
            if (tab == std::string_view::npos) break;
            rest = rest.substr(tab + 1);
        }
        if (fields[0] == "ActIndex") continue;  // the header line
        if (count < 5)
            return fail("not a line of the map: it needs the act index in its first field and its "
                        "replacement in its fifth, separated by tabs");
        const std::int64_t key = number_of(fields[0]);
        const std::int64_t replacement = number_of(fields[4]);
        if (key < 0) return fail("the act index \"" + shown(fields[0]) + "\" is not a number");
        if (replacement < 0) return fail("the replacement \"" + shown(fields[4]) + "\" is not a number");
        if (!is_act(static_cast<int>(key)))
            return fail("the act index " + std::to_string(key) + " is not one of 225 to 254");
        if (replacement < 1 || replacement > 255)
            return fail("the replacement " + std::to_string(replacement) + " is not one of 1 to 255");
        if (is_act(static_cast<int>(replacement)) && replacement != key)
            return fail("the replacement " + std::to_string(replacement) +
                        " is another act index (225 to 254; the act index itself keeps it)");
        const auto k = static_cast<std::size_t>(key - act_first);
        if (given_on[k] != 0)
            return fail("the act index " + std::to_string(key) + " is given again (first on line " +
                        std::to_string(given_on[k]) + ")");
        given_on[k] = line_number;
        out[k] = static_cast<std::uint8_t>(replacement);
    }
    return true;
}

std::string undefined_act_indices(int defined) {
    if (defined > act_last) return {};
    if (defined >= act_last) return "the act index " + std::to_string(act_last);
    return "the act indices " + std::to_string(std::max(defined, act_first)) + " to " + std::to_string(act_last);
}

bool make_colour_map(const palette_rgb* palette, const map_choices* chosen, std::string_view map_name,
                     colour_map& out, std::string& problem, double max_delta_e, int defined) {
    out = colour_map{};
    if (!palette) {
        std::string missing;
        int named = 0;
        for (int k = 0; k < dt1::act_colour_count; ++k) {
            if (chosen && (*chosen)[static_cast<std::size_t>(k)] != 0) {
                ++named;
                continue;
            }
            missing += (missing.empty() ? "" : ", ") + std::to_string(act_first + k);
        }
        if (!chosen) {
            problem = "a colour map needs a palette or a map file";
            return false;
        }
        if (!missing.empty()) {
            problem = "the map \"" + std::string(map_name) + "\" names " + std::to_string(named) +
                      " of the 30 act indices, and without a palette it must name them all (missing: " +
                      missing + ")";
            return false;
        }
        for (std::size_t k = 0; k < out.replacement.size(); ++k) out.replacement[k] = (*chosen)[k];
        return true;
    }

    // Black is no stand-in for a colour a palette does not give: an act
    // index without one can't be measured against any.
    if (const std::string missing = undefined_act_indices(defined); !missing.empty()) {
        problem = "the palette gives " + std::to_string(defined) + " colour" + (defined == 1 ? "" : "s") +
                  ", none to " + missing + ": a fix needs a palette of all 256";
        return false;
    }
    if (chosen)
        for (int k = 0; k < dt1::act_colour_count; ++k)
            if (const int v = (*chosen)[static_cast<std::size_t>(k)]; v >= defined) {
                problem = "the map \"" + std::string(map_name) + "\" replaces " + std::to_string(act_first + k) +
                          " with " + std::to_string(v) + ", which the palette gives no colour (it gives " +
                          std::to_string(defined) + ")";
                return false;
            }
    std::array<cmsCIELab, 256> lab;
    if (!palette_lab(*palette, lab, problem)) return false;
    out.has_colours = true;
    for (int k = 0; k < dt1::act_colour_count; ++k) {
        const auto slot = static_cast<std::size_t>(k);
        const cmsCIELab& act = lab[static_cast<std::size_t>(act_first + k)];
        auto delta_to = [&](int v) { return cmsCIE2000DeltaE(&act, &lab[static_cast<std::size_t>(v)], 1, 1, 1); };
        // Every candidate by difference, a tie to the lower index: the
        // first is the nearest colour, the next ones its alternatives.
        std::vector<std::pair<double, int>> ranked;
        for (int v = 1; v <= 255; ++v)
            if (is_candidate(v) && v < defined) ranked.emplace_back(delta_to(v), v);
        std::sort(ranked.begin(), ranked.end());
        const bool nearest = !chosen || (*chosen)[slot] == 0;
        int best = nearest ? ranked.front().second : (*chosen)[slot];
        // Too far from any colour of its own: better kept than made another.
        if (nearest && max_delta_e != no_delta_e_limit && ranked.front().first > max_delta_e) best = act_first + k;
        out.delta_e[slot] = delta_to(best);
        out.replacement[slot] = static_cast<std::uint8_t>(best);
        std::size_t shown = 0;
        for (const auto& [delta, v] : ranked) {
            if (shown == colour_map::alternatives) break;
            if (v == best) continue;  // the replacement is no alternative to itself
            out.nearest[slot][shown] = static_cast<std::uint8_t>(v);
            out.nearest_delta[slot][shown++] = delta;
        }
    }
    return true;
}

dt1::replacement_table replacements(const colour_map& map) {
    dt1::replacement_table table;
    for (int i = 0; i < 256; ++i) table[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    for (int k = 0; k < dt1::act_colour_count; ++k)
        table[static_cast<std::size_t>(act_first + k)] = map.replacement[static_cast<std::size_t>(k)];
    return table;
}

std::string delta_e_text(double delta_e) {
    // Rounded here rather than by printf, whose halfway cases differ
    // between C libraries.
    const long long hundredths = std::llround(delta_e * 100);
    std::string out;
    if (hundredths < 0) out += '-';
    const unsigned long long h = static_cast<unsigned long long>(hundredths < 0 ? -hundredths : hundredths);
    append_number(out, h / 100);
    out += '.';
    out += static_cast<char>('0' + h % 100 / 10);
    out += static_cast<char>('0' + h % 10);
    return out;
}

void append_colour_map(std::string& out, const colour_map& map, const palette_rgb* palette,
                       std::string_view line_end) {
    if (!map.has_colours) palette = nullptr;
    out += "ActIndex\tRed\tGreen\tBlue\tReplacement\tRed\tGreen\tBlue\tDeltaE";
    out += line_end;
    for (int k = 0; k < dt1::act_colour_count; ++k) {
        const int replacement = map.replacement[static_cast<std::size_t>(k)];
        append_number(out, static_cast<std::uint64_t>(act_first + k));
        append_rgb(out, palette, act_first + k);
        out += '\t';
        append_number(out, static_cast<std::uint64_t>(replacement));
        append_rgb(out, palette, replacement);
        out += '\t';
        if (map.kept(k))
            out += "keep";
        else if (palette)
            out += delta_e_text(map.delta_e[static_cast<std::size_t>(k)]);
        out += line_end;
    }
}

int worst_index(const dt1::fix_outcome& fixed, const colour_map& map) {
    if (!map.has_colours) return 0;
    double largest = -1;
    int worst = 0;
    for (std::size_t k = 0; k < fixed.fixed_pixels.size(); ++k)
        if (fixed.fixed_pixels[k] != 0 && map.delta_e[k] > largest) {
            largest = map.delta_e[k];
            worst = act_first + static_cast<int>(k);
        }
    return worst;
}

double rounded_delta_e(double delta_e) { return static_cast<double>(std::llround(delta_e * 100)) / 100; }

std::optional<double> largest_difference(const dt1::fix_outcome& fixed, const colour_map& map) {
    const int worst = worst_index(fixed, map);
    if (!worst) return std::nullopt;
    return rounded_delta_e(map.delta_e[static_cast<std::size_t>(worst - act_first)]);
}

}  // namespace fixing
