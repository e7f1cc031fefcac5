// DT1 files damaged in each of the ways the census must find, with the
// problem it names for each. Shared by the census and the end-to-end tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dt1_writer.h"

namespace fixtures {

using dt1w::bytes;
using dt1w::dt1_file;

// A file of one tile holding one block.
inline dt1_file one_block(std::uint16_t format, bytes data, std::optional<std::int32_t> length = {}) {
    dt1_file f;
    f.tiles.push_back({});
    f.tiles[0].blocks.push_back({format, std::move(data), length});
    return f;
}

// The file with its tile table repeated `times` over at its end, so that
// each block table is shared by that many tiles: within the bounds for a
// few repeats, and counted that many times.
inline bytes tile_table_repeated(const bytes& file, int times) {
    const std::int32_t tiles = dt1w::read_i32(file, 268);
    const auto table = static_cast<std::size_t>(dt1w::read_i32(file, 272));
    const bytes records(file.begin() + static_cast<std::ptrdiff_t>(table),
                        file.begin() + static_cast<std::ptrdiff_t>(table + 96 * static_cast<std::size_t>(tiles)));
    bytes out = file;
    for (int k = 0; k < times; ++k) out.insert(out.end(), records.begin(), records.end());
    dt1w::put_i32(out, 268, tiles * times);
    dt1w::put_i32(out, 272, static_cast<std::int32_t>(file.size()));
    return out;
}

// The file with the first block of tile `to` made the first block of tile
// `from` again, its data far back, as a file whose blocks share data may.
inline bytes pointed_back(bytes file, int from, int to) {
    const std::int64_t table = dt1w::read_i32(file, 272);
    auto block_table = [&](int t) { return dt1w::read_i32(file, static_cast<std::size_t>(table + 96 * t + 72)); };
    const std::int32_t from_table = block_table(from), to_table = block_table(to);
    const std::int32_t from_data = dt1w::read_i32(file, static_cast<std::size_t>(from_table + 16));
    const std::int32_t length = dt1w::read_i32(file, static_cast<std::size_t>(from_table + 10));
    const auto format = static_cast<std::uint16_t>(file[static_cast<std::size_t>(from_table + 8)] |
                                                   file[static_cast<std::size_t>(from_table + 9)] << 8);
    const auto to_header = static_cast<std::size_t>(to_table);
    dt1w::put_i32(file, to_header + 16, from_table + from_data - to_table);
    dt1w::put_i32(file, to_header + 10, length);
    file[to_header + 8] = static_cast<std::uint8_t>(format);
    file[to_header + 9] = static_cast<std::uint8_t>(format >> 8);
    return file;
}

// A file of one run-length block of about `size` bytes, in rows of ten pixels.
inline bytes long_block(std::size_t size) {
    dt1_file f = one_block(0x1001, {});
    bytes& data = f.tiles[0].blocks[0].data;
    for (std::size_t row = 0; data.size() < size; ++row) {
        const bytes r = dt1w::rle_rows({{{0, bytes(10, static_cast<std::uint8_t>(row))}}});
        data.insert(data.end(), r.begin(), r.end());
    }
    return dt1w::write_dt1(f);
}

struct damage_case {
    const char* name;
    bytes file;
    std::string problem;
};

inline bytes cut(bytes file, std::size_t size) {
    file.resize(size);
    return file;
}

inline std::vector<damage_case> damaged_files() {
    const bytes good = dt1w::write_dt1(one_block(1, dt1w::diamond_of(9)));  // 276+96+20+256 = 648
    dt1_file tiles_away = one_block(1, dt1w::diamond_of(9));
    tiles_away.tile_table_offset = 1000;
    dt1_file tiles_before = one_block(1, dt1w::diamond_of(9));
    tiles_before.tile_table_offset = -96;
    dt1_file blocks_away = one_block(1, dt1w::diamond_of(9));
    blocks_away.tiles[0].block_table_offset = 640;
    dt1_file diamond_away = one_block(1, dt1w::diamond_of(9));
    diamond_away.tiles[0].blocks[0].data_offset = 21;
    dt1_file half_pair = one_block(0x1001, {0x00, 0x01, 0x05, 0x03}, 5);
    dt1_file long_run = one_block(0x1001, {0x00, 0x09, 0x05, 0x05});
    // block_table_offset + data_offset passes 2^31: must not wrap back into the file.
    dt1_file wraps = one_block(1, dt1w::diamond_of(9));
    wraps.tiles[0].blocks[0].data_offset = INT32_MAX;
    dt1_file many_tiles;
    many_tiles.tiles.push_back({0, 0});
    many_tiles.tile_count = INT32_MAX;

    // Thousands of tiles on the block table of tile 0, whose 20 run-length
    // blocks of 28 rows of 32 pixels (1,008 bytes) the file holds once: 100 MB
    // claimed by half a megabyte.
    dt1_file shared_table;
    shared_table.tiles.resize(5000);
    for (int j = 0; j < 20; ++j)
        shared_table.tiles[0].blocks.push_back(
            {0x1001, dt1w::rle_rows(std::vector<std::vector<dt1w::run>>(28, {{0, bytes(32, 7)}}))});
    const std::int32_t table = 276 + 96 * 5000;
    for (std::size_t i = 1; i < shared_table.tiles.size(); ++i) {
        shared_table.tiles[i].block_table_offset = table;
        shared_table.tiles[i].block_count = 20;
    }
    const bytes shared = dt1w::write_dt1(shared_table);
    // 1,000 tiles each claiming 2,000 zero-length blocks of one table.
    dt1_file empty_blocks;
    empty_blocks.tiles.resize(1000);
    for (int j = 0; j < 2000; ++j) empty_blocks.tiles[0].blocks.push_back({0x1001, {}});
    for (std::size_t i = 1; i < empty_blocks.tiles.size(); ++i) {
        empty_blocks.tiles[i].block_table_offset = 276 + 96 * 1000;
        empty_blocks.tiles[i].block_count = 2000;
    }
    const bytes headers = dt1w::write_dt1(empty_blocks);

    return {
        // Given up at the first block past the bound, each block walking 1,008 bytes.
        {"tiles sharing one table", shared,
         "the tiles reference at least " +
             std::to_string((64 * shared.size() / 1008 + 1) * 1008) +
             " bytes of pixel data, more than 64 times the file's " + std::to_string(shared.size()) + " bytes"},
        {"tiles claiming too many block headers", headers,
         "the tiles reference 2000000 block headers, more than 64 times the " +
             std::to_string(headers.size() / 20) + " that the file's " +
             std::to_string(headers.size()) + " bytes could hold"},
        {"empty file", {}, "version fields at offset 0 + 4 runs past the end of the file (0 bytes)"},
        {"cut at 4", cut(good, 4), "version fields at offset 4 + 4 runs past the end of the file (4 bytes)"},
        {"cut at 8", cut(good, 8), "header at offset 0 + 276 runs past the end of the file (8 bytes)"},
        {"cut at 100", cut(good, 100), "header at offset 0 + 276 runs past the end of the file (100 bytes)"},
        {"cut at 275", cut(good, 275), "header at offset 0 + 276 runs past the end of the file (275 bytes)"},
        {"tile table past the end", dt1w::write_dt1(tiles_away),
         "tile 0 record at offset 1000 + 96 runs past the end of the file (648 bytes)"},
        {"tile table before the start", dt1w::write_dt1(tiles_before),
         "tile 0 record at offset -96 + 96 lies before the start of the file"},
        {"more tiles than the file holds", dt1w::write_dt1(many_tiles),
         "tile 1 record at offset 372 + 96 runs past the end of the file (372 bytes)"},
        {"block table past the end", dt1w::write_dt1(blocks_away),
         "tile 0 block 0 header at offset 640 + 20 runs past the end of the file (648 bytes)"},
        {"diamond data past the end", dt1w::write_dt1(diamond_away),
         "tile 0 block 0 diamond data at offset 393 + 256 runs past the end of the file (648 bytes)"},
        {"pair cut in half", dt1w::write_dt1(half_pair),
         "tile 0 block 0 run-length pair at offset 395 + 2 runs past the end of the file (396 bytes)"},
        {"run past the end", dt1w::write_dt1(long_run),
         "tile 0 block 0 run at offset 394 + 9 runs past the end of the file (396 bytes)"},
        {"offset sum past 32 bits", dt1w::write_dt1(wraps),
         "tile 0 block 0 diamond data at offset 2147484019 + 256 runs past the end of the file "
         "(648 bytes)"},
    };
}

}  // namespace fixtures
