/*
 * Gives each tile line its own matcher; looking up a file's tiles also marks the lines that
 * matched, which unused() relies on.
 */
#include "work/kept_tiles.h"

namespace work {

kept_tiles::kept_tiles(const std::vector<fixing::tile_line>& lines) {
    for (const fixing::tile_line& l : lines) lines_.push_back({path_patterns({l.pattern}), l.tiles, l.line});
}

std::vector<dt1::tile_range> kept_tiles::of(std::string_view tree_path) const {
    std::vector<dt1::tile_range> all;
    for (const line& l : lines_)
        if (l.pattern.matches(tree_path)) all.insert(all.end(), l.tiles.begin(), l.tiles.end());
    return dt1::joined_tile_ranges(std::move(all));
}

std::vector<std::int64_t> kept_tiles::unused() const {
    std::vector<std::int64_t> out;
    // Each matcher holds a single pattern, so a non-empty list means this line matched no file.
    for (const line& l : lines_)
        if (!l.pattern.unused().empty()) out.push_back(l.number);
    return out;
}

}  // namespace work
