// The colour census of one DT1 file held in memory.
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
#include <span>

#include "dt1/reader.h"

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
inline constexpr int first_act_color = 225;
inline constexpr int last_act_color = 254;
inline constexpr int act_color_count = last_act_color - first_act_color + 1;

using palette_counts = std::array<std::uint32_t, 256>;

// Counts in progress for one file. Eight lanes of counters, one for each byte
// of an 8-byte load, break the store-to-load chain that runs of one colour
// cause in a single table; they are folded into 64-bit totals often enough
// that no lane can wrap.
// pair_bytes holds the bytes of run-length pairs, counted in bulk with the
// pixels around them and taken off the totals at the end; the bytes of a
// run-length block are counted while the next one is walked.
struct pixel_tally {
    std::uint32_t lanes[8][256];
    std::uint64_t totals[256];
    std::uint64_t pair_bytes[2][256];  // advances and run lengths apart: two chains, not one
    std::uint64_t pending;  // bytes counted into the lanes since the last fold
    int passed_limit;       // an index whose count passed 2^32 - 1, or -1
    std::int64_t referenced;       // pixel-data bytes the blocks so far have walked
    std::int64_t reference_limit;  // past this, the file is damaged
    const std::uint8_t* behind;    // the last run-length block, pairs and runs,
    std::int64_t behind_length;    // counted while the next is walked
};

enum class census_status {
    counted,        // pixel_counts holds the file's counts
    other_version,  // the version fields are not 7 and 6: nothing is counted
    damaged,        // a read would leave the file, or a count passes 32 bits
};

// Trivially destructible, like everything the census holds, so that a census
// of a mapped file can be abandoned when the file is cut short under it.
struct census_outcome {
    census_status status;
    char problem[problem_capacity];  // what is wrong with a damaged file, and where
    std::int64_t tile_count;  // of a counted file: the header's, as it gives it
};

// Counts the pixels of the whole file into pixel_counts (index 0 included).
// pixel_counts is written only when the outcome is counted.
census_outcome census_dt1(std::span<const std::uint8_t> file, palette_counts& pixel_counts);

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

// Checks the block headers the tile table claims against their bound, before
// anything is counted; the pixel bytes are checked block by block as the
// census goes. False, with the reader failed and naming the figure, when the
// file passes the bound.
bool within_header_bound(byte_reader& file, std::int64_t tile_count, std::int64_t tile_table_offset);

// Counts the blocks of the tile whose 96-byte record starts at tile_offset.
void census_tile(byte_reader& file, std::int64_t tile_offset, pixel_tally& tally);

// Add the pixel data at data_offset, data_length bytes long as the block
// header says, to the tally: a diamond block only when its length is 256,
// a run-length block pair by pair (a run may reach past data_length).
void count_diamond_block(byte_reader& file, std::int64_t data_offset, std::int64_t data_length,
                         pixel_tally& tally);
void count_rle_block(byte_reader& file, std::int64_t data_offset, std::int64_t data_length,
                     pixel_tally& tally);

// How many of the act-dependent palette indices 225 to 254 occur.
int act_colors_used(const palette_counts& pixel_counts);

}  // namespace dt1
