// Loading one open file whole, for its census: read into a buffer of the
// loader's own, or, for a large file where the platform allows and nothing
// needs its bytes after the census, mapped. A file cut short under its
// mapping while it is counted is caught, on whichever thread counts it, and
// reported as unreadable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct file_loader {
    // Files of this size or more are mapped rather than read, where the
    // platform allows. Mapping spares a copy, which pays with one thread;
    // with several, the threads' mappings contend (see file_pool).
    static constexpr std::int64_t never_mapped = INT64_MAX;
    std::int64_t map_threshold = 256 * 1024;

    // Grown to the largest file this loader has read: loading costs no
    // allocation once it is large enough.
    std::uint8_t* buffer = nullptr;
    std::size_t buffer_size = 0;

    file_loader() = default;
    file_loader(const file_loader&) = delete;
    file_loader& operator=(const file_loader&) = delete;
    ~file_loader();
};

enum class load_result {
    loaded,         // the census was run over the file's bytes
    cant_allocate,  // no buffer of the file's size
    cant_read,      // a read failed, or the file was cut short under its mapping
};

// The census run over the bytes. Over a mapping it runs under a guard that
// abandons it midway when the file is cut short: it must hold nothing that
// needs destroying, and fill only what outlives it (trivially destructible
// values of the caller's). Nothing else ever runs under the guard.
struct census_use {
    void (*run)(std::span<const std::uint8_t> bytes, void* context);
    void* context;
};

// What was loaded: and, when the caller asked to keep the bytes, the
// loader's own copy of them, valid until its next load.
struct loaded_file {
    load_result result;
    std::span<const std::uint8_t> kept;
};

// Loads the open file, size bytes as measured, and runs `census` over its
// bytes. With `keep`, the file is read rather than mapped, and its bytes
// stay in the loader for what comes after the census. A file that has
// shrunk since it was measured is used as far as it goes.
loaded_file load_file(file_loader& loader, int fd, std::int64_t size, census_use census, bool keep);

// Whether reading the open file from its start gives exactly `expected`,
// to its end: read a chunk at a time and compared, with no buffer of the
// file's size. False too when it can't be read.
bool reads_the_same(int fd, std::span<const std::uint8_t> expected);
