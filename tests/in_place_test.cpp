// The fix in place of --fix-in-place BACKUP, its sink taken through a
// run's steps on a real file: replaced once its record and its backup are
// on the disk, where its original went said in the facts the reports and
// the JSON read; nothing changed in a dry run; a file it must leave alone
// (changed since it was read, a link) refused and kept, its backup taken
// back; and which directories may be BACKUP.
#include <gtest/gtest.h>

#include <string>

#include "act_file.h"
#include "counted.h"
#include "dt1_writer.h"
#include "file_results.h"
#include "fixing/fix_maps.h"
#include "fixing/record.h"
#include "output/in_place.h"
#include "output/text_reports.h"
#include "platform/platform.h"
#include "sink_run.h"

namespace {

namespace fs = std::filesystem;

class InPlaceSink : public ::testing::Test, protected fixtures::act_file_in_tree {
protected:
    void SetUp() override {
        make(here_.path());
        fixtures::spill("outside.dt1", text(original()));
        fs::create_symlink("../../outside.dt1", "data/act1/link.dt1");
    }

    static std::string text(const dt1w::bytes& b) { return {b.begin(), b.end()}; }

    std::unique_ptr<output::in_place_sink> sink(bool dry_run) {
        return std::make_unique<output::in_place_sink>("backup", dry_run, fs::absolute("data").string(),
                                                       "dt1census --fix-in-place backup", maps_);
    }

    fixtures::scratch_dir here_;
    const fixing::colour_map map_{};
    const fixing::fix_maps maps_ = fixing::one_map(map_);
};

TEST_F(InPlaceSink, ReplacesTheFileOnceItsRecordAndBackupAreOnTheDisk) {
    auto owned = sink(false);
    const output::in_place_sink& s = *owned;
    fixtures::sink_run run(fixtures::sink_run::of(std::move(owned)));
    ASSERT_TRUE(run.open());
    const std::string run_dir = s.run_directory();
    ASSERT_TRUE(run_dir.starts_with("backup/")) << run_dir;
    const output::file_result after = run.file(facts(), work());
    EXPECT_TRUE(after.copy_written);
    EXPECT_TRUE(after.in_place);
    EXPECT_TRUE(after.cleared());
    EXPECT_EQ(after.written_as, run_dir + "/act1/wall.dt1");
    EXPECT_EQ(fixtures::slurp("data/act1/wall.dt1"), copy_);
    EXPECT_EQ(fixtures::slurp(after.written_as), text(original()));
    EXPECT_TRUE(fixtures::slurp("backup/.dt1census-backups").starts_with("dt1census backups 2\n"));
    ASSERT_TRUE(run.close());
    std::string report;
    output::append_act_fixed_header(report, true);
    output::append_act_fixed(report, after.tree_path, after.fix, map_, after.written_as, "");
    EXPECT_EQ(fixtures::slurp("dt1_act_fixed.txt"), report);
    EXPECT_EQ(run.outputs().final_lines(), "fixed 1 file in place (16 pixels changed, 0 act pixels kept); 0 files kept "
                                           "whole, 0 not fixed; originals in \"" +
                                               run_dir + "\", which 'dt1census --undo backup' puts back\n");
    EXPECT_EQ(run.outputs().totals().cleared_files, 1u);
}

// A dry run says where each original would go and changes nothing, not
// even BACKUP.
TEST_F(InPlaceSink, ADryRunChangesNothing) {
    fixtures::sink_run run(fixtures::sink_run::of(sink(true)));
    ASSERT_TRUE(run.open());
    const output::file_result after = run.file(facts(), work());
    EXPECT_TRUE(after.would_write);
    EXPECT_FALSE(after.copy_written);
    EXPECT_TRUE(after.in_place);
    EXPECT_TRUE(after.written_as.starts_with("backup/")) << after.written_as;
    EXPECT_TRUE(after.written_as.ends_with("/act1/wall.dt1")) << after.written_as;
    ASSERT_TRUE(run.close());
    EXPECT_FALSE(fs::exists("backup"));
    EXPECT_EQ(fixtures::slurp("data/act1/wall.dt1"), text(original()));
    EXPECT_TRUE(run.outputs().final_lines().starts_with("would fix 1 file in place")) << run.outputs().final_lines();
}

// What the fix must leave alone is refused, said why, and kept as it is:
// a file saved over since its census (its backup taken back), a link.
TEST_F(InPlaceSink, WhatItMustLeaveAloneIsRefusedAndKept) {
    const struct {
        const char* name;
        bool changed;
        const char* why;
    } cases[] = {
        {"wall.dt1", true, "the file changed while it was read"},
        {"link.dt1", false, "it is a link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("backup");
        fixtures::sink_run run(fixtures::sink_run::of(sink(false)));
        ASSERT_TRUE(run.open());
        const std::string saved = "saved over meanwhile";
        if (c.changed) fixtures::spill("data/act1/wall.dt1", saved);
        const output::file_result after = run.file(facts(c.name), work(c.name));
        EXPECT_FALSE(after.fixed());
        EXPECT_FALSE(after.copy_written);
        EXPECT_EQ(after.fix_problem(), c.why);
        ASSERT_TRUE(run.close());
        EXPECT_EQ(fixtures::slurp("data/act1/wall.dt1"), c.changed ? saved : text(original()));
        EXPECT_EQ(fixtures::slurp("outside.dt1"), text(original()));
        EXPECT_TRUE(fs::is_symlink("data/act1/link.dt1"));
        // No backup left, and no file for --undo to put back.
        const std::map<std::string, std::string> kept = fixtures::files_below("backup");
        EXPECT_EQ(kept.size(), 1u) << "the record alone";
        fixing::record_contents record;
        std::string problem;
        ASSERT_TRUE(fixing::parse_record(kept.at(".dt1census-backups"), record, problem)) << problem;
        EXPECT_TRUE(record.files.empty()) << "a line of a file replaced";
        EXPECT_EQ(run.outputs().totals().not_fixed, 1u);
        fixtures::spill("data/act1/wall.dt1", text(original()));
    }
}

// BACKUP may be missing, empty, or hold a record runs wrote; a directory
// of the user's, or of fixed copies, is none.
TEST_F(InPlaceSink, WhichDirectoriesMayBeTheBackupDirectory) {
    fs::create_directory("empty");
    fixtures::spill("mine/notes.dt1", "n");
    fixtures::spill("copies/.dt1census-fixed", "dt1census fixed files\n");
    fixtures::spill("old/.dt1census-backups", "dt1census backups\nact1/wall.dt1\n");
    const std::pair<const char*, std::string> cases[] = {
        {"missing", ""},
        {"empty", ""},
        {"mine", "the backup directory \"mine\" holds files that no run of dt1census backed up: give an empty "
                 "directory or one that holds backups"},
        {"copies", "the backup directory \"copies\" holds files that no run of dt1census backed up: give an empty "
                   "directory or one that holds backups"},
        {"old", "the backup directory \"old\" holds a record of backups that no run will add to: its record "
                "\".dt1census-backups\": it lists the backups of an earlier version of dt1census, which kept no "
                "record of what each run wrote"},
    };
    for (const auto& [dir, problem] : cases) {
        SCOPED_TRACE(dir);
        const output::in_place_sink s(dir, false, fs::absolute("data").string(), "", maps_);
        std::string why;
        EXPECT_EQ(s.acceptable(why), problem.empty());
        EXPECT_EQ(why, problem);
    }
    // A run writes into a directory it made the record of.
    fixtures::sink_run run(fixtures::sink_run::of(sink(false)));
    ASSERT_TRUE(run.open());
    ASSERT_TRUE(run.close());
    const output::in_place_sink again("backup", false, fs::absolute("data").string(), "", maps_);
    std::string why;
    EXPECT_TRUE(again.acceptable(why)) << why;
}

}  // namespace
