#include "work/file_job.h"

#include <new>
#include <optional>
#include <string_view>

#include "output/json_lines.h"
#include "output/text_reports.h"

namespace {

struct census_context {
    census_worker* worker;
    dt1::census_outcome outcome;
    bool tiles_found;
    bool fixed = false;
    dt1::fix_outcome fix{};
    bool drawn;
    std::string draw_problem;
    std::int64_t memory_taken = 0;  // from the picture budget, given back once encoded
};

// Everything that needs the file's bytes, while they are loaded. What it
// fills lives in the worker, so that a file cut short midway leaves nothing
// half-built on the abandoned stack (a picture's measuring pass may leak).
void run_census(std::span<const std::uint8_t> bytes, void* context) {
    auto& c = *static_cast<census_context*>(context);
    census_worker& w = *c.worker;
    c.outcome = dt1::census_dt1(bytes, w.pixel_counts);
    // A run without --tiles, --pictures or --fix does nothing more per file.
    if (!w.options->act_tiles && !w.options->pictures && !w.options->fix_table) return;
    // What follows takes the file as counted, and counts it no more.
    const std::optional<dt1::counted_file> file = dt1::counted(bytes, w.pixel_counts, c.outcome);
    if (!file || !dt1::act_colors_used(w.pixel_counts)) return;
    if (w.options->fix_table) {
        c.fix = dt1::fix_act_colours(*file, *w.options->fix_table, w.fixed_copy);
        c.fixed = true;
    }
    char problem[dt1::problem_capacity];
    if (w.options->act_tiles) c.tiles_found = dt1::find_act_tiles(*file, w.act_tiles, problem);
    if (w.options->pictures) {
        // A picture is the one large allocation of a census: without room
        // for it, the file is counted all the same.
        try {
            c.drawn = picture::draw_sheet(*file, w.options->palette, w.picture, c.draw_problem,
                                         w.options->picture_memory, &c.memory_taken);
        } catch (const std::bad_alloc&) {
            w.picture = {};
            c.draw_problem = "not enough memory";
        }
    }
}

// The picture as a PNG, in `png`; false, with `problem` set, when it can't be.
bool encode(const picture::sheet_image& picture, std::string& png, std::string& problem) {
    try {
        if (picture::append_png(picture, png, problem)) return true;
    } catch (const std::bad_alloc&) {
        problem = "not enough memory";
    }
    png.clear();
    return false;
}

// The fixed copy's picture, beside the original's: faded where the original
// is, so that the two compare tile by tile; and the page's figures of the fix.
void draw_fixed(census_worker& worker, census_context& context, output::record& out, std::string_view tree_path) {
    const census_options& options = *worker.options;
    const std::vector<bool> shown = worker.picture.tile_act;
    // The original is encoded: its room goes back before the copy takes its own.
    if (options.picture_memory) options.picture_memory->give(context.memory_taken);
    context.memory_taken = 0;
    std::string problem;
    bool drawn = false;
    try {
        // The copy as the fix's census of it counted it.
        drawn = picture::draw_sheet(*context.fix.copy_counted, options.palette,
                                   worker.picture, problem, options.picture_memory, &context.memory_taken, &shown);
    } catch (const std::bad_alloc&) {
        worker.picture = {};
        problem = "not enough memory";
    }
    if (!drawn || !encode(worker.picture, out.fixed_picture, problem)) {
        out.console += "can't draw the fixed picture of \"";
        out.console += tree_path;
        out.console += "\": " + problem + "\n";
    }
    out.picture_extra = {std::to_string(context.fix.total_fixed), fixing::largest_difference(context.fix, *options.fix_map)};
}

// What the census of a file found, beside its record's text.
struct file_facts {
    output::file_status status = output::file_status::cant_open;
    std::optional<std::int64_t> size;
    std::int64_t tiles = 0;
    bool tiles_found = false;
};

void census_body(census_worker& worker, const platform::file_place& place, output::record& out,
                 file_facts& facts) {
    const std::size_t tree_path_length = out.pixel.size();

    // Anything that is not a regular file (a directory, a FIFO, a socket, a
    // device) can't be opened as a DT1 file.
    const int fd = platform::open_for_reading(place);
    platform::file_stamp before;
    if (fd < 0 || !platform::stamp_of(fd, before) || !before.regular) {
        if (fd >= 0) platform::close_file(fd);
        output::append_open_error(out.pixel);
        return;
    }
    facts.size = before.size;
    census_context context{&worker, {}, false, false, {}, false, {}, 0};
    // The picture's room is given back however the census ends.
    struct give_back {
        census_context& c;
        ~give_back() {
            if (!c.memory_taken || !c.worker->options->picture_memory) return;
            // A large picture's pixels are freed, not kept for the next file.
            if (c.worker->picture.pixels.capacity() > (std::size_t(4) << 20)) c.worker->picture = {};
            c.worker->options->picture_memory->give(c.memory_taken);
        }
    } give{context};
    const load_result loaded = load_file(worker.loader, fd, before.size, {run_census, &context});
    // Counts of a file rewritten while it was read match neither its old
    // contents nor its new ones.
    platform::file_stamp after;
    const bool changed = loaded == load_result::loaded && (!platform::stamp_of(fd, after) || !(after == before));
    platform::close_file(fd);
    switch (loaded) {
    case load_result::cant_allocate:
        facts.status = output::file_status::cant_allocate;
        output::append_alloc_error(out.pixel, before.size);
        return;
    case load_result::cant_read:
        facts.status = output::file_status::cant_read;
        output::append_read_error(out.pixel);
        return;
    case load_result::loaded:
        break;
    }
    if (changed) {
        facts.status = output::file_status::cant_read;
        output::append_changed_error(out.pixel);
        return;
    }
    switch (context.outcome.status) {
    case dt1::census_status::damaged:
        facts.status = output::file_status::damaged;
        output::append_damage(out.pixel, context.outcome.problem);
        return;
    case dt1::census_status::other_version:
        facts.status = output::file_status::other_version;
        return;  // the record is the tree path alone
    case dt1::census_status::counted:
        break;
    }
    facts.status = output::file_status::counted;
    facts.tiles = context.outcome.tile_count;
    facts.tiles_found = context.tiles_found;
    output::append_counts(out.pixel, worker.pixel_counts);
    const int k = dt1::act_colors_used(worker.pixel_counts);
    if (!k) return;
    const std::string_view tree_path(out.pixel.data(), tree_path_length);
    out.act.append(tree_path);
    output::append_act_count(out.act, k);
    if (context.tiles_found)
        for (const dt1::act_tile& tile : worker.act_tiles) output::append_act_tile(out.tiles, tree_path, tile);
    if (context.fixed && context.fix.status == dt1::fix_status::fixed) {
        out.fixed_below = fixing::fix_store::path_below(out.listed_path);
        out.fixed_copy.assign(worker.fixed_copy.begin(), worker.fixed_copy.end());
        fixing::append_act_fixed(out.fixed_line, tree_path, context.fix, *worker.options->fix_map,
                                 worker.options->fix_written_as + out.fixed_below);
    } else if (context.fixed) {
        out.console += "can't fix \"";
        out.console += tree_path;
        out.console += "\": ";
        out.console += context.fix.problem;
        out.console += "\n";
    }
    if (context.drawn && !encode(worker.picture, out.picture, context.draw_problem)) context.drawn = false;
    if (context.drawn) {
        out.picture_of.assign(tree_path);
        out.act_colors = k;
        for (int v = dt1::first_act_color; v <= dt1::last_act_color; ++v) out.act_pixels += worker.pixel_counts[v];
        out.picture_tiles = worker.picture.tiles;
        out.picture_act_tiles = worker.picture.act_tiles;
        if (!out.fixed_copy.empty()) draw_fixed(worker, context, out, tree_path);
    } else if (worker.options->pictures) {
        out.console += "can't draw the picture of \"";
        out.console += tree_path;
        out.console += "\": " + context.draw_problem + "\n";
    }
}

}  // namespace

void census_file(census_worker& worker, const platform::file_place& place, output::record& out) {
    const std::size_t tree_path_length = out.pixel.size();
    file_facts facts;
    census_body(worker, place, out, facts);
    const std::string_view record(out.pixel);
    output::file_outcome file;
    file.path = out.listed_path;
    file.tree_path = record.substr(0, tree_path_length);
    file.size = facts.size;
    file.status = facts.status;
    if (facts.status != output::file_status::counted) {
        // Only an uncounted record holds an error: a counted one's kilobyte of counts is not searched.
        file.error = output::record_error(record.substr(tree_path_length));
    } else {
        file.tiles = facts.tiles;
        file.counts = &worker.pixel_counts;
        file.with_act_tiles = worker.options->act_tiles;
        if (facts.tiles_found) file.act_tiles = worker.act_tiles;
    }
    output::add_file(out.tally, file);
    // A line that can't be made (no memory) is left out; the reports still have the file.
    if (worker.options->json) output::append_file_line(out.json, file);
}
