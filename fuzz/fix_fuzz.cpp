// Fuzz target: the fixed copy of any input, with one of a few maps, held
// against the plain census. A fixed copy has the input's length, differs
// from it only at the bytes the plain census counts as pixels of act
// colours not kept, each holding its replacement, and counts as the input
// with those counts moved; a counted input that is not fixed is one
// without act colours, one whose act colours are all kept, or a refusal
// that says why. The maps keep indices as a map file does (an index its
// own replacement) and as --max-delta-e does (made by the colour map); and
// palettes of fewer colours, whose undefined indices are never a
// replacement, nor a fix at all when an act index is one of them.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dt1/census.h"
#include "dt1/fix.h"
#include "fixing/colour_map.h"
#include "reference_census.h"

namespace {

bool is_act(std::uint8_t v) { return v >= 225 && v <= 254; }

dt1::replacement_table fixed_map() {
    dt1::replacement_table t;
    for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(i);
    // Onto a mix of indices, 255 among them.
    for (int i = 225; i <= 254; ++i) t[i] = static_cast<std::uint8_t>(i == 254 ? 255 : (i * 7) % 224 + 1);
    return t;
}

// The maps the inputs are fixed with, made once: the fixed one; it with
// every third index kept; a palette's nearest colours kept past a
// difference (--max-delta-e), with two indices a map file keeps.
std::vector<dt1::replacement_table> maps() {
    std::vector<dt1::replacement_table> out{fixed_map()};
    dt1::replacement_table some = fixed_map();
    for (int i = 225; i <= 254; i += 3) some[i] = static_cast<std::uint8_t>(i);
    out.push_back(some);
    fixing::palette_rgb palette;
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>((i * 97 + 13) % 256);
    fixing::map_choices chosen{};
    chosen[230 - 225] = 230;
    chosen[241 - 225] = 241;
    for (const double limit : {5.0, 15.0}) {
        fixing::colour_map map;
        std::string problem;
        if (!fixing::make_colour_map(&palette, &chosen, "fuzz", map, problem, limit)) std::abort();
        out.push_back(fixing::replacements(map));
    }
    // 255 colours: 255 has none, and is never chosen.
    fixing::colour_map map;
    std::string problem;
    if (!fixing::make_colour_map(&palette, nullptr, "fuzz", map, problem, fixing::no_delta_e_limit, 255)) std::abort();
    for (int k = 0; k < dt1::act_colour_count; ++k)
        if (map.replacement[static_cast<std::size_t>(k)] >= 225) std::abort();
    out.push_back(fixing::replacements(map));
    // Fewer: an act index without a colour, or a map's choice of one past
    // them, is no map.
    for (const int defined : {1, 16, 225, 254})
        if (fixing::make_colour_map(&palette, nullptr, "fuzz", map, problem, fixing::no_delta_e_limit, defined))
            std::abort();
    chosen[235 - 225] = 255;
    if (fixing::make_colour_map(&palette, &chosen, "fuzz", map, problem, fixing::no_delta_e_limit, 255)) std::abort();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<dt1::replacement_table> tables = maps();
    const dt1::replacement_table& table = tables[size % tables.size()];
    for (const auto& t : tables)
        if (!dt1::valid_replacement_table(t)) std::abort();
    dt1::palette_counts counts;
    const dt1::census_outcome outcome = dt1::census_dt1({data, size}, counts);
    const auto original = dt1::counted({data, size}, counts, outcome);
    if (!original) return 0;  // only a counted file is fixed
    std::vector<std::uint8_t> copy;
    const dt1::fix_outcome out = dt1::fix_act_colours(*original, table, copy);
    if (out.status != dt1::fix_status::fixed) {
        if (!copy.empty() || out.copy_counted) std::abort();
        // The walk of a counted file never leaves it.
        if (out.status == dt1::fix_status::not_counted) std::abort();
        if (out.status == dt1::fix_status::refused && out.problem[0] == 0) std::abort();
        if ((out.status == dt1::fix_status::no_act_colours) != (dt1::act_colours_used(counts) == 0)) std::abort();
        // All kept: every act pixel of an index its own replacement.
        std::uint64_t kept = 0, replaced = 0;
        for (int i = 225; i <= 254; ++i) (table[i] == i ? kept : replaced) += counts[i];
        if ((out.status == dt1::fix_status::all_kept) != (kept > 0 && replaced == 0)) std::abort();
        if (out.status == dt1::fix_status::all_kept && out.total_kept != kept) std::abort();
        return 0;
    }

    const std::vector<std::uint8_t> file(data, data + size);
    if (copy.size() != file.size()) std::abort();
    std::vector<bool> counted(size);
    const auto before =
        reference::census(file, [&](std::int64_t at) { counted[static_cast<std::size_t>(at)] = true; });
    if (!before) std::abort();
    for (std::size_t i = 0; i < size; ++i)
        if (copy[i] != (counted[i] && is_act(file[i]) ? table[file[i]] : file[i])) std::abort();
    reference::counts moved{};
    std::uint64_t replaced = 0, kept = 0;
    for (int i = 0; i < 256; ++i) {
        moved[table[i]] += (*before)[i];
        if (is_act(static_cast<std::uint8_t>(i))) (table[i] == i ? kept : replaced) += (*before)[i];
    }
    if (replaced == 0 || replaced != out.total_fixed || kept != out.total_kept) std::abort();
    if (reference::census(copy) != moved) std::abort();
    // The copy as its census counted it, for its picture.
    if (!out.copy_counted || out.copy_counted->bytes().data() != copy.data() ||
        out.copy_counted->bytes().size() != copy.size())
        std::abort();
    for (int i = 0; i < 256; ++i)
        if (out.copy_counted->counts()[i] != moved[i]) std::abort();
    return 0;
}
