#include "fixing/colour_map.h"

#include <lcms2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

namespace fixing {

namespace {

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

}  // namespace

std::string undefined_act_indices(int defined) {
    if (defined > act_last) return {};
    if (defined >= act_last) return "the act index " + std::to_string(act_last);
    return "the act indices " + std::to_string(std::max(defined, act_first)) + " to " + std::to_string(act_last);
}

namespace {

// A candidate for a replacement, by its differences to an act index's
// colour: the largest across the palettes first, then their sum, then the
// lower index.
struct ranked_candidate {
    double largest, sum;
    int index;
    bool operator<(const ranked_candidate& o) const {
        if (largest != o.largest) return largest < o.largest;
        if (sum != o.sum) return sum < o.sum;
        return index < o.index;
    }
};

// Chooses each act index's replacement among `candidates`, measured in each
// palette's L*a*b* colours: the map file's choice where it names one, else
// the first by rank, kept when that is further than max_delta_e.
void choose(const std::vector<std::array<cmsCIELab, 256>>& labs, const std::vector<int>& candidates,
            const map_choices* chosen, double max_delta_e, colour_map& out) {
    out.has_colours = true;
    out.delta_in.assign(labs.size(), {});
    for (int k = 0; k < dt1::act_colour_count; ++k) {
        const auto slot = static_cast<std::size_t>(k);
        auto delta_in = [&](std::size_t p, int v) {
            return cmsCIE2000DeltaE(&labs[p][static_cast<std::size_t>(act_first + k)],
                                    &labs[p][static_cast<std::size_t>(v)], 1, 1, 1);
        };
        auto ranked_of = [&](int v) {
            ranked_candidate c{0, 0, v};
            for (std::size_t p = 0; p < labs.size(); ++p) {
                const double d = delta_in(p, v);
                c.largest = std::max(c.largest, d);
                c.sum += d;
            }
            return c;
        };
        // Every candidate by rank: the first is the replacement, the next
        // ones its alternatives.
        std::vector<ranked_candidate> ranked;
        for (const int v : candidates) ranked.push_back(ranked_of(v));
        std::sort(ranked.begin(), ranked.end());
        const bool nearest = !chosen || (*chosen)[slot] == 0;
        int best = nearest ? ranked.front().index : (*chosen)[slot];
        // Too far from any colour of its own: better kept than made another.
        if (nearest && max_delta_e != no_delta_e_limit && ranked.front().largest > max_delta_e) best = act_first + k;
        for (std::size_t p = 0; p < labs.size(); ++p) out.delta_in[p][slot] = delta_in(p, best);
        out.delta_e[slot] = ranked_of(best).largest;
        out.replacement[slot] = static_cast<std::uint8_t>(best);
        std::size_t shown = 0;
        for (const ranked_candidate& c : ranked) {
            if (shown == colour_map::alternatives) break;
            if (c.index == best) continue;  // the replacement is no alternative to itself
            out.nearest[slot][shown] = static_cast<std::uint8_t>(c.index);
            out.nearest_delta[slot][shown++] = c.largest;
        }
    }
}

// A map without a palette: the map file's choices, all 30 of them.
bool map_of_choices(const map_choices* chosen, std::string_view map_name, colour_map& out, std::string& problem) {
    std::vector<int> missing_indices;
    int named = 0;
    for (int k = 0; k < dt1::act_colour_count; ++k) {
        if (chosen && (*chosen)[static_cast<std::size_t>(k)] != 0) {
            ++named;
            continue;
        }
        missing_indices.push_back(act_first + k);
    }
    // "226 to 254" rather than the 29 of them one by one.
    const std::string missing = indices_text(missing_indices);
    if (!chosen) {
        problem = "a colour map needs a palette or a map file";
        return false;
    }
    if (!missing.empty()) {
        problem = "the map \"" + std::string(map_name) + "\" names " + std::to_string(named) +
                  " of the 30 act indices, and without a palette it must name them all (missing: " + missing + ")";
        return false;
    }
    for (std::size_t k = 0; k < out.replacement.size(); ++k) out.replacement[k] = (*chosen)[k];
    return true;
}

// Whether the palette of `defined` colours gives every act index one, and
// every index the map file chooses.
bool defines_what_is_used(int defined, const map_choices* chosen, std::string_view map_name, std::string& problem) {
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
    return true;
}

}  // namespace

bool make_colour_map(const palette_rgb* palette, const map_choices* chosen, std::string_view map_name,
                     colour_map& out, std::string& problem, double max_delta_e, int defined) {
    out = colour_map{};
    if (!palette) return map_of_choices(chosen, map_name, out, problem);
    if (!defines_what_is_used(defined, chosen, map_name, problem)) return false;
    std::vector<std::array<cmsCIELab, 256>> lab(1);
    if (!palette_lab(*palette, lab[0], problem)) return false;
    std::vector<int> candidates;
    for (int v = 1; v <= 255; ++v)
        if (is_candidate(v) && v < defined) candidates.push_back(v);
    choose(lab, candidates, chosen, max_delta_e, out);
    out.delta_in.clear();  // one palette: its differences are delta_e
    return true;
}

bool make_shared_colour_map(std::span<const named_palette* const> palettes, const map_choices* chosen,
                            std::string_view map_name, colour_map& out, std::string& problem, double max_delta_e,
                            std::vector<int>& dropped) {
    out = colour_map{};
    dropped.clear();
    if (palettes.empty()) return map_of_choices(chosen, map_name, out, problem);
    std::vector<std::array<cmsCIELab, 256>> labs(palettes.size());
    int defined = all_colours;
    for (std::size_t p = 0; p < palettes.size(); ++p) {
        defined = std::min(defined, palettes[p]->defined);
        if (!palette_lab(palettes[p]->colours, labs[p], problem)) return false;
    }
    if (!defines_what_is_used(defined, chosen, map_name, problem)) return false;
    // An index of another colour in another palette changes with the act as
    // the act indices do: no fix for a file every act draws.
    std::vector<int> candidates;
    for (int v = 1; v <= 255; ++v) {
        if (!is_candidate(v) || v >= defined) continue;
        const auto at = static_cast<std::size_t>(3 * v);
        const bool stable = std::all_of(palettes.begin(), palettes.end(), [&](const named_palette* p) {
            return std::equal(p->colours.begin() + at, p->colours.begin() + at + 3, palettes[0]->colours.begin() + at);
        });
        (stable ? candidates : dropped).push_back(v);
    }
    bool all_chosen = chosen != nullptr;
    for (int k = 0; chosen && k < dt1::act_colour_count; ++k) all_chosen &= (*chosen)[static_cast<std::size_t>(k)] != 0;
    if (candidates.empty() && !all_chosen) {
        problem = "the palettes give no index outside 225 to 254 the same colour: a map shared by them has none "
                  "to replace with";
        return false;
    }
    choose(labs, candidates, chosen, max_delta_e, out);
    return true;
}

std::string indices_text(const std::vector<int>& indices) {
    std::string out;
    for (std::size_t i = 0; i < indices.size();) {
        std::size_t j = i;
        while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1) ++j;
        out += (out.empty() ? "" : ", ") + std::to_string(indices[i]);
        if (j > i) out += (j == i + 1 ? ", " : " to ") + std::to_string(indices[j]);
        i = j + 1;
    }
    return out;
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

namespace {

// The map's lines: an act index in `act_colours`, its replacement in
// `colours`, the largest difference, and one in each of `across`.
void append_map_lines(std::string& out, const colour_map& map, const palette_rgb* act_colours,
                      const palette_rgb* colours, std::span<const named_palette* const> across,
                      std::string_view line_end) {
    out += "ActIndex\tRed\tGreen\tBlue\tReplacement\tRed\tGreen\tBlue\tDeltaE";
    for (const named_palette* p : across) out += "\tDeltaE " + p->name;
    out += line_end;
    for (int k = 0; k < dt1::act_colour_count; ++k) {
        const auto slot = static_cast<std::size_t>(k);
        const int replacement = map.replacement[slot];
        append_number(out, static_cast<std::uint64_t>(act_first + k));
        append_rgb(out, act_colours, act_first + k);
        out += '\t';
        append_number(out, static_cast<std::uint64_t>(replacement));
        append_rgb(out, colours, replacement);
        out += '\t';
        if (map.kept(k))
            out += "keep";
        else if (colours)
            out += delta_e_text(map.delta_e[slot]);
        for (std::size_t p = 0; p < across.size(); ++p) {
            out += '\t';
            out += map.kept(k) ? "keep" : delta_e_text(map.delta_in[p][slot]);
        }
        out += line_end;
    }
}

}  // namespace

void append_colour_map(std::string& out, const colour_map& map, const palette_rgb* palette,
                       std::string_view line_end) {
    if (!map.has_colours) palette = nullptr;
    append_map_lines(out, map, palette, palette, {}, line_end);
}

void append_shared_colour_map(std::string& out, const colour_map& map,
                              std::span<const named_palette* const> palettes, std::string_view line_end) {
    if (!map.has_colours || map.delta_in.size() != palettes.size()) palettes = {};
    // The replacement's colour is the same in every palette; the act index's is not.
    append_map_lines(out, map, nullptr, palettes.empty() ? nullptr : &palettes[0]->colours, palettes, line_end);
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

namespace fixing {

bool act_differences(const palette_rgb& palette, int defined, act_difference_table& out, std::string& problem) {
    std::array<cmsCIELab, 256> lab;
    if (!palette_lab(palette, lab, problem)) return false;
    for (int k = 0; k < dt1::act_colour_count; ++k)
        for (int v = 0; v < 256; ++v)
            out[static_cast<std::size_t>(k)][static_cast<std::size_t>(v)] =
                is_candidate(v) && v < defined && act_first + k < defined
                    ? cmsCIE2000DeltaE(&lab[static_cast<std::size_t>(act_first + k)],
                                       &lab[static_cast<std::size_t>(v)], 1, 1, 1)
                    : -1;
    return true;
}

}  // namespace fixing
