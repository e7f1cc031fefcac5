// Reads of the census served from windows over a file, so that a census
// of a large file needs a buffer of a fixed size, small enough to stay in
// a core's cache, rather than one of the file's size.
//
// The buffer holds the file's head (its header, its tile table and, when
// they fit, its blocks' tables: what the census reads more than once) and
// after it a window over the rest that only moves forward. A tile table
// too large for the head is read through a small window of its own, which
// the census's two passes over the records each cross once. A read these
// can't serve (one that goes back before the window, or one larger than
// it) fails the reader: the census of such a file ends damaged, and its
// caller counts the file again through a seek_reader (below). Real files
// read their block data forward, each block a few hundred bytes, so they
// never fail here, and each byte of them is read once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "dt1/reader.h"

namespace dt1 {

// Where a window reader gets the file's bytes.
class byte_source {
public:
    // Up to `size` bytes from `offset` into `to`: how many, fewer only at
    // the end of the file, or -1 when a read fails.
    virtual std::int64_t read_at(std::int64_t offset, std::uint8_t* to, std::size_t size) = 0;

protected:
    ~byte_source() = default;
};

// The same reads as byte_reader's, over the windows. Its failures name no
// problem: a census that fails on it is done again over the whole file.
class window_reader {
public:
    // The least buffer. An eighth of it is the tile table's own window,
    // when the head can't hold the table; of the rest, the head takes at
    // most half, and the window over the rest of the file what it leaves.
    static constexpr std::size_t least_buffer = 1024;

    // Over the file of `size` bytes (as measured) that `in` gives, in
    // `buffer`, of at least least_buffer bytes.
    window_reader(byte_source& in, std::int64_t size, std::span<std::uint8_t> buffer);

    // Bytes read from `in` so far.
    std::int64_t bytes_read() const { return bytes_read_; }

    std::int64_t size() const { return size_; }
    bool failed() const { return failed_; }
    bool read_failed() const { return read_failed_; }
    const char* problem() const { return ""; }
    void locate_tile(std::int64_t) {}
    void locate_block(std::int64_t) {}
    void give_up(const char*) { failed_ = true; }

    const std::uint8_t* bytes(std::int64_t offset, std::int64_t length, const char*) {
        if (!failed_ && offset >= 0 && length >= 0 && length <= size_ - offset) {
            if (offset + length <= head_end_) return buffer_ + offset;
            if (offset >= window_start_ && offset + length <= window_end_)
                return buffer_ + head_end_ + (offset - window_start_);
        }
        return slow_bytes(offset, length);
    }

    std::int64_t i32(std::int64_t offset, const char* what) {
        const std::uint8_t* p = bytes(offset, 4, what);
        return p ? load_i32le(p) : 0;
    }

    // At least `wanted` bytes from `offset` (all to the end of the file
    // when fewer are left), `available` of them, or nullptr when offset is
    // outside the file or they can't be had.
    const std::uint8_t* rest(std::int64_t offset, std::int64_t wanted, std::int64_t& available);

    // The tile record at `offset`, as byte_reader's record() and
    // record_rest() give it.
    const std::uint8_t* record(std::int64_t offset) {
        std::int64_t available = 0;
        const std::uint8_t* p = record_rest(offset, available);
        if (p && available >= tile_record_bytes) return p;
        failed_ = true;
        return nullptr;
    }
    const std::uint8_t* record_rest(std::int64_t offset, std::int64_t& available);

    const std::uint8_t* at(std::int64_t offset) const {
        return offset < head_end_ ? buffer_ + offset : buffer_ + head_end_ + (offset - window_start_);
    }

    // The bytes from `offset` on stay in the window as it moves on: the
    // census counts a block's bytes while it walks the next.
    void keep_from(std::int64_t offset) { keep_from_ = offset; }
    // So do those of the tile's block table from `offset`: its headers are
    // read one by one between the blocks' data.
    void keep_table(std::int64_t offset) { table_from_ = offset; }

    // What the census reads again and again: the tile table, `count`
    // records from `offset`, told before the records are read; then where
    // the blocks' tables end, held too when that fits.
    void hold_tiles(std::int64_t offset, std::int64_t count);
    void hold_tables(std::int64_t tables_end);

private:
    static constexpr std::int64_t tile_record_bytes = 96;

    std::int64_t read_at(std::int64_t offset, std::uint8_t* to, std::int64_t length);

    const std::uint8_t* slow_bytes(std::int64_t offset, std::int64_t length);
    // Reads on until the window holds the file up to `end`, as far as the
    // buffer goes; false when a read fails or the file ends first.
    bool read_to(std::int64_t end);
    // The end of the window's part of the buffer, as a file offset.
    std::int64_t window_limit() const;

    byte_source& in_;
    std::int64_t size_;
    std::uint8_t* buffer_;
    std::int64_t records_window_;  // at the buffer's end
    std::int64_t capacity_;        // of the head and the window, before it
    std::int64_t head_capacity_;
    std::int64_t bytes_read_ = 0;
    // Until the tile table is known, the window starts at 0 and grows, so
    // that the head is the start of what was read.
    std::int64_t head_end_ = 0;      // the head: the file's bytes [0, head_end_) at buffer_
    std::int64_t window_start_ = 0;  // the window: [window_start_, window_end_) at buffer_ + head_end_
    std::int64_t window_end_ = 0;
    std::int64_t keep_from_ = -1;
    std::int64_t table_from_ = -1;
    // A tile table outside the head: [records_start_, records_end_), read
    // through its window [records_at_, records_to_), records_read_ bytes so far.
    std::int64_t records_start_ = 0, records_end_ = 0;
    std::int64_t records_at_ = 0, records_to_ = 0, records_read_ = 0;
    bool tiles_held_ = false;
    bool failed_ = false;
    bool read_failed_ = false;
};

// The same reads again, from a few windows that each may lie anywhere in
// the file: for a file whose references go back, or lie far apart (a
// sparse file of gigabytes whose tables and data are a hole apart), which
// the forward windows can't serve. Its reads fail, and name the problem,
// as byte_reader's do, so that a census over it is the whole-file census,
// damage and all. What it can't serve fails it with cant_serve(), and the
// file is then read whole: a read longer than a window, more bytes read
// than twice the file and a few windows (references that jump back and
// forth), a file shorter than measured, or a read that fails.
class seek_reader {
public:
    static constexpr int slots = 4;

    // Over the file of `size` bytes (as measured) that `in` gives, in
    // `buffer`, split into `slots` windows.
    seek_reader(byte_source& in, std::int64_t size, std::span<std::uint8_t> buffer);

    std::int64_t bytes_read() const { return bytes_read_; }
    std::int64_t size() const { return size_; }
    bool failed() const { return failed_; }
    bool cant_serve() const { return cant_serve_; }
    bool read_failed() const { return read_failed_; }
    const char* problem() const { return problem_; }
    void locate_tile(std::int64_t tile) {
        tile_ = tile;
        block_ = -1;
    }
    void locate_block(std::int64_t block) { block_ = block; }
    void give_up(const char* problem);

    const std::uint8_t* bytes(std::int64_t offset, std::int64_t length, const char* what);
    std::int64_t i32(std::int64_t offset, const char* what) {
        const std::uint8_t* p = bytes(offset, 4, what);
        return p ? load_i32le(p) : 0;
    }
    // At least `wanted` bytes from `offset`, or all to the end of the file
    // when fewer are left, as window_reader's rest() gives them.
    const std::uint8_t* rest(std::int64_t offset, std::int64_t wanted, std::int64_t& available);
    const std::uint8_t* at(std::int64_t offset) const;
    const std::uint8_t* record(std::int64_t offset) { return bytes(offset, 96, "record"); }
    const std::uint8_t* record_rest(std::int64_t offset, std::int64_t& available) {
        return rest(offset, 96, available);
    }
    // The window of the block just walked keeps its bytes from `offset` on
    // until the next block's walk has counted them.
    void keep_from(std::int64_t offset);
    void keep_table(std::int64_t) {}
    void hold_tiles(std::int64_t, std::int64_t) {}
    void hold_tables(std::int64_t) {}

private:
    struct window {
        std::int64_t start = 0, end = 0;  // the file's bytes [start, end) it holds
        std::uint64_t used = 0;          // when it last served a read
    };
    // The window holding [offset, offset + length), read into one when none
    // does; -1, the reader failed, when it can't be had.
    int serve(std::int64_t offset, std::int64_t length);
    void cant(bool read_failed);
    const std::uint8_t* in_window(int w, std::int64_t offset) const {
        return buffer_ + static_cast<std::size_t>(w) * window_size_ + (offset - windows_[w].start);
    }

    byte_source& in_;
    std::int64_t size_;
    std::uint8_t* buffer_;
    std::size_t window_size_;
    std::int64_t read_limit_;
    window windows_[slots];
    std::uint64_t clock_ = 0;
    int last_served_ = -1;
    int kept_ = -1;  // the window the census still counts bytes of
    std::int64_t bytes_read_ = 0;
    std::int64_t tile_ = -1, block_ = -1;
    bool failed_ = false;
    bool cant_serve_ = false;
    bool read_failed_ = false;
    char problem_[problem_capacity] = "";
};

}  // namespace dt1
