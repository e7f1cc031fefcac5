// The record of a backup directory: what is written reads back, what was
// edited or cut short is told apart, and the files still to undo are those
// neither voided nor restored.
#include <gtest/gtest.h>

#include "fixing/record.h"

namespace {

using fixing::parse_record;
using fixing::record_contents;

const std::string held(64, 'a'), written(64, 'b');

fixing::record_file file_of(const std::string& run, const std::string& below) {
    return {run, below, "Data\\" + below, run + "/" + below, held, written, ".dt1census-abc123"};
}

TEST(Record, WhatIsWrittenReadsBack) {
    // Names may hold any byte a file system takes, tabs and line feeds too.
    const std::string odd = "act1/wall\t2\n%.dt1";
    std::string text(fixing::record_header);
    text += fixing::run_line({"2026-12-25-215249", "2026-12-25T21:52:49Z", "/t/data", "dt1census --fix-in-place 'b k'"});
    text += fixing::file_line(file_of("2026-12-25-215249", odd));
    text += fixing::file_line(file_of("2026-12-25-215249", "floor.dt1"));
    text += fixing::run_line({"2026-12-25-215249-2", "2026-12-25T21:52:49Z", "/t/data", "dt1census"});
    text += fixing::file_line(file_of("2026-12-25-215249-2", odd));
    text += fixing::void_line("2026-12-25-215249", "floor.dt1");
    record_contents r;
    std::string problem;
    ASSERT_TRUE(parse_record(text, r, problem)) << problem;
    ASSERT_EQ(r.runs.size(), 2u);
    EXPECT_EQ(r.runs[0].arguments, "dt1census --fix-in-place 'b k'");
    EXPECT_EQ(r.runs[1].name, "2026-12-25-215249-2");
    ASSERT_EQ(r.files.size(), 2u);  // the floor's line voided
    EXPECT_EQ(r.files[0].below, odd);
    EXPECT_EQ(r.files[0].tree_path, "Data\\" + odd);
    EXPECT_EQ(r.files[0].temporary, ".dt1census-abc123");
    EXPECT_EQ(r.files[1].run, "2026-12-25-215249-2");

    // Restored, a file leaves the files to undo; a record with nothing left is empty of them.
    text += fixing::restored_line("2026-12-25-215249-2", odd);
    text += fixing::restored_line("2026-12-25-215249", odd);
    ASSERT_TRUE(parse_record(text, r, problem)) << problem;
    EXPECT_TRUE(r.files.empty());
    EXPECT_EQ(r.runs.size(), 2u);
    // A line cut short by a full disk was never written.
    ASSERT_TRUE(parse_record(text + "file\t2026", r, problem)) << problem;
    EXPECT_TRUE(parse_record("", r, problem));
}

TEST(Record, WhatNoRunWroteIsRefusedNamingTheLine) {
    std::string good(fixing::record_header);
    good += fixing::run_line({"r1", "2026-12-25T21:52:49Z", "/t/data", "dt1census"});
    good += fixing::file_line(file_of("r1", "wall.dt1"));
    const std::string file_line = fixing::file_line(file_of("r1", "wall.dt1"));
    struct case_t {
        std::string text, problem;
    };
    std::string edited = good;
    edited[edited.rfind("wall")] = 'W';
    const std::vector<case_t> cases = {
        {"dt1census backups\nact1/wall.dt1\n", "it lists the backups of an earlier version of dt1census, which kept "
                                                "no record of what each run wrote"},
        {"my notes\n", "line 1 is not the header of a record of backups"},
        {edited, "line 3 is not as dt1census wrote it (its check fails)"},
        {std::string(fixing::record_header) + file_line, "line 2 names a run no line opened"},
        {good + fixing::void_line("r1", "floor.dt1"), "line 4 takes back a file no line of its run names"},
        {good + fixing::run_line({"r1", "2026-12-25T21:52:50Z", "/t/data", "dt1census"}),
         "line 4 names a run twice or badly"},
        {good + fixing::run_line({"../x", "2026-12-25T21:52:50Z", "/t/data", "dt1census"}),
         "line 4 names a run twice or badly"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.problem);
        record_contents r;
        std::string problem;
        EXPECT_FALSE(parse_record(c.text, r, problem));
        EXPECT_EQ(problem, c.problem);
    }
}

TEST(Record, RunDirectoriesSortByTime) {
    EXPECT_EQ(fixing::run_directory_name("2026-12-25T21:52:49Z", 1), "2026-12-25-215249");
    EXPECT_EQ(fixing::run_directory_name("2026-12-25T21:52:49Z", 3), "2026-12-25-215249-3");
}

}  // namespace
