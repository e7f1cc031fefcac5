// The text reports: their layouts, and each file's lines in them.
//
// Plain functions over strings: they know the layouts and nothing of files.
// Every line feed is a bare "\n"; a text-mode stream turns it into the
// platform's line end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dt1/census.h"
#include "dt1/fix.h"
#include "dt1/tiles.h"
#include "fixing/colour_map.h"
#include "output/file_result.h"
#include "output/piece.h"

namespace output {

// "Dt1File", a tab and each palette index from 1 to 255, then a line feed.
void append_pixel_header(std::string& out);
// The column line, an empty line, the sentence and another empty line.
void append_act_header(std::string& out);
// The act-tile report's header line.
void append_act_tiles_header(std::string& out);
// The header line of dt1_act_fixed.txt.
// In place, the last column names where the original went.
void append_act_fixed_header(std::string& out, bool in_place = false);

// The body of a counted record: a tab and the count of each index 1 to 255.
void append_counts(std::string& out, const dt1::palette_counts& pixel_counts);

// Bodies of records whose file was not counted; each ends its own line.
void append_open_error(std::string& out);
void append_alloc_error(std::string& out, std::int64_t size);
void append_read_error(std::string& out);
void append_changed_error(std::string& out);
void append_damage(std::string& out, std::string_view problem);

// One line of the act-tile report: the tree path, the tile's index,
// direction, orientation, main and sub index, its pixels of indices 225 to
// 254, and those indices with their counts, as "225:14,230:2".
void append_act_tile(std::string& out, std::string_view tree_path, const dt1::act_tile& tile);

// The act-colour line's ending after the tree path: a space, a tab, k, "\n".
void append_act_count(std::string& out, int k);

// A line of dt1_act_fixed.txt for a file fixed with `map`: the tree path,
// the pixels replaced, the largest difference among the act indices it
// used (empty without a palette) and the path written.
void append_act_fixed(std::string& out, std::string_view tree_path, const dt1::fix_outcome& fixed,
                      const fixing::colour_map& map, std::string_view written_as);

// What the text reports say of a file beyond its own facts.
struct report_context {
    bool act_tiles = false;                    // the run writes the act-tile report
    const fixing::colour_map* fix_map = nullptr;  // the run fixes files with it
    std::string fix_written_as;                // the fixed files' directory as given, with "/"
    bool in_place = false;                     // that directory holds the backups of files fixed in place
};

// The file's record of the pixel-count report (its line feed and the
// walk's), its act-colour line, its act-tile lines and, once its copy is
// written, its line of dt1_act_fixed.txt.
void render_reports(const file_result& file, const report_context& context, rendered& out);

}  // namespace output
