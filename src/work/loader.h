// Loading one open file for its census: read whole into a buffer of the
// loader's own; or, for a large file whose bytes nothing needs after the
// census, read in order through a window of a fixed size, or mapped where
// the platform allows and the loader is told to. A file cut short under its
// mapping while it is counted is caught, on whichever thread counts it, and
// reported as unreadable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "dt1/window_reader.h"

struct file_loader {
    // Files of this size or more are mapped rather than read, where the
    // platform allows. Mapping spares a copy, which pays with one thread;
    // with several, the threads' mappings contend (see file_pool).
    static constexpr std::int64_t never_mapped = INT64_MAX;
    std::int64_t map_threshold = 256 * 1024;

    // Files of this size or more that are not mapped are read through the
    // window rather than whole: the window's buffer stays in the core's
    // cache, where a whole file's would not, and a loader's memory stays
    // bounded by the window and this size, not by the largest file.
    std::int64_t window_threshold = 64 * 1024;
    // Small enough to stay in a core's cache beside the census's tables
    // (512 KB of L2 on the machine measured), large enough that a head of
    // 150 KB fits and each read takes 150 KB or more.
    static constexpr std::size_t window_size = 352 * 1024;

    // Grown to the largest file this loader has read: loading costs no
    // allocation once it is large enough.
    std::uint8_t* buffer = nullptr;
    std::size_t buffer_size = 0;
    std::uint8_t* window = nullptr;  // window_size bytes, once a file needed it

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
// `run_windowed` is the census through a window over the file's bytes in
// order: false when its outcome does not stand and the file is to be
// counted whole (with `run`); it sets `read_failed` when a read failed.
struct census_use {
    void (*run)(std::span<const std::uint8_t> bytes, void* context);
    bool (*run_windowed)(dt1::byte_source& in, std::int64_t size, std::span<std::uint8_t> window,
                         bool& read_failed, void* context);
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
