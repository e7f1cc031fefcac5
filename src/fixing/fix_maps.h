// The maps a fixing run fixes with, and which one each file takes: the map
// of one palette (--fix-palette NAME, or the first), one map shared by every
// palette (--fix-palette all), or a map a palette, each for the files below
// a folder of that palette's name (--fix-palette by-folder), with the map
// of the files below none. Made once, from the palettes and the map file;
// dt1_colour_map.txt records them, so that the file given back as a map
// makes the same fix.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "dt1/fix.h"
#include "fixing/colour_map.h"
#include "fixing/map_file.h"
#include "fixing/palette.h"

namespace fixing {

enum class fix_by { one_palette, all_palettes, folder };

// One map of the run, by the name the reports give it.
struct named_map {
    std::string name;  // the palette's, "all", or empty: a map file's alone
    colour_map map;
    // The palette it chose in, or null: a map shared by several, or without a palette.
    const named_palette* palette = nullptr;
    bool is_default = false;  // by folder: also the map of the files below no palette's folder
    bool shared = false;      // the map of every palette (--fix-palette all), measured in each of `across`
    dt1::replacement_table table{};
};

struct fix_maps {
    fix_by by = fix_by::one_palette;
    std::vector<named_map> maps;
    // By folder: the map of a file below no folder of a map's name (the
    // default, or the one shared by every palette, last).
    std::size_t elsewhere = 0;
    // The palettes a shared map measured its differences in.
    std::vector<const named_palette*> across;
    std::vector<tile_line> kept_tiles;  // the map file's, recorded with the maps

    // The map of the file at `tree_path` (Data\Act1\Wall.dt1): by folder,
    // that of the deepest folder on its path whose name is a map's (letter
    // case aside), else `elsewhere`; otherwise the one map.
    std::size_t map_of(std::string_view tree_path) const;
    // Whether the outputs name the map each file took: there are several.
    bool several() const { return by != fix_by::one_palette; }
};

// One map alone, for a caller that has made it (the tests).
fix_maps one_map(colour_map map, const named_palette* palette = nullptr);

// What the command line asks of the maps.
struct fix_request {
    std::string fix_palette;      // --fix-palette as given: a NAME, by-folder, all, or empty
    std::string default_palette;  // --fix-palette-default NAME, or empty
    const map_file* file = nullptr;
    std::string map_name;          // the map file as given, for messages
    double max_delta_e = no_delta_e_limit;
};

// The maps of the run, in `palettes` as the request asks. Without
// --fix-palette, a map file of palettes' maps says how. False, with
// `problem` a usage error's words, for a palette that leaves an act index
// without a colour, a map file that does not go with the request or does
// not give what the maps need; `warnings` gains what is worth saying (the
// indices a shared map could not take).
bool make_fix_maps(const std::vector<named_palette>& palettes, const fix_request& request, fix_maps& out,
                   std::string& problem, std::vector<std::string>& warnings);

// dt1_colour_map.txt: each map, after its "palette" line when there are
// several, then the map file's tile lines; line feeds alone.
void append_fix_maps(std::string& out, const fix_maps& maps);

}  // namespace fixing
