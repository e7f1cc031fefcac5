// Loading one open file whole, for a census over its bytes: read into a
// buffer of the loader's own, or, for a large file where the platform
// allows, mapped. A file cut short under its mapping while it is counted is
// caught, on whichever thread counts it, and reported as unreadable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct file_loader {
    // Files of this size or more are mapped rather than read, where the
    // platform allows. Mapping spares a copy, but unmapping costs every core
    // that runs a thread of the process a flush of its address cache: with
    // several threads only files this large are worth it.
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
    loaded,         // the use was run over the file's bytes
    cant_allocate,  // no buffer of the file's size
    cant_read,      // a read failed, or the file was cut short under its mapping
};

// What is done with the bytes. It must hold nothing that needs destroying
// while it runs: a file cut short under it abandons it midway.
struct bytes_use {
    void (*run)(std::span<const std::uint8_t> bytes, void* context);
    void* context;
};

// Loads the open file, size bytes as measured, and runs `use` over its
// bytes. A file that has shrunk since it was measured is used as far as it
// goes.
load_result load_file(file_loader& loader, int fd, std::int64_t size, bytes_use use);
