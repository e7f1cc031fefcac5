#include "dt1/census.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <type_traits>

namespace dt1 {

static_assert(std::accumulate(diamond_row_widths.begin(), diamond_row_widths.end(), 0) ==
              diamond_length);

namespace {

// What every tally keeps for the walk, whatever it counts into.
// pair_bytes holds the bytes of run-length pairs, counted in bulk with the
// pixels around them and taken off the totals at the end; the bytes of a
// run-length block are counted while the next one is walked.
struct walk_state {
    std::uint64_t pair_bytes[2][256];  // advances and run lengths apart: two chains, not one
    std::uint64_t pending;  // bytes counted into the lanes since the last fold
    int passed_limit;       // an index whose count passed 2^32 - 1, or -1
    std::int64_t referenced;       // pixel-data bytes the blocks so far have walked
    std::int64_t reference_limit;  // past this, the file is damaged
    std::int64_t behind;           // the last run-length block (its offset), pairs and runs,
    std::int64_t behind_length;    // counted while the next is walked
};

// Counts in progress for one file. Eight lanes of counters, one for each byte
// of an 8-byte load, break the store-to-load chain that runs of one colour
// cause in a single table; they are folded into 64-bit totals often enough
// that no lane can wrap.
struct pixel_tally : walk_state {
    std::uint32_t lanes[8][256];
    std::uint64_t totals[256];
};

// The same for a large file, with the bulk bytes counted two at a time:
// one store for a byte pair into a table of 65,536 cells, which the caller
// owns and gives cleared, instead of one a byte. Folding the table costs
// about as much as counting 20 KB, so only large files take it.
struct pair_lanes {
    std::uint32_t* cells;        // pair_table::cells; cell (b1 << 8 | b0) for bytes b0 then b1
    std::uint32_t singles[256];  // the odd bytes at the ends of chunks
};
struct pair_tally : walk_state {
    pair_lanes lanes;
    std::uint64_t totals[256];
};

// The tally of a walk that counts nothing (walk_spans): the walk's state
// alone, the bounds among it, and no lanes to count into, so that the
// census's own walk serves without its counting.
struct no_lanes {};
struct no_tally : walk_state {
    no_lanes lanes;
};

// The lanes are folded once they hold this many counts; one call adds at
// most max_chunk more, so no lane cell can pass 2^32 - 1. Folding this often
// also finds a count past 32 bits within 16 MB of counting it.
constexpr std::uint64_t fold_threshold = std::uint64_t(1) << 24;
constexpr std::size_t max_chunk = std::size_t(1) << 30;

// Adds the eight bytes of w to the eight lanes, one byte each.
inline void count_word(std::uint32_t (&l)[8][256], std::uint64_t w) {
    l[0][std::uint8_t(w)]++;
    l[1][std::uint8_t(w >> 8)]++;
    l[2][std::uint8_t(w >> 16)]++;
    l[3][std::uint8_t(w >> 24)]++;
    l[4][std::uint8_t(w >> 32)]++;
    l[5][std::uint8_t(w >> 40)]++;
    l[6][std::uint8_t(w >> 48)]++;
    l[7][std::uint8_t(w >> 56)]++;
}

// Adds the four byte pairs of w to the pair table.
inline void count_word(pair_lanes& l, std::uint64_t w) {
    l.cells[w & 0xffff]++;
    l.cells[(w >> 16) & 0xffff]++;
    l.cells[(w >> 32) & 0xffff]++;
    l.cells[w >> 48]++;
}

inline void count_word(no_lanes&, std::uint64_t) {}

inline void count_byte(std::uint32_t (&l)[8][256], std::uint8_t b) { l[0][b]++; }
inline void count_byte(pair_lanes& l, std::uint8_t b) { l.singles[b]++; }

template <class tally_type>
void count_chunk(tally_type& tally, const std::uint8_t* p, std::size_t n) {
    auto& l = tally.lanes;
    // Sixteen bytes per step, both loads issued before their counting.
    while (n >= 16) {
        std::uint64_t w, v;
        std::memcpy(&w, p, 8);
        std::memcpy(&v, p + 8, 8);
        count_word(l, w);
        count_word(l, v);
        p += 16;
        n -= 16;
    }
    while (n >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        count_word(l, w);
        p += 8;
        n -= 8;
    }
    while (n--) count_byte(l, *p++);
}

census_outcome damaged(const char* problem) {
    census_outcome outcome{census_status::damaged, ""};
    std::snprintf(outcome.problem, sizeof outcome.problem, "%s", problem);
    return outcome;
}

// Over readers that name problems: the walk again, a pair and a run at a
// time, to the read that leaves the file.
template <class reader>
void find_rle_damage(reader& file, std::int64_t at, std::int64_t remaining) {
    while (remaining > 0) {
        const std::uint8_t* pair = file.bytes(at, 2, "run-length pair");
        if (!pair) return;
        const std::uint8_t n = pair[1];
        at += 2;
        remaining -= 2;
        if (n != 0 && !file.bytes(at, n, "run")) return;
        at += n;
        remaining -= n;
    }
}

// Over a window, a walk that leaves what it was given may only have left
// the window: the census is done again over the whole file, which names
// the damage if there is any.
void find_rle_damage(window_reader& file, std::int64_t, std::int64_t) { file.give_up(""); }

template <class tally_type>
void clear_tally(tally_type& tally) {
    if constexpr (std::is_same_v<tally_type, pair_tally>) {
        std::uint32_t* const cells = tally.lanes.cells;  // given cleared
        std::memset(&tally, 0, sizeof tally);
        tally.lanes.cells = cells;
    } else {
        std::memset(&tally, 0, sizeof tally);
    }
    tally.passed_limit = -1;
    tally.behind = 0;
}

std::uint64_t lane_sum(const pixel_tally& tally, int i) {
    std::uint64_t sum = 0;
    for (const auto& lane : tally.lanes) sum += lane[i];
    return sum;
}

// Whether index i has passed the limit by the totals so far. Pair bytes
// may be tallied before the bulk count reaches them, so totals - pair_bytes
// never overstates a count: past the limit here, it is past the limit for
// good.
template <class tally_type>
void check_limit(tally_type& tally, int i) {
    if (tally.totals[i] > tally.pair_bytes[0][i] + tally.pair_bytes[1][i] + UINT32_MAX && tally.passed_limit < 0)
        tally.passed_limit = i;
}

// The pair table into the totals, each pair counted for both its bytes,
// and cleared in the same pass. Between folds fewer than 2^31 pairs are
// counted, so no row or column sum can pass 32 bits.
void fold(pair_tally& tally) {
    std::uint32_t columns[256] = {};
    std::uint32_t* cells = tally.lanes.cells;
    for (int high = 0; high < 256; ++high) {
        std::uint32_t* row = cells + 256 * high;
        std::uint32_t row_sum = 0;
        for (int low = 0; low < 256; ++low) {
            row_sum += row[low];
            columns[low] += row[low];
            row[low] = 0;
        }
        tally.totals[high] += row_sum;
    }
    for (int i = 0; i < 256; ++i) {
        tally.totals[i] += columns[i] + std::uint64_t(tally.lanes.singles[i]);
        tally.lanes.singles[i] = 0;
        check_limit(tally, i);
    }
    tally.pending = 0;
}

// Folded before it is asked.
std::uint64_t lane_sum(const pair_tally&, int) { return 0; }

void fold(pixel_tally& tally) {
    for (int i = 0; i < 256; ++i) {
        tally.totals[i] += lane_sum(tally, i);
        // Pair bytes may be tallied before the bulk count reaches them, so
        // totals - pair_bytes never overstates a count: past the limit here,
        // it is past the limit for good.
        if (tally.totals[i] > tally.pair_bytes[0][i] + tally.pair_bytes[1][i] + UINT32_MAX &&
            tally.passed_limit < 0)
            tally.passed_limit = i;
    }
    std::memset(tally.lanes, 0, sizeof tally.lanes);
    tally.pending = 0;
}

template <class tally_type>
void tally_bytes(tally_type& tally, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        if (tally.pending >= fold_threshold) fold(tally);
        const std::size_t chunk = n < max_chunk ? n : max_chunk;
        tally.pending += chunk;
        count_chunk(tally, p, chunk);
        p += chunk;
        n -= chunk;
    }
}

void fold(no_tally&) {}
void tally_bytes(no_tally&, const std::uint8_t*, std::size_t) {}

// The plain census reports no range: with these, every report folds away.
struct no_spans {
    static void structure(std::int64_t, std::int64_t, read_spans::part) {}
    static void pixels(std::int64_t, std::int64_t) {}
};

template <class reader, class tally_type, class spans>
void diamond_block(reader& file, std::int64_t data_offset, std::int64_t data_length,
                   tally_type& tally, spans& to) {
    if (data_length != diamond_length) return;  // not a diamond block: passed over
    // The rows of diamond_row_widths lie one after another, so counting the
    // 256 bytes at once counts every row.
    if (const std::uint8_t* p = file.bytes(data_offset, diamond_length, "diamond data")) {
        to.pixels(data_offset, diamond_length);
        tally_bytes(tally, p, diamond_length);
        tally.referenced += diamond_length;
    }
}

// Pairs and runs lie back to back, so the pixels of a block are all the bytes
// from its first pair to the end of its last run, less the bytes of the
// pairs. The walk reads only the pairs, and the pair bytes are taken off the
// totals when the file is finished. The walk is a chain of loads, each
// waiting on the length before it, and the counting a stream of stores: they
// overlap when the bytes of the block walked before are counted during this
// walk, 16 a step, where nothing depends on the lengths being walked (more
// than 8 a step behind this walk would make the test on how many are ready
// unpredictable). Once the block before is done, the block counts its own
// bytes behind its walk, 8 a step, which the walk outruns; the rest waits
// for the next block's walk or the end of the file. This avoids a loop of
// unpredictable length for each short run.
template <class reader, class tally_type, class spans>
void rle_block(reader& file, std::int64_t data_offset, std::int64_t data_length,
               tally_type& tally, spans& to) {
    if (data_length <= 0) return;
    std::int64_t available = 0;
    // A walk ends within 257 bytes past the block's length (its last run).
    const std::uint8_t* start = file.rest(data_offset, data_length + 257, available);
    if (!start) {
        find_rle_damage(file, data_offset, data_length);
        return;
    }
    if (tally.pending >= fold_threshold) fold(tally);
    // Counting the block before during the walk bypasses tally_bytes'
    // chunking, so only a block that can't reach max_chunk bytes is.
    const std::uint8_t* before = file.at(tally.behind);
    const std::int64_t before_length = tally.behind_length;
    const std::int64_t before_steps = before_length <= std::int64_t(max_chunk) ? before_length - 15 : 0;
    std::int64_t before_counted = 0;
    std::uint64_t* advances = tally.pair_bytes[0];
    std::uint64_t* lengths = tally.pair_bytes[1];
    std::int64_t at = 0;       // from start; at most available + 257
    std::int64_t counted = 0;  // bytes from start counted once the block before is, never past at
    const std::int64_t own_limit = available <= std::int64_t(max_chunk) ? available : 0;
    std::int64_t remaining = data_length;
    // Two pairs a step while both surely lie in the file (a run that leaves
    // it ends the walk, found damaged below): the second pair's load takes
    // the first's length as its index, with no add of its own, and the block
    // ends after either.
    const std::int64_t two_pairs_end = available - (2 + 255 + 2);
    while (remaining > 0 && at <= two_pairs_end) {
        const std::uint8_t* pair = start + at;
        const std::uint32_t n0 = pair[1];
        const std::uint8_t* second = pair + n0;
        const std::uint32_t a0 = pair[0];
        advances[a0]++;
        lengths[n0]++;
        to.structure(data_offset + at, 2, read_spans::part::run_length_pair);
        if (n0 != 0) to.pixels(data_offset + at + 2, n0);
        remaining -= 2 + std::int64_t(n0);
        if (remaining <= 0) {
            at += 2 + n0;
            break;
        }
        const std::uint32_t n1 = second[3];
        const std::uint32_t a1 = second[2];
        advances[a1]++;
        lengths[n1]++;
        to.structure(data_offset + at + 2 + n0, 2, read_spans::part::run_length_pair);
        if (n1 != 0) to.pixels(data_offset + at + 4 + n0, n1);
        at += 4 + std::int64_t(n0) + n1;
        remaining -= 2 + std::int64_t(n1);
        if (before_counted < before_steps) {
            std::uint64_t w, v;
            std::memcpy(&w, before + before_counted, 8);
            std::memcpy(&v, before + before_counted + 8, 8);
            count_word(tally.lanes, w);
            count_word(tally.lanes, v);
            before_counted += 16;
        } else if (at - counted >= 8 && at <= own_limit) {
            std::uint64_t w;
            std::memcpy(&w, start + counted, 8);
            count_word(tally.lanes, w);
            counted += 8;
        }
    }
    while (remaining > 0 && available - at >= 2) {
        const std::uint8_t advance = start[at];
        const std::uint8_t n = start[at + 1];
        advances[advance]++;
        lengths[n]++;
        to.structure(data_offset + at, 2, read_spans::part::run_length_pair);
        if (n != 0) to.pixels(data_offset + at + 2, n);  // checked against the file below
        at += 2 + n;
        remaining -= 2 + n;
        if (before_counted < before_steps) {
            std::uint64_t w;
            std::memcpy(&w, before + before_counted, 8);
            count_word(tally.lanes, w);
            before_counted += 8;
        } else if (at - counted >= 8 && at <= own_limit) {
            std::uint64_t w;
            std::memcpy(&w, start + counted, 8);
            count_word(tally.lanes, w);
            counted += 8;
        }
    }
    if (remaining > 0 || at > available) {
        find_rle_damage(file, data_offset, data_length);
        return;
    }
    tally.pending += static_cast<std::uint64_t>(before_counted + counted);
    tally_bytes(tally, before + before_counted, static_cast<std::size_t>(before_length - before_counted));
    tally.behind = data_offset + counted;
    tally.behind_length = at - counted;
    if (tally.behind_length > 0) file.keep_from(tally.behind);
    tally.referenced += at;  // the pairs and the runs
}

template <class reader, class tally_type, class spans>
void tile(reader& file, std::int64_t tile_offset, tally_type& tally, spans& to) {
    const std::uint8_t* record = file.record(tile_offset);
    if (!record) return;
    to.structure(tile_offset, tile_record_size, read_spans::part::tile_record);
    const std::int64_t height = load_i32le(record + 8);
    const std::int64_t width = load_i32le(record + 12);
    if (width == 0 || height == 0) return;
    const std::int64_t block_table_offset = load_i32le(record + 72);
    const std::int64_t block_count = load_i32le(record + 80);
    file.keep_table(block_table_offset);
    for (std::int64_t j = 0; j < block_count && !file.failed(); ++j) {
        if (tally.passed_limit >= 0) {
            char problem[64];
            std::snprintf(problem, sizeof problem, "the count of palette index %d passes 4294967295",
                          tally.passed_limit);
            file.give_up(problem);
            return;
        }
        file.locate_block(j);
        const std::int64_t header = block_table_offset + block_header_size * j;
        const std::uint8_t* h = file.bytes(header, block_header_size, "header");
        if (!h) return;
        to.structure(header, block_header_size, read_spans::part::block_header);
        const std::uint32_t format = load_u16le(h + 8);
        const std::int64_t data_length = load_i32le(h + 10);  // not on a 4-byte boundary
        const std::int64_t data_offset = load_i32le(h + 16);
        // data_offset counts from the tile's block table, not from the file's start.
        const std::int64_t data = block_table_offset + data_offset;
        if (format == diamond_format)
            diamond_block(file, data, data_length, tally, to);
        else
            rle_block(file, data, data_length, tally, to);
        // Checked per block, on what the blocks so far have walked: one block
        // walks at most the file, so a census ends within 65 times its size.
        if (tally.referenced > tally.reference_limit) {
            char problem[problem_capacity];
            std::snprintf(problem, sizeof problem,
                          "the tiles reference at least %" PRId64
                          " bytes of pixel data, more than %d times the file's %" PRId64 " bytes",
                          tally.referenced, reference_bound, file.size());
            file.give_up(problem);
            return;
        }
    }
}

// Not inlined: it runs once a file, and out of line it leaves the plain
// census the code it had before ranges were reported.
template <class reader, class spans>
[[gnu::noinline]] bool header_bound(reader& file, std::int64_t tile_count, std::int64_t tile_table_offset,
                  spans& to) {
    const std::int64_t size = file.size();
    // The block headers claimed by the tiles with something to count, from
    // the tile records wholly inside the file up to the first that is not
    // (the census stops there too). At most size / 96 records of at most
    // 2^31 each: no overflow.
    std::int64_t headers = 0;
    std::int64_t tables_end = 0;  // where the last of the blocks' tables ends
    std::int64_t i = 0;
    for (; i < tile_count; ++i) {
        std::int64_t available = 0;
        const std::uint8_t* record = file.record_rest(tile_table_offset + tile_record_size * i, available);
        if (!record || available < tile_record_size) break;
        to.structure(tile_table_offset + tile_record_size * i, tile_record_size,
                     read_spans::part::tile_record);
        if (load_i32le(record + 8) == 0 || load_i32le(record + 12) == 0) continue;
        if (const std::int64_t count = load_i32le(record + 80); count > 0) {
            headers += count;
            tables_end = std::max(tables_end, load_i32le(record + 72) + block_header_size * count);
        }
    }
    // A window over the file holds the tables where they fit: they are read again.
    file.hold_tables(tables_end);
    const std::int64_t header_room = size / block_header_size;
    if (headers <= reference_bound * header_room) return true;
    char problem[problem_capacity];
    std::snprintf(problem, sizeof problem,
                  "the tiles reference %" PRId64 " block headers, more than %d times the %" PRId64
                  " that the file's %" PRId64 " bytes could hold",
                  headers, reference_bound, header_room, size);
    file.give_up(problem);
    return false;
}

}  // namespace

bool is_another_version(std::int64_t major, std::int64_t minor, std::int64_t size) {
    return size >= header_size && major >= 1 && major <= 255 && minor >= 0 && minor <= 255;
}

int act_colours_used(const palette_counts& pixel_counts) {
    int k = 0;
    for (int i = first_act_colour; i <= last_act_colour; ++i) k += pixel_counts[i] != 0;
    return k;
}

namespace {

// The census's walk of the file: its header, the bound on its block
// headers, then every tile into `tally`. Counted, with the header's tile
// count, when the walk finishes (the tally then holds all it was given);
// else damaged or of another version, as the census reports the file.
template <class reader, class tally_type, class spans>
census_outcome walk(reader& file, tally_type& tally, spans& to) {
    const std::int64_t version_major = file.i32(0, "version fields");
    const std::int64_t version_minor = file.i32(4, "version fields");
    if (file.failed()) return damaged(file.problem());
    if (version_major != 7 || version_minor != 6)
        return {is_another_version(version_major, version_minor, file.size()) ? census_status::other_version
                                                                              : census_status::not_dt1,
                ""};
    if (file.bytes(0, header_size, "header")) to.structure(0, header_size, read_spans::part::header);
    const std::int64_t tile_count = file.i32(268, "header");         // +268 tile_count, i32
    const std::int64_t tile_table_offset = file.i32(272, "header");  // +272, i32
    if (file.failed()) return damaged(file.problem());

    file.hold_tiles(tile_table_offset, tile_count);
    if (!header_bound(file, tile_count, tile_table_offset, to)) return damaged(file.problem());

    clear_tally(tally);
    tally.reference_limit = reference_bound * file.size();
    for (std::int64_t i = 0; i < tile_count && !file.failed(); ++i) {
        file.locate_tile(i);
        tile(file, tile_table_offset + tile_record_size * i, tally, to);
    }
    if (file.failed()) return damaged(file.problem());
    return {census_status::counted, "", tile_count};
}

template <class reader, class tally_type, class spans>
census_outcome census(reader& file, tally_type& tally, palette_counts& pixel_counts, spans& to) {
    const census_outcome walked = walk(file, tally, to);
    if (walked.status != census_status::counted) return walked;

    // The last run-length block, not counted during another's walk.
    tally_bytes(tally, file.at(tally.behind), static_cast<std::size_t>(tally.behind_length));
    if constexpr (std::is_same_v<tally_type, pair_tally>) fold(tally);
    // Folded in place: the lanes are cleared when the next file starts.
    for (int i = 0; i < 256; ++i) {
        // The pair bytes were counted in bulk with the pixels.
        const std::uint64_t total =
            tally.totals[i] + lane_sum(tally, i) - tally.pair_bytes[0][i] - tally.pair_bytes[1][i];
        if (total > UINT32_MAX) {
            census_outcome outcome{census_status::damaged, ""};
            std::snprintf(outcome.problem, sizeof outcome.problem,
                          "the count of palette index %d passes 4294967295", i);
            return outcome;
        }
        pixel_counts[i] = static_cast<std::uint32_t>(total);
    }
    return walked;
}

#ifdef DT1CENSUS_COUNT_CENSUSES
// The test build's tally of runs (census_runs()); the product has none.
struct run_tally {
    std::atomic<const std::uint8_t*> watched{nullptr};
    std::atomic<std::uint64_t> censuses_of_watched{0}, censuses_of_others{0}, walks_of_watched{0};
};
run_tally runs;

void note_census(const std::uint8_t* data) {
    (data == runs.watched ? runs.censuses_of_watched : runs.censuses_of_others)++;
}
#endif

}  // namespace

census_outcome census_dt1(std::span<const std::uint8_t> bytes, palette_counts& pixel_counts) {
#ifdef DT1CENSUS_COUNT_CENSUSES
    note_census(bytes.data());
#endif
    no_spans none;
    byte_reader file(bytes);
    pixel_tally tally;
    return census(file, tally, pixel_counts, none);
}

census_outcome census_dt1(std::span<const std::uint8_t> bytes, palette_counts& pixel_counts,
                          read_spans& spans) {
#ifdef DT1CENSUS_COUNT_CENSUSES
    note_census(bytes.data());
#endif
    byte_reader file(bytes);
    pixel_tally tally;
    return census(file, tally, pixel_counts, spans);
}

namespace {

// The census over a reader of windows, its bulk bytes in pairs with `pairs`.
template <class reader>
census_outcome census_over(reader& file, palette_counts& pixel_counts, pair_table* pairs) {
    no_spans none;
    if (!pairs) {
        pixel_tally tally;
        return census(file, tally, pixel_counts, none);
    }
    pair_tally tally;
    tally.lanes.cells = pairs->cells;
    const census_outcome outcome = census(file, tally, pixel_counts, none);
    // A counted file's table was folded and cleared; any other's is
    // cleared here, for the next file.
    if (outcome.status != census_status::counted) std::memset(pairs->cells, 0, sizeof pairs->cells);
    return outcome;
}

}  // namespace

windowed_census census_dt1_windowed(byte_source& in, std::int64_t size, std::span<std::uint8_t> buffer,
                                    palette_counts& pixel_counts, pair_table* pairs) {
#ifdef DT1CENSUS_COUNT_CENSUSES
    note_census(nullptr);
#endif
    window_reader file(in, size, buffer);
    const census_outcome outcome = census_over(file, pixel_counts, pairs);
    // A damaged file, or one the window could not serve, is judged again,
    // with the message that names where.
    return {outcome, file.failed() || outcome.status == census_status::damaged, file.read_failed(),
            file.bytes_read()};
}

windowed_census census_dt1_seeking(byte_source& in, std::int64_t size, std::span<std::uint8_t> buffer,
                                   palette_counts& pixel_counts, pair_table* pairs) {
#ifdef DT1CENSUS_COUNT_CENSUSES
    note_census(nullptr);
#endif
    seek_reader file(in, size, buffer);
    const census_outcome outcome = census_over(file, pixel_counts, pairs);
    // Damage stands: this reader names it as the whole file's does.
    return {outcome, file.cant_serve(), file.read_failed(), file.bytes_read()};
}

std::optional<counted_file> counted(std::span<const std::uint8_t> bytes, const palette_counts& counts,
                                    const census_outcome& outcome) {
    if (outcome.status != census_status::counted) return std::nullopt;
    return counted_file(bytes, counts, outcome.tile_count);
}

bool walk_spans(const counted_file& counted, read_spans& spans) {
#ifdef DT1CENSUS_COUNT_CENSUSES
    if (counted.bytes().data() == runs.watched) runs.walks_of_watched++;
#endif
    byte_reader file(counted.bytes());
    no_tally tally;
    return walk(file, tally, spans).status == census_status::counted;
}

#ifdef DT1CENSUS_COUNT_CENSUSES
void watch_census_runs(const std::uint8_t* data) {
    runs.censuses_of_watched = 0;
    runs.censuses_of_others = 0;
    runs.walks_of_watched = 0;
    runs.watched = data;
}

census_runs_seen census_runs() {
    return {runs.censuses_of_watched, runs.censuses_of_others, runs.walks_of_watched};
}
#endif

static_assert(std::is_trivially_destructible_v<counted_file> &&
              std::is_trivially_destructible_v<std::optional<counted_file>>);

}  // namespace dt1
