// The job of one DT1 entry: open it, count it, and do what the run asks
// of a file that uses act-dependent colours (list its tiles, fix it, draw
// it), into its result. Nothing is formatted here: the outputs render it.
#pragma once

#include <cstdint>
#include <vector>

#include "dt1/census.h"
#include "dt1/fix.h"
#include "fixing/backups.h"
#include "fixing/copies.h"
#include "fixing/palette.h"
#include "output/file_result.h"
#include "memory/budget.h"
#include "picture/draw.h"
#include "platform/platform.h"
#include "work/patterns.h"
#include "work/loader.h"

// What a run asks of each file beyond its counts.
struct job_options {
    bool act_tiles = false;  // the act-tile report's lines
    bool pictures = false;   // a picture of each file that uses act colours
    const fixing::palette_rgb* palette = nullptr;  // their colours, or greys
    int palette_defined = fixing::all_colours;     // of which indices 0 to this - 1 have colours
    // Every palette of the run: a view of each picture in each; null for none.
    const std::vector<fixing::named_palette>* palettes = nullptr;
    // The run's one memory budget: files read whole, the copies being made
    // and the pictures being drawn take their room from it first; a job
    // waits for room rather than take the run past it. Null: no bound.
    memory::budget* memory = nullptr;
    // A fixing run's table, and where its copies go; null when the run fixes nothing.
    const dt1::replacement_table* fix_table = nullptr;
    fixing::fix_store* copies = nullptr;
    // Or the files are fixed in the tree, their originals kept there.
    fixing::backup_store* backups = nullptr;
    // Nothing is written, replaced or removed: each file says what would be.
    bool dry_run = false;
    // The tree paths of --exclude: such a file is not fixed; null for none.
    const work::path_patterns* exclude = nullptr;

    // Whether an act-colour file needs its bytes after the census.
    bool need_bytes() const { return act_tiles || pictures || fix_table; }
};

// What a thread that works on files holds for itself, reused from file to file.
struct worker_state {
    const job_options* options = nullptr;
    // What this worker holds of the budget: nothing between files.
    memory::budget::share memory;
    file_loader loader;
    picture::sheet_image sheet;
    std::vector<std::uint8_t> fixed_copy;  // the copy being made, until it is written
};

// A file modified this near the start of its read, either side, may be
// changed within the same tick of a coarse clock (a second on some file
// systems) without its time showing it: it is read a second time and
// compared, as git treats a "racily clean" file. A time further ahead (a
// tree unpacked from a zone ahead of this one) is no such tick: a change
// now would give the file the time of now.
inline constexpr std::int64_t racy_window_ns = std::int64_t(2) * 1000 * 1000 * 1000;

// Fills `result`, which arrives with the entry's paths, from the file at
// `place`, and writes its fixed copy when the run fixes. Whatever goes
// wrong with the file is said in the result.
void process_file(worker_state& worker, const platform::file_place& place, output::file_result& result);
