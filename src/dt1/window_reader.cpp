#include "dt1/window_reader.h"

#include <algorithm>
#include <cstdio>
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

seek_reader::seek_reader(byte_source& in, std::int64_t size, std::span<std::uint8_t> buffer)
    : in_(in), size_(size), buffer_(buffer.data()), window_size_(buffer.size() / slots) {
    // Twice the file, as a census that reads its tables twice does, and a
    // few windows more for the first reads of each.
    read_limit_ = 2 * std::max<std::int64_t>(size_, 0) + 8 * static_cast<std::int64_t>(window_size_);
    for (window& w : windows_) w.end = -1;  // holds nothing
    if (size_ < 0 || window_size_ < window_reader::least_buffer / slots) cant(false);
}

void seek_reader::cant(bool read_failed) {
    read_failed_ = read_failed_ || read_failed;
    cant_serve_ = true;
    failed_ = true;
}

void seek_reader::give_up(const char* problem) {
    if (failed_) return;
    failed_ = true;
    std::snprintf(problem_, sizeof problem_, "%s", problem);
}

int seek_reader::serve(std::int64_t offset, std::int64_t length) {
    if (length > static_cast<std::int64_t>(window_size_)) {
        cant(false);
        return -1;
    }
    ++clock_;
    for (int w = 0; w < slots; ++w)
        if (windows_[w].start <= offset && offset + length <= windows_[w].end) {
            windows_[w].used = clock_;
            return w;
        }
    // The least recently used, never the one whose bytes are still to be counted.
    int victim = -1;
    for (int w = 0; w < slots; ++w)
        if (w != kept_ && (victim < 0 || windows_[w].used < windows_[victim].used)) victim = w;
    window& into = windows_[victim];
    into.end = -1;
    const std::int64_t want = std::min<std::int64_t>(static_cast<std::int64_t>(window_size_), size_ - offset);
    std::int64_t got = 0;
    while (got < want) {
        const std::int64_t n = in_.read_at(offset + got, buffer_ + static_cast<std::size_t>(victim) * window_size_ + got,
                                           static_cast<std::size_t>(want - got));
        if (n < 0) {
            cant(true);
            return -1;
        }
        if (n == 0) break;
        got += n;
    }
    bytes_read_ += got;
    // Shorter than measured: the whole read counts it as far as it goes.
    if (got < length || bytes_read_ > read_limit_) {
        cant(false);
        return -1;
    }
    into.start = offset;
    into.end = offset + got;
    into.used = clock_;
    return victim;
}

const std::uint8_t* seek_reader::bytes(std::int64_t offset, std::int64_t length, const char* what) {
    // As byte_reader's: no term can overflow, 0 <= offset <= size_ first.
    if (!failed_ && offset >= 0 && offset <= size_ && length >= 0 && length <= size_ - offset) {
        const int w = serve(offset, length);
        return w < 0 ? nullptr : in_window(w, offset);
    }
    if (!failed_) {
        failed_ = true;
        describe_failed_read(problem_, tile_, block_, offset, length, what, size_);
    }
    return nullptr;
}

const std::uint8_t* seek_reader::rest(std::int64_t offset, std::int64_t wanted, std::int64_t& available) {
    if (failed_ || offset < 0 || offset > size_) return nullptr;
    const std::int64_t length = std::min(wanted, size_ - offset);
    const int w = serve(offset, length);
    if (w < 0) return nullptr;
    last_served_ = w;
    available = windows_[w].end - offset;
    return in_window(w, offset);
}

void seek_reader::keep_from(std::int64_t offset) {
    // The block just walked came from the window that served it last.
    if (last_served_ >= 0 && windows_[last_served_].start <= offset && offset <= windows_[last_served_].end)
        kept_ = last_served_;
}

const std::uint8_t* seek_reader::at(std::int64_t offset) const {
    if (kept_ >= 0 && windows_[kept_].start <= offset && offset <= windows_[kept_].end) return in_window(kept_, offset);
    return buffer_;  // the bytes of a block of none: nothing is read there
}

}  // namespace dt1
