// What a run writes stays inside what it owns: a directory of the run's is
// never the walked tree, inside it or above it, whatever names, links or
// mounts lead there; the walk never enters one; and no two outputs are one
// file. Each case once replaced the user's files, or mixed two outputs,
// with status 0.
#include "end_to_end.h"

#include <sys/mount.h>

#include <csignal>
#include <map>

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
        {{"--fix-in-place", "..", "--palette", "pal"}, "the backup directory \"..\" holds the walked tree \"data\"", false},
        {{"--fix-in-place", "to_data/b", "--palette", "pal"},
         "the backup directory \"to_data/b\" is inside the walked tree \"data\"", true},
        {{"--fix-in-place", "out", "--pictures", "out/pics", "--palette", "pal"},
         "the pictures' directory \"out/pics\" and the backup directory \"out\" lie inside one another", false},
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
        {{"--json", "fixed/run.json", "--fix", "fixed", "--palette", "pal"},
         "the JSON file \"fixed/run.json\" lies inside the fixed files' directory \"fixed\"", false},
        {{"--json", "dt1_colour_map.txt", "--fix", "fx", "--palette", "pal"},
         "the JSON file \"dt1_colour_map.txt\" is the report \"dt1_colour_map.txt\"", false},
        {{"--json", "pics/index.json", "--pictures", "pics"},
         "the JSON file \"pics/index.json\" lies inside the pictures' directory \"pics\"", false},
        // Written over a file of the tree, it would replace what the run counts.
        {{"--json", "data/x.dt1"}, "the JSON file \"data/x.dt1\" lies inside the walked tree \"data\"", false},
        {{"--json", "data/act1/new.json"},
         "the JSON file \"data/act1/new.json\" lies inside the walked tree \"data\"", false},
        {{"--json", "to_data/act1/wall2.dt1"},
         "the JSON file \"to_data/act1/wall2.dt1\" lies inside the walked tree \"data\"", true},
        // A directory of the user's is no directory of a run's.
        {{"--pictures", "mine"},
         "the pictures' directory \"mine\" holds files that no run of dt1census wrote: give an empty directory or "
         "one a run wrote into",
         false},
    };
    put("mine/index.html", {'<'});
    std::vector<case_t> all = cases;
    // Windows compares names without letter case: DATA/fx is inside data.
    if (on_windows)
    {
        all.push_back({{"--fix", "DATA/fx", "--palette", "pal"},
                       "the fixed files' directory \"DATA/fx\" is inside the walked tree \"data\"", false});
        all.push_back({{"--fix-in-place", "Data\\bk", "--palette", "pal"},
                       "the backup directory \"Data\\bk\" is inside the walked tree \"data\"", false});
    }
    for (const case_t& c : all) {
        if (c.needs_links && !links) continue;
        SCOPED_TRACE(c.problem);
        const run_result r = run_with(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "dt1census: " + c.problem + "\nTry 'dt1census --help' for more information.\n");
        for (const char* made : {"dt1_pixels_count.txt", "dt1_act_problem.txt", "out", "fx", "fixed", "pics",
                                 "data/new", "data/pics", "data/.dt1census-fixed", "dt1_colour_map.txt"})
            EXPECT_FALSE(fs::exists(dir_ / made)) << made;
        const dt1w::bytes plain = diamond_file(7);
        EXPECT_EQ(slurp(dir_ / "data/x.dt1"), std::string(plain.begin(), plain.end()));
        EXPECT_EQ(slurp(dir_ / "mine/index.html"), "<");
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
    EXPECT_FALSE(fs::exists(dir_ / "data/.dt1census-fixed"));
}

// A directory of data that a bind mount shows elsewhere is data too, and
// no run writes, removes or trusts anything across a mount below its own
// directories: each case once lost files of the tree, with status 0.
TEST_F(ConfinedWrites, NoMountLeadsAWriteIntoTheTree) {
    if (on_windows) GTEST_SKIP() << "mounts";
    put("game.pal", test_palette());
    for (int i = 0; i < 4; ++i) {
        put("data/old/w" + std::to_string(i) + ".dt1", diamond_file(static_cast<std::uint8_t>(230 + i)));
        put("data/act1/w" + std::to_string(i) + ".dt1", diamond_file(static_cast<std::uint8_t>(240 + i)));
    }
    const std::map<std::string, std::string> tree = tree_of(dir_ / "data");
    mkdir("bk");
    if (geteuid() != 0 || mount((dir_ / "data/old").c_str(), (dir_ / "bk").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "no bind mount here";
    mounted_ = dir_ / "bk";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--fix-in-place", "bk", "--palette", "game.pal"},
          {"--fix", "bk", "--palette", "game.pal"},
          {"--pictures", "bk"},
          {"--json", "bk/run.json"}}) {
        SCOPED_TRACE(args[0]);
        const run_result r = run_with(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("\"bk") , std::string::npos) << r.err;
        EXPECT_NE(r.err.find("inside the walked tree \"data\""), std::string::npos) << r.err;
        EXPECT_EQ(tree_of(dir_ / "data"), tree);
    }
    umount2(mounted_.c_str(), MNT_DETACH);
    mounted_.clear();

    // The copies a run wrote, then a directory of them made a mount of the
    // tree's: the next run's clean-up must not remove the tree's files.
    ASSERT_EQ(run_with({"--fix", "fx", "--palette", "game.pal"}).status, 0);
    ASSERT_EQ(mount((dir_ / "data/act1").c_str(), (dir_ / "fx/act1").c_str(), nullptr, MS_BIND, nullptr), 0);
    mounted_ = dir_ / "fx/act1";
    EXPECT_EQ(run_with({"--fix", "fx", "--palette", "game.pal", "--exclude", "**"}).status, 0);
    EXPECT_EQ(tree_of(dir_ / "data"), tree);
    umount2(mounted_.c_str(), MNT_DETACH);
    mounted_.clear();

    // Backups, then their run's directory hidden by a mount of the tree's:
    // the undo takes nothing across it, and restores once it is gone.
    fs::remove_all(dir_ / "bk");
    ASSERT_EQ(run_with({"-q", "--fix-in-place", "bk", "--palette", "game.pal"}).status, 0);
    fs::path run;
    for (const auto& e : fs::directory_iterator(dir_ / "bk"))
        if (e.is_directory()) run = e.path();
    ASSERT_EQ(mount((dir_ / "data/act1").c_str(), (run / "act1").c_str(), nullptr, MS_BIND, nullptr), 0);
    mounted_ = run / "act1";
    const run_result kept = run_with({"--undo", "bk"});
    EXPECT_EQ(kept.status, 1);
    EXPECT_NE(kept.err.find("a mount is in the way"), std::string::npos) << kept.err;
    umount2(mounted_.c_str(), MNT_DETACH);
    mounted_.clear();
    const run_result undone = run_with({"--undo", "bk"});
    EXPECT_EQ(undone.status, 0) << undone.err;
    EXPECT_EQ(tree_of(dir_ / "data"), tree);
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
    EXPECT_FALSE(fs::exists(dir_ / "mine/.dt1census-fixed"));
    // An empty one is taken.
    mkdir("empty");
    EXPECT_EQ(run_with({"-q", "--fix", "empty", "--palette", "pal"}).status, 0);
    EXPECT_TRUE(fs::exists(dir_ / "empty/top.dt1") || fs::exists(dir_ / "empty/act1/wall2.dt1"));
}

// Below a directory of the run's, nothing is reached through a link: a
// link planted there is refused for that file, and the run goes on.
TEST_F(ConfinedWrites, NothingIsWrittenOrRemovedThroughALinkBelowTheRunsDirectories) {
    if (on_windows) GTEST_SKIP() << "symbolic links";
    put("data/act1/wall2.dt1", diamond_file(231));
    put("data/top.dt1", diamond_file(230));
    ASSERT_EQ(run_with({"-q", "--fix", "fixed", "--palette", "pal"}).status, 0);
    fs::remove_all(dir_ / "fixed/act1");
    fs::create_directory_symlink("../data/act1", dir_ / "fixed/act1");
    const std::string original = slurp(dir_ / "data/act1/wall2.dt1");
    run_result r = run_with({"-q", "--fix", "fixed", "--palette", "pal"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "can't write the fixed file \"fixed/act1/wall2.dt1\": a link is in the way\n");
    EXPECT_EQ(r.out, "can't write the fixed files in \"fixed\"\n");
    EXPECT_EQ(slurp(dir_ / "data/act1/wall2.dt1"), original);
    EXPECT_TRUE(fs::exists(dir_ / "fixed/top.dt1"));  // the rest is written

    // A list edited to name a file through a link: nothing outside is removed.
    mkdir("pics");
    put("victim/photo.png", {'p'});
    fs::create_directory_symlink(dir_ / "victim", dir_ / "pics/evil");
    std::ofstream(dir_ / "pics/.dt1census-pictures") << "dt1census pictures\nevil/photo.png\n";
    r = run_with({"-q", "--pictures", "pics"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir_ / "victim/photo.png"));
}

// Any name that can be counted can be written: the temporary's name is
// short and of fixed length, not the name with something added.
TEST_F(ConfinedWrites, ALongNameCanBeFixed) {
    const std::string name = std::string(241, 'n') + ".dt1";  // 245 bytes
    put("data/" + name, diamond_file(230));
    const run_result r = run_with({"-q", "--fix", "fixed", "--palette", "pal"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir_ / "fixed" / name));
}

// A report whose name is a link is replaced, not written through.
TEST_F(ConfinedWrites, AReportThatIsALinkIsReplacedNotFollowed) {
    if (on_windows) GTEST_SKIP() << "symbolic links";
    put("data/a.dt1", diamond_file(230));
    put("victim", {'v'});
    fs::create_symlink(dir_ / "victim", dir_ / "dt1_act_fixed.txt");
    fs::create_symlink(dir_ / "victim", dir_ / "dt1_pixels_count.txt");
    const run_result r = run_with({"-q", "--fix", "fixed", "--palette", "pal"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(dir_ / "victim"), "v");
    EXPECT_FALSE(fs::is_symlink(dir_ / "dt1_act_fixed.txt"));
    EXPECT_EQ(pixels(), pixel_header() + counted("Data\\A.dt1", {{230, 256}}));
}

// SIGINT, SIGTERM or SIGHUP midway: no temporary is left anywhere, and
// everything the previous run wrote is as it was: the reports, the JSON,
// the copies, their map and list, the pictures, their page and list.
TEST_F(ConfinedWrites, AnInterruptedRunLeavesNoHalfOfItself) {
    if (on_windows) GTEST_SKIP() << "signals";
#ifdef DT1CENSUS_TSAN_BUILD
    GTEST_SKIP() << "the shim can't be loaded under ThreadSanitizer";
#endif
    for (int i = 0; i < 6; ++i) put("data/f" + std::to_string(i) + ".dt1", diamond_file(static_cast<std::uint8_t>(225 + i)));
    const std::vector<std::string> args = {"-q", "--fix", "fixed", "--pictures", "pics", "--palette", "pal",
                                           "--json", "run.json", "--tiles"};
    ASSERT_EQ(run_with(args).status, 0);
    // Every file below the run directory but data, and what it holds.
    auto written = [&] {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(dir_))
            if (e.is_regular_file() && !fs::relative(e.path(), dir_).string().starts_with("data"))
                files[fs::relative(e.path(), dir_).string()] = slurp(e.path());
        return files;
    };
    const std::map<std::string, std::string> before = written();
    ASSERT_TRUE(before.count("fixed/f0.dt1") && before.count("pics/Data/F0.dt1.png") && before.count("dt1_colour_map.txt"));
    // The tree changes, so that every output of this run would differ:
    // other colours in the same files, and files more.
    put("pal", std::vector<std::uint8_t>(768, 90));
    for (int i = 0; i < 6; ++i) put("data/g" + std::to_string(i) + ".dt1", diamond_file(static_cast<std::uint8_t>(240 + i)));

    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        child_setup = [signal] {
            const pid_t run = getpid();
            if (fork() == 0) {  // sends the signal while renames are held up
                usleep(500 * 1000);
                kill(run, signal);
                _exit(0);
            }
        };
        const run_result r = run_with(args, false, SLOW_RENAME_PRELOAD);
        child_setup = nullptr;
        EXPECT_EQ(r.status, -1) << "the run was to be killed by the signal";
        for (const auto& e : fs::recursive_directory_iterator(dir_)) {
            const std::string n = e.path().filename().string();
            EXPECT_FALSE(n.size() == 17 && n.starts_with(".dt1census-")) << "a temporary left: " << e.path();
        }
        std::map<std::string, std::string> after = written();
        std::map<std::string, std::string> expected = before;
        for (const char* not_the_runs : {"stdout", "stderr", "pal"}) {
            after.erase(not_the_runs);
            expected.erase(not_the_runs);
        }
        // Named, not shown: the files are binary.
        std::vector<std::string> differ;
        for (const auto& [name, bytes] : expected)
            if (!after.count(name) || after[name] != bytes) differ.push_back(name);
        for (const auto& [name, bytes] : after)
            if (!expected.count(name)) differ.push_back(name + " (new)");
        EXPECT_TRUE(differ.empty()) << ::testing::PrintToString(differ);
    }
    // Killed outright, a run leaves its stages; the next run into the
    // directories removes them.
    child_setup = [] {
        const pid_t run = getpid();
        if (fork() == 0) {
            usleep(500 * 1000);
            kill(run, SIGKILL);
            _exit(0);
        }
    };
    EXPECT_EQ(run_with(args, false, SLOW_RENAME_PRELOAD).status, -1);
    child_setup = nullptr;
    // And the next run, let finish, writes them all anew.
    EXPECT_EQ(run_with(args).status, 0);
    EXPECT_NE(written()["dt1_colour_map.txt"], before.at("dt1_colour_map.txt"));
    // (A report's temporary in the start directory is left, as a lock file
    // of git's is after SIGKILL: nothing can catch it.)
    for (const char* d : {"fixed", "pics"})
        for (const auto& e : fs::recursive_directory_iterator(dir_ / d)) {
            const std::string n = e.path().filename().string();
            EXPECT_FALSE(n.size() == 17 && n.starts_with(".dt1census-")) << "a stage left: " << e.path();
        }
}

}  // namespace
