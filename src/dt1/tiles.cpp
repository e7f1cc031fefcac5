#include "dt1/tiles.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace dt1 {

namespace {

// The span of the bytes a tile's walk reads.
struct byte_span {
    std::int64_t first = INT64_MAX, end = INT64_MIN;
    void add(std::int64_t at, std::int64_t length) {
        first = std::min(first, at);
        end = std::max(end, at + length);
    }
};

// Every pixel of the tile whose record is at tile_offset, unclipped, in the
// order the census counts them; at(x, y, value) for each. Stops at the
// first read that leaves the file (the reader then says where). With
// `read`, the span of the bytes it reads past the record goes there.
template <class visit>
void each_tile_pixel(byte_reader& file, std::int64_t tile_offset, visit&& at, byte_span* read = nullptr) {
    const std::uint8_t* record = file.bytes(tile_offset, tile_record_size, "record");
    if (!record) return;
    if (load_i32le(record + 8) == 0 || load_i32le(record + 12) == 0) return;
    const std::int64_t block_table_offset = load_i32le(record + 72);
    const std::int64_t block_count = load_i32le(record + 80);
    for (std::int64_t j = 0; j < block_count && !file.failed(); ++j) {
        file.locate_block(j);
        const std::int64_t header = block_table_offset + block_header_size * j;
        const std::uint8_t* h = file.bytes(header, block_header_size, "header");
        if (!h) return;
        if (read) read->add(header, block_header_size);
        const std::int64_t x = load_i16le(h + 0), y = load_i16le(h + 2);
        const std::int64_t data_length = load_i32le(h + 10);
        std::int64_t data = block_table_offset + load_i32le(h + 16);
        if (load_u16le(h + 8) == diamond_format) {
            if (data_length != diamond_length) continue;  // passed over, as by the census
            const std::uint8_t* p = file.bytes(data, diamond_length, "diamond data");
            if (!p) return;
            if (read) read->add(data, diamond_length);
            for (std::size_t r = 0; r < diamond_row_widths.size(); ++r) {
                const int width = diamond_row_widths[r];
                const std::int64_t start = x + (32 - width) / 2;
                for (int k = 0; k < width; ++k) at(start + k, y + static_cast<std::int64_t>(r), *p++);
            }
            continue;
        }
        std::int64_t cx = x, cy = y;
        const std::int64_t data_start = data;
        for (std::int64_t remaining = data_length; remaining > 0;) {
            const std::uint8_t* pair = file.bytes(data, 2, "run-length pair");
            if (!pair) return;
            const std::uint8_t advance = pair[0], n = pair[1];
            data += 2;
            remaining -= 2;
            if (advance == 0 && n == 0) {  // the end of a row
                cx = x;
                ++cy;
                continue;
            }
            cx += advance;
            if (n == 0) continue;
            const std::uint8_t* run = file.bytes(data, n, "run");
            if (!run) return;
            for (int k = 0; k < n; ++k) at(cx++, cy, run[k]);
            data += n;
            remaining -= n;
        }
        if (read && data > data_start) read->add(data_start, data - data_start);
    }
}

// Each tile of the counted file, f(reader, index, record offset). The
// census walked these reads without leaving the file or passing the
// bounds, so this walk costs what counting did; its reads are checked all
// the same.
template <class on_tile>
bool each_tile(const counted_file& counted, char (&problem)[problem_capacity], on_tile&& f) {
    byte_reader file(counted.bytes());
    const std::int64_t tile_table_offset = file.i32(272, "header");
    for (std::int64_t i = 0; i < counted.tile_count() && !file.failed(); ++i) {
        file.locate_tile(i);
        f(file, i, tile_table_offset + tile_record_size * i);
    }
    if (!file.failed()) return true;
    std::snprintf(problem, sizeof problem, "%s", file.problem());
    return false;
}

}  // namespace

bool find_act_tiles(const counted_file& counted, std::vector<act_tile>& out, char (&problem)[problem_capacity]) {
    out.clear();
    return each_tile(counted, problem, [&](byte_reader& file, std::int64_t i, std::int64_t offset) {
        act_tile t{i, {}, {}};
        bool any = false;
        byte_span read;
        each_tile_pixel(
            file, offset,
            [&](std::int64_t, std::int64_t, std::uint8_t v) {
                if (v >= first_act_colour && v <= last_act_colour) {
                    t.act_counts[v - first_act_colour]++;
                    any = true;
                }
            },
            &read);
        if (!any || file.failed()) return;
        t.byte_offset = read.first;
        t.byte_length = read.end - read.first;
        const std::uint8_t* record = file.bytes(offset, tile_record_size, "record");
        t.fields = {load_i32le(record + 0), load_i32le(record + 20), load_i32le(record + 24),
                    load_i32le(record + 28)};
        out.push_back(t);
    });
}

bool paint_tiles(const counted_file& counted, tile_painter& painter, char (&problem)[problem_capacity]) {
    return each_tile(counted, problem, [&](byte_reader& file, std::int64_t i, std::int64_t offset) {
        painter.begin_tile(i);
        each_tile_pixel(file, offset, [&](std::int64_t x, std::int64_t y, std::uint8_t v) {
            if (x >= -tile_box_half && x < tile_box_half && y >= -tile_box_half && y < tile_box_half)
                painter.pixel(static_cast<int>(x), static_cast<int>(y), v);
        });
    });
}

}  // namespace dt1
