/*
 * Turns the parsed options into a run_plan, then builds from it the output sinks, the settings of
 * each file's job and the command the pictures' page shows. make_plan comes first: it reads the
 * palettes, then the fix maps that choose in them, then the baseline, and stops at the first
 * failure with the reason in `problem`. What is merely worth saying goes to the plan's warnings
 * and lets the run go on. The const methods work on the finished plan. sinks() and jobs() hand out
 * addresses of its members, so the plan has to outlive whatever they build.
 */
#include "cli/plan.h"

#include "fixing/palette_file.h"
#include "output/console.h"
#include "output/fixed_copies.h"
#include "output/in_place.h"
#include "output/json_lines.h"
#include "output/pictures.h"
#include "output/sarif.h"
#include "output/text_reports.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "walk/walk.h"

namespace {

// A map file is a few lines for each of 30 indices: anything this large is
// not one.
constexpr std::int64_t max_map_bytes = 1 << 20;

// A palette file is a few kilobytes at most: anything this large is not one.
constexpr std::int64_t max_palette_bytes = 1 << 20;

// A --json line is about 1.3 KB a file: this holds a tree of 200,000 files.
constexpr std::int64_t max_baseline_bytes = std::int64_t(256) << 20;

// --baseline FILE, read and checked before anything is created.
bool load_baseline(run_plan& plan, std::string& problem) {
    const std::string& name = plan.opts.baseline;
    if (name.empty()) return true;
    std::string text, why;
    if (platform::failure unread; !platform::read_option_file(name, max_baseline_bytes, false, text, unread)) {
        problem = "can't read the baseline \"" + name + "\": " + platform::text_of(unread);
        return false;
    }
    // Made in place inside the plan, so a failed read leaves a baseline there that judged_by()
    // would still return: after false the plan is not to be used.
    output::baseline& read = plan.baseline.emplace();
    if (!read.read(text, why)) {
        problem = "the baseline \"" + name + "\" is not the JSON Lines of a run's --json: " + why;
        return false;
    }
    return true;
}

// The colours of --palette FILE, read by its contents, in its order when
// it takes one. False, with `problem` set, for anything that is not a
// palette, and for an order given to it by name that it does not take. One
// of fewer than 256 colours leaves a warning: the others have none.
bool load_palette(const palette_option& given, fixing::named_palette& palette, std::vector<std::string>& warnings,
                  std::string& problem) {
    const std::string& name = given.file;
    std::string bytes, why;
    if (platform::failure unread; !platform::read_option_file(name, max_palette_bytes, false, bytes, unread)) {
        problem = "can't read the palette \"" + name + "\": " + platform::text_of(unread);
        return false;
    }
    fixing::palette_file read;
    // An order is passed for every palette, rgb when none was asked for. Whether the contents have
    // a use for it is known only afterwards, from takes_order.
    if (!fixing::read_palette(bytes, given.bgr ? fixing::palette_order::bgr : fixing::palette_order::rgb, read,
                              why)) {
        problem = "can't read the palette \"" + name + "\": " + why;
        return false;
    }
    // Only an order given to this palette by name is refused here. One given for all palettes may
    // meet some that don't take it, and load_palettes judges that over the whole list.
    if (given.order_named && !read.takes_order) {
        problem = "the palette \"" + name + "\" (" + read.format +
                  ") says which value is which: --palette-order is for palettes of 768 or 772 bytes";
        return false;
    }
    // The count is also the first index without a colour: 200 colours give "indices 200 to 255
    // have no colour", while 255 leave one index and need the singular, "index 255 has no colour".
    if (read.count < fixing::all_colours) {
        const bool one = read.count == 255;
        warnings.push_back("the palette \"" + name + "\" (" + read.format + ") gives " + std::to_string(read.count) +
                           " colour" + (read.count == 1 ? "" : "s") + ": " + (one ? "index " : "indices ") +
                           std::to_string(read.count) + (one ? "" : " to 255") + (one ? " has" : " have") +
                           " no colour");
    }
    palette.colours = read.colours;
    palette.defined = read.count;
    palette.file = name;
    palette.format = read.format;
    palette.takes_order = read.takes_order;
    // Records the order that had an effect: it stays false for a palette that doesn't take one,
    // even when bgr was asked for all.
    palette.bgr = read.takes_order && given.bgr;
    return true;
}

bool load_palettes(run_plan& plan, std::string& problem) {
    const options& opts = plan.opts;
    bool some_take_order = false;
    for (const palette_option& p : opts.palettes) {
        // The entry goes in with its name alone, and load_palette fills in the rest through
        // back().
        plan.palettes.push_back({p.name, {}});
        if (!load_palette(p, plan.palettes.back(), plan.warnings, problem)) return false;
        some_take_order |= plan.palettes.back().takes_order;
    }
    // One palette that takes an order is enough: with a 768-byte file and one that fixes its own
    // order, the option applies to the first and passes over the second.
    if (opts.palette_order_for_all && !some_take_order) {
        problem = "option '--palette-order' is for palettes of 768 or 772 bytes, and none is given";
        return false;
    }
    // Taken only after the loop, because a push_back that grows the vector moves its elements and
    // would leave an earlier pointer dangling.
    plan.first = plan.palettes.empty() ? nullptr : &plan.palettes.front();
    return true;
}

// The maps of a fixing run, had before anything is created, as a usage
// error creates nothing.
bool make_maps(run_plan& plan, std::string& problem) {
    const options& opts = plan.opts;
    if (!opts.fixing()) return true;
    fixing::map_file file;
    if (!opts.map.empty()) {
        std::string text;
        if (platform::failure unread; !platform::read_option_file(opts.map, max_map_bytes, false, text, unread)) {
            problem = "can't read the map \"" + opts.map + "\": " + platform::text_of(unread);
            return false;
        }
        if (!fixing::parse_colour_map(text, opts.map, file, problem)) return false;
    }
    // Without --map the request carries null rather than the empty `file`, so that no map and an
    // empty map stay distinct.
    const fixing::fix_request request{opts.fix_palette, opts.fix_palette_default, opts.map.empty() ? nullptr : &file,
                                      opts.map, opts.max_delta_e};
    if (!fixing::make_fix_maps(plan.palettes, request, plan.fix_maps, problem, plan.warnings)) return false;
    plan.kept_tiles = work::kept_tiles(file.tiles);
    for (const fixing::tile_line& t : file.tiles)
        if (work::path_patterns::beyond_ascii(t.pattern))
            plan.warnings.push_back("the tree path \"" + platform::printable(t.pattern) + "\" of the map's line " +
                                    std::to_string(t.line) +
                                    " holds letters beyond A to Z, whose letter case counts: write them as the "
                                    "tree's names do");
    return true;
}

}  // namespace

// Fills `out` as it goes, so after false it is only partly made. It expects a fresh plan: palettes
// and warnings are appended to, not cleared first.
bool make_plan(options opts, std::string arguments, run_plan& out, std::string& problem) {
    out.opts = std::move(opts);
    out.arguments = std::move(arguments);
    out.data = walk::data_candidate();
    // The order matters: make_maps passes on plan.palettes, which load_palettes must have filled.
    // The || stops at the first failure, so `problem` holds that one's words.
    if (!load_palettes(out, problem) || !make_maps(out, problem) || !load_baseline(out, problem)) return false;
    // Read from out.opts, since the parameter `opts` was moved from above.
    out.exclude = work::path_patterns(out.opts.exclude);
    // Letter case is ignored for A to Z alone: a pattern's other letters
    // must be written as the tree's names write them.
    for (const std::string& p : out.opts.exclude)
        if (work::path_patterns::beyond_ascii(p))
            out.warnings.push_back("the pattern \"" + platform::printable(p) +
                                   "\" of --exclude holds letters beyond A to Z, whose letter case counts: write "
                                   "them as the tree's names do");
    return true;
}

// Needs both: without -q the lines per file would break into it, and in a redirected standard
// error a progress line is of no use.
bool run_plan::progress() const { return opts.quiet && platform::is_terminal(stderr); }

std::vector<std::unique_ptr<output::sink>> run_plan::sinks(output::console_stream& console) const {
    std::vector<std::unique_ptr<output::sink>> out;
    out.push_back(std::make_unique<output::console_sink>(console, opts.quiet));
    if (!opts.pictures.empty()) {
        output::picture_settings p;
        p.dir = opts.pictures;
        // Without a palette this is null and palette_defined keeps its default.
        p.palette = first ? &first->colours : nullptr;
        if (first) p.palette_defined = first->defined;
        p.palettes = &palettes;
        if (opts.fixing()) {
            p.fix_maps = &fix_maps;
            p.command = page_command();
        }
        out.push_back(std::make_unique<output::pictures_sink>(p));
    }
    out.push_back(std::make_unique<output::text_reports_sink>(opts.act_tiles));
    // Tells the JSON output how files are fixed; it stays empty when the run fixes nothing, and is
    // set by the sinks below, which is why they come before json_sink.
    std::optional<output::fix_context> fix;
    if (!opts.fix.empty()) {
        auto copies = std::make_unique<output::fixed_copies_sink>(opts.fix, opts.dry_run, fix_maps);
        // written_as() has to be asked before the move on the next line, which leaves `copies`
        // null.
        fix = output::fix_context{copies->written_as(), &fix_maps, false};
        out.push_back(std::move(copies));
    }
    if (!opts.fix_in_place.empty()) {
        out.push_back(std::make_unique<output::in_place_sink>(opts.fix_in_place, opts.dry_run,
                                                              platform::absolute_path(data), arguments, fix_maps));
        fix = output::fix_context{"", &fix_maps, true};
    }
    if (!opts.json.empty()) out.push_back(std::make_unique<output::json_sink>(opts.json, opts.act_tiles, fix));
    if (!opts.sarif.empty())
        out.push_back(std::make_unique<output::sarif_sink>(output::sarif_settings{
            opts.sarif, opts.act_tiles, judged_by(), output::directory_uri(platform::absolute_path("."))}));
    return out;
}

picture::page_command run_plan::page_command() const {
    // Every name as the run took it, from the directory it started in.
    std::string start = platform::absolute_path(".");
    // Cuts a trailing separator and dot, so "/a/b/." becomes "/a/b". The size test keeps "/."
    // whole, as cutting it would leave an empty name after -C.
    if (start.size() > 2 && start.back() == '.' && (start[start.size() - 2] == '/' || start[start.size() - 2] == '\\'))
        start.resize(start.size() - 2);
    picture::page_command c{platform::windows_commands, {"dt1census", "-C", start}};
    for (const palette_option& p : opts.palettes) {
        // The name is always spelled out, even when it came from the file's name, so that the
        // other options can refer to it.
        c.words.insert(c.words.end(), {"--palette", p.name + "=" + p.file});
        if (p.bgr) c.words.insert(c.words.end(), {"--palette-order", p.name + "=bgr"});
    }
    if (!opts.fix_palette.empty()) c.words.insert(c.words.end(), {"--fix-palette", opts.fix_palette});
    if (!opts.fix_palette_default.empty())
        c.words.insert(c.words.end(), {"--fix-palette-default", opts.fix_palette_default});
    for (const std::string& e : opts.exclude) c.words.insert(c.words.end(), {"--exclude", e});
    // The target directories are kept apart from the words, in fields of their own.
    if (!opts.fix.empty()) c.fix_dir = opts.fix;
    if (!opts.fix_in_place.empty()) c.backup_dir = opts.fix_in_place;
    c.several = fix_maps.several();
    c.tile_lines = fix_maps.kept_tiles;
    return c;
}

// The pointers are set only where there is something to apply, so a job can tell from them what it
// has to do. They point into this plan and to the caller's budget, and both must last as long as
// the jobs.
job_options run_plan::jobs(memory::budget& memory) const {
    job_options jobs;
    jobs.act_tiles = opts.act_tiles;
    jobs.pictures = !opts.pictures.empty();
    jobs.memory = &memory;
    if (opts.fixing()) jobs.fix = &fix_maps;
    if (!kept_tiles.empty()) jobs.kept = &kept_tiles;
    if (!exclude.empty()) jobs.exclude = &exclude;
    return jobs;
}
