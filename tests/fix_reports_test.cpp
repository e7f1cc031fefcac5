// What both fixing sinks write beside the reports: dt1_act_fixed.txt, a
// line for each file fixed (or that a dry run would fix), with the largest
// difference its fix made; dt1_colour_map.txt, the map whole; and
// the line that names a copy, backup or replacement that could not be
// written.
#include <gtest/gtest.h>

#include <string>

#include "file_results.h"
#include "fixing/fix_maps.h"
#include "output/fix_reports.h"
#include "output/messages.h"
#include "output/text_reports.h"
#include "scratch.h"

namespace {

using fixing::colour_map;
using fixing::map_choices;
using fixing::palette_rgb;

// Black everywhere but white at 225: every act index maps to 1.
palette_rgb black_and_white() {
    palette_rgb p{};
    p[3 * 225] = p[3 * 225 + 1] = p[3 * 225 + 2] = 255;
    return p;
}

colour_map make(const palette_rgb* palette, const map_choices* chosen = nullptr) {
    colour_map map;
    std::string problem;
    EXPECT_TRUE(fixing::make_colour_map(palette, chosen, "m.txt", map, problem)) << problem;
    return map;
}

TEST(FixReports, ALineOfTheFixedFilesReport) {
    std::string header;
    output::append_act_fixed_header(header);
    EXPECT_EQ(header, "Dt1File\tFixedPixels\tKeptPixels\tMaxDeltaE\tWorstIndex\tWrittenAs\tPalette\n");
    header.clear();
    output::append_act_fixed_header(header, true);
    EXPECT_EQ(header, "Dt1File\tFixedPixels\tKeptPixels\tMaxDeltaE\tWorstIndex\tBackedUpAs\tPalette\n");

    const palette_rgb p = black_and_white();
    dt1::fix_outcome fixed{dt1::fix_status::fixed, {}, 0, 0, ""};
    fixed.fixed_pixels[226 - 225] = 40;
    fixed.total_fixed = 40;
    std::string out;
    output::append_act_fixed(out, "Data\\Act1\\Wall.dt1", fixed, make(&p), "fixed/act1/wall.dt1", "act1");
    EXPECT_EQ(out, "Data\\Act1\\Wall.dt1\t40\t0\t0.00\t226\tfixed/act1/wall.dt1\tact1\n");

    // The largest difference among the indices replaced, and where it comes from.
    fixed.fixed_pixels[225 - 225] = 2;
    fixed.total_fixed = 42;
    out.clear();
    output::append_act_fixed(out, "Data\\A.dt1", fixed, make(&p), "f/a.dt1", "all");
    EXPECT_EQ(out, "Data\\A.dt1\t42\t0\t100.00\t225\tf/a.dt1\tall\n");

    // Without a palette no difference is known.
    map_choices all;
    all.fill(3);
    out.clear();
    output::append_act_fixed(out, "Data\\A.dt1", fixed, make(nullptr, &all), "f/a.dt1", "");
    EXPECT_EQ(out, "Data\\A.dt1\t42\t0\t\t\tf/a.dt1\t\n");
}

// Each file of the table, committed in turn: a line for each file fixed
// and written (or that a dry run would write), naming where it went and
// the map it took; a console line with the reason for one that could not
// be written; nothing for the rest. The maps are the same whatever the
// files.
TEST(FixReports, EachFileFixedHasItsLineAndEachNotWrittenIsNamed) {
    const palette_rgb p = black_and_white();
    const colour_map map = make(&p);
    // By folder: the second map, of another palette, fixes the files in place.
    fixing::named_palette act1{"act1", p}, act2{"act2", p};
    act2.colours[3 * 225] = 0;
    fixing::fix_maps maps = fixing::one_map(map, &act1);
    maps.by = fixing::fix_by::folder;
    maps.maps.push_back({"act2", make(&act2.colours), &act2});
    for (const bool in_place : {false, true}) {
        SCOPED_TRACE(in_place ? "in place" : "copies");
        fixtures::scratch_dir here;
        fixtures::caught_stream err;
        output::console_stream console(err.get(), false);
        output::messages say(console);
        output::fix_reports reports(maps, in_place);
        ASSERT_TRUE(reports.open(say));
        std::string expected_map;
        fixing::append_fix_maps(expected_map, maps);
        EXPECT_TRUE(expected_map.starts_with("palette\tact1\nActIndex\t")) << expected_map;
        EXPECT_NE(expected_map.find("\npalette\tact2\nActIndex\t"), std::string::npos) << expected_map;
        std::string lines;
        output::append_act_fixed_header(lines, in_place);
        for (fixtures::named_result& c : fixtures::file_results()) {
            c.file.fix_map = c.file.in_place ? 1 : 0;
            reports.commit(c.file, say);
            const std::string name = c.name;
            const fixing::named_map& m = maps.maps[c.file.fix_map];
            if (name == "fixed" || name == "fixed in a dry run" || name == "fixed in place")
                output::append_act_fixed(lines, c.file.tree_path, c.file.fix, m.map, c.file.written_as, m.name);
        }
        EXPECT_TRUE(reports.close(say));
        EXPECT_EQ(fixtures::slurp("dt1_act_fixed.txt"), lines);
        EXPECT_NE(lines.find("\tbackup/2026-12-25-215249/set1/floor.dt1\tact2\n"), std::string::npos) << lines;
        EXPECT_EQ(fixtures::slurp("dt1_colour_map.txt"), expected_map);
        EXPECT_EQ(err.text(), "can't write the fixed file \"fixed/set1/floor.dt1\": No space left on device\n");
    }
    // A backup that could not be written says so by its name.
    fixtures::scratch_dir here;
    fixtures::caught_stream err;
    output::console_stream console(err.get(), false);
    output::messages say(console);
    output::fix_reports reports(maps, true);
    ASSERT_TRUE(reports.open(say));
    output::file_result backup = fixtures::file_named("fixed, its copy not written");
    backup.copy_what = "the backup";
    backup.copy_problem = "\"backup/2026-12-25-215249/set1/floor.dt1\": Permission denied";
    reports.commit(backup, say);
    EXPECT_TRUE(reports.close(say));
    EXPECT_EQ(err.text(), "can't write the backup \"backup/2026-12-25-215249/set1/floor.dt1\": Permission denied\n");
}

}  // namespace
