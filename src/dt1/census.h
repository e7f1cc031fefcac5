// dt1/: the DT1 format, as pure functions over a file's bytes: no system
// call and no other library, so that the fuzzers and the benchmarks link it
// alone. Here, the colour census of one DT1 file held in memory.
//
// Reads the header, the tile records, the block headers and the pixel data
// of a DT1 file, and counts how often each palette index occurs in the pixel
// data of all its tiles. It trusts nothing in the file: every offset, count
// and length is checked against the loaded bytes, and the first read that
// would leave them makes the file "damaged", with a message naming what and
// where. Well-formed files are counted exactly; no I/O happens here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "dt1/reader.h"
#include "dt1/window_reader.h"

namespace dt1 {

// Rows of a diamond block, top to bottom; 256 pixels in all.
inline constexpr std::array<int, 15> diamond_row_widths{4,  8,  12, 16, 20, 24, 28, 32,
                                                        28, 24, 20, 16, 12, 8,  4};

inline constexpr int header_size = 276;
inline constexpr int tile_record_size = 96;
inline constexpr int block_header_size = 20;
inline constexpr int diamond_format = 1;
inline constexpr int diamond_length = 256;

// Palette indices whose colour depends on the act; 255 is not one of them.
inline constexpr int first_act_colour = 225;
inline constexpr int last_act_colour = 254;
inline constexpr int act_colour_count = last_act_colour - first_act_colour + 1;

using palette_counts = std::array<std::uint32_t, 256>;

enum class census_status {
    counted,        // pixel_counts holds the file's counts
    other_version,  // the version fields are not 7 and 6: nothing is counted
    not_dt1,        // nor a version at all, or no whole header: a file of another kind
    damaged,        // a read would leave the file, or a count passes 32 bits
};

// Whether a file whose version fields are not 7 and 6 is a DT1 file of
// another version: a whole header, and version fields of small numbers, as
// a format's versions are. Text, random bytes or a Git LFS pointer named
// .dt1 are not.
bool is_another_version(std::int64_t major, std::int64_t minor, std::int64_t size);

// What the census found: a plain value, trivially destructible as
// everything the census holds, whose problem text outlives the bytes.
struct census_outcome {
    census_status status;
    char problem[problem_capacity];  // what is wrong with a damaged file, and where
    std::int64_t tile_count;  // of a counted file: the header's, as it gives it
};

// Counts the pixels of the whole file into pixel_counts (index 0 included).
// pixel_counts is written only when the outcome is counted.
census_outcome census_dt1(std::span<const std::uint8_t> file, palette_counts& pixel_counts);

// The census above over windows of the file that `in` gives, `size`
// bytes as measured, in `buffer` (a fixed size, at least
// window_reader::least_buffer), for a file too large to hold whole. Reads
// each byte of a real file once, and in all at most the file's size and
// twice its tile table, and a little more. Its
// outcome, and so pixel_counts, stand only without whole_file_needed: a
// file the window could not serve, or that the census found damaged, is
// to be counted over its whole bytes, which judge it and name where.
struct windowed_census {
    census_outcome outcome;
    bool whole_file_needed;
    bool read_failed;          // a read of `in` failed: the file can't be read
    std::int64_t bytes_read;   // from `in`
};
// The counts of byte pairs a large file's census takes, with one store for
// two bytes: all zero when given, and left all zero.
struct pair_table {
    std::uint32_t cells[65536];
};
// With `pairs`, the bulk bytes are counted two at a time into it; without,
// into counters a byte, which cost nothing to fold: for small files.
windowed_census census_dt1_windowed(byte_source& in, std::int64_t size, std::span<std::uint8_t> buffer,
                                    palette_counts& pixel_counts, pair_table* pairs = nullptr);

// The census again over windows that may lie anywhere in the file (a
// seek_reader's), for a file the forward windows could not serve: its
// references go back or lie far apart, or it is damaged. Its outcome is
// the whole-file census's, damage named and all, unless whole_file_needed
// says the windows could not serve it either (a block longer than a
// window, references that jump back and forth for more than twice the
// file's bytes, a file shorter than measured).
windowed_census census_dt1_seeking(byte_source& in, std::int64_t size, std::span<std::uint8_t> buffer,
                                   palette_counts& pixel_counts, pair_table* pairs = nullptr);

// The byte ranges a census reads, for a caller that must know where the
// counted pixels lie and what else is read around them (the fixing of act
// colours). Ranges come in the order the census reads them, some before
// the census has checked them against the file: a receiver ignores what
// lies outside it, and the census then ends damaged. A range is reported
// each time it is read, so shared bytes come more than once.
class read_spans {
public:
    // What a structure range holds.
    enum class part { header, tile_record, block_header, run_length_pair };
    // Bytes read to find the way: the file header, a tile record, a block
    // header, a run-length pair.
    virtual void structure(std::int64_t offset, std::int64_t length, part what) = 0;
    // Bytes counted as pixels, every one of them once.
    virtual void pixels(std::int64_t offset, std::int64_t length) = 0;

protected:
    ~read_spans() = default;
};

// The census above, reporting to `spans` every range it reads. The plain
// census is built apart from this one and pays nothing for it.
census_outcome census_dt1(std::span<const std::uint8_t> file, palette_counts& pixel_counts,
                          read_spans& spans);

// Real files reference each byte once, and under 1.0 times their size in
// pixel data. A file whose tiles claim more than this many times its size in
// pixel bytes, or in block headers (size / 20 of them side by side), is
// damaged: this bounds the work of a census by the size of the file, however
// often its tables point at the same bytes.
inline constexpr int reference_bound = 64;

// A file the census counted: a view of its bytes, and what the census
// found in them. Only counted() makes one, from a counted outcome, so a
// function that takes one knows the census's walk of these bytes stays in
// them and within the bounds, and walks them again without counting them
// again. Its walks still read through the bounds-checked reader: handed
// the counts of other bytes, they give wrong answers, never a read outside.
// Valid while the bytes are. Trivially destructible, like census_outcome.
class counted_file {
public:
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    const palette_counts& counts() const { return counts_; }
    std::int64_t tile_count() const { return tile_count_; }  // the header's, as it gives it

private:
    counted_file(std::span<const std::uint8_t> bytes, const palette_counts& counts, std::int64_t tile_count)
        : bytes_(bytes), counts_(counts), tile_count_(tile_count) {}
    friend std::optional<counted_file> counted(std::span<const std::uint8_t>, const palette_counts&,
                                               const census_outcome&);

    std::span<const std::uint8_t> bytes_;
    palette_counts counts_;
    std::int64_t tile_count_;
};

// The counted file of a census of `bytes` that gave `counts` and `outcome`;
// nothing unless the outcome is counted. Copies the counts (1 KB), reads
// nothing.
std::optional<counted_file> counted(std::span<const std::uint8_t> bytes, const palette_counts& counts,
                                    const census_outcome& outcome);

// Every range the census reads in the counted file, reported to `spans` in
// the census's order by the census's own walk, but with nothing counted:
// the cost of a census less its counting, and no allocation. False, and
// the walk stopped, only where it would leave the bytes or the bounds,
// which the walk of a counted file never does.
bool walk_spans(const counted_file& file, read_spans& spans);

#ifdef DT1CENSUS_COUNT_CENSUSES
// Test builds only (the dt1census_dt1_counting library): how often the
// census ran, so that a test can show a counted file is not counted again.
// Every census_dt1 call is one run, over the bytes it was given; a run over
// bytes starting at the watched address counts apart from the others.
// walk_spans is no census, and its walks are counted apart.
struct census_runs_seen {
    std::uint64_t censuses_of_watched;  // census_dt1 over the watched bytes
    std::uint64_t censuses_of_others;   // census_dt1 over any other bytes
    std::uint64_t walks_of_watched;     // walk_spans over the watched bytes
};
// Starts the tally afresh, watching the bytes that start at `data`.
void watch_census_runs(const std::uint8_t* data);
census_runs_seen census_runs();
#endif

// How many of the act-dependent palette indices 225 to 254 occur.
int act_colours_used(const palette_counts& pixel_counts);

}  // namespace dt1
