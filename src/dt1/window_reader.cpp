#include "dt1/window_reader.h"

#include <algorithm>
#include <cstring>

namespace dt1 {

window_reader::window_reader(byte_source& in, std::int64_t size, std::span<std::uint8_t> buffer)
    : in_(in),
      size_(size),
      buffer_(buffer.data()),
      records_window_(static_cast<std::int64_t>(buffer.size() / 8)),
      capacity_(static_cast<std::int64_t>(buffer.size()) - records_window_),
      head_capacity_(capacity_ / 2) {
    if (size_ < 0 || buffer.size() < least_buffer) failed_ = true;
}

std::int64_t window_reader::read_at(std::int64_t offset, std::uint8_t* to, std::int64_t length) {
    const std::int64_t n = in_.read_at(offset, to, static_cast<std::size_t>(length));
    if (n < 0) read_failed_ = true;
    if (n > 0) bytes_read_ += n;
    return n;
}

std::int64_t window_reader::window_limit() const {
    // Never past the size measured, as a whole read reads no more.
    return std::min(window_start_ + (capacity_ - head_end_), size_);
}

bool window_reader::read_to(std::int64_t end) {
    const std::int64_t limit = window_limit();
    if (end > limit) return false;
    while (window_end_ < end) {
        // As much as the window holds: one read a window's length.
        const std::int64_t n =
            read_at(window_end_, buffer_ + head_end_ + (window_end_ - window_start_), limit - window_end_);
        if (n <= 0) return false;  // a read failed, or the file is shorter than it was
        window_end_ += n;
    }
    return true;
}

const std::uint8_t* window_reader::slow_bytes(std::int64_t offset, std::int64_t length) {
    if (failed_ || offset < 0 || length < 0 || length > size_ - offset) {
        failed_ = true;
        return nullptr;
    }
    if (!tiles_held_) {
        // Still the start of the file: it grows until the tile table is known.
        if (!read_to(offset + length)) {
            failed_ = true;
            return nullptr;
        }
        return buffer_ + offset;
    }
    // Back before the window, or across the head's end: the whole file is needed.
    if (offset < window_start_) {
        failed_ = true;
        return nullptr;
    }
    // The window moves on to `offset`, keeping the block still to be
    // counted and the tile's block table.
    std::int64_t keep = offset;
    for (const std::int64_t from : {keep_from_, table_from_})
        if (from >= window_start_ && from < keep) keep = from;
    if (offset + length - keep > capacity_ - head_end_) {
        failed_ = true;
        return nullptr;
    }
    std::uint8_t* window = buffer_ + head_end_;
    if (keep < window_end_)
        std::memmove(window, window + (keep - window_start_), static_cast<std::size_t>(window_end_ - keep));
    else
        window_end_ = keep;  // bytes no read wants are not read
    window_start_ = keep;
    if (!read_to(offset + length)) {
        failed_ = true;
        return nullptr;
    }
    return window + (offset - window_start_);
}

const std::uint8_t* window_reader::rest(std::int64_t offset, std::int64_t wanted, std::int64_t& available) {
    if (failed_ || offset < 0 || offset > size_) return nullptr;
    // A block in the head ends before the head does (the next tile's table
    // follows it); one that does not ends its walk at the head's end, as if
    // damaged, and so is counted whole.
    if (offset < head_end_) {
        available = head_end_ - offset;
        return buffer_ + offset;
    }
    const std::int64_t length = std::min(wanted, size_ - offset);
    const std::uint8_t* p = bytes(offset, length, nullptr);
    if (!p) return nullptr;
    available = window_end_ - offset;  // whatever the window holds past them
    return p;
}

const std::uint8_t* window_reader::record_rest(std::int64_t offset, std::int64_t& available) {
    if (failed_ || offset < records_start_ || offset + tile_record_bytes > records_end_)
        return rest(offset, tile_record_bytes, available);
    std::uint8_t* window = buffer_ + capacity_;
    if (offset < records_at_ || offset + tile_record_bytes > records_to_) {
        const std::int64_t length = std::min(records_window_, records_end_ - offset);
        // The census crosses the table twice; more would be a table read
        // in some other order, which the whole file serves better.
        records_read_ += length;
        if (records_read_ > 2 * (records_end_ - records_start_) + 2 * records_window_) {
            failed_ = true;
            return nullptr;
        }
        const std::int64_t got = read_at(offset, window, length);
        if (got < length) {
            failed_ = true;
            return nullptr;
        }
        records_at_ = offset;
        records_to_ = offset + got;
    }
    available = records_to_ - offset;
    return window + (offset - records_at_);
}

void window_reader::hold_tiles(std::int64_t offset, std::int64_t count) {
    if (failed_) return;
    tiles_held_ = true;
    if (offset < 0 || count <= 0) return;
    const std::int64_t start = std::min(offset, size_);
    const std::int64_t end = std::min(offset + tile_record_bytes * count, size_);
    if (end <= head_capacity_) {
        if (!read_to(end)) {
            failed_ = true;
            return;
        }
        // The window starts where the head ends, its bytes already in place.
        head_end_ = end;
        window_start_ = end;
        return;
    }
    records_start_ = start;
    records_end_ = end;
}

void window_reader::hold_tables(std::int64_t tables_end) {
    tables_end = std::min(tables_end, size_);
    // Only while the window still follows the head, with no records' window.
    if (failed_ || records_end_ > records_start_ || tables_end <= head_end_ || tables_end > head_capacity_ ||
        window_start_ != head_end_)
        return;
    if (!read_to(tables_end)) {
        failed_ = true;
        return;
    }
    head_end_ = tables_end;
    window_start_ = tables_end;
}

}  // namespace dt1
