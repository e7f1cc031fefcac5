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
    dt1::palette_counts* pixel_counts;
    dt1::census_outcome outcome;
};

void run_census(std::span<const std::uint8_t> bytes, void* context) {
    auto& c = *static_cast<census_context*>(context);
    c.outcome = dt1::census_dt1(bytes, *c.pixel_counts);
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
    census_context context{&worker.pixel_counts, {}};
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
    if (const int k = dt1::act_colors_used(worker.pixel_counts)) {
        out.act.append(out.pixel, 0, tree_path_length);
        report::append_act_count(out.act, k);
    }
}
