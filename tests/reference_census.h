// A deliberately plain census, written from the format's description and
// nothing else: one counter table, std::vector::at for every byte. The tests
// and the fuzzer hold the tool's census against it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace reference {

using counts = std::array<std::uint64_t, 256>;

inline std::int64_t i32(const std::vector<std::uint8_t>& f, std::int64_t at) {
    if (at < 0) throw std::out_of_range("negative");
    const auto i = static_cast<std::size_t>(at);
    return static_cast<std::int32_t>(std::uint32_t(f.at(i)) | std::uint32_t(f.at(i + 1)) << 8 |
                                     std::uint32_t(f.at(i + 2)) << 16 |
                                     std::uint32_t(f.at(i + 3)) << 24);
}

inline std::uint8_t byte(const std::vector<std::uint8_t>& f, std::int64_t at) {
    if (at < 0) throw std::out_of_range("negative");
    return f.at(static_cast<std::size_t>(at));
}

// Whether the block headers the tiles claim stay within 64 times what the
// file could hold (size / 20), summed over the tile records that lie whole
// in the file, up to the first that does not.
inline bool within_header_bound(const std::vector<std::uint8_t>& f, std::int64_t tiles, std::int64_t table) {
    const auto size = static_cast<std::int64_t>(f.size());
    std::int64_t headers = 0;
    for (std::int64_t i = 0; i < tiles; ++i) {
        const std::int64_t t = table + 96 * i;
        if (t < 0 || t + 96 > size) break;
        if (i32(f, t + 8) == 0 || i32(f, t + 12) == 0) continue;
        if (i32(f, t + 80) > 0) headers += i32(f, t + 80);
    }
    return headers <= 64 * (size / 20);
}

// The counts of a 7/6 file, or nothing when any read leaves the file, the
// tiles claim more than the bounds allow, or the version differs. Slow on
// purpose; for small files only. on_pixel(offset) for each byte counted,
// as it is counted, or on_pixel(offset, tile) with the tile's number (its
// place in the tile table, from 0).
template <class visit>
std::optional<counts> census(const std::vector<std::uint8_t>& f, visit&& on_pixel) {
    counts c{};
    std::int64_t tile = 0;
    auto pixel = [&](std::int64_t at) {
        if constexpr (std::is_invocable_v<visit&, std::int64_t, std::int64_t>)
            on_pixel(at, tile);
        else
            on_pixel(at);
    };
    try {
        if (i32(f, 0) != 7 || i32(f, 4) != 6) return std::nullopt;
        byte(f, 275);
        const std::int64_t tiles = i32(f, 268), table = i32(f, 272);
        if (!within_header_bound(f, tiles, table)) return std::nullopt;
        // Past 64 times the file's size in pixel bytes walked, block by block.
        const std::int64_t limit = 64 * static_cast<std::int64_t>(f.size());
        std::int64_t walked = 0;
        for (std::int64_t i = 0; i < tiles; ++i) {
            tile = i;
            const std::int64_t t = table + 96 * i;
            byte(f, t), byte(f, t + 95);  // the whole record lies inside the file
            if (i32(f, t + 8) == 0 || i32(f, t + 12) == 0) continue;
            const std::int64_t blocks = i32(f, t + 72), count = i32(f, t + 80);
            for (std::int64_t j = 0; j < count; ++j) {
                const std::int64_t h = blocks + 20 * j;
                byte(f, h), byte(f, h + 19);
                const int format = byte(f, h + 8) | byte(f, h + 9) << 8;
                const std::int64_t length = i32(f, h + 10);
                std::int64_t at = blocks + i32(f, h + 16);
                const std::int64_t start = at;
                if (format == 1) {
                    if (length != 256) continue;
                    for (int k = 0; k < 256; ++k) c[byte(f, at + k)]++, pixel(at + k);
                    at += 256;
                } else {
                    for (std::int64_t left = length; left > 0;) {
                        byte(f, at + 1);  // the pair must lie whole inside the file
                        const int advance = byte(f, at), n = byte(f, at + 1);
                        at += 2;
                        left -= 2;
                        if (advance == 0 && n == 0) continue;
                        for (int k = 0; k < n; ++k) c[byte(f, at + k)]++, pixel(at + k);
                        at += n;
                        left -= n;
                    }
                }
                walked += at - start;
                if (walked > limit) return std::nullopt;
            }
        }
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
    return c;
}

inline std::optional<counts> census(const std::vector<std::uint8_t>& f) {
    return census(f, [](std::int64_t) {});
}

}  // namespace reference
