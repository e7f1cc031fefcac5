// Text as every part of the tool compares and shows it: letter case folded
// the one way the tool folds it (A to Z, as names of trees copied from
// Windows differ, and as option words do), and names made printable for
// the outputs that show them. Plain functions over text, no system call:
// below every folder that names files.
#pragma once

#include <string>
#include <string_view>

namespace platform {

inline char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string folded(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = folded(c);
    return out;
}

// Whether a and b are the same text but for the letter case of A to Z.
inline bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (folded(a[i]) != folded(b[i])) return false;
    return true;
}

inline bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && equals_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

// Names as every text output shows them: each control character (bytes 1
// to 31 and 127) a "?", as ls shows such names, so that a name holding a
// line feed, a tab or a terminal's escape can't start a record, a column
// or a command of its own. The JSON keeps the bytes, in its own escapes.
inline bool is_control(unsigned char c) { return c < 32 || c == 127; }

inline void append_printable(std::string& out, std::string_view text) {
    for (const char c : text) out += is_control(static_cast<unsigned char>(c)) ? '?' : c;
}

inline std::string printable(std::string_view text) {
    std::string out;
    append_printable(out, text);
    return out;
}

}  // namespace platform
