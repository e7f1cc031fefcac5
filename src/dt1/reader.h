// Bounds-checked little-endian reads over the loaded bytes of one file.
//
// Every read of the census goes through a byte_reader. Offsets are signed
// 64-bit so that sums of 32-bit file fields can neither wrap nor overflow.
// The first failed read is sticky: it keeps its message, and every later read
// fails too, so the census checks once where it must stop.
#pragma once

#include <cstdint>
#include <span>

namespace dt1 {

// Little-endian loads from bytes already known to lie inside the file,
// byte by byte so that neither alignment nor host byte order matters.
inline std::uint32_t load_u16le(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}

inline std::int32_t load_i16le(const std::uint8_t* p) {
    return static_cast<std::int16_t>(load_u16le(p));  // sign-extended
}

inline std::int64_t load_i32le(const std::uint8_t* p) {
    const std::uint32_t v = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                            std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    return static_cast<std::int32_t>(v);  // sign-extended
}

// Room for the longest message the reader makes.
inline constexpr int problem_capacity = 224;

// The message of a read of `length` bytes at `offset` that leaves a file
// of `size` bytes, naming `what` and, when known (not negative), the tile
// and block it was read for: every reader that names problems says it so.
void describe_failed_read(char (&problem)[problem_capacity], std::int64_t tile, std::int64_t block,
                          std::int64_t offset, std::int64_t length, const char* what, std::int64_t size);

class byte_reader {
public:
    explicit byte_reader(std::span<const std::uint8_t> bytes)
        : data_(bytes.data()), size_(static_cast<std::int64_t>(bytes.size())) {}

    std::int64_t size() const { return size_; }
    bool failed() const { return failed_; }
    const char* problem() const { return problem_; }

    // The tile and block being read, named in the message of a failed read.
    void locate_tile(std::int64_t tile) { tile_ = tile; block_ = -1; }
    void locate_block(std::int64_t block) { block_ = block; }

    // The `length` bytes at `offset`, or nullptr (and the reader fails) when
    // any of them lies outside the file. `what` names them in the message.
    const std::uint8_t* bytes(std::int64_t offset, std::int64_t length, const char* what) {
        // Written so that no term can overflow: 0 <= offset <= size_ first.
        if (!failed_ && offset >= 0 && offset <= size_ && length >= 0 && length <= size_ - offset)
            return data_ + offset;
        fail(offset, length, what);
        return nullptr;
    }

    // The bytes from `offset` on, `available` of them, or nullptr when
    // offset is outside the file (or the reader has failed). This reader
    // gives all of them to the end of the file; a reader over a window of
    // the file (window_reader) gives at least `wanted` of them, or all to
    // the end of the file when fewer are left. Does not fail by itself:
    // the caller reads what it needs of these bytes against `available`,
    // and asks bytes() to name a problem.
    const std::uint8_t* rest(std::int64_t offset, std::int64_t /*wanted*/, std::int64_t& available) {
        if (failed_ || offset < 0 || offset > size_) return nullptr;
        available = size_ - offset;
        return data_ + offset;
    }

    // The byte at `offset`, which an earlier read gave and whose bytes
    // are still to be used: a window_reader keeps them from keep_from() on.
    const std::uint8_t* at(std::int64_t offset) const { return data_ + offset; }
    // The tile record at `offset`, or nullptr (and the reader fails);
    // and the same without failing, as rest() gives it.
    const std::uint8_t* record(std::int64_t offset) { return bytes(offset, 96, "record"); }
    const std::uint8_t* record_rest(std::int64_t offset, std::int64_t& available) {
        return rest(offset, 96, available);
    }

    // This reader holds the whole file, so these ask nothing of it.
    void keep_from(std::int64_t) {}
    void keep_table(std::int64_t) {}
    void hold_tiles(std::int64_t, std::int64_t) {}
    void hold_tables(std::int64_t) {}

    // Fails the reader with a problem of the census's own, such as a bound
    // the file passes; the first problem is kept, as with a failed read.
    void give_up(const char* problem);

    // A 4-byte signed field, sign-extended; 0 once the reader has failed.
    std::int64_t i32(std::int64_t offset, const char* what) {
        const std::uint8_t* p = bytes(offset, 4, what);
        return p ? load_i32le(p) : 0;
    }

private:
    void fail(std::int64_t offset, std::int64_t length, const char* what);

    const std::uint8_t* data_;
    std::int64_t size_;
    std::int64_t tile_ = -1;
    std::int64_t block_ = -1;
    bool failed_ = false;
    // A fixed buffer rather than a string: the reader allocates nothing.
    char problem_[problem_capacity] = "";
};

}  // namespace dt1
