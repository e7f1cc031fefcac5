// What a run writes stays inside what it owns: a directory of the run's is
// never the walked tree, inside it or above it, whatever names, links or
// mounts lead there; the walk never enters one; and no two outputs are one
// file. Each case once replaced the user's files, or mixed two outputs,
// with status 0.
#include "end_to_end.h"

#include <sys/mount.h>

namespace {

class ConfinedWrites : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        put("pal", std::vector<std::uint8_t>(768, 40));
    }
    void TearDown() override {
        if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
        EndToEnd::TearDown();
    }
    fs::path mounted_;
};

// Refused as a usage error before anything is created.
TEST_F(ConfinedWrites, OutputsThatMeetTheTreeOrEachOtherAreUsageErrors) {
    put("data/x.dt1", diamond_file(7));
    put("data/data/x.dt1", diamond_file(230));
    put("data/act1/wall2.dt1", diamond_file(231));
    const bool links = !on_windows;
    if (links) fs::create_directory_symlink("data", dir_ / "to_data");
    struct case_t {
        std::vector<std::string> args;
        std::string problem;
        bool needs_links;
    };
    const std::vector<case_t> cases = {
        {{"--fix", ".", "--palette", "pal"}, "the fixed files' directory \".\" holds the walked tree \"data\"", false},
        {{"--fix", "data", "--palette", "pal"}, "the fixed files' directory \"data\" is inside the walked tree \"data\"",
         false},
        {{"--fix", "data/new/fx", "--palette", "pal"},
         "the fixed files' directory \"data/new/fx\" is inside the walked tree \"data\"", false},
        {{"--pictures", "data/pics"}, "the pictures' directory \"data/pics\" is inside the walked tree \"data\"", false},
        {{"--pictures", ".."}, "the pictures' directory \"..\" holds the walked tree \"data\"", false},
        {{"--fix", "to_data", "--palette", "pal"},
         "the fixed files' directory \"to_data\" is inside the walked tree \"data\"", true},
        {{"--fix", "to_data/act1", "--palette", "pal"},
         "the fixed files' directory \"to_data/act1\" is inside the walked tree \"data\"", true},
        {{"--fix", "out", "--pictures", "out", "--palette", "pal"},
         "the pictures' directory \"out\" and the fixed files' directory \"out\" lie inside one another", false},
        {{"--fix", "out/fixed", "--pictures", "out", "--palette", "pal"},
         "the pictures' directory \"out\" and the fixed files' directory \"out/fixed\" lie inside one another", false},
        {{"--json", "dt1_pixels_count.txt"},
         "the JSON file \"dt1_pixels_count.txt\" is the report \"dt1_pixels_count.txt\"", false},
        {{"--json", "./dt1_act_problem.txt"},
         "the JSON file \"./dt1_act_problem.txt\" is the report \"dt1_act_problem.txt\"", false},
        {{"--json", "dt1_act_fixed.txt", "--fix", "fx", "--palette", "pal"},
         "the JSON file \"dt1_act_fixed.txt\" is the report \"dt1_act_fixed.txt\"", false},
        {{"--json", "fixed/colour-map.txt", "--fix", "fixed", "--palette", "pal"},
         "the JSON file \"fixed/colour-map.txt\" lies inside the fixed files' directory \"fixed\"", false},
        {{"--json", "pics/index.json", "--pictures", "pics"},
         "the JSON file \"pics/index.json\" lies inside the pictures' directory \"pics\"", false},
    };
    for (const case_t& c : cases) {
        if (c.needs_links && !links) continue;
        SCOPED_TRACE(c.problem);
        const run_result r = run_with(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "dt1census: " + c.problem + "\nTry 'dt1census --help' for more information.\n");
        for (const char* made : {"dt1_pixels_count.txt", "dt1_act_problem.txt", "out", "fx", "fixed", "pics",
                                 "data/new", "data/pics", "data/colour-map.txt"})
            EXPECT_FALSE(fs::exists(dir_ / made)) << made;
        const dt1w::bytes plain = diamond_file(7);
        EXPECT_EQ(slurp(dir_ / "data/x.dt1"), std::string(plain.begin(), plain.end()));
    }
}

// A bind mount of data is data, whatever its name.
TEST_F(ConfinedWrites, ABindMountOfTheTreeIsTheTree) {
    if (on_windows) GTEST_SKIP() << "mounts";
    put("data/act1/wall2.dt1", diamond_file(231));
    mkdir("b");
    if (geteuid() != 0 || mount((dir_ / "data").c_str(), (dir_ / "b").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "no bind mount here";
    mounted_ = dir_ / "b";
    const run_result r = run_with({"-q", "--fix", "b", "--palette", "pal"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "dt1census: the fixed files' directory \"b\" is inside the walked tree \"data\"\n"
                     "Try 'dt1census --help' for more information.\n");
    EXPECT_FALSE(fs::exists(dir_ / "data/colour-map.txt"));
}

// A link planted in data that leads to where the run writes is not
// entered: the run would count its own copies, and fix them again.
TEST_F(ConfinedWrites, TheWalkNeverEntersWhereTheRunWrites) {
    if (on_windows) GTEST_SKIP() << "symbolic links";
    put("data/a.dt1", diamond_file(230));
    mkdir("out");
    mkdir("pics");
    fs::create_directory_symlink("../out", dir_ / "data/zlink");
    fs::create_directory_symlink("../pics", dir_ / "data/zpics");
    for (int round = 0; round < 2; ++round) {
        const run_result r = run_with({"-q", "--fix", "out", "--pictures", "pics", "--palette", "pal"});
        EXPECT_EQ(r.status, 0);
        std::string expected;
        for (const std::string& name : listed("data"))
            if (name != "a.dt1")
                expected += "can't enter the directory \"Data\\" + report_name(name) + "\": it is where this run writes\n";
        EXPECT_EQ(r.err, expected);
        EXPECT_EQ(pixels(), pixel_header() + counted("Data\\A.dt1", {{230, 256}}));
        EXPECT_TRUE(fs::exists(dir_ / "out/a.dt1"));
    }
}

// A copy listed by an earlier run and not written by this one goes: the
// README's way of copying DIR back over data would put old contents back
// over the user's newer file.
TEST_F(ConfinedWrites, StaleCopiesGoAndADirectoryOfTheUsersIsRefused) {
    put("data/top.dt1", diamond_file(230));
    put("data/act1/wall2.dt1", diamond_file(231));
    ASSERT_EQ(run_with({"-q", "--fix", "fixed", "--palette", "pal"}).status, 0);
    ASSERT_TRUE(fs::exists(dir_ / "fixed/top.dt1"));
    for (const dt1w::bytes& now : {diamond_file(7), dt1w::bytes{'D', 'T', '1'}}) {  // no act colour; damaged
        put("data/top.dt1", now);
        const run_result r = run_with({"-q", "--fix", "fixed", "--palette", "pal"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "fixed/top.dt1"));
        EXPECT_TRUE(fs::exists(dir_ / "fixed/act1/wall2.dt1"));
        EXPECT_EQ(slurp(dir_ / "fixed/.dt1census-fixed"), "dt1census fixed files\nact1/wall2.dt1\n");
    }
    // Files the user keeps there, and no list: nothing of them is touched.
    put("mine/notes.txt", {'x'});
    const run_result r = run_with({"-q", "--fix", "mine", "--palette", "pal"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "dt1census: the fixed files' directory \"mine\" holds files that no run of dt1census wrote: "
                     "give an empty directory or one a run wrote into\nTry 'dt1census --help' for more information.\n");
    EXPECT_FALSE(fs::exists(dir_ / "mine/colour-map.txt"));
    // An empty one is taken.
    mkdir("empty");
    EXPECT_EQ(run_with({"-q", "--fix", "empty", "--palette", "pal"}).status, 0);
    EXPECT_TRUE(fs::exists(dir_ / "empty/top.dt1") || fs::exists(dir_ / "empty/act1/wall2.dt1"));
}

}  // namespace
