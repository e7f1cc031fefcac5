// Each workflow whatever the letter case of the tree's folder, or with
// none: a tree copied from Windows holds Data or DATA as often as data.
#include "end_to_end.h"

namespace {

class Workflows : public EndToEnd {};

TEST_F(Workflows, EachFolderNameWithEachWorkflow) {
    put("pal", std::vector<std::uint8_t>(768, 40));
    const std::vector<std::vector<std::string>> workflows = {
        {},
        {"--fix", "fixed", "--palette", "pal"},
        {"--pictures", "pics"},
        {"--fix", "fixed", "--pictures", "pics", "--palette", "pal"},
        {"--tiles"},
        {"--fix-in-place", "backup", "--palette", "pal"},
        {"--fix", "fixed", "--palette", "pal", "--dry-run"},
        {"--fix", "fixed", "--palette", "pal", "--palette", "act1=pal", "--fix-palette", "by-folder"},
        {"--fix-in-place", "backup", "--palette", "act1=pal", "--palette", "act2=pal", "--fix-palette", "all"},
        {"--fix-in-place", "backup", "--palette", "pal", "--dry-run"},
    };
    for (const char* folder : {"data", "Data", "DATA", ""}) {
        for (const std::vector<std::string>& workflow : workflows) {
            std::string what = std::string("folder '") + folder + "'";
            for (const std::string& a : workflow) what += " " + a;
            SCOPED_TRACE(what);
            for (const char* made : {"data", "Data", "DATA", "fixed", "pics", "backup"}) fs::remove_all(dir_ / made);
            if (*folder) put(std::string(folder) + "/wall.dt1", diamond_file(230));
            std::vector<std::string> args = jobs_arguments();
            args.insert(args.end(), workflow.begin(), workflow.end());
            const run_result r = run_with(args);
            if (!*folder) {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.out, "unable to locate the 'data' directory\n");
                EXPECT_EQ(pixels(), pixel_header());
                continue;
            }
            EXPECT_EQ(r.status, 0) << r.err;
            const bool dry = !workflow.empty() && workflow.back() == "--dry-run";
            const bool in_place = workflow.size() > 1 && workflow[0] == "--fix-in-place";
            // A fix says what it changed before done.
            const std::string figures = " (256 pixels changed, 0 act pixels kept); 0 files kept whole, 0 not fixed";
            if (in_place) {
                const std::string start = (dry ? "would fix 1 file in place" : "fixed 1 file in place") + figures +
                                          (dry ? "; originals would go in \"backup/" : "; originals in \"backup/");
                EXPECT_TRUE(r.out.starts_with(start)) << r.out;
                EXPECT_TRUE(r.out.ends_with(dry ? "\"\ndone\n" : "\", which 'dt1census --undo backup' puts back\ndone\n"))
                    << r.out;
            } else if (workflow.size() > 1 && workflow[0] == "--fix") {
                EXPECT_EQ(r.out, std::string(dry ? "would write" : "wrote") + " 1 fixed copy into \"fixed\"" + figures +
                                     "\ndone\n");
            } else {
                EXPECT_EQ(r.out, "done\n");
            }
            EXPECT_EQ(pixels(), pixel_header() + counted("Data\\Wall.dt1", {{230, 256}}));
            EXPECT_EQ(acts(), act_header + "Data\\Wall.dt1 \t1\n");
            if (dry) {
                // Said, and nothing else: no directory made, the tree as it was.
                EXPECT_NE(r.err.find(in_place ? "would fix \"Data\\Wall.dt1\" in place" : "would write the fixed file \"fixed/wall.dt1\""),
                          std::string::npos)
                    << r.err;
                EXPECT_FALSE(fs::exists(dir_ / workflow[1]));
                EXPECT_EQ(slurp(dir_ / folder / "wall.dt1"), text_of(diamond_file(230)));
                continue;
            }
            if (workflow.size() > 1 && workflow[0] == "--fix") {
                EXPECT_TRUE(fs::exists(dir_ / "fixed/wall.dt1"));
            }
            if (in_place) {
                // The original below the backup, the file in the tree fixed;
                // then the undo puts it back.
                EXPECT_EQ(backups_in("backup"), (std::map<std::string, std::string>{{"wall.dt1", text_of(diamond_file(230))}}));
                EXPECT_EQ(slurp(dir_ / folder / "wall.dt1"), text_of(diamond_file(1)));
                const run_result undone = run_with({"--undo", "backup"});
                EXPECT_EQ(undone.status, 0) << undone.err;
                EXPECT_EQ(undone.out, "restored 1 file from \"backup\"\ndone\n");
                EXPECT_EQ(slurp(dir_ / folder / "wall.dt1"), text_of(diamond_file(230)));
                EXPECT_TRUE(backups_in("backup").empty());
            }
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

// Double-clicked on Windows, the console is the run's alone and its window
// would close at once: the run waits for Enter. Never when started from a
// console (more processes share it), nor with standard input not a
// console, nor on Linux. The count of the console's processes comes from a
// test seam; the pause itself is tried by hand (docs/DEVELOPING.md).
TEST_F(Workflows, ADoubleClickedRunWaitsForEnter) {
    put("data/wall.dt1", diamond_file(230));
    struct {
        const char* processes;
        bool input_a_file;
        bool waits;
    } cases[] = {{"1", false, on_windows}, {"2", false, false}, {"1", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.processes) + (c.input_a_file ? ", input a file" : ""));
        const fs::path input = root_ / "input";
        std::ofstream(input) << "\n";
        child_setup = [&c, input] {
            setenv("DT1CENSUS_TEST_CONSOLE_PROCESSES", c.processes, 1);
            const int fd = open(c.input_a_file ? input.c_str() : "/dev/null", O_RDONLY);
            dup2(fd, 0);
        };
        const run_result r = run_with({"-q"});
        child_setup = nullptr;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.waits ? "done\nPress Enter to close this window.\n" : "done\n");
    }
}

}  // namespace
