/*
 * Turns a run's palettes, options and map file into the replacement maps of a fix, picks the map
 * for a tree path and writes the maps out as text. make_fix_maps settles the mode, then a maker
 * fills the result in place, and the replacement tables are derived last, once the maps are all
 * there. by_folder builds the palettes' maps first and then either marks one of them as the
 * default or appends the shared map, so map_of can fall back on an index. The finished maps point
 * into the caller's palettes, which must outlive them and stay where they are.
 */
#include "fixing/fix_maps.h"

#include <algorithm>

#include "platform/text.h"

namespace fixing {

namespace {

bool is_word(std::string_view given, std::string_view word) { return platform::equals_ignoring_case(given, word); }

// A colour the palette does not give is no colour to fix with.
bool gives_act_colours(const named_palette& p, std::string& problem) {
    // Only the act indices matter here: a palette of fewer than 256 colours passes as long as it
    // defines all of them.
    const std::string missing = undefined_act_indices(p.defined);
    if (missing.empty()) return true;
    problem = "the palette \"" + p.file + "\" (" + p.format + ") gives " + std::to_string(p.defined) +
              " colours, none to " + missing +
              ": a fix needs their colours (a palette of 256), or a --map of all 30 without --palette";
    return false;
}

// "act1, act2": the names of the file's palettes' maps but the shared one.
std::string palettes_named(const map_file& file) {
    std::string names;
    // The shared map's section is left out, so an empty result means the file has no palette's own
    // map; callers test for just that to choose or refuse a mode.
    for (const map_section& s : file.sections)
        if (!is_word(s.name, "all")) names += (names.empty() ? "" : ", ") + s.name;
    return names;
}

std::string names_of(const std::vector<named_palette>& palettes) {
    std::string names;
    for (const named_palette& p : palettes) names += (names.empty() ? "" : ", ") + p.name;
    return names;
}

// The state of one make_fix_maps call. It owns nothing: a step that returns false has set the
// problem, and may leave maps already pushed in `out`.
struct maker {
    const std::vector<named_palette>& palettes;
    const fix_request& request;
    fix_maps& out;
    std::string& problem;
    std::vector<std::string>& warnings;

    // Null without a map file, which tells the map makers that nothing was chosen by hand, as
    // opposed to a file that names no index.
    const map_choices* choices_of(const map_choices& merged) const { return request.file ? &merged : nullptr; }
    // The lines before any palette line: they are the base that a section's own lines override,
    // index by index.
    map_choices plain() const { return request.file ? request.file->choices : map_choices{}; }
    const map_section* section(std::string_view name) const {
        return request.file ? request.file->section(name) : nullptr;
    }

    bool one_palette();
    bool shared(std::vector<const named_palette*> in);
    bool by_folder();
    bool folder_maps();
};

bool maker::one_palette() {
    // Only a map file without palette lines suits a single palette; otherwise its sections would
    // be silently ignored.
    if (request.file && !request.file->sections.empty()) {
        const std::string named = palettes_named(*request.file);
        problem = "the map \"" + request.map_name + "\" holds " +
                  (named.empty() ? "the map shared by all palettes: it goes with --fix-palette all"
                                 : "the maps of palettes (" + named + "): it goes with --fix-palette by-folder");
        return false;
    }
    // The first palette stands unless one bears the requested name. With no palettes this stays
    // null, and the map has to come from the file's choices alone.
    const named_palette* in = palettes.empty() ? nullptr : &palettes.front();
    for (const named_palette& p : palettes)
        if (is_word(p.name, request.fix_palette)) in = &p;
    if (in && !gives_act_colours(*in, problem)) return false;
    named_map m{in ? in->name : "", {}, in};
    const map_choices chosen = plain();
    if (!make_colour_map(in ? &in->colours : nullptr, choices_of(chosen), request.map_name, m.map, problem,
                         request.max_delta_e, in ? in->defined : all_colours))
        return false;
    out.maps.push_back(std::move(m));
    return true;
}

// The map shared by `in` (every palette given), named "all".
bool maker::shared(std::vector<const named_palette*> in) {
    // Checked before any map is made, since the shared map measures its colours in each of these
    // palettes.
    for (const named_palette* p : in)
        if (!gives_act_colours(*p, problem)) return false;
    const map_section* all = section("all");
    const map_choices chosen = merged(plain(), all ? &all->choices : nullptr);
    named_map m{"all", {}, nullptr};
    m.shared = true;
    std::vector<int> dropped;
    if (!make_shared_colour_map(in, choices_of(chosen), request.map_name, m.map, problem, request.max_delta_e,
                                dropped))
        return false;
    // Indices that the palettes disagree on are left out of the shared map with a warning; the run
    // still goes on.
    if (!dropped.empty())
        warnings.push_back(std::string(dropped.size() == 1 ? "the index " : "the indices ") + indices_text(dropped) +
                           (dropped.size() == 1 ? " has" : " have") +
                           " a different colour in different palettes: the map shared by all palettes replaces "
                           "with none of them");
    // Kept because append_fix_maps needs the same palettes again to write the shared map. The list
    // is moved from here on, so this must follow its last use.
    out.across = std::move(in);
    out.maps.push_back(std::move(m));
    return true;
}

// A map a palette: in each palette given, or each of the file's palettes' maps.
bool maker::folder_maps() {
    const map_file* file = request.file;
    if (!palettes.empty()) {
        // A section that matches no palette is refused, as a mistyped name would otherwise drop
        // its replacements unnoticed. The reverse is allowed: a palette without a section gets the
        // file's plain choices.
        for (const map_section& s : file ? file->sections : std::vector<map_section>{})
            if (!is_word(s.name, "all") &&
                std::none_of(palettes.begin(), palettes.end(), [&](const named_palette& p) { return is_word(p.name, s.name); })) {
                problem = "the map \"" + request.map_name + "\", line " + std::to_string(s.line) + ": no palette is named '" +
                          s.name + "' (the palettes: " + names_of(palettes) + ")";
                return false;
            }
        for (const named_palette& p : palettes) {
            if (!gives_act_colours(p, problem)) return false;
            const map_section* mine = section(p.name);
            const map_choices chosen = merged(plain(), mine ? &mine->choices : nullptr);
            named_map m{p.name, {}, &p};
            if (!make_colour_map(&p.colours, choices_of(chosen), request.map_name, m.map, problem, request.max_delta_e,
                                 p.defined))
                return false;
            out.maps.push_back(std::move(m));
        }
        return true;
    }
    // Without palettes the folder names can only come from the file's sections, so at least one
    // besides "all" is needed.
    if (!file || palettes_named(*file).empty()) {
        problem = "option '--fix-palette by-folder' needs '--palette', or a --map of palettes' maps (\"palette<TAB>NAME\" "
                  "lines)";
        return false;
    }
    for (const map_section& s : file->sections) {
        if (is_word(s.name, "all")) continue;
        const map_choices chosen = merged(plain(), &s.choices);
        named_map m{s.name, {}, nullptr};
        // No colours are passed, so nothing can be chosen by nearness and the merged choices must
        // suffice. The palette's name is added to the problem because several sections could be at
        // fault.
        if (!make_colour_map(nullptr, &chosen, request.map_name, m.map, problem)) {
            problem += ", in its map of palette " + s.name;
            return false;
        }
        out.maps.push_back(std::move(m));
    }
    return true;
}

bool maker::by_folder() {
    if (!folder_maps()) return false;
    // The command line's default wins over the map file's; its "all" names
    // the shared map.
    const bool shared_default = is_word(request.default_palette, "all");
    // An "all" on the command line leaves this empty and also skips the file's default below. With
    // act1 marked default in the file and "all" given as the option, the shared map is still
    // built.
    std::string named = shared_default ? std::string() : request.default_palette;
    if (named.empty() && !shared_default && request.file)
        for (const map_section& s : request.file->sections)
            if (s.is_default) named = s.name;
    if (!named.empty()) {
        // The default reuses a map already made, so no shared map is added and its needs are not
        // checked.
        for (std::size_t i = 0; i < out.maps.size(); ++i)
            if (is_word(out.maps[i].name, named)) {
                out.maps[i].is_default = true;
                out.elsewhere = i;
                return true;
            }
        problem = "no palette is named '" + named + "' for the default of --fix-palette by-folder";
        return false;
    }
    if (palettes.empty()) {
        const map_section* all = section("all");
        const map_choices chosen = merged(plain(), all ? &all->choices : nullptr);
        // A zero marks an index that no line named, as the parser takes replacements from 1 to 255
        // only. With no palette to choose from, 29 of the 30 indices named is a count of 1 and is
        // refused.
        if (std::count(chosen.begin(), chosen.end(), 0) != 0) {
            problem = "the map \"" + request.map_name +
                      "\" has no map for the files below no folder of its palettes' names: give it a whole "
                      "\"palette<TAB>all\" map, or say default on one palette's line";
            return false;
        }
    }
    std::vector<const named_palette*> every;
    for (const named_palette& p : palettes) every.push_back(&p);
    if (!shared(std::move(every))) return false;
    // shared() pushes its map last: after two palettes' maps at 0 and 1 it sits at 2.
    out.elsewhere = out.maps.size() - 1;
    return true;
}

}  // namespace

std::size_t fix_maps::map_of(std::string_view tree_path) const {
    if (by != fix_by::folder) return 0;
    const std::size_t file_name = tree_path.rfind('\\');
    if (file_name == tree_path.npos) return elsewhere;
    // From the deepest folder up.
    for (std::string_view folders = tree_path.substr(0, file_name);;) {
        const std::size_t cut = folders.rfind('\\');
        const std::string_view name = cut == folders.npos ? folders : folders.substr(cut + 1);
        // The shared map is passed over so that a folder called "all" is not taken for a
        // palette's.
        for (std::size_t i = 0; i < maps.size(); ++i)
            if (!maps[i].shared && is_word(maps[i].name, name)) return i;
        if (cut == folders.npos) return elsewhere;
        folders = folders.substr(0, cut);
    }
}

fix_maps one_map(colour_map map, const named_palette* palette) {
    fix_maps out;
    out.maps.push_back({palette ? palette->name : "", std::move(map), palette});
    // Read from the stored map, as the parameter has been moved from by now.
    out.maps.back().table = replacements(out.maps.back().map);
    return out;
}

bool make_fix_maps(const std::vector<named_palette>& palettes, const fix_request& request, fix_maps& out,
                   std::string& problem, std::vector<std::string>& warnings) {
    // Starts from an empty result, so nothing of an earlier run is left; after a failure it may
    // hold only part of the maps.
    out = fix_maps{};
    const map_file* file = request.file;
    if (is_word(request.fix_palette, "by-folder"))
        out.by = fix_by::folder;
    else if (is_word(request.fix_palette, "all"))
        out.by = fix_by::all_palettes;
    else if (request.fix_palette.empty() && file && !file->sections.empty())
        out.by = palettes_named(*file).empty() ? fix_by::all_palettes : fix_by::folder;
    if (file) out.kept_tiles = file->tiles;
    maker make{palettes, request, out, problem, warnings};
    bool made = false;
    switch (out.by) {
    case fix_by::one_palette: made = make.one_palette(); break;
    case fix_by::folder: made = make.by_folder(); break;
    case fix_by::all_palettes:
        // A shared map would use only the "all" section, so a file with palettes' own maps is
        // refused here.
        if (file && !palettes_named(*file).empty()) {
            problem = "the map \"" + request.map_name + "\" holds the maps of palettes (" + palettes_named(*file) +
                      "): it goes with --fix-palette by-folder";
            return false;
        }
        {
            std::vector<const named_palette*> every;
            for (const named_palette& p : palettes) every.push_back(&p);
            made = make.shared(std::move(every));
        }
        break;
    }
    if (!made) return false;
    for (named_map& m : out.maps) m.table = replacements(m.map);
    return true;
}

void append_fix_maps(std::string& out, const fix_maps& maps) {
    for (std::size_t i = 0; i < maps.maps.size(); ++i) {
        const named_map& m = maps.maps[i];
        // A single map gets no palette line, so it reads back as the plain choices; the others
        // read back as sections, with their default mark.
        if (maps.several()) {
            if (i) out += '\n';
            out += "palette\t" + m.name + (m.is_default ? "\tdefault\n" : "\n");
        }
        if (m.shared)
            append_shared_colour_map(out, m.map, maps.across);
        else
            append_colour_map(out, m.map, m.palette ? &m.palette->colours : nullptr);
    }
    if (!maps.kept_tiles.empty()) out += '\n';
    // The ranges are written in the form the parser takes: 28 to 28, 30 to 31 and 40 to 45 become
    // 28,30,31,40-45.
    for (const tile_line& t : maps.kept_tiles) out += "tile\t" + t.pattern + "\t" + tiles_text(t.tiles) + "\n";
}

}  // namespace fixing
