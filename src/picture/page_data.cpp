// The page's data for its script, and the scripts beside keyed pictures:
// what the browser needs to let a person change the fix and see it, so
// that no colour science runs in the page (the differences come from the
// colour map's own measure) and no picture need be read back from a
// canvas (which a page opened from the disk may not do).
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

#include "fixing/colour_map.h"
#include "picture/page.h"

namespace picture {

namespace {

using nlohmann::json;

// Two digits a byte in the palette's own order with nothing between, so bytes 255, 0, 16 give
// "ff0010"; the third char of the buffer is for the closing zero.
std::string hex_colours(const fixing::palette_rgb& p) {
    std::string out;
    char two[3];
    for (const std::uint8_t c : p) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// Each row's 256 differences as the reports round them; -1 for none.
json differences_of(const fixing::act_difference_table& table) {
    json rows = json::array();
    for (const auto& row : table) {
        json r = json::array();
        // The sign is tested before rounding, so any negative value goes out as exactly -1.
        for (const double d : row) r.push_back(d < 0 ? -1.0 : fixing::rounded_delta_e(d));
        rows.push_back(std::move(r));
    }
    return rows;
}

json ranges_of(const std::vector<dt1::tile_range>& tiles) {
    json out = json::array();
    for (const dt1::tile_range& r : tiles) out.push_back({r.first, r.last});
    return out;
}

json file_of(const picture_entry& e, std::size_t n) {
    // A file without a picture has an empty path, so its section is named by its place counted
    // from one: the entry at n = 0 is "file-1".
    json f{{"tree", e.tree_path},
           {"section", e.path.empty() ? "file-" + std::to_string(n + 1) : e.path},
           {"tiles", e.facts.tiles},
           {"excluded", e.facts.excluded},
           {"fixable", e.facts.fixable},
           {"map", e.facts.map},
           {"kept", ranges_of(e.facts.kept_tiles)},
           {"keys", e.keys_path},
           {"width", e.width},
           {"height", e.height}};
    json cells = json::array();
    for (const tile_cell& c : e.facts.cells) cells.push_back({c.x, c.y, c.width, c.height});
    f["cells"] = std::move(cells);
    // A view that could not be drawn keeps its place as an empty string, so places match the
    // palettes' names; a file not drawn at all has an empty list.
    f["views"] = e.view_paths;
    f["fixedViews"] = e.fixed_view_paths;
    f["fixedMarked"] = e.fixed_path;
    return f;
}

// The JSON, safe inside <script>: no "</" can end the element early.
std::string script_safe(const json& data) {
    // File names may hold bytes that are not UTF-8, on which dump would throw by default;
    // "replace" writes U+FFFD for them instead.
    std::string text = data.dump(-1, ' ', false, json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '<') {
            out += "\\u003c";
            continue;
        }
        out += text[i];
    }
    return out;
}

}  // namespace

std::string page_data(const std::vector<picture_entry>& entries, const page_parts& parts) {
    json palettes = json::array();
    for (const palette_swatch& s : parts.swatches) {
        json p{{"name", s.name}, {"colours", hex_colours(s.colours)}, {"defined", s.defined}};
        // Without a fix there is no table, and the key is left out rather than sent empty.
        if (!s.differences.empty()) p["differences"] = differences_of(s.differences.front());
        palettes.push_back(std::move(p));
    }
    json maps = json::array();
    // The order must stay that of parts.maps: each file's "map" is a place in this list, as
    // "palette" and "across" are places in the palettes above.
    for (const page_map& m : parts.maps)
        maps.push_back({{"name", m.name},
                        {"palette", m.palette},
                        {"shared", m.shared},
                        {"default", m.is_default},
                        {"across", m.across},
                        {"replacement", m.replacement}});
    json files = json::array();
    for (std::size_t n = 0; n < entries.size(); ++n) files.push_back(file_of(entries[n], n));
    // Started as an array, so that with no tile lines it is written [] and not null.
    json tile_lines = json::array();
    for (const fixing::tile_line& t : parts.command.tile_lines)
        tile_lines.push_back({t.pattern, fixing::tiles_text(t.tiles)});
    const json data{{"labelHeight", label_height},
                    {"palettes", std::move(palettes)},
                    {"maps", std::move(maps)},
                    {"files", std::move(files)},
                    {"command",
                     {{"windows", parts.command.windows},
                      {"words", parts.command.words},
                      {"fix", parts.command.fix_dir},
                      {"backup", parts.command.backup_dir},
                      {"several", parts.command.several},
                      {"tileLines", std::move(tile_lines)}}}};
    return script_safe(data);
}

std::string keys_script(std::string_view picture_path, std::string_view png, const sheet_keys& keys) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    // Four characters for each group of three bytes, a last short group included.
    b64.reserve((png.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < png.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, png.size() - i);
        // The group's bytes fill 24 bits from the top, zeros for those past the end; the cast
        // keeps bytes above 127 from being sign-extended over the others.
        std::uint32_t v = 0;
        for (std::size_t j = 0; j < 3; ++j)
            v = (v << 8) | (j < n ? static_cast<unsigned char>(png[i + j]) : 0u);
        // n bytes need n + 1 characters and "=" fills the rest: the single byte "M" (0x4D) gives
        // "TQ==".
        for (std::size_t j = 0; j < 4; ++j) b64 += j <= n ? alphabet[(v >> (18 - 6 * j)) & 63] : '=';
    }
    json entries = json::array();
    // An entry past the end of `faded` counts as not faded.
    for (std::size_t e = 0; e < keys.index.size(); ++e)
        entries.push_back({keys.index[e], e < keys.faded.size() && keys.faded[e] ? 1 : 0});
    json path = std::string(picture_path);
    // Base64 has no quote, backslash or "<", so it can stand between plain quotes; the path may,
    // so it goes through JSON.
    return "dt1census_keys(" + script_safe(path) + ", \"" + b64 + "\", " + script_safe(entries) + ");\n";
}

int first_scale(std::uint32_t width) {
    if (!width) return 1;
    // Width 300 gives 3; 100 gives 10, cut to 4; 1500 gives 0, raised to 1, so a wide sheet is
    // shown at its own size.
    return static_cast<int>(std::clamp<std::uint32_t>(1024 / width, 1, 4));
}

}  // namespace picture
