/*
 * Turns the paths a run wrote into the text of its list and reads such text back. Writing encodes
 * each path onto a line of its own after the header. Reading checks the header, then decodes and
 * checks line by line, dropping a bad line without giving up the rest. staged_dir removes files by
 * what is read here, so the checks on a path decide what can be deleted.
 */
#include "store/written_list.h"
#include "platform/text.h"

#include <algorithm>

namespace store {

namespace {

bool ends_in(std::string_view path, std::string_view suffix) { return platform::ends_with_ignoring_case(path, suffix); }

std::string written_list_line(std::string_view path) {
    std::string line;
    append_encoded(line, path);
    line += '\n';
    return line;
}

}  // namespace

void append_encoded(std::string& out, std::string_view path) {
    static const char hex[] = "0123456789ABCDEF";
    // Unsigned, so that a byte of 128 or more gives an index of 8 to 15 into the digits, not a
    // negative one. A space (0x20) becomes "%20"; "%" itself becomes "%25", and a newline "%0A",
    // so no name can split a line.
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

bool decode_encoded(std::string_view text, std::string& out) {
    auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    // Replaces what `out` held, where append_encoded adds to it; on false it is left with the part
    // decoded so far.
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
        } else if (i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            return false;
        }
    }
    return true;
}

std::string written_list_text(std::string_view header, const std::vector<std::string>& paths) {
    std::string text(header);
    for (const std::string& path : paths) text += written_list_line(path);
    return text;
}

std::vector<std::string> written_list_paths(std::string_view text, std::string_view header, std::string_view suffix) {
    std::vector<std::string> paths;
    if (!text.starts_with(header)) return paths;
    text.remove_prefix(header.size());
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        // The last line may lack its newline: `end` is then the whole size, and the min keeps the
        // removal within the text.
        text.remove_prefix(std::min(end + 1, text.size()));
        std::string path;
        bool ok = decode_encoded(line, path);
        // Only what a run could have written: a file below DIR, each part
        // a plain name. A list edited by hand can point nowhere else.
        if (!ok || !ends_in(path, suffix)) continue;
        std::size_t start = 0;
        for (;;) {
            // Split after decoding, so "%2E%2E/x" is refused just as "../x" is. A leading, doubled
            // or trailing "/" leaves an empty part, refused too.
            const std::size_t slash = std::min(path.find('/', start), path.size());
            const std::string_view part = std::string_view(path).substr(start, slash - start);
            if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string_view::npos ||
                part.find(':') != std::string_view::npos || part.find('\0') != std::string_view::npos)
                ok = false;
            if (slash == path.size()) break;
            start = slash + 1;
        }
        if (ok) paths.push_back(std::move(path));
    }
    return paths;
}

}  // namespace store
