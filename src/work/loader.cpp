#include "work/loader.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(__unix__) || defined(__APPLE__)
#define DT1CENSUS_MAP_FILES 1
#endif

file_loader::~file_loader() { std::free(buffer); }

namespace {

bool reserve_buffer(file_loader& loader, std::int64_t size) {
    if (size < 0 || static_cast<std::uint64_t>(size) > SIZE_MAX) return false;
    const std::size_t wanted = static_cast<std::size_t>(size);
    if (wanted <= loader.buffer_size) return true;
    std::free(loader.buffer);
    loader.buffer_size = 0;
    loader.buffer = static_cast<std::uint8_t*>(std::malloc(wanted ? wanted : 1));
    if (!loader.buffer) return false;
    loader.buffer_size = wanted;
    return true;
}

#ifdef DT1CENSUS_MAP_FILES
// A mapped file that another program cuts short raises SIGBUS on the thread
// that touches its lost pages. That thread's census then jumps back to its
// own guard, and the file is reported as unreadable.
thread_local sigjmp_buf cut_short_jump;
thread_local volatile std::sig_atomic_t guarding_map = 0;

extern "C" void on_bus_error(int signal) {
    if (guarding_map) siglongjmp(cut_short_jump, 1);
    std::signal(signal, SIG_DFL);  // not ours: die of it as usual
    std::raise(signal);
}

bool install_bus_handler() {
    struct sigaction action{};
    action.sa_handler = on_bus_error;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, nullptr) == 0;
}

enum class map_result { used, cut_short, not_mapped };

map_result use_mapped(int fd, std::int64_t size, census_use use) {
    static const bool handler_installed = install_bus_handler();  // once, thread-safe
    if (!handler_installed || static_cast<std::uint64_t>(size) > SIZE_MAX) return map_result::not_mapped;
    const auto length = static_cast<std::size_t>(size);
    void* map = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) return map_result::not_mapped;
    map_result result = map_result::used;
    if (sigsetjmp(cut_short_jump, 1) == 0) {
        guarding_map = 1;
        use.run({static_cast<const std::uint8_t*>(map), length}, use.context);
        guarding_map = 0;
    } else {
        guarding_map = 0;
        result = map_result::cut_short;
    }
    munmap(map, length);
    return result;
}
#endif

}  // namespace

loaded_file load_file(file_loader& loader, int fd, std::int64_t size, census_use census, bool keep) {
#ifdef DT1CENSUS_MAP_FILES
    // Large files are mapped rather than read: copying them out of the page
    // cache would cost as much as counting them. Small ones are cheaper to read.
    if (!keep && size >= loader.map_threshold) {
        const map_result mapped = use_mapped(fd, size, census);
        if (mapped == map_result::used) return {load_result::loaded, {}};
        if (mapped == map_result::cut_short) return {load_result::cant_read, {}};
    }
#endif
    if (!reserve_buffer(loader, size)) return {load_result::cant_allocate, {}};
    std::size_t loaded = 0;
    while (loaded < static_cast<std::size_t>(size)) {
        const std::size_t chunk = std::min<std::size_t>(size - loaded, std::size_t(1) << 30);
        const auto got = read(fd, loader.buffer + loaded, static_cast<unsigned>(chunk));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return {load_result::cant_read, {}};
        if (got == 0) break;  // cut short since it was measured: count what is there
        loaded += static_cast<std::size_t>(got);
    }
    const std::span<const std::uint8_t> bytes(loader.buffer, loaded);
    census.run(bytes, census.context);
    return {load_result::loaded, keep ? bytes : std::span<const std::uint8_t>()};
}

bool reads_the_same(int fd, std::span<const std::uint8_t> expected) {
    std::uint8_t chunk[64 * 1024];
    std::size_t at = 0;
    for (;;) {
        const auto got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return at == expected.size();
        const auto n = static_cast<std::size_t>(got);
        if (n > expected.size() - at || std::memcmp(chunk, expected.data() + at, n) != 0) return false;
        at += n;
    }
}
