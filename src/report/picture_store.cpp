/*
 * Turns tree paths into picture paths below one directory, writes the pictures there and lists
 * them in an HTML page. Each write picks a name not yet taken, stores the file and, on success,
 * adds an entry; write_index builds the page from those entries, so it belongs after the last
 * write. A failure of either sets a flag that stays set for the store's life.
 */
#include "report/picture_store.h"

#include "platform_files.h"

namespace report {

namespace {

// The key two paths collide under: Windows' file names ignore letter case.
std::string collision_key(std::string path) {
#ifdef _WIN32
    for (char& c : path)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
#endif
    return path;
}

// Quotes are escaped as well because the same text also goes into an alt attribute.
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
    // Unsigned, so that bytes from 128 up give hex digits in range instead of a negative index:
    // byte 0xE9 becomes %E9, and a space %20.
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

bool write_file(const std::string& path, std::string_view bytes, std::string& problem) {
    const std::size_t slash = path.rfind('/');
    // The parents are made on demand, since a tree path can name directories that don't exist
    // below DIR yet.
    if (slash != std::string::npos && !platform::make_directories(path.substr(0, slash), problem)) return false;
    return platform::replace_file(path, bytes, problem);
}

}  // namespace

// Splits at backslashes and joins with "/", guarding each part on the way: a\..\b becomes a/_../b,
// and an empty tree path becomes "_".
std::string picture_path(std::string_view tree_path) {
    std::string path;
    std::size_t start = 0;
    for (;;) {
        // Without a further backslash, find gives npos and min turns it into the size, which marks
        // the last part. After a trailing backslash that part is empty and is written as "_".
        const std::size_t end = std::min(tree_path.find('\\', start), tree_path.size());
        const std::string_view part = tree_path.substr(start, end - start);
        if (!path.empty()) path += '/';
        // A name may hold backslashes on Linux: no part may lead out of DIR.
        if (part.empty() || part == "." || part == "..") path += '_';
        path += part;
        if (end == tree_path.size()) break;
        start = end + 1;
    }
    return path;
}

std::string index_page(const std::vector<picture_entry>& entries) {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>DT1 files using act-dependent colours</title>\n"
        "<style>\nbody { font-family: sans-serif; background: #d8d8d8; }\n"
        "section { margin: 1.5em 0; }\n"
        "img { image-rendering: pixelated; background: #fff; border: 1px solid #999; }\n"
        "</style>\n</head>\n<body>\n"
        "<h1>DT1 files using act-dependent colours (225 to 254)</h1>\n"
        "<p>Magenta marks the pixels of palette indices 225 to 254; each tile is "
        "shown under its index in the tile table.</p>\n";
    if (entries.empty()) page += "<p>No file uses them.</p>\n";
    // Sections follow the order in which the pictures were written.
    for (const picture_entry& e : entries) {
        page += "<section>\n<h2>";
        append_html(page, e.tree_path);
        page += "</h2>\n<p>" + std::to_string(e.act_colors) + " act-dependent colour" +
                (e.act_colors == 1 ? "" : "s") + "</p>\n<img src=\"";
        append_url(page, e.path);
        page += "\" alt=\"the tiles of ";
        append_html(page, e.tree_path);
        page += "\">\n</section>\n";
    }
    page += "</body>\n</html>\n";
    return page;
}

bool picture_store::create() {
    std::string problem;
    return platform::make_directories(dir_, problem);
}

bool picture_store::write(std::string_view tree_path, int act_colors, std::string_view png,
                          std::string& problem) {
    const std::string base = picture_path(tree_path);
    std::string path = base + ".png";
    // Tested against every name given so far, not just those of the same tree path, so a file
    // whose own name already ends in "~2" is stepped over too.
    for (int n = 2; taken_.count(collision_key(path)); ++n) path = base + "~" + std::to_string(n) + ".png";
    // Taken before the write, so a name stays used up even when its picture fails.
    taken_.insert(collision_key(path));
    const std::string full = dir_ + "/" + path;
    if (!write_file(full, png, problem)) {
        problem = "\"" + full + "\": " + problem;
        failed_ = true;
        return false;
    }
    // Reached only after a successful write, so the page doesn't link to a picture that failed.
    entries_.push_back({std::string(tree_path), act_colors, path});
    return true;
}

// Writes a page even when there are no entries; it then says that no file uses the colours.
bool picture_store::write_index() {
    std::string problem;
    if (write_file(dir_ + "/index.html", index_page(entries_), problem)) return true;
    failed_ = true;
    return false;
}

}  // namespace report
