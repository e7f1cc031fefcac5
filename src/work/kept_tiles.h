// The tiles a fixing run keeps, by the map file's tile lines: each line's
// pattern matched against a file's tree path as --exclude matches
// (work/patterns.h), and the tiles of every line that matches kept.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "dt1/fix.h"
#include "fixing/map_file.h"
#include "work/patterns.h"

namespace work {

class kept_tiles {
public:
    kept_tiles() = default;
    explicit kept_tiles(const std::vector<fixing::tile_line>& lines);

    bool empty() const { return lines_.empty(); }
    // The tiles kept of the file at `tree_path`: of every line that matches
    // it, sorted and apart, as the fix takes them. Any thread.
    std::vector<dt1::tile_range> of(std::string_view tree_path) const;
    // The lines, by their number in the map file, that matched no file;
    // read once the walk's jobs are done.
    std::vector<std::int64_t> unused() const;

private:
    struct line {
        path_patterns pattern;
        std::vector<dt1::tile_range> tiles;
        std::int64_t number;
    };
    std::vector<line> lines_;
};

}  // namespace work
