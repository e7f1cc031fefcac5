// Loading one open file for its census: read whole into a buffer, or, for
// a large file whose bytes nothing needs after the census, read in parts
// through windows of a fixed size. Files are never mapped: with one thread
// a mapping measured no faster than the windows, and with several every
// mapping and unmapping takes the process's address-space lock and
// flushes the address cache of each core running one of its threads,
// which cost more than the read's copy at every count of threads measured.
//
// A loader's own memory is its windows and a small buffer; a file of
// window_threshold bytes or more read whole takes its room from the run's
// memory budget first, through the job's share, and holds it until
// release(). So whatever the files' sizes and layout, a census needs the
// windows alone or room the budget gave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "dt1/census.h"
#include "memory/budget.h"

struct file_loader {
    // Files of this size or more are read through the windows rather than
    // whole: the windows' buffer stays in the core's cache, where a whole
    // file's would not, and a loader's memory stays bounded by the windows
    // and this size, not by the largest file. Smaller files gain nothing
    // measurable either way.
    std::int64_t window_threshold = 64 * 1024;
    // Files of this size or more count their bulk bytes in pairs: one store
    // for two bytes, against a fold of the pairs' table once a file.
    std::int64_t pair_threshold = 256 * 1024;
    // Small enough to stay in a core's cache beside the census's tables
    // (512 KB of L2 on the machine measured), large enough that a head of
    // 150 KB fits and each read takes 150 KB or more.
    static constexpr std::size_t window_size = 352 * 1024;
    // The buffer of whole reads kept from file to file, outside the budget:
    // reading whole costs no allocation once it is large enough. A run
    // that reads every file whole (its bytes are needed after the census)
    // keeps up to 1 MB; any other keeps what its small files take.
    std::size_t kept_room = 64 * 1024;

    // The job's share of the run's memory budget: a whole read of a large
    // file takes its room through it. Null: none is asked.
    memory::budget::share* memory = nullptr;

    std::uint8_t* buffer = nullptr;
    std::size_t buffer_size = 0;
    std::int64_t held = 0;  // of the budget, for the bytes in `buffer`
    std::uint8_t* window = nullptr;  // window_size bytes, once a file needed it
    dt1::pair_table* pairs = nullptr;  // cleared, once a file needed it

    file_loader() = default;
    file_loader(const file_loader&) = delete;
    file_loader& operator=(const file_loader&) = delete;
    ~file_loader();

    // The file's bytes are no longer needed: their room goes back to the
    // budget, and a buffer larger than kept_room is freed.
    void release();
};

enum class load_result {
    loaded,         // the census was run over the file's bytes
    cant_allocate,  // neither the windows nor the whole file could have memory
    cant_read,      // a read failed
};

// The census run over the bytes: `run` over the whole file's, or
// `run_windowed` through the windows (`seeking` false: forward ones;
// true: ones that may lie anywhere), false when its outcome does not
// stand and the file is to be counted whole; it sets `read_failed` when a
// read failed.
struct census_use {
    void (*run)(std::span<const std::uint8_t> bytes, void* context);
    bool (*run_windowed)(dt1::byte_source& in, std::int64_t size, std::span<std::uint8_t> window,
                         dt1::pair_table* pairs, bool seeking, bool& read_failed, void* context);
    void* context;
};

// What was loaded: the file's bytes when it was read whole, valid until
// the loader's release() or next load; none when it went through the
// windows (bytes asked to be kept that could have no room among them).
struct loaded_file {
    load_result result;
    std::span<const std::uint8_t> bytes;
};

// Loads the open file, size bytes as measured, and runs `census` over its
// bytes. With `keep`, the file is read whole if the budget and the system
// give it room, and its bytes stay in the loader for what comes after the
// census. A large file otherwise goes through the forward windows, then
// the seeking ones, and is read whole only when neither can serve it. A
// file that has shrunk since it was measured is used as far as it goes.
loaded_file load_file(file_loader& loader, int fd, std::int64_t size, census_use census, bool keep);

// Whether reading the open file from its start gives exactly `expected`,
// to its end: read a chunk at a time and compared, with no buffer of the
// file's size. False too when it can't be read.
bool reads_the_same(int fd, std::span<const std::uint8_t> expected);
