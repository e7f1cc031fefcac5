#include "dt1/census_file.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "dt1/census.h"
#include "platform.h"
#include "report/layout.h"
#include "report/stream.h"
#include "scan.h"

dt1::palette_counts pixel_counts;

namespace {

// One buffer for the whole run, grown to the largest file seen: loading a
// file costs no allocation once it is large enough.
std::uint8_t* file_buffer = nullptr;
std::size_t file_buffer_size = 0;

// Text assembled before it is written, reused from file to file.
std::string tree_path;
std::string text;
std::string act_line;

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

#if defined(__unix__) || defined(__APPLE__)
#define DT1CENSUS_MAP_FILES 1
#endif

#ifdef DT1CENSUS_MAP_FILES
// Large files are mapped rather than read: copying them out of the page cache
// would cost as much as counting them. Small ones are cheaper to read.
constexpr std::int64_t map_threshold = 256 * 1024;

// A mapped file that another program cuts short raises SIGBUS when its lost
// pages are touched. The census then jumps back here and the file is
// reported as unreadable; the census holds nothing that needs destroying.
sigjmp_buf cut_short_jump;
volatile std::sig_atomic_t guarding_map = 0;

extern "C" void on_bus_error(int signal) {
    if (guarding_map) siglongjmp(cut_short_jump, 1);
    std::signal(signal, SIG_DFL);  // not ours: die of it as usual
    std::raise(signal);
}

enum class map_result { counted, cut_short, not_mapped };

map_result census_mapped(int fd, std::int64_t size, dt1::census_outcome& outcome) {
    static bool handler_installed = false;
    if (!handler_installed) {
        struct sigaction action{};
        action.sa_handler = on_bus_error;
        sigemptyset(&action.sa_mask);
        if (sigaction(SIGBUS, &action, nullptr) != 0) return map_result::not_mapped;
        handler_installed = true;
    }
    if (static_cast<std::uint64_t>(size) > SIZE_MAX) return map_result::not_mapped;
    const auto length = static_cast<std::size_t>(size);
    void* map = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) return map_result::not_mapped;
    map_result result = map_result::counted;
    if (sigsetjmp(cut_short_jump, 1) == 0) {
        guarding_map = 1;
        outcome = dt1::census_dt1({static_cast<const std::uint8_t*>(map), length}, pixel_counts);
        guarding_map = 0;
    } else {
        guarding_map = 0;
        result = map_result::cut_short;
    }
    munmap(map, length);
    return result;
}
#endif

enum class load_result { loaded, cant_allocate, cant_read };

// Reads the whole of the open file, size bytes as measured, into file_buffer.
load_result load_file(int fd, std::int64_t size, std::size_t& loaded) {
    if (!reserve_buffer(size)) return load_result::cant_allocate;
    loaded = 0;
    while (loaded < static_cast<std::size_t>(size)) {
        const std::size_t chunk = std::min<std::size_t>(size - loaded, std::size_t(1) << 30);
        const auto got = read(fd, file_buffer + loaded, static_cast<unsigned>(chunk));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return load_result::cant_read;
        if (got == 0) break;  // cut short since it was measured: count what is there
        loaded += static_cast<std::size_t>(got);
    }
    return load_result::loaded;
}

// The census of the open file. False when it could not be read whole, with
// the error body appended to text.
bool census_open_file(int fd, std::int64_t size, dt1::census_outcome& outcome) {
#ifdef DT1CENSUS_MAP_FILES
    if (size >= map_threshold) {
        const map_result mapped = census_mapped(fd, size, outcome);
        if (mapped == map_result::counted) return true;
        if (mapped == map_result::cut_short) {
            report::append_read_error(text);
            return false;
        }
    }
#endif
    std::size_t loaded = 0;
    switch (load_file(fd, size, loaded)) {
    case load_result::cant_allocate:
        report::append_alloc_error(text, size);
        return false;
    case load_result::cant_read:
        report::append_read_error(text);
        return false;
    case load_result::loaded:
        break;
    }
    outcome = dt1::census_dt1({file_buffer, loaded}, pixel_counts);
    return true;
}

}  // namespace

void census_file(int depth, const char* name) {
    const std::span<const std::string> dirs(dir_stack.data(), static_cast<std::size_t>(depth) + 1);
    tree_path.clear();
    report::append_tree_path(tree_path, dirs, name);
    text.assign(tree_path).push_back('\n');
    report::write_console(stderr, text);
    text.assign(tree_path);

    // Anything that is not a regular file (a directory among them) can't be
    // opened as a DT1 file.
    const int fd = platform::open_for_reading(name);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) close(fd);
        report::append_open_error(text);
        report::write_report(pixel_report, text);
        return;
    }
    dt1::census_outcome outcome;
    const bool read_whole = census_open_file(fd, st.st_size, outcome);
    close(fd);
    if (read_whole && outcome.status == dt1::census_status::damaged) {
        report::append_damage(text, outcome.problem);
    } else if (read_whole && outcome.status == dt1::census_status::counted) {
        report::append_counts(text, pixel_counts);
        if (const int k = dt1::act_colors_used(pixel_counts)) {
            act_line.assign(tree_path);
            report::append_act_count(act_line, k);
            report::write_report(act_report, act_line);
        }
    }
    report::write_report(pixel_report, text);
}
