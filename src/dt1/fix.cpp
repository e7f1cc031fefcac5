#include "dt1/fix.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace dt1 {

namespace {

// Writes each counted pixel's replacement into the copy, as the walk of
// the original comes to it. Replacing from the original's byte makes a
// byte counted twice come out the same. The walk reports a range or two
// before it checks them; one outside the file fails this reader, and the
// walk then fails too. The pixels of a kept tile stay, counted by index;
// a tile is known by its record, which the walk reads before its blocks.
class replace_pixels final : public read_spans {
public:
    replace_pixels(std::span<const std::uint8_t> original, std::vector<std::uint8_t>& copy,
                   const replacement_table& table, std::span<const tile_range> kept)
        : original_(original), copy_(copy.data()), table_(table), kept_(kept) {
        if (!kept.empty()) tile_table_ = original_.i32(272, "header");
    }

    void structure(std::int64_t offset, std::int64_t, part what) override {
        if (what != part::tile_record || kept_.empty()) return;
        const std::int64_t tile = (offset - tile_table_) / tile_record_size;
        // The last range starting at or before the tile is the one that may hold it.
        const auto after = std::upper_bound(kept_.begin(), kept_.end(), tile,
                                            [](std::int64_t t, const tile_range& r) { return t < r.first; });
        in_kept_ = after != kept_.begin() && tile <= (after - 1)->last;
    }

    void pixels(std::int64_t offset, std::int64_t length) override {
        const std::uint8_t* from = original_.bytes(offset, length, "pixels");
        if (!from) return;
        std::uint8_t* to = copy_ + offset;  // the copy has the original's size
        if (kept_.empty()) {
            for (std::int64_t k = 0; k < length; ++k) to[k] = table_[from[k]];
            return;
        }
        for (std::int64_t k = 0; k < length; ++k) {
            const std::uint8_t v = from[k];
            if (v < first_act_colour || v > last_act_colour) continue;
            const auto at = static_cast<std::size_t>(offset + k);
            if (in_kept_) {
                kept_counts_[v - first_act_colour]++;
                if (to[k] != v) shared_ = std::min<std::uint64_t>(shared_, at);  // replaced for another tile
                if (kept_bytes_.empty()) kept_bytes_.resize(static_cast<std::size_t>(original_.size()));
                kept_bytes_[at] = true;
            } else if (table_[v] != v) {
                if (!kept_bytes_.empty() && kept_bytes_[at]) shared_ = std::min<std::uint64_t>(shared_, at);
                to[k] = table_[v];
            }
        }
    }

    // The act pixels kept for their tile, by index.
    const act_pixel_counts& kept_counts() const { return kept_counts_; }
    // The first byte both a kept tile and a tile that replaces it count; -1 for none.
    std::int64_t shared() const { return shared_ == none ? -1 : static_cast<std::int64_t>(shared_); }

private:
    static constexpr std::uint64_t none = UINT64_MAX;
    byte_reader original_;
    std::uint8_t* copy_;
    const replacement_table& table_;
    std::span<const tile_range> kept_;
    std::int64_t tile_table_ = 0;
    bool in_kept_ = false;
    act_pixel_counts kept_counts_{};
    std::vector<bool> kept_bytes_;  // made once a kept tile has an act pixel
    std::uint64_t shared_ = none;
};

// Over the census of the copy: finds the first range read as structure
// that differs from the original. Up to that range, the census of the copy
// takes the original's way through the file; with none, it takes it all
// the way, and reads as pixels exactly the bytes that were replaced.
class compare_structure final : public read_spans {
public:
    compare_structure(std::span<const std::uint8_t> original, std::span<const std::uint8_t> copy)
        : original_(original), copy_(copy) {}

    void structure(std::int64_t offset, std::int64_t length, part what) override {
        if (changed_ >= 0) return;
        const std::uint8_t* a = original_.bytes(offset, length, "structure");
        const std::uint8_t* b = copy_.bytes(offset, length, "structure");
        if (!a || !b || std::memcmp(a, b, static_cast<std::size_t>(length)) == 0) return;
        std::int64_t k = 0;
        while (a[k] == b[k]) ++k;  // a difference lies within length
        changed_ = offset + k;
        what_ = what;
    }

    void pixels(std::int64_t, std::int64_t) override {}

    std::int64_t changed() const { return changed_; }  // -1 while none
    part what() const { return what_; }

private:
    byte_reader original_;
    byte_reader copy_;
    std::int64_t changed_ = -1;
    part what_ = part::header;
};

const char* name_of(read_spans::part what) {
    switch (what) {
        case read_spans::part::header: return "the file header";
        case read_spans::part::tile_record: return "a tile record";
        case read_spans::part::block_header: return "a block header";
        case read_spans::part::run_length_pair: return "a run-length pair";
    }
    return "structure";
}

fix_outcome outcome_of(fix_status status) {
    fix_outcome out{status, {}, 0, 0, ""};
    return out;
}

// What the kept tiles hold of the indices replaced elsewhere stays: counted
// as kept, not fixed.
void count_kept_tiles(fix_outcome& out, const act_pixel_counts& in_kept_tiles) {
    for (int k = 0; k < act_colour_count; ++k) {
        if (out.fixed_pixels[k] == 0) continue;
        const std::uint32_t kept = in_kept_tiles[k];
        out.fixed_pixels[k] -= kept;
        out.total_fixed -= kept;
        out.total_kept += kept;
    }
}

}  // namespace

std::vector<tile_range> joined_tile_ranges(std::vector<tile_range> ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const tile_range& a, const tile_range& b) { return a.first < b.first; });
    std::vector<tile_range> out;
    for (const tile_range& r : ranges)
        if (!out.empty() && r.first <= out.back().last + 1)
            out.back().last = std::max(out.back().last, r.last);
        else
            out.push_back(r);
    return out;
}

bool valid_replacement_table(const replacement_table& table) {
    for (int i = 0; i < 256; ++i) {
        const int r = table[i];
        const bool act = i >= first_act_colour && i <= last_act_colour;
        if (!act && r != i) return false;
        if (act && r != i && (r == 0 || (r >= first_act_colour && r <= last_act_colour))) return false;
    }
    return true;
}

fix_outcome fix_act_colours(const counted_file& file, const replacement_table& table,
                            std::vector<std::uint8_t>& copy, std::span<const tile_range> kept_tiles) {
    copy.clear();
    if (!valid_replacement_table(table)) {
        fix_outcome out = outcome_of(fix_status::refused);
        std::snprintf(out.problem, sizeof out.problem,
                      "not a replacement table: only 225 to 254 may change, each to one of 1 to 224 or 255 "
                      "or kept");
        return out;
    }

    const palette_counts& counts = file.counts();
    fix_outcome out = outcome_of(fix_status::fixed);
    for (int k = 0; k < act_colour_count; ++k) {
        const std::uint32_t n = counts[first_act_colour + k];
        if (table[first_act_colour + k] == first_act_colour + k) {
            out.total_kept += n;
            continue;
        }
        out.fixed_pixels[k] = n;
        out.total_fixed += n;
    }
    if (out.total_fixed == 0 && out.total_kept == 0) return outcome_of(fix_status::no_act_colours);
    auto all_kept = [&] {
        const std::uint64_t kept = out.total_kept;
        out = outcome_of(fix_status::all_kept);
        out.total_kept = kept;
        copy.clear();
        return out;
    };
    if (out.total_fixed == 0) return all_kept();

    const std::span<const std::uint8_t> original = file.bytes();
    copy.assign(original.begin(), original.end());
    replace_pixels replace(original, copy, table, kept_tiles);
    if (!walk_spans(file, replace)) {
        copy.clear();
        out = outcome_of(fix_status::not_counted);
        std::snprintf(out.problem, sizeof out.problem, "the walk of the file leaves it: not the file counted");
        return out;
    }
    if (replace.shared() >= 0) {
        copy.clear();
        out = outcome_of(fix_status::refused);
        std::snprintf(out.problem, sizeof out.problem,
                      "the act-colour pixel at offset %" PRId64 " is counted by a kept tile and by a tile not kept",
                      replace.shared());
        return out;
    }
    count_kept_tiles(out, replace.kept_counts());
    if (out.total_fixed == 0) return all_kept();
    // The counts the copy must have: each act index's pixels replaced moved
    // to its replacement.
    std::array<std::uint64_t, 256> expected{};
    for (int i = 0; i < 256; ++i) expected[i] = counts[i];
    for (int k = 0; k < act_colour_count; ++k) {
        expected[first_act_colour + k] -= out.fixed_pixels[k];
        expected[table[first_act_colour + k]] += out.fixed_pixels[k];
    }
    for (int i = 0; i < 256; ++i) {
        if (expected[i] <= UINT32_MAX) continue;
        copy.clear();
        out = outcome_of(fix_status::refused);
        std::snprintf(out.problem, sizeof out.problem,
                      "the count of palette index %d would pass 4294967295", i);
        return out;
    }

    palette_counts fixed_counts;
    compare_structure compare(original, copy);
    const census_outcome again = census_dt1(copy, fixed_counts, compare);
    fix_outcome refused = outcome_of(fix_status::refused);
    if (compare.changed() >= 0) {
        std::snprintf(refused.problem, sizeof refused.problem,
                      "the act-colour pixel at offset %" PRId64 " is also read as %s", compare.changed(),
                      name_of(compare.what()));
    } else if (again.status != census_status::counted) {
        std::snprintf(refused.problem, sizeof refused.problem, "the census of the fixed copy fails: %.180s",
                      again.status == census_status::damaged ? again.problem : "not a version 7.6 file");
    } else {
        for (int i = 0; i < 256; ++i) {
            if (fixed_counts[i] == expected[i]) continue;
            std::snprintf(refused.problem, sizeof refused.problem,
                          "the census of the fixed copy counts %" PRIu32 " pixels of index %d, not %" PRIu64,
                          fixed_counts[i], i, expected[i]);
            break;
        }
    }
    if (refused.problem[0] == 0) {
        out.copy_counted = counted(copy, fixed_counts, again);
        return out;
    }
    copy.clear();
    return refused;
}

}  // namespace dt1
