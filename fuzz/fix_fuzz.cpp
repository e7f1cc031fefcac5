// Fuzz target: the fixed copy of any input, with one of a few maps and a
// few sets of kept tiles, held against the plain census. A fixed copy has
// the input's length, differs from it only at the bytes the plain census
// counts as pixels of act colours not kept, outside the kept tiles, each
// holding its replacement, and counts as the input with those counts
// moved; a byte a kept tile and a tile not kept both count, of an index
// replaced, is no fix. A counted input that is not fixed is one without act
// colours, one whose act pixels are all kept, or a refusal that says why.
// The maps keep indices as a map file does (an index its own replacement)
// and as --max-delta-e does (made by the colour map); palettes of fewer
// colours, whose undefined indices are never a replacement, nor a fix at
// all when an act index is one of them; and a map shared by several
// palettes, which takes only indices of one colour in all of them.
#include <cstdint>
#include <algorithm>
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

// The map shared by three palettes that differ at their act indices and at
// indices 1 to 40: it replaces with none of those.
dt1::replacement_table shared_map() {
    std::vector<fixing::named_palette> palettes(3);
    for (std::size_t p = 0; p < palettes.size(); ++p) {
        palettes[p].name = "act" + std::to_string(p + 1);
        for (std::size_t i = 0; i < palettes[p].colours.size(); ++i) {
            const std::size_t index = i / 3;
            const bool differs = (index >= 1 && index <= 40) || (index >= 225 && index <= 254);
            palettes[p].colours[i] = static_cast<std::uint8_t>((i * 97 + 13 + (differs ? 71 * p : 0)) % 256);
        }
    }
    const std::vector<const fixing::named_palette*> in{&palettes[0], &palettes[1], &palettes[2]};
    fixing::colour_map map;
    std::string problem;
    std::vector<int> dropped;
    if (!fixing::make_shared_colour_map(in, nullptr, "fuzz", map, problem, fixing::no_delta_e_limit, dropped))
        std::abort();
    if (dropped.size() != 40 || map.delta_in.size() != 3) std::abort();
    for (const std::uint8_t v : map.replacement)
        if (v <= 40) std::abort();
    return fixing::replacements(map);
}

// The tiles kept: none, the first, a run, and all but the first few.
const std::vector<std::vector<dt1::tile_range>> kept_sets = {
    {}, {{0, 0}}, {{1, 2}}, {{0, 0}, {3, 1000}}};

bool is_kept(const std::vector<dt1::tile_range>& kept, std::int64_t tile) {
    return std::any_of(kept.begin(), kept.end(), [&](const dt1::tile_range& r) { return tile >= r.first && tile <= r.last; });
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
    out.push_back(shared_map());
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
    const std::vector<dt1::tile_range>& kept_tiles = kept_sets[size / tables.size() % kept_sets.size()];
    for (const auto& t : tables)
        if (!dt1::valid_replacement_table(t)) std::abort();
    dt1::palette_counts counts;
    const dt1::census_outcome outcome = dt1::census_dt1({data, size}, counts);
    const auto original = dt1::counted({data, size}, counts, outcome);
    if (!original) return 0;  // only a counted file is fixed
    std::vector<std::uint8_t> copy;
    const dt1::fix_outcome out = dt1::fix_act_colours(*original, table, copy, kept_tiles);

    // What the plain census says of each byte: counted in a kept tile, or
    // replaced in another.
    const std::vector<std::uint8_t> file(data, data + size);
    std::vector<bool> in_kept(size), replaced_at(size);
    std::uint64_t kept = 0, replaced = 0;
    const auto before = reference::census(file, [&](std::int64_t at, std::int64_t tile) {
        const auto i = static_cast<std::size_t>(at);
        if (!is_act(file[i])) return;
        if (is_kept(kept_tiles, tile) || table[file[i]] == file[i]) {
            ++kept;
            if (is_kept(kept_tiles, tile)) in_kept[i] = true;
        } else {
            ++replaced;
            replaced_at[i] = true;
        }
    });
    if (!before) std::abort();
    bool both = false;
    for (std::size_t i = 0; i < size; ++i) both |= in_kept[i] && replaced_at[i];

    if (out.status != dt1::fix_status::fixed) {
        if (!copy.empty() || out.copy_counted) std::abort();
        // The walk of a counted file never leaves it.
        if (out.status == dt1::fix_status::not_counted) std::abort();
        if (out.status == dt1::fix_status::refused && out.problem[0] == 0) std::abort();
        if ((out.status == dt1::fix_status::no_act_colours) != (dt1::act_colours_used(counts) == 0)) std::abort();
        // All kept: every act pixel of an index its own replacement, or in a kept tile.
        if (both) return 0;
        if ((out.status == dt1::fix_status::all_kept) != (kept > 0 && replaced == 0)) std::abort();
        if (out.status == dt1::fix_status::all_kept && out.total_kept != kept) std::abort();
        return 0;
    }

    if (both || copy.size() != file.size()) std::abort();
    for (std::size_t i = 0; i < size; ++i)
        if (copy[i] != (replaced_at[i] ? table[file[i]] : file[i])) std::abort();
    reference::counts moved = *before;
    const auto after = reference::census(copy);
    if (replaced == 0 || replaced != out.total_fixed || kept != out.total_kept) std::abort();
    // Each replaced pixel moved from its index to its replacement.
    reference::census(file, [&](std::int64_t at, std::int64_t) {
        const auto i = static_cast<std::size_t>(at);
        if (!replaced_at[i]) return;
        --moved[file[i]];
        ++moved[table[file[i]]];
    });
    if (after != moved) std::abort();
    // The copy as its census counted it, for its picture.
    if (!out.copy_counted || out.copy_counted->bytes().data() != copy.data() ||
        out.copy_counted->bytes().size() != copy.size())
        std::abort();
    for (int i = 0; i < 256; ++i)
        if (out.copy_counted->counts()[i] != moved[i]) std::abort();
    return 0;
}
