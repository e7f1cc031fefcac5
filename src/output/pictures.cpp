#include "output/pictures.h"

#include <new>

#include "output/messages.h"
#include "output/piece.h"
#include "output/totals.h"

namespace output {

namespace {

// A picture, or why there is none.
struct drawn_picture {
    std::string png;      // empty when it could not be drawn
    std::string problem;  // why, when it could not
    std::uint32_t width = 0, height = 0;
    void clear() {
        png.clear();
        problem.clear();
        width = height = 0;
    }
};

// A file's pictures, drawn on its worker.
struct drawing final : prepared {
    drawn_picture marked, fixed;
    // The file, and its fixed copy, in each palette of the run, act pixels
    // in their own colours.
    std::vector<drawn_picture> views, fixed_views;
    std::vector<picture::tile_cell> cells;  // where each tile lies, and its act pixels
    std::int64_t tiles = 0, act_tiles = 0;
    picture::sheet_keys keys;  // of the marked picture, when keyed
    void clear() override {
        keys.index.clear();
        keys.faded.clear();
        marked.clear();
        fixed.clear();
        views.clear();
        fixed_views.clear();
        cells.clear();
        tiles = act_tiles = 0;
    }
};

// The sheet as a PNG, in `png`; false, with `problem` set, when it can't be.
bool encode(const picture::sheet_image& sheet, std::string& png, std::string& problem) {
    try {
        if (picture::append_png(sheet, png, problem)) return true;
    } catch (const std::bad_alloc&) {
        problem = "not enough memory";
    }
    png.clear();
    return false;
}

// Draws and encodes one sheet, its room taken from the run's memory budget
// and given back once it is encoded. `shown` fades the copy's tiles where
// the original's are. Act pixels marked, in the first palette's colours,
// keyed when the run has palettes to show it in; or unmarked in `palette`,
// of `defined` colours.
void draw(const picture_settings& settings, const file_work& work, const dt1::counted_file& file,
          drawn_picture& out, const std::vector<bool>* shown = nullptr, const fixing::palette_rgb* palette = nullptr,
          int defined = fixing::all_colours) {
    picture::sheet_image& sheet = *work.sheet;
    const std::int64_t held = work.memory->held();
    bool drawn = false;
    const bool has_views = settings.palettes && !settings.palettes->empty();
    const picture::draw_choice choice{!palette && has_views, !palette, palette ? defined : settings.palette_defined};
    // A picture is the one large allocation of a job: without room for it,
    // the file is counted all the same.
    try {
        drawn = picture::draw_sheet(file, palette ? palette : settings.palette, sheet, out.problem, work.memory, shown,
                                    choice);
    } catch (const std::bad_alloc&) {
        sheet = {};
        out.problem = "not enough memory";
    }
    if (drawn && !encode(sheet, out.png, out.problem)) drawn = false;
    if (drawn) {
        out.width = static_cast<std::uint32_t>(sheet.width);
        out.height = static_cast<std::uint32_t>(sheet.height);
    }
    // A large sheet's pixels are freed, not kept for the next file.
    if (sheet.pixels.capacity() > (std::size_t(4) << 20)) std::vector<std::uint8_t>().swap(sheet.pixels);
    work.memory->give(work.memory->held() - held);
}

// The views of the sheet just drawn as `marked`, one in each palette: the
// same PNG with other colours in its palette chunk, where the sheet is
// keyed; else each drawn again in its palette.
void draw_views(const picture_settings& settings, const file_work& work, const dt1::counted_file& file,
                const drawn_picture& marked, std::vector<drawn_picture>& views, const std::vector<bool>* shown) {
    const std::vector<fixing::named_palette>& palettes = *settings.palettes;
    const picture::sheet_image& sheet = *work.sheet;
    views.assign(palettes.size(), {});
    const bool keyed = sheet.keyed && sheet.indexed;
    // The marked sheet's entries, which a view drawn on its own replaces.
    picture::sheet_image keys;
    if (keyed) {
        keys.colours = sheet.colours;
        keys.entry_index = sheet.entry_index;
        keys.entry_faded = sheet.entry_faded;
    }
    for (std::size_t i = 0; i < palettes.size(); ++i) {
        // A palette of fewer colours draws the others as a checker: no one
        // entry a pixel.
        if (!keyed || picture::draws_undefined(keys, palettes[i].defined)) {
            draw(settings, work, file, views[i], shown, &palettes[i].colours, palettes[i].defined);
            continue;
        }
        try {
            if (!picture::recoloured_png(marked.png, picture::view_colours(keys, palettes[i].colours), views[i].png,
                                         views[i].problem))
                views[i].png.clear();
        } catch (const std::bad_alloc&) {
            views[i] = {{}, "not enough memory"};
        }
    }
}

void say_of(messages& say, const char* what, const std::string& tree_path, const std::string& problem) {
    say.file_line(std::string(what) + tree_path + "\": " + problem + "\n");
}

}  // namespace

pictures_sink::pictures_sink(picture_settings settings)
    : settings_(std::move(settings)), store_(platform::absolute_path(settings_.dir)) {
    if (settings_.fix_maps) {
        std::vector<std::string> headings{"Pixels fixed", "Pixels kept", "Largest difference"};
        if (settings_.fix_maps->several()) headings.push_back("Palette");
        store_.set_extra_headings(std::move(headings));
        store_.set_fixing(page_maps(), settings_.command);
    }
    std::vector<std::string> names;
    if (settings_.palettes)
        for (const fixing::named_palette& p : *settings_.palettes) names.push_back(p.name);
    store_.set_view_names(std::move(names));
}

bool pictures_sink::acceptable(std::string& problem) const {
    // The next run removes what this one listed: no file of the user's may be there.
    if (!picture::picture_store::holds_files_not_of_a_run(settings_.dir)) return true;
    problem = "the pictures' directory \"" + settings_.dir +
              "\" holds files that no run of dt1census wrote: give an empty directory or one a run wrote into";
    return false;
}

bool pictures_sink::open(phase p, messages& say) {
    if (p != phase::directories) return true;
    platform::failure why;
    if (store_.create(why)) return true;
    say.problem("can't create \"" + settings_.dir + "\": " + platform::text_of(why));
    say.failed();
    return false;
}

std::unique_ptr<prepared> pictures_sink::make_part() const { return std::make_unique<drawing>(); }

void pictures_sink::prepare(file_result& file, const file_work& work, prepared* part) {
    if (!file.act_colours()) return;
    auto& d = *static_cast<drawing*>(part);
    if (!work.file) {
        d.marked.problem = file.bytes_problem.empty() ? "no picture" : file.bytes_problem;
        return;
    }
    draw(settings_, work, *work.file, d.marked);
    if (d.marked.png.empty()) return;
    d.tiles = work.sheet->tiles;
    d.act_tiles = work.sheet->act_tiles;
    d.cells = work.sheet->cells;
    if (work.sheet->keyed && work.sheet->indexed) {
        d.keys.index = work.sheet->entry_index;
        d.keys.faded = work.sheet->entry_faded;
    }
    const bool views = settings_.palettes && !settings_.palettes->empty();
    const std::vector<bool> shown = work.sheet->tile_act;
    if (views) draw_views(settings_, work, *work.file, d.marked, d.views, nullptr);
    // The fixed copy's picture, beside the original's: faded where the
    // original is, so that the two compare tile by tile; drawn from the copy
    // as the fix's census of it counted it.
    if (file.fixed() && file.fix.copy_counted) {
        draw(settings_, work, *file.fix.copy_counted, d.fixed, &shown);
        if (!d.fixed.png.empty() && views)
            draw_views(settings_, work, *file.fix.copy_counted, d.fixed, d.fixed_views, &shown);
    }
}

void pictures_sink::commit(const piece& p, prepared* part, const run_totals&, messages& say) {
    if (p.is_problem) return;
    const file_result& file = p.file;
    // The fix's table counts what the fix takes: excluded files are not.
    if (file.counted() && !file.excluded)
        for (int k = 0; k < dt1::act_colour_count; ++k)
            if (const std::uint32_t n = file.counts[static_cast<std::size_t>(dt1::first_act_colour + k)]) {
                act_index_pixels_[static_cast<std::size_t>(k)] += n;
                ++act_index_files_[static_cast<std::size_t>(k)];
            }
    if (!file.act_colours()) return;
    const auto& d = *static_cast<const drawing*>(part);
    const bool drawn = !d.marked.png.empty();
    if (!drawn) {
        say_of(say, "can't draw the picture of \"", file.tree_path, d.marked.problem);
    } else if (file.fixed() && d.fixed.png.empty()) {
        say_of(say, "can't draw the fixed picture of \"", file.tree_path, d.fixed.problem);
    }
    // Every act-colour file has its section, drawn or not; named here, in
    // walk order, so that the later of two files of one tree path is the
    // one that gets "~2".
    picture::picture_facts facts{file.act_colours(), static_cast<std::int64_t>(file.act_pixels()), d.tiles,
                                 d.act_tiles, {}, file.excluded};
    if (!drawn) {
        facts.tiles = file.tiles;
        facts.act_tiles = file.act_tiles_problem.empty() && !file.act_tiles.empty()
                              ? static_cast<std::int64_t>(file.act_tiles.size())
                              : -1;
        facts.not_drawn = d.marked.problem;
    } else {
        auto missing = [&](const drawn_picture& one, const std::string& what) {
            if (one.png.empty() && !one.problem.empty()) facts.missing.push_back(what + ": " + one.problem);
        };
        if (file.fixed()) missing(d.fixed, "the fixed copy's picture");
        for (std::size_t v = 0; settings_.palettes && v < settings_.palettes->size(); ++v) {
            const std::string& name = (*settings_.palettes)[v].name;
            if (v < d.views.size()) missing(d.views[v], "its view in " + name);
            if (v < d.fixed_views.size()) missing(d.fixed_views[v], "the fixed copy's view in " + name);
        }
    }
    if (file.fixed() && settings_.fix_maps) {
        // "21.58 (233)": the difference and the act index it comes from.
        const fixing::named_map& map = settings_.fix_maps->maps[file.fix_map];
        picture::table_cell largest;
        if (const std::optional<double> delta = fixing::largest_difference(file.fix, map.map)) {
            largest.sort_value = largest.text = fixing::delta_e_text(*delta);
            if (const int worst = fixing::worst_index(file.fix, map.map))
                largest.text += " (" + std::to_string(worst) + ")";
        }
        const std::string fixed = std::to_string(file.fix.total_fixed), kept = std::to_string(file.fix.total_kept);
        facts.extra = {{fixed, fixed}, {kept, kept}, largest};
        if (settings_.fix_maps->several()) {
            facts.extra.push_back({map.name, {}});
            facts.fixed_in = map.name;
        }
    }
    facts.cells = d.cells;
    if (settings_.fix_maps && !file.excluded && file.fix_tried) {
        facts.fixable = true;
        facts.map = file.fix_map;
        facts.kept_tiles = file.kept_tiles;
    }
    picture::picture_files files{d.marked.png, d.fixed.png, {}, {}, &d.keys, d.marked.width, d.marked.height,
                                 d.fixed.width, d.fixed.height};
    for (const drawn_picture& v : d.views) files.views.push_back(v.png);
    for (const drawn_picture& v : d.fixed_views) files.fixed_views.push_back(v.png);
    std::string problem;
    if (!store_.write(file.tree_path, facts, files, problem) && !problem.empty())
        say.file_line("can't write the picture " + problem + "\n");
}

picture::swatch_table pictures_sink::choices_of(const fixing::named_map& m, const fixing::named_palette& p) const {
    const fixing::fix_maps& maps = *settings_.fix_maps;
    const fixing::colour_map& map = m.map;
    picture::swatch_table t;
    t.map = m.name;
    // Where this palette's differences of a shared map are.
    std::size_t here = 0;
    while (here < maps.across.size() && maps.across[here] != &p) ++here;
    if (m.shared) {
        for (const fixing::named_palette* q : maps.across) t.across.push_back(q->name);
        t.caption = std::string("The map shared by all palettes, which fixes ") +
                    (maps.by == fixing::fix_by::folder ? "the files below no folder of a palette's name" : "every file") +
                    ": the difference in this palette, the next nearest by their largest difference, and the "
                    "difference in each palette, the largest in bold.";
    } else if (maps.several()) {
        t.caption = "The map of the files below a folder named " + m.name +
                    (m.is_default ? ", and of those below no folder of a palette's name:" : ":");
    }
    for (int k = 0; k < dt1::act_colour_count; ++k) {
        const auto slot = static_cast<std::size_t>(k);
        picture::swatch_choice c;
        c.index = dt1::first_act_colour + k;
        c.replacement = map.replacement[slot];
        const double delta = m.shared && here < map.delta_in.size() ? map.delta_in[here][slot] : map.delta_e[slot];
        c.delta = map.kept(k) ? "keep" : fixing::delta_e_text(delta);
        for (int i = 0; i < fixing::colour_map::alternatives; ++i)
            if (const int v = map.nearest[slot][static_cast<std::size_t>(i)])
                c.nearest.emplace_back(v, fixing::delta_e_text(map.nearest_delta[slot][static_cast<std::size_t>(i)]));
        for (std::size_t q = 0; m.shared && q < map.delta_in.size(); ++q) {
            c.across.push_back(map.kept(k) ? "keep" : fixing::delta_e_text(map.delta_in[q][slot]));
            if (map.delta_in[q][slot] > map.delta_in[c.largest][slot]) c.largest = q;
        }
        c.pixels = act_index_pixels_[slot];
        c.files = act_index_files_[slot];
        t.choices.push_back(std::move(c));
    }
    return t;
}

std::vector<picture::palette_swatch> pictures_sink::swatches() const {
    std::vector<picture::palette_swatch> out;
    if (!settings_.palettes) return out;
    for (const fixing::named_palette& p : *settings_.palettes) {
        picture::palette_swatch s{p.name, p.colours, {}, {}, p.defined, p.file, p.format, p.takes_order, p.bgr};
        // Every act index's difference to every index, for choosing another on the page.
        if (settings_.fix_maps) {
            std::string problem;
            s.differences.emplace_back();
            if (!fixing::act_differences(p.colours, p.defined, s.differences.back(), problem)) s.differences.clear();
        }
        // Each map's choices under the palettes it measured in: a palette's
        // own, and one shared by all of them.
        if (settings_.fix_maps)
            for (const fixing::named_map& m : settings_.fix_maps->maps)
                if (m.map.has_colours && (m.palette == &p || m.shared)) s.tables.push_back(choices_of(m, p));
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<picture::page_map> pictures_sink::page_maps() const {
    std::vector<picture::page_map> out;
    const fixing::fix_maps& maps = *settings_.fix_maps;
    auto place_of = [&](const fixing::named_palette* p) {
        return p && settings_.palettes ? static_cast<int>(p - settings_.palettes->data()) : -1;
    };
    for (const fixing::named_map& m : maps.maps) {
        picture::page_map pm{m.name, place_of(m.palette), m.shared, m.is_default, {}, m.map.replacement};
        if (m.shared)
            for (const fixing::named_palette* q : maps.across) pm.across.push_back(place_of(q));
        out.push_back(std::move(pm));
    }
    return out;
}

bool pictures_sink::close(phase p, const run_totals&, double, messages& say) {
    if (p != phase::directories) return true;
    store_.write_index(swatches(), [&](const std::string& line) { say.file_line(line); });
    if (!store_.failed()) return true;
    say.outcome("can't write the pictures in \"" + settings_.dir + "\"\n");
    say.failed();
    return false;
}

}  // namespace output
