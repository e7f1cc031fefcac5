/*
 * Builds DT1 files in memory and writes them to disk. A dt1_file description goes through
 * write_dt1, which sizes one buffer up front and then fills it at computed offsets. realistic_dt1
 * makes such a description from random tiles and blocks, its run-length data passing through
 * rle_data and rle_rows. far_data works on the finished bytes instead: it reads the tables back
 * with read_i32, patches copies of the file, and leaves the result for save_sparse to place on
 * disk. Randomness comes only from the caller's generator, so adding, dropping or reordering a
 * draw changes what follows it.
 */
#include "dt1_writer.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include <sys/types.h>

namespace dt1w {

// The value goes through an unsigned type and is split low byte first, so the result doesn't
// depend on the host: -80 becomes B0 FF FF FF. The buffer must already reach at + 4, since nothing
// grows here.
void put_i32(bytes& out, std::size_t at, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Reads with at(), so an offset outside the file throws std::out_of_range; far_data relies on this
// while it follows table offsets.
std::int32_t read_i32(const bytes& in, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(in.at(at + i)) << (8 * i);
    return static_cast<std::int32_t>(v);
}

namespace {

void put_u16(bytes& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

// Overrides change only the numbers written into fields. Where the bytes lie follows from the real
// counts and sizes, so a file can claim 1000 tiles while holding two.
bytes write_dt1(const dt1_file& file) {
    constexpr std::size_t header = 276, tile_size = 96, block_size = 20;
    // The total must match what the loop below fills. One tile with two blocks of 256 bytes takes
    // 276 + 96 + 2 * 20 + 512 = 924 bytes. Bytes that no field sets stay zero.
    std::size_t total = header + tile_size * file.tiles.size();
    for (const tile& t : file.tiles) {
        total += block_size * t.blocks.size();
        for (const block& b : t.blocks) total += b.data.size();
    }
    bytes out(total, 0);
    put_i32(out, 0, file.version_major);
    put_i32(out, 4, file.version_minor);
    put_i32(out, 268, file.tile_count.value_or(static_cast<std::int32_t>(file.tiles.size())));
    put_i32(out, 272, file.tile_table_offset.value_or(static_cast<std::int32_t>(header)));

    std::size_t at = header + tile_size * file.tiles.size();
    for (std::size_t i = 0; i < file.tiles.size(); ++i) {
        const tile& t = file.tiles[i];
        const std::size_t record = header + tile_size * i;
        const std::size_t table = at;
        // Data offsets count from the tile's own block table, not from the start of the file. With
        // 25 blocks the first data lies at 500, right after the block headers.
        std::size_t data_at = block_size * t.blocks.size();  // from the block table
        std::size_t data_sum = 0;
        for (std::size_t j = 0; j < t.blocks.size(); ++j) {
            const block& b = t.blocks[j];
            const std::size_t h = table + block_size * j;
            // Block 7 falls in column 2 of row 1, so x is 64 and y is -16. The grid bytes below
            // follow j even when x or y is overridden.
            put_u16(out, h + 0, static_cast<std::uint16_t>(b.x.value_or(static_cast<std::int16_t>(32 * (j % 5)))));
            put_u16(out, h + 2, static_cast<std::uint16_t>(b.y.value_or(static_cast<std::int16_t>(-16 * (j / 5)))));
            out[h + 6] = static_cast<std::uint8_t>(j % 5);                  // grid x
            out[h + 7] = static_cast<std::uint8_t>(j / 5);                  // grid y
            put_u16(out, h + 8, b.format);
            put_i32(out, h + 10, b.data_length.value_or(static_cast<std::int32_t>(b.data.size())));
            put_i32(out, h + 16, b.data_offset.value_or(static_cast<std::int32_t>(data_at)));
            std::copy(b.data.begin(), b.data.end(), out.begin() + table + data_at);
            data_at += b.data.size();
            data_sum += b.data.size();
        }
        put_i32(out, record + 0, t.direction);
        put_i32(out, record + 20, t.orientation);
        put_i32(out, record + 24, t.main_index);
        put_i32(out, record + 28, t.sub_index);
        put_i32(out, record + 8, t.height);
        put_i32(out, record + 12, t.width);
        put_i32(out, record + 72, t.block_table_offset.value_or(static_cast<std::int32_t>(table)));
        // Block headers and data together, from the real sizes even if a block overrides
        // data_length: 25 diamonds give 500 + 6400 = 6900.
        put_i32(out, record + 76, static_cast<std::int32_t>(block_size * t.blocks.size() + data_sum));
        put_i32(out, record + 80,
                t.block_count.value_or(static_cast<std::int32_t>(t.blocks.size())));
        // data_at now points just past the last block's data, where the next tile's block table
        // begins. A tile without blocks leaves the position as it was.
        at = table + data_at;
    }
    return out;
}

bytes diamond_of(std::uint8_t index) { return bytes(256, index); }

// A run becomes its advance, its pixel count and its pixels: advance 2 with pixels 5 5 gives 2 2 5
// 5, then 0 0 for the row end. The count is one byte, so a run holds at most 255 pixels, and an
// empty run needs a nonzero advance or it reads as a row end.
bytes rle_rows(const std::vector<std::vector<run>>& rows) {
    bytes out;
    for (const auto& row : rows) {
        for (const run& r : row) {
            out.push_back(r.advance);
            out.push_back(static_cast<std::uint8_t>(r.pixels.size()));
            out.insert(out.end(), r.pixels.begin(), r.pixels.end());
        }
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

namespace {

// Palette indices as tiles use them: mostly a file's own handful of shades,
// index 0 for gaps, now and then one of the act-dependent 225 to 254.
struct palette_picker {
    std::uint8_t shades[16];
    std::uint8_t act[3];
    bool uses_act;

    explicit palette_picker(std::mt19937_64& rng) {
        // The ranges keep apart: shades lie in 1 to 224 and act in 225 to 254, so 0 and 255 come
        // only from pick.
        for (auto& s : shades) s = static_cast<std::uint8_t>(1 + rng() % 224);
        for (auto& a : act) a = static_cast<std::uint8_t>(225 + rng() % 30);
        uses_act = rng() % 2 == 0;
    }

    // The order of the tests sets the odds. Of 1000 values, 20 give index 0 and the next 4 give an
    // act colour; without uses_act those 4 fall through to 255, so r = 21 gives act[0] in one file
    // and 255 in another.
    std::uint8_t pick(std::mt19937_64& rng) const {
        const unsigned r = static_cast<unsigned>(rng() % 1000);
        if (r < 20) return 0;
        if (uses_act && r < 24) return act[r % 3];
        if (r < 26) return 255;
        return shades[r % 16];
    }
};

bytes diamond_data(std::mt19937_64& rng, const palette_picker& palette) {
    bytes d(256);
    for (auto& b : d) b = palette.pick(rng);
    return d;
}

// Rows of a run-length block: up to 32 pixels wide, in runs of 1 to 32
// pixels with gaps between them, now and then an empty row.
bytes rle_data(std::mt19937_64& rng, const palette_picker& palette, int rows) {
    std::vector<std::vector<run>> out(static_cast<std::size_t>(rows));
    for (auto& row : out) {
        int x = 0;
        // The chance to stop is drawn before the first run too, which is how a row comes out
        // empty.
        while (x < 32 && rng() % 8 != 0) {
            const int advance = static_cast<int>(rng() % 6);
            // Keeps pixels within 32 columns: at x = 20 with an advance of 5, room is 7 and the
            // run gets 1 to 7 pixels. A run has at least one pixel, so x grows on each pass.
            const int room = 32 - x - advance;
            if (room <= 0) break;
            const int n = 1 + static_cast<int>(rng() % static_cast<unsigned>(room));
            run r{static_cast<std::uint8_t>(advance), bytes(static_cast<std::size_t>(n))};
            for (auto& b : r.pixels) b = palette.pick(rng);
            row.push_back(std::move(r));
            x += advance + n;
        }
        // The advance is 2 to 5, never 0, so this pair without pixels can't be taken for the end
        // of the row.
        if (rng() % 16 == 0) row.push_back({static_cast<std::uint8_t>(2 + rng() % 4), {}});
    }
    return rle_rows(out);
}

}  // namespace

bytes realistic_dt1(std::mt19937_64& rng, std::size_t target_size) {
    // Drawn once per file, so all its blocks share the same shades.
    const palette_picker palette(rng);
    dt1_file file;
    std::size_t size = 276;
    static constexpr std::int32_t widths[] = {160, 160, 160, 160, 128, 96, 64};
    auto add = [&](tile& t, block b) {
        // Keeps the same sum as write_dt1, and must read the length before the block is moved
        // away.
        size += 20 + b.data.size();
        t.blocks.push_back(std::move(b));
    };
    // A target below the header size still yields a tile: for 100, one tile without blocks is
    // added and the file has 276 + 96 = 372 bytes. Larger targets are overshot by less than one
    // tile record or block.
    while (size < target_size || file.tiles.empty()) {
        tile t;
        size += 96;
        if (rng() % 40 == 0) {
            t.width = 0;  // real files hold a few empty tiles
            t.height = 0;
        } else if (rng() % 3 == 0) {
            // A floor: 25 diamond blocks (fewer in the last tile of a small file).
            for (int j = 0; j < 25 && size < target_size; ++j) add(t, {1, diamond_data(rng, palette)});
        } else {
            t.width = widths[rng() % 7];
            t.height = -static_cast<std::int32_t>(32 * (2 + rng() % 6));
            const int count = 8 + static_cast<int>(rng() % 16);
            for (int j = 0; j < count && size < target_size; ++j) {
                // About 45 in 100 blocks are diamonds, 53 are run-length blocks of 32 rows and 2
                // are run-length blocks of 15 rows.
                const unsigned kind = static_cast<unsigned>(rng() % 100);
                if (kind < 45)
                    add(t, {1, diamond_data(rng, palette)});
                else if (kind < 98)
                    add(t, {0x1001, rle_data(rng, palette, 32)});
                else
                    add(t, {0x2005, rle_data(rng, palette, 15)});
            }
        }
        file.tiles.push_back(std::move(t));
    }
    return write_dt1(file);
}

void save(const std::string& path, const bytes& content) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("can't create " + path);
    const bool ok = content.empty() || std::fwrite(content.data(), 1, content.size(), f) == content.size();
    // fclose comes first so that the file is closed even after a failed write, and because
    // buffered data may fail only then.
    if (std::fclose(f) != 0 || !ok) throw std::runtime_error("can't write " + path);
}

// Both parts are whole copies of the file, one at 0 and one at `gap`; patched offsets lead from
// the tables in one to the data in the other. Values are read from the untouched `file`, so none
// is shifted twice.
sparse_file far_data(const bytes& file, std::int64_t gap, far_side side, std::int64_t size) {
    const std::int32_t tiles = read_i32(file, 268);
    const std::int32_t table = read_i32(file, 272);
    const auto n = static_cast<std::int64_t>(file.size());
    bytes front = file, back = file;
    if (side == far_side::ahead) {
        // The tables stay; each block's data lies `gap` further from them.
        for (std::int32_t t = 0; t < tiles; ++t) {
            const auto record = static_cast<std::size_t>(table + 96 * t);
            const std::int32_t blocks = read_i32(file, record + 72), count = read_i32(file, record + 80);
            for (std::int32_t j = 0; j < count; ++j) {
                const auto h = static_cast<std::size_t>(blocks + 20 * j);
                // The block table stays in front while the data is taken from the second copy, so
                // an offset of 500 with a gap of 2,000,000,000 becomes 2,000,000,500.
                put_i32(front, h + 16, static_cast<std::int32_t>(read_i32(file, h + 16) + gap));
            }
        }
    } else {
        // The tables `gap` further on, each block's data pointing back to where it was.
        put_i32(front, 272, static_cast<std::int32_t>(table + gap));
        for (std::int32_t t = 0; t < tiles; ++t) {
            const auto record = static_cast<std::size_t>(table + 96 * t);
            const std::int32_t blocks = read_i32(file, record + 72), count = read_i32(file, record + 80);
            // This offset counts from the start of the file and grows by the gap. The data offsets
            // below count from the moved block table, so they shrink by it and go negative: 500
            // becomes -1,999,999,500.
            put_i32(back, record + 72, static_cast<std::int32_t>(blocks + gap));
            for (std::int32_t j = 0; j < count; ++j) {
                const auto h = static_cast<std::size_t>(blocks + 20 * j);
                put_i32(back, h + 16, static_cast<std::int32_t>(read_i32(file, h + 16) - gap));
            }
        }
    }
    sparse_file out;
    out.parts.emplace_back(0, std::move(front));
    out.parts.emplace_back(gap, std::move(back));
    // A smaller `size`, such as the default 0, never cuts off the second copy.
    out.size = std::max(size, gap + n);
    return out;
}

void save_sparse(const std::string& path, const sparse_file& file) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("can't create " + path);
    bool ok = true;
    for (const auto& [at, part] : file.parts)
        ok = ok && fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0 &&
             std::fwrite(part.data(), 1, part.size(), f) == part.size();
    // The hole at the end: a byte at the last offset, unless a part ends there.
    std::int64_t end = 0;
    // Takes the furthest end, so the parts needn't be in order.
    for (const auto& [at, part] : file.parts) end = std::max(end, at + static_cast<std::int64_t>(part.size()));
    // One zero at size - 1 stretches the file to its full length. fputc returns the byte written,
    // hence the comparison with 0.
    if (ok && end < file.size)
        ok = fseeko(f, static_cast<off_t>(file.size - 1), SEEK_SET) == 0 && std::fputc(0, f) == 0;
    if (std::fclose(f) != 0 || !ok) throw std::runtime_error("can't write " + path);
}

}  // namespace dt1w
