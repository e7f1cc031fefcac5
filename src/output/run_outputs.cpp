#include "output/run_outputs.h"

#include <algorithm>
#include <cerrno>

#include "output/json_lines.h"
#include "output/names.h"
#include "platform/platform.h"

namespace output {

namespace {

// A report the tool always writes says so on standard output, as it ever has.
bool cant_create(const std::string& name) {
    std::printf("can't create \"%s\"\n", name.c_str());
    return false;
}

// What an option names says why, on standard error.
bool cant_create(const std::string& name, const std::string& why) {
    std::fprintf(stderr, "dt1census: can't create \"%s\": %s\n", name.c_str(), why.c_str());
    return false;
}

bool chain_holds(const std::vector<platform::dir_identity>& chain, const platform::dir_identity& id) {
    return std::find(chain.begin(), chain.end(), id) != chain.end();
}

// Whether the directory `inner` is `outer` or lies below it, by identity
// and by where each lies on the disk whatever mounts show it under;
// `outer` may not exist yet.
bool lies_inside(const std::string& inner, const std::string& outer) {
    platform::dir_identity outer_id;
    const bool outer_exists = platform::identify_directory(outer.c_str(), outer_id);
    if (outer_exists && chain_holds(platform::identity_chain(inner), outer_id)) return true;
    return platform::is_inside(inner, outer) || platform::lies_within_on_disk(inner, outer);
}

// The directory a file named `path` is in.
std::string directory_of(const std::string& path) {
    const std::size_t slash = path.find_last_of(platform::names_ignore_case ? "/\\" : "/");
    if (slash == std::string::npos) return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

}  // namespace

run_outputs::run_outputs(output_plan plan)
    : plan_(std::move(plan)), console_(stderr, plan_.progress) {
    context_.act_tiles = plan_.act_tiles;
    if (!plan_.fix.empty()) {
        context_.fix_map = plan_.fix_map;
        // Made absolute before the walk moves the working directory; the
        // reports name the copies below the directory as it was given.
        if (plan_.in_place) {
            backups_ = std::make_unique<fixing::backup_store>(plan_.fix, platform::absolute_path(plan_.fix),
                                                              plan_.dry_run);
        } else {
            fixes_ = std::make_unique<fixing::fix_store>(plan_.fix, platform::absolute_path(plan_.fix));
            context_.fix_written_as = fixes_->written_as("");
        }
        context_.in_place = plan_.in_place;
        totals_.fixing = true;
    }
    if (!plan_.pictures.empty()) {
        pictures_ = std::make_unique<picture::picture_store>(platform::absolute_path(plan_.pictures));
        if (fixes_) pictures_->set_extra_headings({"Pixels fixed", "Pixels kept", "Largest difference"});
        std::vector<std::string> names;
        if (plan_.palettes)
            for (const fixing::named_palette& p : *plan_.palettes) names.push_back(p.name);
        pictures_->set_view_names(std::move(names));
    }
}

bool run_outputs::check(const output_plan& plan, const std::string& data, std::string& problem) {
    struct named_dir {
        const std::string& path;
        const char* what;
    };
    std::vector<named_dir> dirs;
    if (!plan.pictures.empty()) dirs.push_back({plan.pictures, "the pictures' directory"});
    const char* fix_dir = plan.in_place ? "the backup directory" : "the fixed files' directory";
    if (!plan.fix.empty()) dirs.push_back({plan.fix, fix_dir});
    platform::dir_identity data_id;
    const bool data_exists = platform::identify_directory(data.c_str(), data_id);
    for (const named_dir& d : dirs) {
        if (!data_exists) break;
        // By identity: a bind mount of data, or a link to it, is data; so
        // is a directory of data that a bind mount shows elsewhere.
        if (chain_holds(platform::identity_chain(d.path), data_id) || platform::lies_within_on_disk(d.path, data)) {
            problem = std::string(d.what) + " \"" + d.path + "\" is inside the walked tree \"" + data + "\"";
            return false;
        }
        platform::dir_identity id;
        if ((platform::identify_directory(d.path.c_str(), id) && chain_holds(platform::identity_chain(data), id)) ||
            platform::lies_within_on_disk(data, d.path)) {
            problem = std::string(d.what) + " \"" + d.path + "\" holds the walked tree \"" + data + "\"";
            return false;
        }
    }
    // Its files would mix with the copies, and a run removes what it listed.
    if (!plan.fix.empty() && !plan.in_place && fixing::fix_store::holds_files_not_of_a_run(plan.fix)) {
        problem = std::string(fix_dir) + " \"" + plan.fix +
                  "\" holds files that no run of dt1census wrote: give an empty directory or one a run wrote into";
        return false;
    }
    if (!plan.fix.empty() && plan.in_place && !fixing::backup_store::acceptable(plan.fix, problem)) {
        problem = std::string(fix_dir) + " \"" + plan.fix + "\" " + problem;
        return false;
    }
    // The same for the pictures: the next run removes what this one listed.
    if (!plan.pictures.empty() && picture::picture_store::holds_files_not_of_a_run(plan.pictures)) {
        problem = "the pictures' directory \"" + plan.pictures +
                  "\" holds files that no run of dt1census wrote: give an empty directory or one a run wrote into";
        return false;
    }
    if (dirs.size() == 2 && (lies_inside(dirs[0].path, dirs[1].path) || lies_inside(dirs[1].path, dirs[0].path))) {
        problem = std::string(dirs[0].what) + " \"" + dirs[0].path + "\" and " + dirs[1].what + " \"" +
                  dirs[1].path + "\" lie inside one another";
        return false;
    }
    if (plan.json.empty()) return true;
    // Written over a file of the tree, it would replace what the run counts.
    if (data_exists && lies_inside(directory_of(plan.json), data)) {
        problem = "the JSON file \"" + plan.json + "\" lies inside the walked tree \"" + data + "\"";
        return false;
    }
    std::vector<std::string> files = {pixel_report_name, act_report_name};
    if (plan.act_tiles) files.push_back(act_tiles_report_name);
    if (!plan.fix.empty()) files.insert(files.end(), {act_fixed_report_name, colour_map_name});
    for (const std::string& f : files)
        if (platform::same_file(plan.json, f)) {
            problem = "the JSON file \"" + plan.json + "\" is the report \"" + f + "\"";
            return false;
        }
    for (const named_dir& d : dirs)
        if (lies_inside(plan.json, d.path)) {
            problem = "the JSON file \"" + plan.json + "\" lies inside " + d.what + " \"" + d.path + "\"";
            return false;
        }
    return true;
}

bool run_outputs::open() {
    // Every directory first: one that can't be had empties no file.
    std::string problem;
    if (pictures_ && !pictures_->create(problem)) return cant_create(plan_.pictures, problem);
    // A dry run creates nothing there: what it would write is only said.
    if (fixes_ && !plan_.dry_run && !fixes_->create(problem)) return cant_create(plan_.fix, problem);
    if (backups_) {
        if (!backups_->open(plan_.data, plan_.arguments, problem)) return cant_create(plan_.fix, problem);
        context_.fix_written_as = backups_->run_directory() + "/";
    }
    for (const std::string* dir : {&plan_.pictures, &plan_.fix}) {
        platform::dir_identity id;
        if (!dir->empty() && platform::identify_directory(platform::absolute_path(*dir).c_str(), id))
            own_directories_.push_back(id);
    }
    if (!plan_.json.empty() && !open_report(json_, plan_.json.c_str(), problem))
        return cant_create(plan_.json, problem);
    // A report that can't be had ends the run with those before it in
    // place and empty, as a run has always left them.
    auto report = [&](report_stream& stream, const char* name) {
        if (open_report(stream, name, problem)) return true;
        close_empty();
        return cant_create(name);
    };
    if (!report(pixel_, pixel_report_name) || !report(act_, act_report_name)) return false;
    if (plan_.act_tiles && !report(tiles_, act_tiles_report_name)) return false;
    const bool fixing = fixes_ || backups_;
    if (fixing && !report(fixed_, act_fixed_report_name)) return false;
    if (fixing && !report(map_, colour_map_name)) return false;

    std::string header;
    if (fixes_ || backups_) {
        append_act_fixed_header(header, plan_.in_place);
        write_report(fixed_, header);
        header.clear();
        // Whole before the walk: it is the same whatever the tree holds.
        // The stream's text mode gives Windows its CR LF.
        fixing::append_colour_map(header, *plan_.fix_map, plan_.palette);
        write_report(map_, header);
        header.clear();
    }
    append_pixel_header(header);
    write_report(pixel_, header);
    header.clear();
    append_act_header(header);
    write_report(act_, header);
    if (plan_.act_tiles) {
        header.clear();
        append_act_tiles_header(header);
        write_report(tiles_, header);
    }
    return true;
}

void run_outputs::render(piece& p) const {
    if (p.is_problem) {
        p.text.tally.add_problem();
        if (p.problem_on_console) p.text.console = p.problem;
        if (!plan_.json.empty()) append_problem_line(p.text.json, p.problem);
        return;
    }
    p.text.tally.add(p.file);
    render_reports(p.file, context_, p.text);
    render_console(p.file, plan_.quiet, pictures_ != nullptr, p.text.console);
    // A line that can't be made (no memory) is left out; the reports still have the file.
    if (!plan_.json.empty()) {
        const fix_context fix{context_.fix_written_as, plan_.fix_map, plan_.in_place};
        append_file_line(p.text.json, p.file, plan_.act_tiles, fixes_ || backups_ ? &fix : nullptr);
    }
}

void run_outputs::write_piece(piece& p) {
    totals_.add(p.text.tally);
    if (p.is_problem) {
        std::string_view line = p.problem;
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        faults_.add(faults_.problems, line);
    } else if (p.file.act_colours()) {
        if (!p.file.excluded && !p.file.cleared()) faults_.add(faults_.act, p.file.tree_path);
    } else if (p.file.status == file_status::not_dt1) {
        faults_.add(faults_.not_dt1, p.file.tree_path);
    } else if (!p.file.counted() && p.file.status != file_status::other_version) {
        faults_.add(faults_.uncounted, p.file.tree_path);
    }
    console_.say(p.text.console);
    console_.progress(totals_);
    if (!p.text.json.empty()) write_report(json_, p.text.json);
    if (p.is_problem) return;
    const file_result& file = p.file;
    if (!p.text.pixel.empty()) write_report(pixel_, p.text.pixel);
    if (!p.text.act.empty()) write_report(act_, p.text.act);
    if (!p.text.tiles.empty()) write_report(tiles_, p.text.tiles);
    std::string problem;
    // Named here, in walk order, so that the later of two files of one tree
    // path is the one that gets "~2".
    if (pictures_ && file.counted())
        for (int k = 0; k < dt1::act_colour_count; ++k)
            if (const std::uint32_t n = file.counts[static_cast<std::size_t>(dt1::first_act_colour + k)]) {
                act_index_pixels_[static_cast<std::size_t>(k)] += n;
                ++act_index_files_[static_cast<std::size_t>(k)];
            }
    // Every act-colour file has its section, drawn or not.
    if (pictures_ && file.act_colours()) {
        picture::picture_facts facts{file.act_colours(), static_cast<std::int64_t>(file.act_pixels()),
                                     file.picture_tiles, file.picture_act_tiles, {}, file.excluded};
        if (!file.drawn) {
            facts.tiles = file.tiles;
            facts.act_tiles = plan_.act_tiles && file.act_tiles_problem.empty()
                                  ? static_cast<std::int64_t>(file.act_tiles.size())
                                  : -1;
            facts.not_drawn = file.picture.problem;
        } else {
            auto missing = [&](const drawn_picture& d, const std::string& what) {
                if (d.png.empty() && !d.problem.empty()) facts.missing.push_back(what + ": " + d.problem);
            };
            if (file.fixed()) missing(file.fixed_picture, "the fixed copy's picture");
            for (std::size_t v = 0; plan_.palettes && v < plan_.palettes->size(); ++v) {
                const std::string& name = (*plan_.palettes)[v].name;
                if (v < file.views.size()) missing(file.views[v], "its view in " + name);
                if (v < file.fixed_views.size()) missing(file.fixed_views[v], "the fixed copy's view in " + name);
            }
        }
        if (file.fixed()) {
            // "21.58 (233)": the difference and the act index it comes from.
            std::string largest = fixing::largest_difference(file.fix, *plan_.fix_map);
            if (const int worst = fixing::worst_index(file.fix, *plan_.fix_map))
                largest += " (" + std::to_string(worst) + ")";
            facts.extra = {std::to_string(file.fix.total_fixed), std::to_string(file.fix.total_kept), largest};
        }
        facts.cells = file.cells;
        picture::picture_files files{file.picture.png, file.fixed_picture.png, {}, {}};
        for (const drawn_picture& v : file.views) files.views.push_back(v.png);
        for (const drawn_picture& v : file.fixed_views) files.fixed_views.push_back(v.png);
        if (!pictures_->write(file.tree_path, facts, files, problem) && !problem.empty())
            console_.say("can't write the picture " + problem + "\n");
    }
    if (!p.text.fixed_line.empty())
        write_report(fixed_, p.text.fixed_line);
    else if ((fixes_ || backups_) && file.fixed() && !file.copy_problem.empty())
        console_.say(std::string("can't write ") + file.copy_what + " " + file.copy_problem + "\n");
}

void run_outputs::write(piece& p) {
    // On the writing thread, inside the ordered writer: nothing may leave
    // it. A piece that could not be written (memory) fails the run.
    try {
        write_piece(p);
    } catch (...) {
        write_failed_ = true;
        std::fputs("dt1census: not enough memory to write the outputs\n", stderr);
    }
}

std::vector<picture::palette_swatch> run_outputs::swatches() const {
    std::vector<picture::palette_swatch> out;
    if (!plan_.palettes) return out;
    for (const fixing::named_palette& p : *plan_.palettes) {
        picture::palette_swatch s{p.name, p.colours, {}, p.defined, p.file, p.format, p.takes_order, p.bgr};
        // The fix's choices, under the palette it chose them in.
        if ((fixes_ || backups_) && plan_.fix_map && plan_.fix_map->has_colours && plan_.palette == &p.colours) {
            const fixing::colour_map& map = *plan_.fix_map;
            for (int k = 0; k < dt1::act_colour_count; ++k) {
                const auto slot = static_cast<std::size_t>(k);
                picture::swatch_choice c;
                c.index = dt1::first_act_colour + k;
                c.replacement = map.replacement[slot];
                c.delta = map.kept(k) ? "keep" : fixing::delta_e_text(map.delta_e[slot]);
                for (int i = 0; i < fixing::colour_map::alternatives; ++i)
                    if (map.nearest[slot][static_cast<std::size_t>(i)])
                        c.nearest.emplace_back(map.nearest[slot][static_cast<std::size_t>(i)],
                                               fixing::delta_e_text(map.nearest_delta[slot][static_cast<std::size_t>(i)]));
                c.pixels = act_index_pixels_[slot];
                c.files = act_index_files_[slot];
                s.choices.push_back(std::move(c));
            }
        }
        out.push_back(std::move(s));
    }
    return out;
}

bool run_outputs::close_report(report_stream& stream, const char* name) {
    if (output::close_report(stream)) return true;
    std::printf("can't write \"%s\"\n", name);
    return false;
}

void run_outputs::close_empty() {
    // Each stream's buffer is its own: the headers reach the files.
    output::close_report(pixel_);
    output::close_report(act_);
    if (plan_.act_tiles) output::close_report(tiles_);
    if (!plan_.json.empty()) output::close_report(json_);
    if (fixes_ || backups_) output::close_report(fixed_);
    if (fixes_ || backups_) output::close_report(map_);
}

bool run_outputs::close(double seconds) {
    // Each is closed whatever the others gave: each reports for itself.
    bool ok = !write_failed_;
    ok &= close_report(pixel_, pixel_report_name);
    ok &= close_report(act_, act_report_name);
    if (plan_.act_tiles) ok &= close_report(tiles_, act_tiles_report_name);
    if (fixes_ || backups_) ok &= close_report(fixed_, act_fixed_report_name);
    if (fixes_ || backups_) ok &= close_report(map_, colour_map_name);
    if (!plan_.json.empty()) {
        std::string last;
        append_summary_line(last, totals_, seconds);
        write_report(json_, last);
        ok &= close_report(json_, plan_.json.c_str());
    }
    if (pictures_) {
        pictures_->write_index(swatches());
        if (pictures_->failed()) {
            std::printf("can't write the pictures in \"%s\"\n", plan_.pictures.c_str());
            ok = false;
        }
    }
    if (fixes_ && !plan_.dry_run) {
        // A copy that could not be put in place has said so itself.
        fixes_->finish();
        if (fixes_->failed()) {
            std::printf("can't write the fixed files in \"%s\"\n", plan_.fix.c_str());
            ok = false;
        }
    }
    if (backups_) backups_->finish();
    if (backups_ && backups_->failed()) {
        std::printf("can't fix every file in place (backups in \"%s\")\n", plan_.fix.c_str());
        ok = false;
    }
    return ok;
}

}  // namespace output
