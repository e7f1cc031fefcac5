// A small writer of DT1 files, for tests, benchmarks, fuzzing seeds and the
// example tree. It lays files out as real ones are: the tile table right
// after the 276-byte header, each tile's block data right after its block
// headers. Any field can be overridden to build a damaged file.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace dt1w {

using bytes = std::vector<std::uint8_t>;

struct block {
    std::uint16_t format = 1;  // 1 diamond; 0x1001 or 0x2005 run-length in real files
    bytes data;
    std::optional<std::int32_t> data_length;  // default: data.size()
    std::optional<std::int32_t> data_offset;  // default: where the writer puts data
    // Where the block lies in its tile; default: a grid of 5 blocks a row,
    // 32 pixels apart across and 16 up.
    std::optional<std::int16_t> x, y;
};

struct tile {
    std::int32_t width = 160;
    std::int32_t height = -80;
    std::int32_t direction = 0, orientation = 0, main_index = 0, sub_index = 0;
    std::vector<block> blocks;
    std::optional<std::int32_t> block_table_offset;
    std::optional<std::int32_t> block_count;
};

struct dt1_file {
    std::int32_t version_major = 7;
    std::int32_t version_minor = 6;
    std::vector<tile> tiles;
    std::optional<std::int32_t> tile_count;
    std::optional<std::int32_t> tile_table_offset;
};

bytes write_dt1(const dt1_file& file);

// 256 bytes of diamond data, every pixel of one index.
bytes diamond_of(std::uint8_t index);

// Run-length data for rows of runs: each run is (advance, pixels); a row
// ends with the pair 0, 0.
struct run {
    std::uint8_t advance;
    bytes pixels;
};
bytes rle_rows(const std::vector<std::vector<run>>& rows);

// A DT1 file that looks like one found in real trees, about target_size
// bytes long: floor tiles of diamond blocks, wall tiles of run-length blocks
// (rows of runs 1 to 32 pixels wide, row ends, advance-only pairs), and
// act-dependent colours in about half of the files.
bytes realistic_dt1(std::mt19937_64& rng, std::size_t target_size);

// A little-endian 32-bit field of a file, written or read in place.
void put_i32(bytes& out, std::size_t at, std::int32_t value);
std::int32_t read_i32(const bytes& in, std::size_t at);

void save(const std::string& path, const bytes& content);

// A file as a sparse file holds it: parts at their offsets, holes between
// them and after the last, to `size` bytes in all.
struct sparse_file {
    std::vector<std::pair<std::int64_t, bytes>> parts;
    std::int64_t size = 0;
};

// The file `file` (as write_dt1 lays it out) with its pixel data `gap`
// bytes away from its tables: ahead of them, every block's data past a
// hole; or behind them, the tile table and the blocks' tables past a hole
// and the data where it was. Counted, it counts as `file` does. `size`,
// when larger, is the file's apparent size (a hole at its end). The gap
// must leave every offset within 31 bits.
enum class far_side { ahead, behind };
sparse_file far_data(const bytes& file, std::int64_t gap, far_side side, std::int64_t size = 0);

// Writes the parts where they lie and leaves the holes unwritten.
void save_sparse(const std::string& path, const sparse_file& file);

}  // namespace dt1w
