// The console: each file's lines on standard error as its facts say them,
// quiet or not; the sink that writes them in turn with the walk's
// problems; the progress line; and the one owner of what a run says.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "file_results.h"
#include "output/console.h"
#include "output/messages.h"
#include "sink_run.h"

namespace {

TEST(Console, EachFileSaysWhatItsFactsSay) {
    const std::string tp = fixtures::file_tree_path;
    // After the file's own line, which -q leaves out.
    const std::map<std::string, std::string> after_path = {
        {"cant open", ""},
        {"cant allocate", ""},
        {"cant read", ""},
        {"changed", ""},
        {"damaged", ""},
        {"other version", ""},
        {"not DT1", ""},
        {"counted, no act colour", ""},
        {"act colours", ""},
        {"fixed", ""},
        {"not fixed", "can't fix \"" + tp + "\": a run-length pair is an act colour\n"},
        {"counted, nothing more for want of memory",
         "can't list the act tiles of \"" + tp + "\": not enough memory\ncan't fix \"" + tp + "\": not enough memory\n"},
        // The fix's own reports name a copy that could not be written.
        {"fixed, its copy not written", ""},
        // A dry run says what it would do, whatever -q says.
        {"fixed in a dry run", "would write the fixed file \"fixed/set1/floor.dt1\"\n"},
        {"fixed in place", ""},
        // Kept on purpose is no failure.
        {"every act pixel kept", ""},
        {"excluded", ""},
    };
    for (const fixtures::named_result& c : fixtures::file_results()) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(after_path.count(c.name));
        std::string console;
        output::render_console(c.file, false, console);
        EXPECT_EQ(console, tp + "\n" + after_path.at(c.name));
        std::string quiet;
        output::render_console(c.file, true, quiet);
        EXPECT_EQ(quiet, after_path.at(c.name));
    }
    // A dry run in place names where the original would go.
    output::file_result in_place = fixtures::fixed_file();
    in_place.copy_written = false;
    in_place.would_write = in_place.in_place = true;
    in_place.written_as = "backup/2026-12-25-215249/set1/floor.dt1";
    std::string quiet;
    output::render_console(in_place, true, quiet);
    EXPECT_EQ(quiet, "would fix \"" + tp + "\" in place, its original kept as \"" + in_place.written_as + "\"\n");

    // Tile lines that name tiles past the file's last keep nothing there: said.
    struct kept_case {
        std::int64_t tiles;
        std::vector<dt1::tile_range> kept;
        std::string said;
    };
    const std::string past = "the map's tile lines keep tiles past the last of \"" + tp + "\": ";
    for (const kept_case& k : std::vector<kept_case>{
             {9, {{0, 2}, {8, 8}}, ""},
             {9, {{0, 2}, {7, 999}}, past + "it has 9 (0 to 8), the lines name up to 999\n"},
             {0, {{0, 0}}, past + "it has no tile, the lines name up to 0\n"},
         }) {
        output::file_result kept = fixtures::fixed_file();
        kept.tiles = k.tiles;
        kept.kept_tiles = k.kept;
        std::string said;
        output::render_console(kept, true, said);
        EXPECT_EQ(said, k.said);
    }
}

// The sink, as a run takes it: each file's lines and the walk's problems
// in the order they are committed; a problem meant for the JSON and the
// totals alone (a directory too deep) is not on the console.
TEST(Console, TheSinkSaysEachFileAndTheWalksProblemsInTurn) {
    const std::string tp = fixtures::file_tree_path;
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "-q" : "not quiet");
        fixtures::sink_run run([&](output::console_stream& console) {
            return fixtures::sink_run::of(std::make_unique<output::console_sink>(console, quiet));
        });
        ASSERT_TRUE(run.open());
        const output::file_result refused = fixtures::file_named("not fixed");
        run.file(fixtures::act_file());
        run.problem("can't enter the directory \"Data\\Self\": it loops back to \"Data\"\n");
        run.problem("can't enter the directory \"Data\\D1\": it is deeper than 24 levels below Data\n", false);
        run.file(refused);
        EXPECT_TRUE(run.close());
        const std::string file = quiet ? "" : tp + "\n";
        EXPECT_EQ(run.console(), file + "can't enter the directory \"Data\\Self\": it loops back to \"Data\"\n" + file +
                                     "can't fix \"" + tp + "\": a run-length pair is an act colour\n");
        EXPECT_EQ(run.said(), "");
    }
}

// The progress line counts files as a reader says them: "1 file", "2 files".
TEST(Console, TheProgressLineSaysFileOrFiles) {
    for (const std::uint64_t files : {0, 1, 2}) {
        fixtures::caught_stream stream;
        output::console_stream console(stream.get(), true);
        console.progress(files, 0);
        console.flush();
        const std::string line = stream.text();
        EXPECT_TRUE(line.starts_with("\r" + std::to_string(files) + (files == 1 ? " file, " : " files, "))) << line;
    }
}

// What the run says besides its outputs: problems with the tool's name
// first, lines said within a turn of writing held until its end, and
// whether any of it told of a failure, which makes the status 1.
TEST(Console, MessagesPrefixProblemsGatherATurnAndKeepTheFailure) {
    fixtures::caught_stream err;
    output::console_stream console(err.get(), false);
    output::messages say(console);
    say.problem("can't create \"pics\": Not a directory");
    EXPECT_EQ(err.text(), "dt1census: can't create \"pics\": Not a directory\n");
    say.begin_turn();
    say.file_line("Data\\A.dt1\n");
    say.problem("the pattern \"x\" of --exclude matched no file");
    EXPECT_EQ(err.text(), "dt1census: can't create \"pics\": Not a directory\n") << "written before the turn ended";
    say.end_turn();
    EXPECT_EQ(err.text(), "dt1census: can't create \"pics\": Not a directory\nData\\A.dt1\n"
                          "dt1census: the pattern \"x\" of --exclude matched no file\n");
    EXPECT_FALSE(say.any_failed()) << "a line is no failure by itself";
    say.failed();
    EXPECT_TRUE(say.any_failed());
    // The outcome on standard output, after what standard error gathered.
    fixtures::caught_stdout out;
    {
        const fixtures::caught_stdout::during catching(out);
        say.file_line("Data\\B.dt1\n");
        say.outcome("done\n");
    }
    EXPECT_EQ(out.text(), "done\n");
    EXPECT_TRUE(err.text().ends_with("Data\\B.dt1\n"));
}

}  // namespace
