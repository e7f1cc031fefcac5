#include "picture/page.h"

#include <cstdio>
#include <cstdlib>

#include "fixing/colour_map.h"
#include "picture/page_assets.h"
#include "store/written_list.h"

namespace picture {

namespace {

void append_html(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
}

// A tree path, free to break after each "\", where a reader expects it.
void append_path(std::string& out, std::string_view tree_path) {
    for (std::size_t start = 0;;) {
        const std::size_t end = tree_path.find('\\', start);
        append_html(out, tree_path.substr(start, end == tree_path.npos ? tree_path.npos : end + 1 - start));
        if (end == tree_path.npos) return;
        out += "<wbr>";
        start = end + 1;
    }
}

// A relative URL: every byte but the unreserved ones and "/" percent-encoded,
// as the lists of written files hold paths.
void append_url(std::string& out, std::string_view path) { store::append_encoded(out, path); }

void append_number_cell(std::string& page, std::int64_t n) {
    page += "<td data-v=\"" + std::to_string(n) + "\">" + std::to_string(n) + "</td>";
}

std::string hex_colour(const fixing::palette_rgb& p, int v) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", p[3 * v], p[3 * v + 1], p[3 * v + 2]);
    return text;
}

void append_chip(std::string& page, const fixing::palette_rgb& p, int v) {
    page += "<span class=\"chip\" style=\"background:" + hex_colour(p, v) + "\"></span>" + std::to_string(v);
}

// A percentage of `whole`, as CSS takes it.
std::string percent(int part, std::uint32_t whole) {
    char text[24];
    std::snprintf(text, sizeof text, "%.3f%%", whole ? 100.0 * part / whole : 0.0);
    return text;
}

// The page's style and script are files of their own (page.css, page.js),
// built in: the page loads nothing but the run's own files. Without scripts
// the table stays in walk order and each picture shows its first view, the
// others a link each.
void append_style(std::string& page) {
    page += "<style>\n";
    page += page_style;
    page += "</style>\n";
}

void append_script(std::string& page, const std::vector<picture_entry>& entries, const page_parts& parts) {
    page += "<script type=\"application/json\" id=\"page-data\">";
    page += page_data(entries, parts);
    page += "</script>\n<script>\n";
    page += page_script;
    page += "</script>\n";
}

// A difference past this is plainly another colour: marked without scripts
// too, where the page's own threshold can't be set.
constexpr double plainly_another = 10;

// A map's choices under a palette's swatch: each act index beside its
// replacement and their difference in this palette, the next nearest, and
// of a map shared by several palettes the difference in each, the largest
// in bold.
void append_choices(std::string& page, const palette_swatch& s, const swatch_table& t) {
    if (t.choices.empty()) return;
    if (!t.caption.empty()) {
        page += "<p class=\"fix-caption\">";
        append_html(page, t.caption);
        page += "</p>\n";
    }
    // The map's name, and each row's index and replacement, as attributes a
    // script reads back.
    page += "<table class=\"fix\" data-map=\"";
    append_html(page, t.map);
    page += "\">\n<caption>The fix's choices";
    if (t.across.empty()) {
        page += ", chosen in palette ";
        append_html(page, s.name);
    } else {
        page += ", chosen across the palettes (the largest difference counts)";
    }
    page += ": each act index, the index whose colour replaces it, and their difference (CIEDE2000: about 1 is "
            "just visible, past 10 plainly another colour; those are marked). Pixels and files count the files "
            "the fix takes, the excluded ones left out.</caption>\n"
            "<thead><tr><th data-num>Act index</th><th data-num>Replacement</th><th data-num>Difference</th>"
            "<th>Next nearest</th>";
    for (const std::string& name : t.across) {
        page += "<th data-palette=\"";
        append_html(page, name);
        page += "\">In ";
        append_html(page, name);
        page += "</th>";
    }
    page += "<th data-num>Pixels</th><th data-num>Files</th></tr></thead>\n<tbody>\n";
    for (const swatch_choice& c : t.choices) {
        const bool kept = c.replacement == c.index;
        const double delta = kept || c.delta.empty() ? 0 : std::strtod(c.delta.c_str(), nullptr);
        page += "<tr data-index=\"" + std::to_string(c.index) + "\" data-replacement=\"" +
                std::to_string(c.replacement) + "\" data-delta=\"";
        append_html(page, c.delta);
        page += "\"><td data-v=\"" + std::to_string(c.index) + "\">";
        append_chip(page, s.colours, c.index);
        page += "</td><td class=\"replacement\" data-v=\"" + std::to_string(c.replacement) + "\">";
        if (kept)
            page += "kept";
        else
            append_chip(page, s.colours, c.replacement);
        page += delta > plainly_another ? "</td><td class=\"delta bad\" data-v=\"" : "</td><td class=\"delta\" data-v=\"";
        page += kept || c.delta.empty() ? "0" : c.delta;
        page += "\">";
        append_html(page, c.delta);
        page += "</td><td class=\"nearest\">";
        for (std::size_t i = 0; i < c.nearest.size(); ++i) {
            if (i) page += " ";
            page += "<span class=\"candidate\" data-v=\"" + std::to_string(c.nearest[i].first) + "\">";
            append_chip(page, s.colours, c.nearest[i].first);
            page += " (";
            append_html(page, c.nearest[i].second);
            page += ")</span>";
        }
        page += "</td>";
        for (std::size_t i = 0; i < c.across.size(); ++i) {
            const bool largest = i == c.largest && c.replacement != c.index;
            // Sorted by their numbers all the same: the script reads them.
            page += largest ? "<td class=\"largest\"><strong>" : "<td>";
            append_html(page, c.across[i]);
            page += largest ? "</strong></td>" : "</td>";
        }
        append_number_cell(page, static_cast<std::int64_t>(c.pixels));
        append_number_cell(page, static_cast<std::int64_t>(c.files));
        page += "</tr>\n";
    }
    page += "</tbody>\n</table>\n";
}

void append_swatch(std::string& page, const palette_swatch& s, std::size_t n) {
    page += "<section id=\"palette-";
    append_html(page, s.name);
    page += "\" data-palette=\"" + std::to_string(n) + "\">\n<h2>Palette ";
    append_html(page, s.name);
    page += "</h2>\n<div class=\"swatch\">";
    for (int v = 0; v < 256; ++v) {
        const bool act = v >= 225 && v <= 254;
        const bool undefined = v >= s.defined;
        page += "<span";
        if (act || undefined) page += std::string(" class=\"") + (act ? "act" : "") + (act && undefined ? " " : "") +
                                      (undefined ? "undefined" : "") + "\"";
        page += " data-v=\"" + std::to_string(v) + "\"";
        if (undefined)
            page += " title=\"" + std::to_string(v) + ": undefined" + (act ? " (act-dependent)" : "") + "\"></span>";
        else
            page += " style=\"background:" + hex_colour(s.colours, v) + "\" title=\"" + std::to_string(v) + ": " +
                    std::to_string(s.colours[3 * v]) + ", " + std::to_string(s.colours[3 * v + 1]) + ", " +
                    std::to_string(s.colours[3 * v + 2]) + (act ? " (act-dependent)" : "") + "\"></span>";
    }
    page += "</div>\n<p>Outlined: the act-dependent indices 225 to 254.</p>\n";
    if (!s.file.empty()) {
        page += "<p class=\"source\">Read from <code>";
        append_html(page, s.file);
        page += "</code>: ";
        append_html(page, s.format);
        if (s.takes_order) page += s.bgr ? ", read as blue, green, red" : ", read as red, green, blue";
        page += ".</p>\n";
    }
    if (s.defined < fixing::all_colours)
        page += "<p class=\"undefined-note\">The file gives " + std::to_string(s.defined) + " colour" +
                (s.defined == 1 ? "" : "s") +
                (s.defined == 255 ? ": index 255 is" : ": indices " + std::to_string(s.defined) + " to 255 are") +
                " undefined, drawn as a black and white checker in the swatch and the pictures.</p>\n";
    for (const swatch_table& t : s.tables) append_choices(page, s, t);
    page += "</section>\n";
}

// What hovering a tile says: its act pixels among those it draws, which
// act indices, its size, and whether the map keeps it.
std::string tile_title(const tile_cell& c, const picture_entry& e) {
    std::string t = "tile " + std::to_string(c.tile) + ": " + std::to_string(c.act_pixels) + " act pixel" +
                    (c.act_pixels == 1 ? "" : "s") + " of " + std::to_string(c.drawn) + " drawn";
    std::vector<int> act;
    for (int k = 0; k < dt1::act_colour_count; ++k)
        if (c.act_indices & (std::uint32_t(1) << k)) act.push_back(dt1::first_act_colour + k);
    if (!act.empty()) t += " (" + std::string(act.size() == 1 ? "index " : "indices ") + fixing::indices_text(act) + ")";
    t += ", " + std::to_string(c.tile_width) + " x " + std::to_string(c.tile_height) + " pixels";
    for (const dt1::tile_range& r : e.facts.kept_tiles)
        if (c.tile >= r.first && c.tile <= r.last) t += "; its act pixels kept by the map";
    return t;
}

// The tiles laid over a picture: each cell a box with its number over the
// cell's label strip (hiding the small digits drawn there), and more on hover.
void append_cells(std::string& page, const picture_entry& e) {
    for (const tile_cell& c : e.facts.cells) {
        page += "<span class=\"t";
        if (c.act_pixels) page += " act";
        page += "\" data-tile=\"" + std::to_string(c.tile) + "\" style=\"left:" + percent(c.x, e.width) +
                ";top:" + percent(c.y, e.height) + ";width:" + percent(c.width, e.width) +
                ";height:" + percent(c.height, e.height) + "\" title=\"";
        append_html(page, tile_title(c, e));
        page += "\"><b style=\"height:" + percent(label_height, static_cast<std::uint32_t>(c.height)) + "\">" +
                std::to_string(c.tile) + "</b></span>";
    }
}

// The tiles with act pixels, as a list a reader can search.
void append_tile_list(std::string& page, const picture_entry& e) {
    std::string tiles;
    for (const tile_cell& c : e.facts.cells)
        if (c.act_pixels)
            tiles += (tiles.empty() ? "" : ", ") + std::string("<span data-tile=\"") + std::to_string(c.tile) + "\">" +
                     std::to_string(c.tile) + " (" + std::to_string(c.act_pixels) + ")</span>";
    if (tiles.empty()) return;
    page += "<p class=\"tiles\">Act pixels by tile: " + tiles + "</p>\n";
    // The numbers a map's tile line takes, the same as the act-tile report's.
    std::string numbers;
    for (const tile_cell& c : e.facts.cells)
        if (c.act_pixels) numbers += (numbers.empty() ? "" : ",") + std::to_string(c.tile);
    page += "<p class=\"keep-tiles\" data-tiles=\"" + numbers +
            "\">To keep these tiles' act pixels in a fix, a line of the map: <code>tile&#9;";
    append_html(page, e.tree_path);
    page += "&#9;" + numbers + "</code> (tab-separated; keep the numbers of the tiles meant to change).</p>\n";
}

// A section's id: its picture's path, or for a file not drawn its place
// in the table, which no path of a picture (ending in ".png") can be.
std::string section_id(const picture_entry& e, std::size_t n) {
    return e.path.empty() ? "file-" + std::to_string(n + 1) : e.path;
}

// The page's head, its style with it, and the heading and words that open it.
void append_head(std::string& page) {
    page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width\">\n"
            "<title>DT1 files using act-dependent colours</title>\n";
    append_style(page);
    page += "</head>\n<body>\n"
            "<h1>DT1 files using act-dependent colours (225 to 254)</h1>\n"
            "<p>Magenta marks the pixels of palette indices 225 to 254; each tile is "
            "shown under its index in the tile table, faded when it has none of them. "
            "Click a picture to see it at full size, a column heading to sort the table.</p>\n";
}

// A file's row of the table: its link to its section, its figures, and
// a cell of each extra column.
void append_row(std::string& page, const picture_entry& e, std::size_t n, const page_parts& parts) {
    page += "<tr><td><a href=\"#";
    append_url(page, section_id(e, n));
    page += "\">";
    append_path(page, e.tree_path);
    page += "</a>";
    if (e.facts.excluded) page += " <span class=\"excluded\">excluded</span>";
    if (!e.facts.not_drawn.empty()) page += " <span class=\"undrawn\">not drawn</span>";
    page += "</td>";
    append_number_cell(page, e.facts.act_colours);
    append_number_cell(page, e.facts.act_pixels);
    const std::string act_tiles = e.facts.act_tiles < 0 ? "?" : std::to_string(e.facts.act_tiles);
    page += "<td data-v=\"" + std::to_string(e.facts.act_tiles) + "\">" + act_tiles + " of " +
            std::to_string(e.facts.tiles) + "</td>";
    for (std::size_t i = 0; i < parts.extra_headings.size(); ++i) {
        const table_cell cell = i < e.facts.extra.size() ? e.facts.extra[i] : table_cell{};
        if (!cell.sort_value.empty()) {
            page += "<td data-v=\"";
            page += cell.sort_value;
            page += "\">";
        } else {
            page += "<td>";
        }
        append_html(page, cell.text);
        page += "</td>";
    }
    page += "</tr>\n";
}

// The table of every pictured file, in walk order.
void append_table(std::string& page, const std::vector<picture_entry>& entries, const page_parts& parts) {
    // A column whose cells all begin with a number sorts as numbers.
    std::vector<bool> numeric(parts.extra_headings.size(), true);
    for (const picture_entry& e : entries)
        for (std::size_t i = 0; i < numeric.size(); ++i)
            if (i >= e.facts.extra.size() || e.facts.extra[i].sort_value.empty()) numeric[i] = false;
    page += "<table id=\"files\">\n<thead><tr><th>File</th><th data-num>Act colours</th>"
            "<th data-num>Act pixels</th><th data-num>Tiles with act pixels</th>";
    for (std::size_t i = 0; i < parts.extra_headings.size(); ++i) {
        page += numeric[i] ? "<th data-num>" : "<th>";
        append_html(page, parts.extra_headings[i]);
        page += "</th>";
    }
    page += "</tr></thead>\n<tbody>\n";
    for (std::size_t n = 0; n < entries.size(); ++n) append_row(page, entries[n], n, parts);
    page += "</tbody>\n</table>\n";
}

// A file's views, each a label and a picture: act pixels marked first,
// then the file in each palette, then its fixed copy likewise; only those
// that were drawn.
std::vector<std::pair<std::string, std::string>> views_of(const picture_entry& e, const page_parts& parts) {
    std::vector<std::pair<std::string, std::string>> views{{"Act pixels marked", e.path}};
    for (std::size_t v = 0; v < parts.view_names.size(); ++v)
        if (v < e.view_paths.size() && !e.view_paths[v].empty())
            views.emplace_back("In " + parts.view_names[v], e.view_paths[v]);
    if (!e.fixed_path.empty()) views.emplace_back("Fixed, act pixels marked", e.fixed_path);
    for (std::size_t v = 0; v < parts.view_names.size(); ++v)
        if (v < e.fixed_view_paths.size() && !e.fixed_view_paths[v].empty())
            views.emplace_back("Fixed, in " + parts.view_names[v], e.fixed_view_paths[v]);
    return views;
}

// A drawn file's picture in its first view, its tiles laid over it; with
// more than one view, the buttons the script shows to switch between them
// before it, and a link to each after it for a reader without scripts.
void append_picture(std::string& page, const picture_entry& e, const page_parts& parts) {
    const std::vector<std::pair<std::string, std::string>> views = views_of(e, parts);
    if (views.size() > 1) {
        page += "<div class=\"views\" hidden>";
        for (std::size_t i = 0; i < views.size(); ++i) {
            page += "<button type=\"button\" aria-pressed=\"";
            page += i == 0 ? "true" : "false";
            page += "\" data-src=\"";
            append_url(page, views[i].second);
            page += "\">";
            append_html(page, views[i].first);
            page += "</button> ";
        }
        page += "</div>\n";
    }
    page += "<a class=\"pic\" href=\"";
    append_url(page, e.path);
    page += "\"><img loading=\"lazy\" src=\"";
    append_url(page, e.path);
    page += "\" alt=\"the tiles of ";
    append_html(page, e.tree_path);
    page += "\"";
    // Enlarged by a whole number, so that a small sheet is not specks.
    const std::uint32_t scale = static_cast<std::uint32_t>(first_scale(e.width));
    if (e.width && e.height)
        page += " width=\"" + std::to_string(e.width * scale) + "\" height=\"" + std::to_string(e.height * scale) + "\"";
    page += ">";
    append_cells(page, e);
    page += "</a>\n";
    if (views.size() > 1) {
        page += "<p class=\"links\">Views: ";
        for (std::size_t i = 0; i < views.size(); ++i) {
            if (i) page += ", ";
            page += "<a href=\"";
            append_url(page, views[i].second);
            page += "\">";
            append_html(page, views[i].first);
            page += "</a>";
        }
        page += "</p>\n";
    }
}

// A file's section: its heading and figures, then its picture, or why it
// has none; what else could not be drawn; its tiles with act pixels.
void append_section(std::string& page, const picture_entry& e, std::size_t n, const page_parts& parts) {
    page += "<section id=\"";
    append_html(page, section_id(e, n));
    page += "\" class=\"file\" data-file=\"" + std::to_string(n);
    if (!e.facts.fixed_in.empty()) {
        page += "\" data-fixed-in=\"";
        append_html(page, e.facts.fixed_in);
    }
    page += "\">\n<h2>";
    append_path(page, e.tree_path);
    page += "</h2>\n<p>" + std::to_string(e.facts.act_colours) + " act-dependent colour" +
            (e.facts.act_colours == 1 ? "" : "s");
    if (e.facts.excluded) page += "; <span class=\"excluded\">excluded (--exclude): not fixed, and no --fail-on act fails on it</span>";
    if (!e.facts.fixed_in.empty()) {
        page += "; fixed against <span class=\"fixed-in\">";
        append_html(page, e.facts.fixed_in);
        page += "</span>";
    }
    page += ". <a href=\"#files\">Back to the table</a></p>\n";
    if (!e.facts.not_drawn.empty()) {
        page += "<p class=\"undrawn\">Not drawn: ";
        append_html(page, e.facts.not_drawn);
        page += ".</p>\n";
    } else {
        append_picture(page, e, parts);
        for (const std::string& missing : e.facts.missing) {
            page += "<p class=\"undrawn\">Not drawn: ";
            append_html(page, missing);
            page += ".</p>\n";
        }
    }
    append_tile_list(page, e);
    page += "</section>\n";
}

}  // namespace

std::string index_page(const std::vector<picture_entry>& entries, const page_parts& parts) {
    std::string page;
    append_head(page);
    if (entries.empty())
        page += "<p>No file uses them.</p>\n";
    else
        append_table(page, entries, parts);
    for (std::size_t n = 0; n < parts.swatches.size(); ++n) append_swatch(page, parts.swatches[n], n);
    for (std::size_t n = 0; n < entries.size(); ++n) append_section(page, entries[n], n, parts);
    if (!entries.empty()) append_script(page, entries, parts);
    page += "</body>\n</html>\n";
    return page;
}

}  // namespace picture
