// The list a run keeps in a directory it writes into, of the paths it
// wrote there: the next run into that directory removes those it does not
// write again, and nothing else. A header line, then a path below the
// directory a line, its bytes outside [A-Za-z0-9._~/-] percent-encoded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace store {

// A list's largest size: a few dozen bytes a file, for any tree.
inline constexpr std::size_t written_list_limit = std::size_t(64) << 20;

// Every byte but the unreserved ones and "/" percent-encoded: one line a
// path whatever bytes its names hold, and a relative URL of it.
void append_encoded(std::string& out, std::string_view path);

// The bytes of text append_encoded made; false for text it could not have
// made (a "%" without two hex digits after it).
bool decode_encoded(std::string_view text, std::string& out);

std::string written_list_text(std::string_view header, const std::vector<std::string>& paths);

// The paths of a list's text that a run could have written: ending in
// `suffix` (lower case, matched in any letter case), each part a plain name
// (not empty, "." or "..", holding no "\\" or ":"). None, when the header is
// not there.
std::vector<std::string> written_list_paths(std::string_view text, std::string_view header, std::string_view suffix);

}  // namespace store
