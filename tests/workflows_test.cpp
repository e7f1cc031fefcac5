// Each workflow whatever the letter case of the tree's folder, or with
// none: a tree copied from Windows holds Data or DATA as often as data.
#include "end_to_end.h"

namespace {

class Workflows : public EndToEnd {};

// Runs four folder cases against five workflows, 20 runs in one scratch directory, so each round
// must clear what the one before it left.
TEST_F(Workflows, EachFolderNameWithEachWorkflow) {
    put("pal", std::vector<std::uint8_t>(768, 40));
    const std::vector<std::vector<std::string>> workflows = {
        {},
        {"--fix", "fixed", "--palette", "pal"},
        {"--pictures", "pics"},
        {"--fix", "fixed", "--pictures", "pics", "--palette", "pal"},
        {"--tiles"},
    };
    for (const char* folder : {"data", "Data", "DATA", ""}) {
        for (const std::vector<std::string>& workflow : workflows) {
            std::string what = std::string("folder '") + folder + "'";
            for (const std::string& a : workflow) what += " " + a;
            SCOPED_TRACE(what);
            // All three spellings go, since a folder left from an earlier round could be entered
            // instead of this one; the outputs go too, so the checks below see only what this run
            // wrote.
            for (const char* made : {"data", "Data", "DATA", "fixed", "pics"}) fs::remove_all(dir_ / made);
            // The empty name makes no folder, which leaves the run nothing to enter.
            if (*folder) put(std::string(folder) + "/wall.dt1", diamond_file(230));
            std::vector<std::string> args = jobs_arguments();
            args.insert(args.end(), workflow.begin(), workflow.end());
            const run_result r = run_with(args);
            // Even with no tree the pixel report is written, holding its header alone.
            if (!*folder) {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.out, "unable to locate the 'data' directory\n");
                EXPECT_EQ(pixels(), pixel_header());
                continue;
            }
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "done\n");
            // The record says Data whatever the folder's spelling on disk.
            EXPECT_EQ(pixels(), pixel_header() + counted("Data\\Wall.dt1", {{230, 256}}));
            EXPECT_EQ(acts(), act_header + "Data\\Wall.dt1 \t1\n");
            if (workflow.size() > 1 && workflow[0] == "--fix") {
                // The fixed copy keeps the file's own lower-case name with no folder level, while
                // the picture below goes by the report's name, Data/Wall.dt1 plus .png.
                EXPECT_TRUE(fs::exists(dir_ / "fixed/wall.dt1"));
            }
            // --pictures comes first in one workflow and third in another, so its place can't be
            // assumed.
            for (std::size_t i = 0; i < workflow.size(); ++i) {
                if (workflow[i] == "--pictures") {
                    EXPECT_TRUE(fs::exists(dir_ / "pics/Data/Wall.dt1.png"));
                }
            }
            if (workflow == std::vector<std::string>{"--tiles"}) {
                EXPECT_NE(lf(slurp(dir_ / "dt1_act_tiles.txt")).find("Data\\Wall.dt1\t0\t"), std::string::npos);
            }
        }
    }
}

}  // namespace
