#include "work/loader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

file_loader::~file_loader() {
    release();
    std::free(buffer);
    std::free(window);
    std::free(pairs);
}

void file_loader::release() {
    if (memory) memory->give(held);
    held = 0;
    if (buffer_size > kept_room) {
        std::free(buffer);
        buffer = nullptr;
        buffer_size = 0;
    }
}

namespace {

bool reserve_buffer(file_loader& loader, std::int64_t size) {
    if (size < 0 || static_cast<std::uint64_t>(size) > SIZE_MAX) return false;
    const std::size_t wanted = static_cast<std::size_t>(size);
    // A buffer grown for one large file is not kept for the smaller ones after it.
    if (wanted <= loader.buffer_size &&
        (loader.buffer_size <= loader.kept_room || wanted >= loader.buffer_size / 2))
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
    dt1::pair_table* const pairs = size >= loader.pair_threshold ? loader.pairs : nullptr;
    const std::span<std::uint8_t> window(loader.window, file_loader::window_size);
    // Forward first, as every real file reads; then windows that seek, for
    // references that go back or lie far apart, and for damage to be named.
    for (const bool seeking : {false, true}) {
        bool read_failed = false;
        const bool stands = census.run_windowed(in, size, window, pairs, seeking, read_failed, census.context);
        if (read_failed) return windowed::cant_read;
        if (stands) return windowed::counted;
    }
    // Read again from its start, whole (a system may have moved the
    // file's position to serve a window).
    return platform::rewind_file(fd) ? windowed::whole_needed : windowed::cant_read;
}

enum class whole { read, no_room, cant_read };

// Reads the file whole into the loader's buffer, its room taken from the
// budget first when it is large, and runs the census over it.
whole read_whole(file_loader& loader, int fd, std::int64_t size, census_use census,
                 std::span<const std::uint8_t>& bytes) {
    loader.release();
    const bool budgeted = size >= loader.window_threshold;
    if (budgeted && loader.memory && !loader.memory->take(size)) return whole::no_room;
    if (budgeted) loader.held = size;
    if (!reserve_buffer(loader, size)) {
        loader.release();
        return whole::no_room;
    }
    // A file cut short since it was measured is counted as far as it goes.
    const std::int64_t got = platform::read_fully(fd, loader.buffer, static_cast<std::size_t>(size));
    if (got < 0) return whole::cant_read;
    bytes = {loader.buffer, static_cast<std::size_t>(got)};
    census.run(bytes, census.context);
    return whole::read;
}

}  // namespace

loaded_file load_file(file_loader& loader, int fd, std::int64_t size, census_use census, bool keep) {
    const bool windows = size >= loader.window_threshold && census.run_windowed;
    std::span<const std::uint8_t> bytes;
    if (keep || !windows) {
        switch (read_whole(loader, fd, size, census, bytes)) {
        case whole::read: return {load_result::loaded, bytes};
        case whole::cant_read: return {load_result::cant_read, {}};
        case whole::no_room: break;
        }
        // Counted through the windows all the same; only what needed the
        // bytes after the census goes without them.
        if (!windows) return {load_result::cant_allocate, {}};
    }
    switch (count_through_window(loader, fd, size, census)) {
    case windowed::counted: return {load_result::loaded, {}};
    case windowed::cant_read: return {load_result::cant_read, {}};
    case windowed::cant_allocate: return {load_result::cant_allocate, {}};
    case windowed::whole_needed: break;
    }
    // Neither window could serve it: only the whole file can.
    switch (read_whole(loader, fd, size, census, bytes)) {
    case whole::read: return {load_result::loaded, bytes};
    case whole::cant_read: return {load_result::cant_read, {}};
    case whole::no_room: break;
    }
    return {load_result::cant_allocate, {}};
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
