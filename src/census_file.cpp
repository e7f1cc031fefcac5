#include "census_file.h"

#include <string_view>

#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "report/layout.h"

namespace {

struct census_context {
    census_worker* worker;
    dt1::census_outcome outcome;
    bool tiles_found;
    bool drawn;
    std::string draw_problem;
};

// Everything that needs the file's bytes, while they are loaded. What it
// fills lives in the worker, so that a file cut short midway leaves nothing
// half-built on the abandoned stack (a picture's measuring pass may leak).
void run_census(std::span<const std::uint8_t> bytes, void* context) {
    auto& c = *static_cast<census_context*>(context);
    census_worker& w = *c.worker;
    c.outcome = dt1::census_dt1(bytes, w.pixel_counts);
    // A run without --tiles or --pictures does nothing more per file.
    if (!w.options->act_tiles && !w.options->pictures) return;
    if (c.outcome.status != dt1::census_status::counted || !dt1::act_colors_used(w.pixel_counts)) return;
    char problem[dt1::problem_capacity];
    if (w.options->act_tiles) c.tiles_found = dt1::find_act_tiles(bytes, w.act_tiles, problem);
    if (w.options->pictures) c.drawn = report::draw_sheet(bytes, w.options->palette, w.picture, c.draw_problem);
}

}  // namespace

void census_file(census_worker& worker, const platform::file_place& place, report::record& out) {
    const std::size_t tree_path_length = out.pixel.size();

    // Anything that is not a regular file (a directory, a FIFO, a socket, a
    // device) can't be opened as a DT1 file.
    const int fd = platform::open_for_reading(place);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) close(fd);
        report::append_open_error(out.pixel);
        return;
    }
    census_context context{&worker, {}, false, false, {}};
    const load_result loaded = load_file(worker.loader, fd, st.st_size, {run_census, &context});
    close(fd);
    switch (loaded) {
    case load_result::cant_allocate:
        report::append_alloc_error(out.pixel, st.st_size);
        return;
    case load_result::cant_read:
        report::append_read_error(out.pixel);
        return;
    case load_result::loaded:
        break;
    }
    switch (context.outcome.status) {
    case dt1::census_status::damaged:
        report::append_damage(out.pixel, context.outcome.problem);
        return;
    case dt1::census_status::other_version:
        return;  // the record is the tree path alone
    case dt1::census_status::counted:
        break;
    }
    report::append_counts(out.pixel, worker.pixel_counts);
    const int k = dt1::act_colors_used(worker.pixel_counts);
    if (!k) return;
    const std::string_view tree_path(out.pixel.data(), tree_path_length);
    out.act.append(tree_path);
    report::append_act_count(out.act, k);
    if (context.tiles_found)
        for (const dt1::act_tile& tile : worker.act_tiles) report::append_act_tile(out.tiles, tree_path, tile);
    if (context.drawn && !report::append_png(worker.picture, out.picture, context.draw_problem)) {
        out.picture.clear();
        context.drawn = false;
    }
    if (context.drawn) {
        out.picture_of.assign(tree_path);
        out.act_colors = k;
        for (int v = dt1::first_act_color; v <= dt1::last_act_color; ++v) out.act_pixels += worker.pixel_counts[v];
        out.picture_tiles = worker.picture.tiles;
        out.picture_act_tiles = worker.picture.act_tiles;
    } else if (worker.options->pictures) {
        out.console += "can't draw the picture of \"";
        out.console += tree_path;
        out.console += "\": " + context.draw_problem + "\n";
    }
}
