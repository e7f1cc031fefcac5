// The census of one DT1 entry, from opening it to the text of its record.
#pragma once

#include <cstdint>
#include <vector>

#include "dt1/census.h"
#include "dt1/tiles.h"
#include "work/loader.h"
#include "platform/platform.h"
#include "output/ordered_writer.h"
#include "fixing/colour_map.h"
#include "picture/draw.h"

// What a run asks of each file beyond its counts.
struct census_options {
    bool act_tiles = false;  // the act-tile report's lines
    bool pictures = false;   // a picture of each file that uses act colours
    const fixing::palette_rgb* palette = nullptr;  // their colours, or greys
    picture::picture_budget* picture_memory = nullptr;  // shared by the pictures drawn at once
    bool json = false;   // a JSON line for each file and problem
    bool quiet = false;  // no console line for each file
    // A fixing run's map and its table; null when the run fixes nothing.
    const fixing::colour_map* fix_map = nullptr;
    const dt1::replacement_table* fix_table = nullptr;
    std::string fix_written_as;  // the directory as given, with "/": how the report names a copy
};

// What a thread that counts files holds for itself, reused from file to file.
struct census_worker {
    const census_options* options = nullptr;
    file_loader loader;
    dt1::palette_counts pixel_counts;
    std::vector<dt1::act_tile> act_tiles;
    picture::sheet_image picture;
    std::vector<std::uint8_t> fixed_copy;
};

// Opens the file at `place`, counts it, and completes its record: `out`
// arrives with the console line and the tree path that starts the record;
// the census appends the record's body (counts, or the error that stopped
// it) and, when the file uses act-dependent colours, its act-colour line,
// and as the options ask, its act-tile lines and its picture. Any failure
// with the file is reported in its record.
void census_file(census_worker& worker, const platform::file_place& place, output::record& out);
