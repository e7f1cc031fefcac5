#include "work/loader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

file_loader::~file_loader() {
    std::free(buffer);
    std::free(window);
    std::free(pairs);
}

namespace {

bool reserve_buffer(file_loader& loader, std::int64_t size) {
    if (size < 0 || static_cast<std::uint64_t>(size) > SIZE_MAX) return false;
    const std::size_t wanted = static_cast<std::size_t>(size);
    // A buffer grown for one large file read whole (a racy one, or one
    // whose bytes were needed) is not kept for the smaller ones after it.
    constexpr std::size_t kept_room = std::size_t(1) << 20;
    if (wanted <= loader.buffer_size && (loader.buffer_size <= kept_room || wanted >= loader.buffer_size / 2))
        return true;
    std::free(loader.buffer);
    loader.buffer_size = 0;
    loader.buffer = static_cast<std::uint8_t*>(std::malloc(wanted ? wanted : 1));
    if (!loader.buffer) return false;
    loader.buffer_size = wanted;
    return true;
}

// Writes a zero into each page of fresh memory, so that the system gives
// it its pages now, as written ones. A fresh page read first is the shared
// zero page, replaced at its first write under every core that runs one of
// the process's threads: each is interrupted to flush its address cache.
// Through a volatile pointer, which no compiler folds into calloc's lazy pages.
void write_through(void* memory, std::size_t size) {
    volatile std::uint8_t* const bytes = static_cast<std::uint8_t*>(memory);
    for (std::size_t at = 0; at < size; at += 4096) bytes[at] = 0;
}

// The open file's bytes where the windows ask for them.
struct file_source final : dt1::byte_source {
    int fd;
    explicit file_source(int f) : fd(f) {}
    std::int64_t read_at(std::int64_t offset, std::uint8_t* to, std::size_t size) override {
        return platform::read_fully_at(fd, offset, to, size);
    }
};

enum class windowed { counted, whole_needed, cant_read, cant_allocate };

windowed count_through_window(file_loader& loader, int fd, std::int64_t size, census_use census) {
    if (!loader.window) {
        loader.window = static_cast<std::uint8_t*>(std::malloc(file_loader::window_size));
        if (!loader.window) return windowed::cant_allocate;
        write_through(loader.window, file_loader::window_size);
    }
    if (size >= loader.pair_threshold && !loader.pairs) {
        loader.pairs = static_cast<dt1::pair_table*>(std::calloc(1, sizeof(dt1::pair_table)));
        if (!loader.pairs) return windowed::cant_allocate;
        write_through(loader.pairs, sizeof(dt1::pair_table));
    }
    file_source in(fd);
    bool read_failed = false;
    const bool stands =
        census.run_windowed(in, size, {loader.window, file_loader::window_size},
                            size >= loader.pair_threshold ? loader.pairs : nullptr, read_failed, census.context);
    if (read_failed) return windowed::cant_read;
    if (stands) return windowed::counted;
    // Read again from its start, whole (a system may have moved the
    // file's position to serve a window).
    return platform::rewind_file(fd) ? windowed::whole_needed : windowed::cant_read;
}

}  // namespace

loaded_file load_file(file_loader& loader, int fd, std::int64_t size, census_use census, bool keep) {
    if (!keep && size >= loader.window_threshold && census.run_windowed) {
        switch (count_through_window(loader, fd, size, census)) {
        case windowed::counted: return {load_result::loaded, {}};
        case windowed::cant_read: return {load_result::cant_read, {}};
        case windowed::cant_allocate: return {load_result::cant_allocate, {}};
        case windowed::whole_needed: break;
        }
    }
    if (!reserve_buffer(loader, size)) return {load_result::cant_allocate, {}};
    // A file cut short since it was measured is counted as far as it goes.
    const std::int64_t got = platform::read_fully(fd, loader.buffer, static_cast<std::size_t>(size));
    if (got < 0) return {load_result::cant_read, {}};
    const std::span<const std::uint8_t> bytes(loader.buffer, static_cast<std::size_t>(got));
    census.run(bytes, census.context);
    if (!keep && loader.buffer_size > (std::size_t(1) << 20)) {
        // A large file read whole because the windows could not serve it:
        // its room is not kept for the files after it.
        std::free(loader.buffer);
        loader.buffer = nullptr;
        loader.buffer_size = 0;
    }
    return {load_result::loaded, keep ? bytes : std::span<const std::uint8_t>()};
}

bool reads_the_same(int fd, std::span<const std::uint8_t> expected) {
    std::uint8_t chunk[64 * 1024];
    std::size_t at = 0;
    for (;;) {
        const std::int64_t got = platform::read_fully(fd, chunk, sizeof chunk);
        if (got < 0) return false;
        if (got == 0) return at == expected.size();
        const auto n = static_cast<std::size_t>(got);
        if (n > expected.size() - at || std::memcmp(chunk, expected.data() + at, n) != 0) return false;
        at += n;
    }
}
