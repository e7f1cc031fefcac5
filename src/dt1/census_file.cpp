#include "dt1/census_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "dt1/census.h"
#include "report/layout.h"
#include "report/stream.h"
#include "scan.h"

#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

dt1::palette_counts pixel_counts;

namespace {

// One buffer for the whole run, grown to the largest file seen: loading a
// file costs no allocation once it is large enough.
std::uint8_t* file_buffer = nullptr;
std::size_t file_buffer_size = 0;

// Text assembled before it is written, reused from file to file.
std::string tree_path;
std::string text;

bool reserve_buffer(std::int64_t size) {
    if (size < 0 || static_cast<std::uint64_t>(size) > SIZE_MAX) return false;
    const std::size_t wanted = static_cast<std::size_t>(size);
    if (wanted <= file_buffer_size) return true;
    std::free(file_buffer);
    file_buffer_size = 0;
    file_buffer = static_cast<std::uint8_t*>(std::malloc(wanted ? wanted : 1));
    if (!file_buffer) return false;
    file_buffer_size = wanted;
    return true;
}

enum class load_result { loaded, cant_open, cant_allocate, cant_read };

// Reads the whole regular file `name` into file_buffer. Anything that is not
// a readable regular file (a directory among them) can't be opened as a DT1.
load_result load_file(const char* name, std::int64_t& size, std::size_t& loaded) {
    const int fd = open(name, O_RDONLY | O_BINARY | O_CLOEXEC);
    if (fd < 0) return load_result::cant_open;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return load_result::cant_open;
    }
    size = st.st_size;
    if (!reserve_buffer(size)) {
        close(fd);
        return load_result::cant_allocate;
    }
    loaded = 0;
    while (loaded < static_cast<std::size_t>(size)) {
        const std::size_t chunk = std::min<std::size_t>(size - loaded, std::size_t(1) << 30);
        const auto got = read(fd, file_buffer + loaded, static_cast<unsigned>(chunk));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            close(fd);
            return load_result::cant_read;
        }
        if (got == 0) break;  // cut short since it was measured: count what is there
        loaded += static_cast<std::size_t>(got);
    }
    close(fd);
    return load_result::loaded;
}

}  // namespace

void census_file(int depth, const char* name) {
    const std::span<const std::string> dirs(dir_stack.data(), static_cast<std::size_t>(depth) + 1);
    tree_path.clear();
    report::append_tree_path(tree_path, dirs, name);
    text.assign(tree_path).push_back('\n');
    report::write_console(stderr, text);

    text.assign(tree_path);
    std::int64_t size = 0;
    std::size_t loaded = 0;
    switch (load_file(name, size, loaded)) {
    case load_result::cant_open:
        report::append_open_error(text);
        break;
    case load_result::cant_allocate:
        report::append_alloc_error(text, size);
        break;
    case load_result::cant_read:
        report::append_read_error(text);
        break;
    case load_result::loaded: {
        const dt1::census_outcome outcome =
            dt1::census_dt1({file_buffer, loaded}, pixel_counts);
        if (outcome.status == dt1::census_status::damaged) {
            report::append_damage(text, outcome.problem);
        } else if (outcome.status == dt1::census_status::counted) {
            report::append_counts(text, pixel_counts);
            if (const int k = dt1::act_colors_used(pixel_counts)) {
                std::string act_line = tree_path;
                report::append_act_count(act_line, k);
                report::write_report(act_report, act_line);
            }
        }
        break;
    }
    }
    report::write_report(pixel_report, text);
}
