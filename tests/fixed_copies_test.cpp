// The fixed copies of --fix DIR: where each copy goes below DIR and how
// the reports name it; the store, in which each copy stands alone, one
// that can't be written named once with its reason; and the sink, which
// writes a copy only while the original still holds what it was made
// from, and in a dry run writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "act_file.h"
#include "counted.h"
#include "dt1_writer.h"
#include "file_results.h"
#include "fixing/fix_maps.h"
#include "fixing/copies.h"
#include "output/fixed_copies.h"
#include "output/text_reports.h"
#include "platform/platform.h"
#include "sink_run.h"

namespace {

namespace fs = std::filesystem;
using files = std::map<std::string, std::string>;

TEST(FixStore, CopiesLieBelowDirAsTheirFilesBelowData) {
    const std::pair<const char*, const char*> below[] = {
        {"data/act1/wall2.dt1", "act1/wall2.dt1"},
        {"Data/x.dt1", "x.dt1"},
        {"DATA/a/b/c.DT1", "a/b/c.DT1"},
    };
    for (const auto& [listed, path] : below) EXPECT_EQ(fixing::fix_store::path_below(listed), path) << listed;
    // As the reports name it: DIR as given, each control character a "?".
    EXPECT_EQ(fixing::fix_store("fixed", "/abs/fixed").written_as("act1/wall2.dt1"), "fixed/act1/wall2.dt1");
    EXPECT_EQ(fixing::fix_store("out/", "/abs/out").written_as("x.dt1"), "out/x.dt1");
    EXPECT_EQ(fixing::fix_store("a\tb", "/abs/a\tb").written_as("c\nd\x1b.dt1"), "a?b/c?d?.dt1");
}

class FixedCopies : public ::testing::Test {
protected:
    fixtures::scratch_dir here_;
};

// Each copy stands alone: one whose directory can't be had, or that can't
// be put in place, is named once with its path and reason, and the others
// still go in place, with the list of those written.
TEST_F(FixedCopies, EachCopyStandsAlone) {
    fixing::fix_store store("out", fs::absolute("out").string());
    platform::failure problem;
    ASSERT_TRUE(store.create(problem)) << platform::text_of(problem);
    fixtures::spill("out/blocked", "a file where a directory should be");
    EXPECT_TRUE(store.write("a.dt1", "copy a", problem)) << platform::text_of(problem);
    EXPECT_TRUE(store.write("act1/b.dt1", "copy b", problem)) << platform::text_of(problem);
    EXPECT_TRUE(store.write("d.dt1", "copy d", problem)) << platform::text_of(problem);
    EXPECT_FALSE(store.write("blocked/c.dt1", "copy c", problem));
    EXPECT_TRUE(problem);
    EXPECT_FALSE(platform::text_of(problem).empty()) << "no reason given";
    EXPECT_TRUE(store.failed());
    // A directory takes a copy's name before the copies go in place.
    fs::create_directories("out/d.dt1/inside");
    EXPECT_FALSE(fs::exists("out/a.dt1")) << "in place before the run's end";
    std::vector<std::string> said;
    EXPECT_FALSE(store.finish([&](const std::string& path, const platform::failure& why) {
        said.push_back(path + ": " + platform::text_of(why));
    }));
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(said[0].starts_with("out/d.dt1: ")) << said[0];
    EXPECT_GT(said[0].size(), std::string("out/d.dt1: ").size()) << "no reason given";
    EXPECT_EQ(fixtures::slurp("out/a.dt1"), "copy a");
    EXPECT_EQ(fixtures::slurp("out/act1/b.dt1"), "copy b");
    EXPECT_TRUE(fs::is_directory("out/d.dt1/inside"));
    EXPECT_EQ(fixtures::slurp("out/.dt1census-fixed"), "dt1census fixed files\na.dt1\nact1/b.dt1\nd.dt1\n");
}

// The sink, as a run takes it, with a file's bytes as the census read
// them and the copy the job made of them.
class FixedCopiesSink : public FixedCopies, protected fixtures::act_file_in_tree {
protected:
    void SetUp() override { make(here_.path()); }

    std::unique_ptr<output::fixed_copies_sink> sink(bool dry_run) {
        return std::make_unique<output::fixed_copies_sink>("out", dry_run, maps_);
    }

    const fixing::colour_map map_{};
    const fixing::fix_maps maps_ = fixing::one_map(map_);
};

TEST_F(FixedCopiesSink, WritesTheCopyOfAFileStillAsItWasCounted) {
    fixtures::sink_run run(fixtures::sink_run::of(sink(false)));
    ASSERT_TRUE(run.open());
    const output::file_result after = run.file(facts(), work());
    EXPECT_TRUE(after.copy_written);
    EXPECT_EQ(after.written_as, "out/act1/wall.dt1");
    // Not fixed: nothing to write.
    output::file_result plain = fixtures::act_file();
    plain.listed_path = "data/plain.dt1";
    EXPECT_FALSE(run.file(plain, work()).copy_written);
    EXPECT_FALSE(fs::exists("out/act1/wall.dt1")) << "in place before the run's end";
    ASSERT_TRUE(run.close());
    EXPECT_EQ(fixtures::files_below("out"),
              (files{{"act1/wall.dt1", copy_}, {".dt1census-fixed", "dt1census fixed files\nact1/wall.dt1\n"}}));
    std::string report;
    output::append_act_fixed_header(report);
    output::append_act_fixed(report, "Data\\Act1\\Wall.dt1", after.fix, map_, "out/act1/wall.dt1", "");
    EXPECT_EQ(fixtures::slurp("dt1_act_fixed.txt"), report);
    EXPECT_EQ(run.outputs().final_lines(),
              "wrote 1 fixed copy into \"out\" (16 pixels changed, 0 act pixels kept); 0 files kept whole, 0 not fixed\n");
    EXPECT_EQ(run.console(), "");
}

// A file saved over since its census is not fixed: its copy would put back
// contents it never had.
TEST_F(FixedCopiesSink, AFileChangedSinceItWasReadIsNotFixed) {
    fixtures::sink_run run(fixtures::sink_run::of(sink(false)));
    ASSERT_TRUE(run.open());
    dt1w::bytes saved = original();
    saved.back() ^= 1;
    dt1w::save("data/act1/wall.dt1", saved);
    const output::file_result after = run.file(facts(), work());
    EXPECT_FALSE(after.fixed());
    EXPECT_FALSE(after.copy_written);
    EXPECT_EQ(after.fix_problem(), "the file changed while it was read");
    ASSERT_TRUE(run.close());
    EXPECT_EQ(fixtures::files_below("out"), (files{{".dt1census-fixed", "dt1census fixed files\n"}}));
    EXPECT_EQ(run.outputs().totals().not_fixed, 1u);
}

// A dry run says where each copy would go and creates nothing in DIR.
TEST_F(FixedCopiesSink, ADryRunWritesNothing) {
    fixtures::sink_run run(fixtures::sink_run::of(sink(true)));
    ASSERT_TRUE(run.open());
    const output::file_result after = run.file(facts(), work());
    EXPECT_TRUE(after.would_write);
    EXPECT_FALSE(after.copy_written);
    EXPECT_EQ(after.written_as, "out/act1/wall.dt1");
    ASSERT_TRUE(run.close());
    EXPECT_FALSE(fs::exists("out"));
    EXPECT_TRUE(fixtures::slurp("dt1_act_fixed.txt").ends_with("\tout/act1/wall.dt1\t\n"));
    EXPECT_TRUE(run.outputs().final_lines().starts_with("would write 1 fixed copy into \"out\""));
}

// A copy that can't be written is named once, with its reason, and the
// run's fixed copies are not whole.
TEST_F(FixedCopiesSink, ACopyThatCantBeWrittenIsNamedOnce) {
    fixtures::spill("out/.dt1census-fixed", "dt1census fixed files\n");
    fixtures::spill("out/act1", "a file where the copy's directory should be");
    fixtures::sink_run run(fixtures::sink_run::of(sink(false)));
    ASSERT_TRUE(run.open());
    const output::file_result after = run.file(facts(), work());
    EXPECT_FALSE(after.copy_written);
    EXPECT_FALSE(run.close());
    const std::string console = run.console();
    EXPECT_TRUE(console.starts_with("can't write the fixed file \"out/act1/wall.dt1\": ")) << console;
    EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 1) << console;
    EXPECT_EQ(run.said(), "can't write the fixed files in \"out\"\n");
}

}  // namespace
