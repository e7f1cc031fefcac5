// The text reports beside each other: their layouts, each file's lines
// in them as its facts say, and the sink that writes them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "file_results.h"
#include "output/text_reports.h"
#include "sink_run.h"

namespace {

std::string counts_text(const dt1::palette_counts& counts) {
    std::string out;
    output::append_counts(out, counts);
    return out;
}

TEST(TextReports, PixelHeaderHasIndicesOneTo255) {
    std::string header;
    output::append_pixel_header(header);
    std::string expected = "Dt1File";
    for (int i = 1; i <= 255; ++i) expected += "\t" + std::to_string(i);
    EXPECT_EQ(header, expected + "\n");
}

TEST(TextReports, ActHeaderIsFourLines) {
    std::string header;
    output::append_act_header(header);
    EXPECT_EQ(header,
              "Dt1File\tnb_colors\n\nThese DT1 are using act-dependant colors (225 to 254) :\n\n");
}

TEST(TextReports, CountsSkipIndexZeroAndKeepFullWidth) {
    dt1::palette_counts counts{};
    counts[0] = 5;
    counts[1] = 1;
    counts[200] = 4294967295u;
    counts[255] = 10;
    std::string expected;
    for (int i = 1; i <= 255; ++i)
        expected += "\t" + std::string(i == 1 ? "1" : i == 200 ? "4294967295" : i == 255 ? "10" : "0");
    EXPECT_EQ(counts_text(counts), expected);
}

TEST(TextReports, ErrorBodiesEndTheirOwnLine) {
    std::string out;
    output::append_open_error(out);
    output::append_alloc_error(out, 3000000000);
    output::append_damage(out, "header at offset 0 + 276 runs past the end of the file (8 bytes)");
    output::append_act_count(out, 30);
    EXPECT_EQ(out,
              "\tERROR, can't open the DT1 file\n"
              "\tERROR, can't allocate 3000000000 bytes\n"
              "\tERROR, header at offset 0 + 276 runs past the end of the file (8 bytes)\n"
              " \t30\n");
}

// "\t0" for indices 1 to 255, but those given.
std::string counts_cells(const std::map<int, int>& set) {
    std::string out;
    for (int i = 1; i <= 255; ++i) out += "\t" + std::to_string(set.count(i) ? set.at(i) : 0);
    return out;
}

// Each file of the table, by its facts: its record of the pixel counts
// (after the tree path, before the walk's line feed), its act-colour line
// and its act-tile lines.
TEST(TextReports, EachFileHasTheLinesItsFactsGive) {
    const std::string tp = fixtures::file_tree_path;
    const std::string act_counts = counts_cells({{7, 100}, {225, 14}, {230, 2}});
    const std::string act_line = tp + " \t2\n", tile_line = tp + "\t1\t0\t2\t3\t4\t16\t225:14,230:2\n";
    struct lines {
        std::string pixel_body, act, tiles;
    };
    const std::map<std::string, lines> expected = {
        {"cant open", {"\tERROR, can't open the DT1 file\n", "", ""}},
        {"cant allocate", {"\tERROR, can't allocate 3000000000 bytes\n", "", ""}},
        {"cant read", {"\tERROR, can't read the DT1 file\n", "", ""}},
        {"changed", {"\tERROR, the file changed while it was read\n", "", ""}},
        {"damaged", {"\tERROR, tile 0: record at 276 is cut short\n", "", ""}},
        {"other version", {"", "", ""}},
        {"not DT1", {"", "", ""}},
        {"counted, no act colour", {counts_cells({{7, 100}}), "", ""}},
        {"act colours", {act_counts, act_line, tile_line}},
        {"fixed", {act_counts, act_line, tile_line}},
        {"not fixed", {act_counts, act_line, tile_line}},
        {"counted, nothing more for want of memory", {act_counts, act_line, ""}},
        {"fixed, its copy not written", {act_counts, act_line, tile_line}},
        {"fixed in a dry run", {act_counts, act_line, tile_line}},
        // The reports describe the tree as it was read.
        {"fixed in place", {act_counts, act_line, tile_line}},
        {"every act pixel kept", {act_counts, act_line, tile_line}},
        {"excluded", {act_counts, act_line, tile_line}},
    };
    for (const fixtures::named_result& c : fixtures::file_results()) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(expected.count(c.name));
        const lines& want = expected.at(c.name);
        output::report_lines text;
        output::render_reports(c.file, true, text);
        EXPECT_EQ(text.pixel, tp + want.pixel_body + "\n");
        EXPECT_EQ(text.act, want.act);
        EXPECT_EQ(text.tiles, want.tiles);
        // Without --tiles, no act-tile line.
        output::report_lines without;
        output::render_reports(c.file, false, without);
        EXPECT_EQ(without.pixel, text.pixel);
        EXPECT_EQ(without.tiles, "");
    }
}

// The sink, as a run takes it: each report created with its header, each
// file's lines in the order the files are committed, nothing of the walk's
// problems, and the act-tile report only with --tiles.
TEST(TextReports, TheSinkWritesEachFileInTurnBelowTheHeaders) {
    for (const bool tiles : {false, true}) {
        SCOPED_TRACE(tiles ? "--tiles" : "no --tiles");
        fixtures::scratch_dir here;
        fixtures::sink_run run(fixtures::sink_run::of(std::make_unique<output::text_reports_sink>(tiles)));
        ASSERT_TRUE(run.open());
        output::file_result second = fixtures::act_file();
        second.tree_path = "Data\\B.dt1";
        run.file(fixtures::act_file());
        run.problem("can't enter the directory \"Data\\X\": Permission denied\n");
        run.file(fixtures::file_of(output::file_status::cant_open, std::nullopt));
        run.file(second);
        EXPECT_TRUE(run.close());
        std::string pixel, act, tile;
        output::append_pixel_header(pixel);
        output::append_act_header(act);
        output::append_act_tiles_header(tile);
        for (const output::file_result& f :
             {fixtures::act_file(), fixtures::file_of(output::file_status::cant_open, std::nullopt), second}) {
            output::report_lines lines;
            output::render_reports(f, true, lines);
            pixel += lines.pixel, act += lines.act, tile += lines.tiles;
        }
        EXPECT_EQ(fixtures::slurp("dt1_pixels_count.txt"), pixel);
        EXPECT_EQ(fixtures::slurp("dt1_act_problem.txt"), act);
        if (tiles) {
            EXPECT_EQ(fixtures::slurp("dt1_act_tiles.txt"), tile);
        } else {
            EXPECT_FALSE(fixtures::fs::exists("dt1_act_tiles.txt"));
        }
        EXPECT_EQ(run.said(), "");
    }
}

// A report that can't be created ends the run with the described line;
// those before it are left in place and empty, as a run has always left
// them, and none after it is made.
TEST(TextReports, AReportThatCantBeCreatedIsSaidAndNothingAfterItIsMade) {
    fixtures::scratch_dir here;
    fixtures::fs::create_directory("dt1_act_problem.txt");
    fixtures::sink_run run(fixtures::sink_run::of(std::make_unique<output::text_reports_sink>(true)));
    EXPECT_FALSE(run.open());
    EXPECT_EQ(run.said(), "can't create \"dt1_act_problem.txt\"\n");
    EXPECT_TRUE(fixtures::fs::is_regular_file("dt1_pixels_count.txt"));
    EXPECT_EQ(fixtures::slurp("dt1_pixels_count.txt"), "");
    EXPECT_FALSE(fixtures::fs::exists("dt1_act_tiles.txt"));
}

}  // namespace
