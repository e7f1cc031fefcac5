#include "work/loader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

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

}  // namespace

loaded_file load_file(file_loader& loader, int fd, std::int64_t size, census_use census, bool keep) {
    // Large files are mapped rather than read: copying them out of the page
    // cache would cost as much as counting them. Small ones are cheaper to read.
    if (!keep && size >= loader.map_threshold) {
        switch (platform::run_over_mapping(fd, size, census.run, census.context)) {
        case platform::mapped_run::ran: return {load_result::loaded, {}};
        case platform::mapped_run::cut_short: return {load_result::cant_read, {}};
        case platform::mapped_run::not_mapped: break;
        }
    }
    if (!reserve_buffer(loader, size)) return {load_result::cant_allocate, {}};
    // A file cut short since it was measured is counted as far as it goes.
    const std::int64_t got = platform::read_fully(fd, loader.buffer, static_cast<std::size_t>(size));
    if (got < 0) return {load_result::cant_read, {}};
    const std::span<const std::uint8_t> bytes(loader.buffer, static_cast<std::size_t>(got));
    census.run(bytes, census.context);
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
