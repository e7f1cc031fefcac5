#include "walk/names.h"

#include "output/printable.h"

namespace walk {

namespace {

// Upper-casing as the C locale does it, whatever the process's locale.
char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// A name as the reports show it: first letter capitalised, each control
// character a "?".
void append_name(std::string& out, std::string_view name) {
    const std::size_t at = out.size();
    output::append_printable(out, name);
    if (at < out.size()) out[at] = upper_ascii(out[at]);
}

}  // namespace

bool is_dt1_name(std::string_view name) {
    return name.size() >= 4 && equals_ignoring_case(name.substr(name.size() - 4), ".dt1");
}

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

void append_tree_path(std::string& out, std::span<const std::string> dirs, std::string_view name) {
    for (const std::string& dir : dirs) {
        out += dir;
        out += '\\';
    }
    append_name(out, name);
}

}  // namespace walk
