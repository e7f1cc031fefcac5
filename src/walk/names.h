// The names of the walk: which entries are DT1 files, and the tree paths
// the reports name them by.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace walk {

// Whether a listed name ends in .dt1, in any letter case: trees copied from
// Windows hold FLOOR.DT1 as often as floor.dt1.
bool is_dt1_name(std::string_view name);

// The name with its first character upper-cased if it is a to z, and each
// control character (bytes 1 to 31 and 127) written as "?".
std::string capitalised(std::string_view name);

// Each directory of the stack followed by a backslash, then the file's name
// capitalised: Data\Set1\Floor.dt1. The directories are as capitalised() gave them.
void append_tree_path(std::string& out, std::span<const std::string> dirs, std::string_view name);

}  // namespace walk
