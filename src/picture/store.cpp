#include "picture/store.h"

#include "output/written_list.h"

#include "platform/platform.h"

namespace picture {

namespace {

// The key two paths collide under: where file names ignore letter case
// (Windows), so must the key.
std::string collision_key(std::string path) {
    if (platform::names_ignore_case)
        for (char& c : path)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return path;
}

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

// A relative URL: every byte but the unreserved ones and "/" percent-encoded.
void append_url(std::string& out, std::string_view path) {
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

bool ends_in_png(std::string_view part) {
    if (part.size() < 4) return false;
    std::string tail(part.substr(part.size() - 4));
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return tail == ".png";
}

// 32 bits of FNV-1a, in 8 hex digits: short, and the same from run to run.
std::string short_hash(std::string_view text) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    static const char hex[] = "0123456789abcdef";
    std::string out(8, '0');
    for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = hex[(h >> (60 - 4 * i)) & 15];
    return out;
}

// `part` cut short, then "~", the hash of `whole` and `suffix`, in at most
// `limit` bytes when that leaves room for the hash. The cut falls between
// characters of UTF-8, as Windows takes names in it.
std::string shortened(std::string_view part, std::string_view suffix, std::string_view whole, std::size_t limit) {
    std::string hash(1, '~');
    hash += short_hash(whole);
    std::size_t keep = limit > hash.size() + suffix.size() ? limit - hash.size() - suffix.size() : 0;
    keep = std::min(keep, part.size());
    while (keep > 0 && keep < part.size() && (static_cast<unsigned char>(part[keep]) & 0xC0) == 0x80) --keep;
    return std::string(part.substr(0, keep)) + hash + std::string(suffix);
}


}  // namespace

std::string picture_path(std::string_view tree_path) {
    std::string path;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(tree_path.find('\\', start), tree_path.size());
        const std::string_view part = tree_path.substr(start, end - start);
        if (!path.empty()) path += '/';
        // A name may hold backslashes on Linux: no part may lead out of DIR.
        if (part.empty() || part == "." || part == "..") path += '_';
        path += part;
        if (end == tree_path.size()) break;
        // A directory never ends in ".png", as a picture always does, so
        // that a picture and a directory of the run never want one name.
        if (ends_in_png(part)) path += '_';
        start = end + 1;
    }
    return path;
}

std::string fitted_picture_path(std::string_view tree_path, int n, std::size_t dir_length) {
    const std::string path = picture_path(tree_path);
    std::string suffix;
    if (n > 1) suffix = '~' + std::to_string(n);
    suffix += ".png";
    // A part too long for a name keeps its start and the hash of the tree
    // path up to it, so that it stays one name for the files below it.
    std::string fitted;
    std::size_t start = 0, tree_end = 0;
    std::string_view file;
    for (;;) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = std::string_view(path).substr(start, end - start);
        tree_end = std::min(tree_path.find('\\', tree_end), tree_path.size());
        if (end == path.size()) {
            file = part;
            break;
        }
        fitted += part.size() > platform::name_limit
                      ? shortened(part, "", tree_path.substr(0, tree_end), platform::name_limit)
                      : std::string(part);
        fitted += '/';
        start = end + 1;
        ++tree_end;
    }
    std::string name = std::string(file) + suffix;
    if (name.size() > platform::name_limit) name = shortened(file, suffix, tree_path, platform::name_limit);
    if (dir_length + fitted.size() + name.size() <= platform::path_limit) return fitted + name;
    // Too deep for the system: right in DIR, as much of its name as fits.
    const std::size_t room = platform::path_limit > dir_length ? platform::path_limit - dir_length : 0;
    return shortened(file, suffix, tree_path, std::min(room, platform::name_limit));
}

namespace {

// Sorts the table by the column whose heading is clicked, again to turn
// the order round; a cell's data-v, where it has one, is the number it
// sorts by. Without it the table stays in walk order.
constexpr const char* sort_script = R"(<script>
for (const th of document.querySelectorAll("#files th")) {
  th.addEventListener("click", () => {
    const body = th.closest("table").tBodies[0], col = th.cellIndex;
    const down = th.getAttribute("aria-sort") === "ascending";
    for (const h of th.parentNode.children) h.removeAttribute("aria-sort");
    th.setAttribute("aria-sort", down ? "descending" : "ascending");
    const key = (row) => { const c = row.cells[col]; return c.dataset.v !== undefined ? Number(c.dataset.v) : c.textContent; };
    const rows = Array.from(body.rows);
    rows.sort((a, b) => { const x = key(a), y = key(b); const o = x < y ? -1 : x > y ? 1 : 0; return down ? -o : o; });
    for (const row of rows) body.appendChild(row);
  });
}
</script>
)";

// A cell that reads as a number sorts as one: digits, with a sign before
// them and one decimal point among them at most.
bool is_number(std::string_view text) {
    if (!text.empty() && text[0] == '-') text.remove_prefix(1);
    bool digit = false, point = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digit;
}

void append_number_cell(std::string& page, std::int64_t n) {
    page += "<td data-v=\"" + std::to_string(n) + "\">" + std::to_string(n) + "</td>";
}

}  // namespace

std::string index_page(const std::vector<picture_entry>& entries, const std::vector<std::string>& extra_headings) {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width\">\n"
        "<title>DT1 files using act-dependent colours</title>\n"
        "<style>\nbody { font-family: sans-serif; background: #d8d8d8; margin: 8px; }\n"
        "h2, td:first-child { overflow-wrap: anywhere; }\n"
        "table { border-collapse: collapse; background: #fff; }\n"
        "th, td { border: 1px solid #999; padding: 2px 6px; }\n"
        "td[data-v] { text-align: right; }\n"
        "th { cursor: pointer; background: #eee; }\n"
        "th[aria-sort=ascending]::after { content: \" \\25B2\"; }\n"
        "th[aria-sort=descending]::after { content: \" \\25BC\"; }\n"
        "section { margin: 1.5em 0; }\n"
        "img { max-width: 100%; height: auto; image-rendering: pixelated; background: #fff; "
        "border: 1px solid #999; box-sizing: border-box; }\n"
        ".pair { display: flex; flex-wrap: wrap; gap: 1em; align-items: flex-start; }\n"
        ".pair figure { margin: 0; min-width: 0; max-width: 100%; }\n"
        "</style>\n</head>\n<body>\n"
        "<h1>DT1 files using act-dependent colours (225 to 254)</h1>\n"
        "<p>Magenta marks the pixels of palette indices 225 to 254; each tile is "
        "shown under its index in the tile table, faded when it has none of them. "
        "Click a picture to see it at full size, a column heading to sort the table.</p>\n";
    if (entries.empty()) page += "<p>No file uses them.</p>\n";
    if (!entries.empty()) {
        page += "<table id=\"files\">\n<thead><tr><th>File</th><th>Act colours</th><th>Act pixels</th>"
                "<th>Tiles with act pixels</th>";
        for (const std::string& h : extra_headings) {
            page += "<th>";
            append_html(page, h);
            page += "</th>";
        }
        page += "</tr></thead>\n<tbody>\n";
        for (const picture_entry& e : entries) {
            page += "<tr><td><a href=\"#";
            append_url(page, e.path);
            page += "\">";
            append_html(page, e.tree_path);
            page += "</a>";
            if (e.facts.excluded) page += " <small class=\"excluded\">excluded</small>";
            page += "</td>";
            append_number_cell(page, e.facts.act_colours);
            append_number_cell(page, e.facts.act_pixels);
            page += "<td data-v=\"" + std::to_string(e.facts.act_tiles) + "\">" + std::to_string(e.facts.act_tiles) +
                    " of " + std::to_string(e.facts.tiles) + "</td>";
            for (std::size_t i = 0; i < extra_headings.size(); ++i) {
                const std::string_view cell = i < e.facts.extra.size() ? std::string_view(e.facts.extra[i]) : "";
                if (is_number(cell)) {
                    page += "<td data-v=\"";
                    page += cell;
                    page += "\">";
                } else {
                    page += "<td>";
                }
                append_html(page, cell);
                page += "</td>";
            }
            page += "</tr>\n";
        }
        page += "</tbody>\n</table>\n";
    }
    for (const picture_entry& e : entries) {
        page += "<section id=\"";
        append_html(page, e.path);
        page += "\">\n<h2>";
        append_html(page, e.tree_path);
        page += "</h2>\n<p>" + std::to_string(e.facts.act_colours) + " act-dependent colour" +
                (e.facts.act_colours == 1 ? "" : "s") +
                (e.facts.excluded ? "; excluded (--exclude): not fixed, and no --fail-on act fails on it" : "") +
                "</p>\n";
        auto picture = [&](const std::string& path, std::uint32_t width, std::uint32_t height, const char* what) {
            page += "<a href=\"";
            append_url(page, path);
            page += "\"><img src=\"";
            append_url(page, path);
            page += "\" alt=\"";
            page += what;
            append_html(page, e.tree_path);
            page += "\"";
            if (width && height) page += " width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) + "\"";
            page += "></a>";
        };
        if (e.fixed_path.empty()) {
            picture(e.path, e.width, e.height, "the tiles of ");
            page += "\n</section>\n";
            continue;
        }
        // Before and after, side by side where the window is wide enough.
        page += "<div class=\"pair\">\n<figure>";
        picture(e.path, e.width, e.height, "the tiles of ");
        page += "<figcaption>as it is</figcaption></figure>\n<figure>";
        picture(e.fixed_path, e.fixed_width, e.fixed_height, "the fixed tiles of ");
        page += "<figcaption>fixed</figcaption></figure>\n</div>\n</section>\n";
    }
    if (!entries.empty()) page += sort_script;
    page += "</body>\n</html>\n";
    return page;
}

std::string manifest_text(const std::vector<std::string>& paths) {
    return output::written_list_text(manifest_header, paths);
}

std::vector<std::string> manifest_paths(std::string_view text) {
    return output::written_list_paths(text, manifest_header, ".png");
}

bool picture_store::create(std::string& problem) {
    out_ = platform::output_dir::open(dir_, problem);
    if (!out_) return false;
    dir_length_ = platform::path_length(dir_ + "/");
    std::string text;
    std::string why;  // no list, or none a run wrote: nothing to remove
    if (out_->read_file(output::picture_list_name, static_cast<std::int64_t>(output::written_list_limit), text, why))
        previous_ = manifest_paths(text);
    out_->remove_old_stages();
    stage_ = out_->make_stage(problem);
    return stage_ != nullptr;
}

picture_store::~picture_store() {
    // A run that never wrote its page leaves DIR as it found it.
    if (out_ && stage_) out_->remove_stage(std::move(stage_));
}

namespace {
// The size from a PNG's header: its first chunk, IHDR, after the signature.
void png_size(std::string_view png, std::uint32_t& width, std::uint32_t& height) {
    if (png.size() < 24 || png.substr(12, 4) != "IHDR") return;
    auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
        return v;
    };
    width = be32(16);
    height = be32(20);
}
}  // namespace

bool picture_store::write(std::string_view tree_path, const picture_facts& facts, std::string_view png,
                          std::string& problem, std::string_view fixed_png) {
    // The first name that no earlier picture of the run took, and that no
    // directory holds (one of the user's, or left by another run).
    std::string path;
    for (int n = 1;; ++n) {
        path = fitted_picture_path(tree_path, n, dir_length_);
        if (!taken_.count(collision_key(path)) && !platform::is_directory(dir_ + "/" + path)) break;
    }
    taken_.insert(collision_key(path));
    listed_.push_back(path);
    const std::string full = dir_ + "/" + path;
    // Its directories made in DIR now, so that one that can't be had (a
    // link in the way) is named with its picture; the picture itself is
    // staged and put in place with the others when the page is written.
    if (!out_->make_parents(path, problem) || !stage_->write_file(path, png, problem)) {
        problem = "\"" + full + "\": " + problem;
        failed_ = true;
        return false;
    }
    entries_.push_back({std::string(tree_path), path, facts});
    picture_entry& entry = entries_.back();
    png_size(png, entry.width, entry.height);
    if (fixed_png.empty()) return true;
    // Every picture's name ends in ".png" after ".dt1" or "~N": no file's
    // picture can take this name.
    const std::string fixed = path.substr(0, path.size() - 4) + ".fixed.png";
    taken_.insert(collision_key(fixed));
    listed_.push_back(fixed);
    if (!stage_->write_file(fixed, fixed_png, problem)) {
        problem = "\"" + dir_ + "/" + fixed + "\": " + problem;
        failed_ = true;
        return false;
    }
    entry.fixed_path = fixed;
    png_size(fixed_png, entry.fixed_width, entry.fixed_height);
    return true;
}

bool picture_store::write_index() {
    std::string problem;
    bool ok = true;
    // The run's pictures put in place at once.
    for (const picture_entry& e : entries_)
        for (const std::string* path : {&e.path, &e.fixed_path}) {
            if (path->empty() || out_->move_from(*stage_, *path, problem)) continue;
            std::fprintf(stderr, "can't write the picture \"%s/%s\": %s\n", dir_.c_str(), path->c_str(), problem.c_str());
            ok = false;
        }
    out_->remove_stage(std::move(stage_));
    if (!out_->write_file(output::index_page_name, index_page(entries_, extra_headings_), problem)) ok = false;
    // The pictures of the last run that this one did not draw; one that
    // can't be removed stays on the list for the next run.
    std::vector<std::string> listed = listed_;
    for (const std::string& path : previous_) {
        if (taken_.count(collision_key(path))) continue;
        // Gone already, or no file of ours (a link, a directory): off the
        // list, and left as it is; what is removed is reached without a link.
        if (!platform::is_regular_file(dir_ + "/" + path)) continue;
        if (!out_->remove_file(path, problem)) listed.push_back(path);
    }
    if (!out_->write_file(output::picture_list_name, manifest_text(listed), problem)) ok = false;
    if (!ok) failed_ = true;
    return ok;
}

}  // namespace picture
