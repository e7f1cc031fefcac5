// work/: the pool of workers, the job of each file on it, and the loading
// of its bytes; the patterns of --exclude it judges files by.
//
// The job of one DT1 entry: open it, load it, count it once, and for a file
// that uses act-dependent colours do what needs its bytes and the facts
// the outputs read (list its tiles, make its fixed copy); then each sink
// prepares its part of the file on this same worker (output/sink.h), while
// the bytes are at hand.
#pragma once

#include <cstdint>
#include <vector>

#include "dt1/census.h"
#include "dt1/fix.h"
#include "fixing/fix_maps.h"
#include "memory/budget.h"
#include "output/piece.h"
#include "output/run_outputs.h"
#include "picture/draw.h"
#include "platform/platform.h"
#include "work/kept_tiles.h"
#include "work/loader.h"
#include "work/patterns.h"

// What a run asks of each file beyond its counts.
struct job_options {
    bool act_tiles = false;  // the act-tile report's lines
    bool pictures = false;   // a picture of each file that uses act colours
    // The run's one memory budget: files read whole, the copies being made
    // and the pictures being drawn take their room from it first; a job
    // waits for room rather than take the run past it. Null: no bound.
    memory::budget* memory = nullptr;
    // A fixing run's maps, and which each file takes; null when the run
    // fixes nothing.
    const fixing::fix_maps* fix = nullptr;
    // The tiles whose act pixels the fix keeps, by the map file's tile lines; null for none.
    const work::kept_tiles* kept = nullptr;
    // The tree paths of --exclude: such a file is not fixed; null for none.
    const work::path_patterns* exclude = nullptr;

    // Whether an act-colour file needs its bytes after the census.
    bool need_bytes() const { return act_tiles || pictures || fix; }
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

// Fills the piece's facts, which arrive with the entry's paths, from the
// file at `place`, and has the outputs prepare their parts of it. Whatever
// goes wrong with the file is said in its facts.
void process_file(worker_state& worker, const platform::file_place& place, output::piece& p,
                  output::run_outputs& outputs);
