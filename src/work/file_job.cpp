#include "work/file_job.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

namespace {

// The census of the loaded bytes, into `counts` (the result's own).
struct census_run {
    dt1::palette_counts* counts;
    dt1::census_outcome outcome;
};

void count_bytes(std::span<const std::uint8_t> bytes, void* context) {
    auto& c = *static_cast<census_run*>(context);
    c.outcome = dt1::census_dt1(bytes, *c.counts);
}

bool count_through_window(dt1::byte_source& in, std::int64_t size, std::span<std::uint8_t> window,
                          dt1::pair_table* pairs, bool seeking, bool& read_failed, void* context) {
    auto& c = *static_cast<census_run*>(context);
    const dt1::windowed_census w = seeking ? dt1::census_dt1_seeking(in, size, window, *c.counts, pairs)
                                           : dt1::census_dt1_windowed(in, size, window, *c.counts, pairs);
    read_failed = w.read_failed;
    c.outcome = w.outcome;
    return !w.whole_file_needed;
}

// The sheet as a PNG, in `png`; false, with `problem` set, when it can't be.
bool encode(const picture::sheet_image& sheet, std::string& png, std::string& problem) {
    try {
        if (picture::append_png(sheet, png, problem)) return true;
    } catch (const std::bad_alloc&) {
        problem = "not enough memory";
    }
    png.clear();
    return false;
}

// Draws and encodes one sheet, its room taken from the run's memory
// budget and given back once it is encoded. `shown` fades the copy's tiles
// where the original's are. Act pixels marked, in the first palette's
// colours, keyed when the run has palettes to show it in; or unmarked in
// `palette`, of `defined` colours.
void draw(worker_state& worker, const dt1::counted_file& file, output::drawn_picture& out,
          const std::vector<bool>* shown = nullptr, const fixing::palette_rgb* palette = nullptr,
          int defined = fixing::all_colours) {
    const job_options& options = *worker.options;
    const std::int64_t held = worker.memory.held();
    bool drawn = false;
    const bool has_views = options.palettes && !options.palettes->empty();
    const picture::draw_choice choice{!palette && has_views, !palette, palette ? defined : options.palette_defined};
    // A picture is the one large allocation of a job: without room for
    // it, the file is counted all the same.
    try {
        drawn = picture::draw_sheet(file, palette ? palette : options.palette, worker.sheet, out.problem,
                                    &worker.memory, shown, choice);
    } catch (const std::bad_alloc&) {
        worker.sheet = {};
        out.problem = "not enough memory";
    }
    if (drawn && !encode(worker.sheet, out.png, out.problem)) drawn = false;
    // A large sheet's pixels are freed, not kept for the next file.
    if (worker.sheet.pixels.capacity() > (std::size_t(4) << 20)) std::vector<std::uint8_t>().swap(worker.sheet.pixels);
    worker.memory.give(worker.memory.held() - held);
}

// The views of the sheet just drawn as `marked`, one in each palette: the
// same PNG with other colours in its palette chunk, where the sheet is
// keyed; else each drawn again in its palette.
void draw_views(worker_state& worker, const dt1::counted_file& file, const output::drawn_picture& marked,
                std::vector<output::drawn_picture>& views, const std::vector<bool>* shown = nullptr) {
    const std::vector<fixing::named_palette>& palettes = *worker.options->palettes;
    views.assign(palettes.size(), {});
    const bool keyed = worker.sheet.keyed && worker.sheet.indexed;
    // The marked sheet's entries, which a view drawn on its own replaces.
    picture::sheet_image keys;
    if (keyed) {
        keys.colours = worker.sheet.colours;
        keys.entry_index = worker.sheet.entry_index;
        keys.entry_faded = worker.sheet.entry_faded;
    }
    for (std::size_t i = 0; i < palettes.size(); ++i) {
        // A palette of fewer colours draws the others as a checker: no
        // one entry a pixel.
        if (!keyed || picture::draws_undefined(keys, palettes[i].defined)) {
            draw(worker, file, views[i], shown, &palettes[i].colours, palettes[i].defined);
            continue;
        }
        try {
            if (!picture::recoloured_png(marked.png, picture::view_colours(keys, palettes[i].colours),
                                         views[i].png, views[i].problem))
                views[i].png.clear();
        } catch (const std::bad_alloc&) {
            views[i] = {{}, "not enough memory"};
        }
    }
}

// Whether the file at `place` still holds exactly `bytes`.
bool still_holds(const platform::file_place& place, std::span<const std::uint8_t> bytes) {
    const int fd = platform::open_for_reading(place);
    if (fd < 0) return false;
    const bool same = reads_the_same(fd, bytes);
    platform::close_file(fd);
    return same;
}

void refuse_fix(output::file_result& result, std::string why) {
    result.fix.status = dt1::fix_status::refused;
    result.fix.total_fixed = 0;
    result.fix.fixed_pixels = {};
    result.refusal = std::move(why);
}

// The copy is written only if the original still holds the bytes it was
// made from: a copy of a blend of two versions would put back contents the
// file never had.
void write_copy(worker_state& worker, const platform::file_place& place, std::span<const std::uint8_t> bytes,
                output::file_result& result) {
    if (!still_holds(place, bytes)) {
        refuse_fix(result, "the file changed while it was read");
        return;
    }
    if (worker.options->dry_run) {
        result.would_write = true;
        result.written_as = worker.options->copies->written_as(fixing::fix_store::path_below(result.listed_path));
        return;
    }
    const std::string_view copy(reinterpret_cast<const char*>(worker.fixed_copy.data()), worker.fixed_copy.size());
    result.copy_written = worker.options->copies->write(fixing::fix_store::path_below(result.listed_path), copy,
                                                        result.copy_problem);
}

// Fixes the file in the tree, its original kept below the backup directory
// first (fixing/backups.h says how). The walk listed the file's directory
// before handing the file on, so the temporary the replacement is written
// to is never counted.
void fix_in_place(worker_state& worker, const platform::file_place& place, std::span<const std::uint8_t> bytes,
                  output::file_result& result) {
    const std::string_view copy(reinterpret_cast<const char*>(worker.fixed_copy.data()), worker.fixed_copy.size());
    const fixing::in_place_result done =
        worker.options->backups->fix(place, fixing::fix_store::path_below(result.listed_path), result.tree_path, bytes,
                                     copy, [&] { return still_holds(place, bytes); });
    switch (done.outcome) {
    case fixing::in_place_outcome::replaced: result.copy_written = true; break;
    case fixing::in_place_outcome::would_replace: result.would_write = true; break;
    case fixing::in_place_outcome::refused: refuse_fix(result, done.problem); break;
    case fixing::in_place_outcome::failed:
        result.copy_what = done.what;
        result.copy_problem = done.problem;
        break;
    }
    result.written_as = done.backup;
    result.in_place = true;
}

// What the run asks of a counted file that uses act colours, over bytes it owns.
void act_colour_work(worker_state& worker, const platform::file_place& place, const dt1::counted_file& file,
                     output::file_result& result) {
    const job_options& options = *worker.options;
    const std::span<const std::uint8_t> bytes = file.bytes();
    // The copy's room, had before it is made and given back once it is
    // written: copies of large files wait for each other rather than
    // take the run past its memory.
    const std::int64_t held = worker.memory.held();
    if (options.fix_table && !result.excluded) {
        result.fix_tried = true;
        if (!worker.memory.take(static_cast<std::int64_t>(bytes.size()))) {
            result.fix = {};
            refuse_fix(result, "not enough memory");
        } else {
            try {
                result.fix = dt1::fix_act_colours(file, *options.fix_table, worker.fixed_copy);
            } catch (const std::bad_alloc&) {
                std::vector<std::uint8_t>().swap(worker.fixed_copy);
                refuse_fix(result, "not enough memory");
            }
        }
    }
    if (options.act_tiles) {
        char problem[dt1::problem_capacity];
        if (!dt1::find_act_tiles(file, result.act_tiles, problem)) result.act_tiles.clear();
    }
    if (options.pictures) {
        draw(worker, file, result.picture);
        result.drawn = !result.picture.png.empty();
        if (result.drawn) {
            result.picture_tiles = worker.sheet.tiles;
            result.picture_act_tiles = worker.sheet.act_tiles;
            result.cells = worker.sheet.cells;
        }
        const bool views = options.palettes && !options.palettes->empty();
        const std::vector<bool> shown = worker.sheet.tile_act;
        if (result.drawn && views) draw_views(worker, file, result.picture, result.views);
        // The fixed copy's picture, beside the original's: faded where the
        // original is, so that the two compare tile by tile.
        if (result.drawn && result.fixed()) {
            // The copy as the fix's census of it counted it.
            draw(worker, *result.fix.copy_counted, result.fixed_picture, &shown);
            if (!result.fixed_picture.png.empty() && views)
                draw_views(worker, *result.fix.copy_counted, result.fixed_picture, result.fixed_views, &shown);
        }
    }
    if (result.fixed()) {
        if (options.backups)
            fix_in_place(worker, place, bytes, result);
        else
            write_copy(worker, place, bytes, result);
    }
    result.fix.copy_counted.reset();  // a view of the copy, which goes now
    // A large copy is freed, not kept for the next file.
    if (worker.fixed_copy.capacity() > (std::size_t(4) << 20)) std::vector<std::uint8_t>().swap(worker.fixed_copy);
    worker.memory.give(worker.memory.held() - held);
}

// What the run asks of an act-colour file whose bytes could not be kept
// for it (no memory for the whole file): each refused by name, the file
// counted all the same.
void refuse_act_colour_work(const job_options& options, output::file_result& result) {
    static constexpr const char* why = "not enough memory";
    if (options.fix_table && !result.excluded) {
        result.fix_tried = true;
        result.fix = {};
        refuse_fix(result, why);
    }
    if (options.act_tiles) result.act_tiles_problem = why;
    if (options.pictures) result.picture.problem = why;
}

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void process_file(worker_state& worker, const platform::file_place& place, output::file_result& result) {
    using output::file_status;
    const job_options& options = *worker.options;
    // A run being stopped begins no file: the process ends soon.
    if (platform::stopping()) {
        const platform::stop_section never;
    }
    worker.memory.use(options.memory);
    worker.loader.memory = &worker.memory;
    worker.loader.kept_room = options.need_bytes() ? std::size_t(1) << 20 : std::size_t(worker.loader.window_threshold);
    result.excluded = options.exclude && options.exclude->matches(result.tree_path);
    // Anything that is not a regular file (a directory, a FIFO, a socket, a
    // device) can't be opened as a DT1 file.
    const std::int64_t read_starts = now_ns();
    const int fd = platform::open_for_reading(place);
    platform::file_stamp before;
    if (fd < 0 || !platform::stamp_of(fd, before) || !before.regular) {
        if (fd >= 0) platform::close_file(fd);
        result.status = file_status::cant_open;
        return;
    }
    result.size = before.size;
    census_run census{&result.counts, {}};
    const std::int64_t since_modified = read_starts - before.modified_ns;
    const bool racy = since_modified < racy_window_ns && since_modified > -racy_window_ns;
    const loaded_file loaded = load_file(worker.loader, fd, before.size, {count_bytes, count_through_window, &census},
                                         options.need_bytes());
    // Read whole, a racy file is compared with a second read of its bytes;
    // through the windows, counted again and compared, which needs no
    // memory of its size: counts that agree are those of the file as it
    // is, whatever a blend may have given the first time.
    bool same_again = true;
    if (racy && loaded.result == load_result::loaded && loaded.bytes.empty()) {
        dt1::palette_counts again{};
        census_run second{&again, {}};
        const loaded_file reread =
            load_file(worker.loader, fd, before.size, {count_bytes, count_through_window, &second}, false);
        same_again = reread.result == load_result::loaded && second.outcome.status == census.outcome.status &&
                     std::strcmp(second.outcome.problem, census.outcome.problem) == 0 &&
                     (census.outcome.status != dt1::census_status::counted ||
                      (second.outcome.tile_count == census.outcome.tile_count && again == result.counts));
    }
    // Counts of a file rewritten while it was read match neither its old
    // contents nor its new ones.
    platform::file_stamp after;
    const bool changed =
        loaded.result == load_result::loaded && (!platform::stamp_of(fd, after) || !(after == before));
    platform::close_file(fd);
    // Whatever happens below, the file's room goes back once its job is done.
    struct release_at_end {
        file_loader& loader;
        ~release_at_end() { loader.release(); }
    } release{worker.loader};
    switch (loaded.result) {
    case load_result::cant_allocate: result.status = file_status::cant_allocate; return;
    case load_result::cant_read: result.status = file_status::cant_read; return;
    case load_result::loaded: break;
    }
    if (changed || !same_again || (racy && !loaded.bytes.empty() && !still_holds(place, loaded.bytes))) {
        result.counts = {};
        result.status = file_status::changed;
        return;
    }
    switch (census.outcome.status) {
    case dt1::census_status::damaged:
        result.status = file_status::damaged;
        result.damage = census.outcome.problem;
        return;
    case dt1::census_status::other_version: result.status = file_status::other_version; return;
    case dt1::census_status::not_dt1: result.status = file_status::not_dt1; return;
    case dt1::census_status::counted: break;
    }
    result.status = file_status::counted;
    result.tiles = census.outcome.tile_count;
    // A run without --tiles, --pictures or --fix does nothing more per file;
    // what follows takes the file as counted, and counts it no more.
    if (!options.need_bytes() || !result.act_colours()) return;
    if (loaded.bytes.empty()) {
        refuse_act_colour_work(options, result);
        return;
    }
    if (const std::optional<dt1::counted_file> file = dt1::counted(loaded.bytes, result.counts, census.outcome))
        act_colour_work(worker, place, *file, result);
}
