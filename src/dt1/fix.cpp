#include "dt1/fix.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace dt1 {

namespace {

// Writes each counted pixel's replacement into the copy, as the walk of
// the original comes to it. Replacing from the original's byte makes a
// byte counted twice come out the same. The walk reports a range or two
// before it checks them; one outside the file fails this reader, and the
// walk then fails too.
class replace_pixels final : public read_spans {
public:
    replace_pixels(std::span<const std::uint8_t> original, std::vector<std::uint8_t>& copy,
                   const replacement_table& table)
        : original_(original), copy_(copy.data()), table_(table) {}

    void structure(std::int64_t, std::int64_t, part) override {}

    void pixels(std::int64_t offset, std::int64_t length) override {
        const std::uint8_t* from = original_.bytes(offset, length, "pixels");
        if (!from) return;
        std::uint8_t* to = copy_ + offset;  // the copy has the original's size
        for (std::int64_t k = 0; k < length; ++k) to[k] = table_[from[k]];
    }

private:
    byte_reader original_;
    std::uint8_t* copy_;
    const replacement_table& table_;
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

}  // namespace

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
                            std::vector<std::uint8_t>& copy) {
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
    // The counts the copy must have: each act index's moved to its replacement.
    std::array<std::uint64_t, 256> expected{};
    for (int i = 0; i < 256; ++i) expected[table[i]] += counts[i];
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
    if (out.total_fixed == 0) {
        const std::uint64_t kept = out.total_kept;
        out = outcome_of(fix_status::all_kept);
        out.total_kept = kept;
        return out;
    }
    for (int i = 0; i < 256; ++i) {
        if (expected[i] <= UINT32_MAX) continue;
        out = outcome_of(fix_status::refused);
        std::snprintf(out.problem, sizeof out.problem,
                      "the count of palette index %d would pass 4294967295", i);
        return out;
    }

    const std::span<const std::uint8_t> original = file.bytes();
    copy.assign(original.begin(), original.end());
    replace_pixels replace(original, copy, table);
    if (!walk_spans(file, replace)) {
        copy.clear();
        out = outcome_of(fix_status::not_counted);
        std::snprintf(out.problem, sizeof out.problem, "the walk of the file leaves it: not the file counted");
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
