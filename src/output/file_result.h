// What became of one DT1 file: its facts, the one value a worker makes of
// it and every output of the run reads (the text reports, the console, the
// JSON Lines, the totals, the pictures, the fixed copies and the fix in
// place). Its status, size, damage, counts, tiles, act tiles and exclusion
// come from the census; the fix's outcome from the job, and where its copy
// or original went from the sink that wrote it, which prepares before the
// others read it. Typed values: each output says them in its own way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dt1/census.h"
#include "dt1/fix.h"
#include "dt1/tiles.h"

namespace output {

enum class file_status {
    counted,
    damaged,
    cant_open,
    cant_allocate,
    cant_read,
    changed,  // rewritten while it was read: its counts would match neither version
    other_version,
    not_dt1,  // named .dt1, but no DT1 file at all: text, random bytes, a Git LFS pointer
};

// A file at fault against the run's --baseline: its fault new, or there
// already (for act colours, no act index new); none without a baseline,
// or for a file at no fault.
enum class baseline_state : std::uint8_t { none, new_fault, unchanged };

struct file_result {
    std::string listed_path;  // from the start directory, names as listed, "/" between
    std::string tree_path;    // as the reports name it: Data\Set1\Floor.dt1
    file_status status = file_status::cant_open;
    std::optional<std::int64_t> size;  // none when the file could not be opened
    std::string damage;                // what the census found wrong, when damaged

    // Of a counted file:
    std::int64_t tiles = 0;         // the header's tile count
    dt1::palette_counts counts{};   // every index, 0 included
    std::vector<dt1::act_tile> act_tiles;  // when the run lists them, those of an act-colour file
    std::string act_tiles_problem;  // why they could not be listed (no memory for the file), or empty
    bool excluded = false;  // its tree path matches --exclude: not fixed, and no gate fails on it
    // Judged against --baseline: whether its line was there, and the act
    // indices it uses that the line's did not (bit k for 225 + k).
    baseline_state baseline = baseline_state::none;
    bool in_baseline = false;
    std::uint32_t act_beyond_baseline = 0;

    // Of an act-colour file in a run that fixes: the outcome, and whether
    // its copy was written (the job writes it, and keeps no copy of it).
    bool fix_tried = false;
    std::size_t fix_map = 0;  // which of the run's maps it was fixed with (fixing/fix_maps.h)
    dt1::fix_outcome fix{};
    bool copy_written = false;
    bool would_write = false;  // a dry run: the copy would be written, or the file replaced
    bool in_place = false;     // fixed in the tree, not into a copy
    std::string written_as;    // where its copy, or in place its original, went, as the reports name it
    std::string copy_problem;  // the copy's path and why, when it could not be written
    const char* copy_what = "the fixed file";  // what could not be written: the copy, a backup, the file
    // Why the job would not fix a file the format let it fix (its backup
    // holds other contents, it changed while read); a path may be long.
    std::string refusal;

    // Why the file's bytes could not be kept after its census (no memory
    // for the whole file): what needs them (its tiles, its fix, its
    // picture) is refused with this; empty when they were kept.
    std::string bytes_problem;

    // The tiles whose act pixels the map file's tile lines keep, as the fix took them.
    std::vector<dt1::tile_range> kept_tiles;

    // Emptied for the next file, every string and vector keeping its room:
    // the walk's thread clears a slot a file, and on a tree of small files
    // that is most of what it does. The counts are left: the census writes
    // them whole, and they are read only for a counted file.
    void reset();

    bool counted() const { return status == file_status::counted; }
    // How many of the act-dependent indices 225 to 254 it uses (0 unless counted).
    int act_colours() const { return counted() ? dt1::act_colours_used(counts) : 0; }
    std::uint64_t act_pixels() const;
    bool fixed() const { return fix_tried && fix.status == dt1::fix_status::fixed; }
    // Tried, and left as it is on purpose: every act pixel of it is of an index kept.
    bool all_kept() const { return fix_tried && fix.status == dt1::fix_status::all_kept; }
    // Replaced in the tree with every act pixel fixed: the tree's file uses none now.
    bool cleared() const { return in_place && fixed() && copy_written && fix.total_kept == 0; }
    // Why a file the run tried to fix was not.
    std::string_view fix_problem() const { return refusal.empty() ? std::string_view(fix.problem) : refusal; }
    // Not fixed after all, for `why`: the file is left as it is.
    void refuse_fix(std::string why) {
        fix.status = dt1::fix_status::refused;
        fix.total_fixed = 0;
        fix.fixed_pixels = {};
        refusal = std::move(why);
    }
};

// The error that stopped a file, as the reports and the JSON say it ("can't
// open the DT1 file"); empty for a counted file or another version.
std::string error_text(const file_result& file);

inline void file_result::reset() {
    listed_path.clear();
    tree_path.clear();
    status = file_status::cant_open;
    size.reset();
    damage.clear();
    tiles = 0;
    act_tiles.clear();
    act_tiles_problem.clear();
    kept_tiles.clear();
    excluded = false;
    baseline = baseline_state::none;
    in_baseline = false;
    act_beyond_baseline = 0;
    fix_tried = false;
    fix_map = 0;
    // The outcome is read only once tried, and a try sets it whole: its
    // 1.4 KB are not written for every file.
    fix.copy_counted.reset();
    copy_written = false;
    would_write = false;
    in_place = false;
    written_as.clear();
    copy_problem.clear();
    copy_what = "the fixed file";
    refusal.clear();
    bytes_problem.clear();
}

inline std::uint64_t file_result::act_pixels() const {
    if (!counted()) return 0;
    std::uint64_t n = 0;
    for (int i = dt1::first_act_colour; i <= dt1::last_act_colour; ++i) n += counts[i];
    return n;
}

}  // namespace output
