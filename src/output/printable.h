// Names as every text output shows them: each control character (bytes 1
// to 31 and 127) a "?", as ls shows such names, so that a name holding a
// line feed, a tab or a terminal's escape can't start a record, a column
// or a command of its own. The JSON keeps the bytes, in its own escapes.
#pragma once

#include <string>
#include <string_view>

namespace output {

inline bool is_control(unsigned char c) { return c < 32 || c == 127; }

inline void append_printable(std::string& out, std::string_view text) {
    for (const char c : text) out += is_control(static_cast<unsigned char>(c)) ? '?' : c;
}

inline std::string printable(std::string_view text) {
    std::string out;
    append_printable(out, text);
    return out;
}

}  // namespace output
