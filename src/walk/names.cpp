#include "walk/names.h"

#include "platform/text.h"

namespace walk {

namespace {

// Upper-casing as the C locale does it, whatever the process's locale.
char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// A name as the reports show it: first letter capitalised, each control
// character a "?".
void append_name(std::string& out, std::string_view name) {
    const std::size_t at = out.size();
    platform::append_printable(out, name);
    if (at < out.size()) out[at] = upper_ascii(out[at]);
}

}  // namespace

bool is_dt1_name(std::string_view name) { return platform::ends_with_ignoring_case(name, ".dt1"); }

std::string capitalised(std::string_view name) {
    std::string s;
    append_name(s, name);
    return s;
}

void append_tree_path(std::string& out, std::span<const std::string> dirs, std::string_view name) {
    for (const std::string& dir : dirs) {
        out += dir;
        out += '\\';
    }
    append_name(out, name);
}

}  // namespace walk
