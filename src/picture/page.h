// The pictures' index page: one static HTML file that opens from the disk,
// with no server and no network, and shows its table and pictures without
// scripts too. First the palettes as swatches (with a fix, each act index
// beside its replacement and the nearest alternatives), then a table of
// every pictured file in walk order, which the page's script (page.js,
// built in) sorts by the column whose heading is clicked (numbers largest
// first); then a section a file: its picture in each view (act pixels
// marked, the file in each palette, its fixed copy), switched in place by
// the script, tile numbers and act pixel counts laid over it, and a link
// back to the table. With a fix the script makes the page the place to
// decide it (page_data: what it needs, written by the tool).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fixing/colour_map.h"
#include "fixing/map_file.h"
#include "fixing/palette.h"
#include "picture/draw.h"

namespace picture {

// A cell of a column after the table's own: its text, and the number it
// sorts by as the page writes it ("21.58" of "21.58 (233)"), empty for a
// cell that sorts as text.
struct table_cell {
    std::string text;
    std::string sort_value;
};

// What the page says of a pictured file.
struct picture_facts {
    int act_colours = 0;            // distinct act colours used
    std::int64_t act_pixels = 0;   // pixels of act colours
    std::int64_t tiles = 0;        // in the file
    std::int64_t act_tiles = 0;    // of them, with act pixels
    std::vector<table_cell> extra;  // cells of the extra columns, in their order
    bool excluded = false;          // matched by --exclude: not fixed, no gate fails on it
    std::vector<tile_cell> cells;   // where each tile lies on the picture, and its act pixels
    // Why the file has no picture ("its picture would be ...", "not enough
    // memory"), when it has none: its section says so, and its row. Its
    // act tiles are then not known (-1) unless listed.
    std::string not_drawn;
    // Of a drawn file, each of its other pictures that could not be drawn,
    // with why: "the fixed copy: not enough memory".
    std::vector<std::string> missing;
    // The palette it was fixed against, when the run fixes against several.
    std::string fixed_in;
    // Of a file the run fixed or would fix: the map it took (its place in
    // page_parts::maps), and the tiles the map file's tile lines kept.
    bool fixable = false;
    std::size_t map = 0;
    std::vector<dt1::tile_range> kept_tiles;
};

// What the page needs to recolour a keyed sheet in the browser: the index
// and fading each entry of its PNG's palette stands for (entry_index's
// -1 clear, -2 a label). Empty for a sheet not keyed.
struct sheet_keys {
    std::vector<std::int16_t> index;
    std::vector<bool> faded;
    bool empty() const { return index.empty(); }
};

// A file's pictures: as it is, act pixels marked; its fixed copy's, or
// empty; and each in every palette the store was given names for (an
// empty one: that view could not be drawn).
struct picture_files {
    std::string_view marked, fixed;
    std::vector<std::string_view> views, fixed_views;
    const sheet_keys* keys = nullptr;  // of the marked picture, or null
    // The sizes of the marked picture and of the fixed one, as drawn.
    std::uint32_t width = 0, height = 0, fixed_width = 0, fixed_height = 0;
};

struct picture_entry {
    std::string tree_path;
    std::string path;  // below DIR, "/" between parts; empty for a file not drawn
    picture_facts facts;
    // The picture's size, so that the page is laid out before it loads
    // and a link to a section lands on it; 0 when not known.
    std::uint32_t width = 0, height = 0;
    // The picture of the file's fixed copy, beside it; empty when none.
    std::string fixed_path;
    std::uint32_t fixed_width = 0, fixed_height = 0;
    // Each view in a palette, of the file and of its copy; empty when not drawn.
    std::vector<std::string> view_paths, fixed_view_paths;
    // The script that gives the page the marked picture's pixels by entry
    // (keys_script), beside it; empty when the sheet is not keyed.
    std::string keys_path;
};

// An act index as the fix chose for it, for the swatch.
struct swatch_choice {
    int index = 0;        // 225 to 254
    int replacement = 0;  // the index itself when kept
    std::string delta;    // their difference ("0.26"), "keep", or empty without colours
    std::vector<std::pair<int, std::string>> nearest;  // the next nearest indices, with their differences
    std::uint64_t pixels = 0, files = 0;               // of the run's files that use it
    // Of a map shared by several palettes: the difference in each, and
    // which of them is the largest.
    std::vector<std::string> across;
    std::size_t largest = 0;
};

// The choices of one map, under a palette's swatch: a row an act index.
struct swatch_table {
    std::string map;                  // the map's name: its palette's, "all", or empty
    std::string caption;              // which files the map fixes; empty for the run's one map
    std::vector<std::string> across;  // of a map shared by several palettes, their names
    std::vector<swatch_choice> choices;
};

// A palette of the run, as the page shows it: beside its swatch, the file
// it was read from, in which format and order, and the indices it leaves
// without a colour.
struct palette_swatch {
    std::string name;
    fixing::palette_rgb colours{};
    std::vector<swatch_table> tables;  // the maps of a fix with a difference in this palette
    // With a fix: each act index's difference to every index, rounded as
    // the reports write it (fixing::act_differences); -1 for no candidate.
    std::vector<fixing::act_difference_table> differences;
    int defined = fixing::all_colours;
    std::string file, format;
    bool takes_order = false, bgr = false;
};

// A map of the fixing run, as the page lets a person change it.
struct page_map {
    std::string name;        // as the map file's "palette" line names it; empty for the run's one map
    int palette = -1;        // the palette it chose in (its place among the swatches), or -1
    bool shared = false;     // shared by the palettes of `across`, its difference the largest there
    bool is_default = false;
    std::vector<int> across;
    std::array<std::uint8_t, dt1::act_colour_count> replacement{};
};

// What the page says to run with the map it saves: the command's words
// before "--map FILE", and the fixing option's value, as the run was
// given them; the system decides the quoting.
struct page_command {
    bool windows = false;
    std::vector<std::string> words;  // "dt1census", "-C", DIR, "--palette", "town=town.pal", ...
    std::string fix_dir = "fixed", backup_dir = "backup";
    bool several = false;  // the map file names its maps by palette
    std::vector<fixing::tile_line> tile_lines;  // the run's map file's, given back as they are
};

// The page's other contents.
struct page_parts {
    std::vector<std::string> extra_headings;  // columns after the table's own
    std::vector<std::string> view_names;      // the palettes each picture has a view in
    std::vector<palette_swatch> swatches;
    std::vector<page_map> maps;  // with a fix
    page_command command;
};

// The page's data for its script, as JSON fit to stand in a <script>
// element: the palettes, the maps, the files and the command.
std::string page_data(const std::vector<picture_entry>& entries, const page_parts& parts);

// The script beside a keyed picture: its PNG (base64) and the index and
// fading of each entry, handed to the page's dt1census_keys(path, ...).
std::string keys_script(std::string_view picture_path, std::string_view png, const sheet_keys& keys);

// The scale a picture of `width` is first shown at: the largest whole
// number up to 4 that keeps it within 1024 pixels, so that a small sheet
// is not specks and every pixel stays square.
int first_scale(std::uint32_t width);

std::string index_page(const std::vector<picture_entry>& entries, const page_parts& parts = {});

}  // namespace picture
