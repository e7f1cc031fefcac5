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

// What the run asks of a counted file that uses act colours, over bytes it
// owns: its act tiles listed and its fixed copy made, into its facts; then
// the outputs' parts of it, while the bytes are at hand.
void act_colour_work(worker_state& worker, const platform::file_place& place, const dt1::counted_file& file,
                     output::piece& p, output::run_outputs& outputs) {
    const job_options& options = *worker.options;
    output::file_result& result = p.file;
    const std::span<const std::uint8_t> bytes = file.bytes();
    // The copy's room, had before it is made and given back once every
    // output is done with it: copies of large files wait for each other
    // rather than take the run past its memory.
    const std::int64_t held = worker.memory.held();
    bool copy_made = false;
    if (options.fix && !result.excluded) {
        result.fix_tried = true;
        result.fix_map = options.fix->map_of(result.tree_path);
        if (!worker.memory.take(static_cast<std::int64_t>(bytes.size()))) {
            result.fix = {};
            result.refuse_fix("not enough memory");
        } else {
            try {
                if (options.kept) result.kept_tiles = options.kept->of(result.tree_path);
                // Kept tiles add a bit a byte of the file, to tell their bytes.
                const auto kept_bits = static_cast<std::int64_t>(bytes.size() / 8 + 1);
                if (!result.kept_tiles.empty() && !worker.memory.take(kept_bits)) {
                    result.fix = {};
                    result.refuse_fix("not enough memory");
                } else {
                    result.fix = dt1::fix_act_colours(file, options.fix->maps[result.fix_map].table,
                                                      worker.fixed_copy, result.kept_tiles);
                    copy_made = result.fixed();
                }
            } catch (const std::bad_alloc&) {
                std::vector<std::uint8_t>().swap(worker.fixed_copy);
                result.refuse_fix("not enough memory");
            }
        }
    }
    if (options.act_tiles) {
        char problem[dt1::problem_capacity];
        if (!dt1::find_act_tiles(file, result.act_tiles, problem)) result.act_tiles.clear();
    }
    output::file_work work{&place, &file, {}, &worker.memory, &worker.sheet};
    if (copy_made) work.fixed = worker.fixed_copy;
    outputs.prepare(p, work);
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
    if (options.fix && !result.excluded) {
        result.fix_tried = true;
        result.fix_map = options.fix->map_of(result.tree_path);
        result.fix = {};
        result.refuse_fix(why);
    }
    if (options.act_tiles) result.act_tiles_problem = why;
    result.bytes_problem = why;
}

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Counts the file at `place` into the piece's facts: its status, its
// counts, what is wrong with it; for an act-colour file whose bytes the run
// needs, what needs them, the outputs' parts among it. Whether the outputs
// have prepared their parts.
bool count_and_work(worker_state& worker, const platform::file_place& place, output::piece& p,
                    output::run_outputs& outputs) {
    using output::file_status;
    const job_options& options = *worker.options;
    output::file_result& result = p.file;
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
        return false;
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
    case load_result::cant_allocate: result.status = file_status::cant_allocate; return false;
    case load_result::cant_read: result.status = file_status::cant_read; return false;
    case load_result::loaded: break;
    }
    if (changed || !same_again || (racy && !loaded.bytes.empty() && !platform::still_holds(place, loaded.bytes))) {
        result.counts = {};
        result.status = file_status::changed;
        return false;
    }
    switch (census.outcome.status) {
    case dt1::census_status::damaged:
        result.status = file_status::damaged;
        result.damage = census.outcome.problem;
        return false;
    case dt1::census_status::other_version: result.status = file_status::other_version; return false;
    case dt1::census_status::not_dt1: result.status = file_status::not_dt1; return false;
    case dt1::census_status::counted: break;
    }
    result.status = file_status::counted;
    result.tiles = census.outcome.tile_count;
    // A run without --tiles, --pictures or --fix does nothing more per file;
    // what follows takes the file as counted, and counts it no more.
    if (!options.need_bytes() || !result.act_colours()) return false;
    if (loaded.bytes.empty()) {
        refuse_act_colour_work(options, result);
        return false;
    }
    const std::optional<dt1::counted_file> file = dt1::counted(loaded.bytes, result.counts, census.outcome);
    if (!file) return false;
    act_colour_work(worker, place, *file, p, outputs);
    return true;
}

}  // namespace

void process_file(worker_state& worker, const platform::file_place& place, output::piece& p,
                  output::run_outputs& outputs) {
    if (count_and_work(worker, place, p, outputs)) return;
    outputs.prepare(p, {&place, nullptr, {}, &worker.memory, &worker.sheet});
}
