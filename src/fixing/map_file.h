// A map file, as --map gives it back: the replacements of one map or of
// several palettes' maps, and the tiles whose act pixels are kept. Read from
// its bytes, opened by the caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dt1/fix.h"
#include "fixing/colour_map.h"

namespace fixing {

// The map of one palette in a map file: the lines after "palette<TAB>NAME"
// up to the next such line. NAME "all" is the map shared by every palette;
// "palette<TAB>NAME<TAB>default" also fixes the files below no folder of a
// palette's name.
struct map_section {
    std::string name;
    map_choices choices{};
    bool is_default = false;
    std::int64_t line = 0;  // of its "palette" line
};

// "tile<TAB>PATTERN<TAB>28,31,40-45": the act pixels of those tiles (their
// places in the tile table, from 0) of the files whose tree path matches
// PATTERN, as --exclude matches, are kept.
struct tile_line {
    std::string pattern;
    std::vector<dt1::tile_range> tiles;  // sorted, apart
    std::int64_t line = 0;
};

// What a map file holds.
struct map_file {
    map_choices choices{};  // the lines before any "palette" line: for every map of the run
    std::vector<map_section> sections;
    std::vector<tile_line> tiles;
    const map_section* section(std::string_view name) const;
};

// Reads the bytes of a map file: lines of tab-separated fields whose first
// is an act index and whose fifth is its replacement, as dt1_colour_map.txt
// holds them, "palette" lines that begin a palette's map, and "tile" lines
// (the words in any letter case); its header lines, lines starting with '#'
// and empty lines are passed over, a line may end in CR LF, and the file
// may start with a UTF-8 byte order mark. A replacement equal to its act
// index keeps it. False, with `problem` naming the file (as `name`) and the
// line, for a line that is not of these forms, an index outside 225 to 254,
// a replacement outside 1 to 255 or another of 225 to 254, an index named
// twice in one map, a palette named twice or not by a palette's name, two
// defaults, or tiles that are not numbers.
bool parse_colour_map(std::string_view text, std::string_view name, map_file& out, std::string& problem);

// Each index the map names in `over`, else in `base`.
map_choices merged(const map_choices& base, const map_choices* over);

// "28,31,40-45".
std::string tiles_text(const std::vector<dt1::tile_range>& tiles);

}  // namespace fixing
