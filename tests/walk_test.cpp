// The walk below data, on real directories: the folder it starts in,
// whatever its letter case; the names it gives each file; files reached
// through a link marked so, down to the last level below it; the depth
// limit; links that loop back, or lead where the run writes, or to one
// directory many times, refused by name; and the names of the walk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "output/run_outputs.h"
#include "platform/platform.h"
#include "sink_run.h"
#include "walk/names.h"
#include "walk/walk.h"
#include "work/pool.h"

namespace {

namespace fs = std::filesystem;

// What the walk handed over, as the outputs saw it: each file by its tree
// path, with its path as listed and whether it was reached through a
// link, and each problem with whether it is for the console.
struct walked {
    std::map<std::string, std::pair<std::string, bool>> files;
    std::vector<std::string> order;  // tree paths and problems, in walk order
    std::vector<std::string> problems;
};

class noting_sink final : public output::sink {
public:
    explicit noting_sink(walked& w) : w_(w) {}
    void prepare(output::file_result& file, const output::file_work& work, output::prepared*) override {
        w_.files[file.tree_path] = {file.listed_path, work.place && work.place->through_link};
    }
    void commit(const output::piece& p, output::prepared*, const output::run_totals&, output::messages&) override {
        if (p.is_problem) {
            w_.problems.push_back(p.problem + (p.problem_on_console ? "" : " (not on the console)"));
            w_.order.push_back(p.problem);
        } else {
            w_.order.push_back(p.file.tree_path);
        }
    }

private:
    walked& w_;
};

class Walk : public ::testing::Test {
protected:
    void SetUp() override { platform::start_library(); }

    // Walks the scratch directory's data as a run does, on one job; the
    // directories `own` are the run's.
    walked walk(const std::vector<std::string>& own = {}) {
        walked w;
        fixtures::sink_run run(fixtures::sink_run::of(std::make_unique<noting_sink>(w)));
        std::vector<platform::dir_identity> own_ids;
        for (const std::string& dir : own) {
            platform::dir_identity id;
            EXPECT_TRUE(platform::identify_directory(dir.c_str(), id));
            own_ids.push_back(id);
        }
        const fs::path start = fs::current_path();
        const std::string data = walk::enter_data();
        EXPECT_FALSE(data.empty());
        if (data.empty()) return w;
        {
            platform::handle_budget handles(-1);
            const job_options options;
            file_pool pool(1, run.outputs(), options);
            walk::tree_walk tree(pool, handles, own_ids);
            walk::scan_directory(tree, 0, data.c_str());
            pool.finish();
        }
        fs::current_path(start);
        return w;
    }

    void file(const fs::path& path) { fixtures::spill(path, "x"); }

    fixtures::scratch_dir here_;
};

// The folder the walk starts in: data, or where there is none, one whose
// name is data in another letter case, as listed; none at all, and the
// run has nothing to enter.
TEST_F(Walk, StartsInDataWhateverItsLetterCase) {
    const struct {
        std::vector<std::string> dirs;
        std::vector<std::string> files;
        std::string entered;
    } cases[] = {
        {{"data"}, {}, "data"},
        {{"Data"}, {}, "Data"},
        {{"DATA"}, {}, "DATA"},
        {{"dAtA"}, {}, "dAtA"},
        {{}, {}, ""},
        // A file of that name is no tree; nor is a name merely like it.
        {{"Data"}, {"data"}, "Data"},
        {{}, {"DATA"}, ""},
        {{"data2", "dat", "Daten"}, {}, ""},
        // Both: the one named as the reports name it.
        {{"data", "Data"}, {}, "data"},
    };
    for (const auto& c : cases) {
        std::string what;
        for (const std::string& d : c.dirs) what += d + "/ ";
        for (const std::string& f : c.files) what += f + " ";
        SCOPED_TRACE(what);
        for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
        for (const std::string& d : c.dirs) fs::create_directory(d);
        for (const std::string& f : c.files) file(f);
        EXPECT_EQ(walk::data_candidate(), c.entered.empty() ? "data" : c.entered);
        const fs::path start = fs::current_path();
        EXPECT_EQ(walk::enter_data(), c.entered);
        EXPECT_EQ(fs::current_path(), c.entered.empty() ? start : start / c.entered);
        fs::current_path(start);
    }
}

// Every DT1 entry of a directory before its sub-directories; each named
// by its tree path and by its path as listed; hidden directories left,
// hidden files counted, a directory named like a DT1 file handed over as
// one and walked too.
TEST_F(Walk, NamesEachFileAndHandsItsFilesOverBeforeItsDirectories) {
    file("data/sub/inner.DT1");
    file("data/top.dt1");
    file("data/.hidden/x.dt1");
    file("data/.floor.dt1");
    file("data/notes.txt");
    file("data/a.dt1/in.dt1");
    const walked w = walk();
    EXPECT_EQ(w.files, (std::map<std::string, std::pair<std::string, bool>>{
                           {"Data\\Top.dt1", {"data/top.dt1", false}},
                           {"Data\\.floor.dt1", {"data/.floor.dt1", false}},
                           {"Data\\A.dt1", {"data/a.dt1", false}},
                           {"Data\\Sub\\Inner.DT1", {"data/sub/inner.DT1", false}},
                           {"Data\\A.dt1\\In.dt1", {"data/a.dt1/in.dt1", false}},
                       }));
    ASSERT_EQ(w.order.size(), 5u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(w.order[i].find('\\', 5), std::string::npos) << w.order[i];
    EXPECT_TRUE(w.problems.empty());
}

// A directory entered through a link below data may lie outside the tree:
// its files are marked, and those of every level below it, and nothing
// else, whatever order the listing gives.
TEST_F(Walk, FilesReachedThroughALinkAreMarkedToTheBottom) {
    file("elsewhere/out.dt1");
    file("elsewhere/deeper/down.dt1");
    file("data/a/plain.dt1");
    file("data/z/plain.dt1");
    file("data/top.dt1");
    file("data/a/below/plain.dt1");
    fs::create_directory_symlink("../elsewhere", "data/link");
    fs::create_directory_symlink("../../elsewhere/deeper", "data/z/inner");
    const walked w = walk();
    EXPECT_EQ(w.files, (std::map<std::string, std::pair<std::string, bool>>{
                           {"Data\\Top.dt1", {"data/top.dt1", false}},
                           {"Data\\A\\Plain.dt1", {"data/a/plain.dt1", false}},
                           {"Data\\A\\Below\\Plain.dt1", {"data/a/below/plain.dt1", false}},
                           {"Data\\Link\\Out.dt1", {"data/link/out.dt1", true}},
                           {"Data\\Link\\Deeper\\Down.dt1", {"data/link/deeper/down.dt1", true}},
                           {"Data\\Z\\Plain.dt1", {"data/z/plain.dt1", false}},
                           {"Data\\Z\\Inner\\Down.dt1", {"data/z/inner/down.dt1", true}},
                       }));
}

// Directories are listed down to 24 levels below data; one deeper is a
// problem for the JSON, the summary and --fail-on problem, not a console
// line, and nothing of it is handed over.
TEST_F(Walk, TheDepthLimit) {
    fs::path deep = "data";
    std::string tree = "Data";
    for (int depth = 1; depth <= 25; ++depth) {
        deep /= "d" + std::to_string(depth);
        tree += "\\D" + std::to_string(depth);
        file(deep / "x.dt1");
    }
    const walked w = walk();
    EXPECT_EQ(w.files.size(), 24u);
    EXPECT_TRUE(w.files.count(tree.substr(0, tree.rfind('\\')) + "\\X.dt1"));
    EXPECT_EQ(w.problems, (std::vector<std::string>{"can't enter the directory \"" + tree +
                                                    "\": it is deeper than 24 levels below Data\n (not on the console)"}));
}

// A link back to a directory on the walk's path is not entered, nor one
// to where the run writes; a directory many links lead to is walked 16
// times at most. Each refusal names the directory and why.
TEST_F(Walk, LinksThatLoopOrLeadWhereTheRunWritesOrFanOutAreRefused) {
    file("data/sub/f.dt1");
    fs::create_directory_symlink(".", "data/sub/self");
    fs::create_directory_symlink("..", "data/sub/up");
    fs::create_directory_symlink("../../data", "data/sub/top");
    fs::create_directory("out");
    fs::create_directory_symlink("../out", "data/written");
    file("shared/s.dt1");
    for (int i = 10; i < 30; ++i) fs::create_directory_symlink("../shared", "data/l" + std::to_string(i));
    const walked w = walk({"out"});
    std::map<std::string, int> problems;
    for (const std::string& p : w.problems) ++problems[p];
    EXPECT_EQ(problems["can't enter the directory \"Data\\Sub\\Self\": it loops back to \"Data\\Sub\"\n"], 1);
    EXPECT_EQ(problems["can't enter the directory \"Data\\Sub\\Up\": it loops back to \"Data\"\n"], 1);
    EXPECT_EQ(problems["can't enter the directory \"Data\\Sub\\Top\": it loops back to \"Data\"\n"], 1);
    EXPECT_EQ(problems["can't enter the directory \"Data\\Written\": it is where this run writes\n"], 1);
    int refused = 0, shared = 0;
    for (const std::string& p : w.problems) refused += p.ends_with("\": it has been walked 16 times already\n");
    for (const auto& [tree_path, place] : w.files) shared += tree_path.ends_with("\\S.dt1");
    EXPECT_EQ(refused, 4);
    EXPECT_EQ(shared, 16);
    EXPECT_EQ(w.problems.size(), 8u);
    EXPECT_TRUE(w.files.count("Data\\Sub\\F.dt1"));
}

TEST(WalkNames, TreePathsCapitaliseOnlyTheFirstLetter) {
    struct {
        std::vector<std::string> dirs;
        const char* name;
        const char* path;
    } cases[] = {
        {{"Data"}, "x.dt1", "Data\\X.dt1"},
        {{"Data", "Set1"}, "floor.dt1", "Data\\Set1\\Floor.dt1"},
        {{"Data"}, "FLOOR.DT1", "Data\\FLOOR.DT1"},
        {{"Data"}, "1st floor.dt1", "Data\\1st floor.dt1"},
        {{"Data"}, ".hidden.dt1", "Data\\.hidden.dt1"},
        {{"Data"}, "\xc3\xa9t\xc3\xa9.dt1", "Data\\\xc3\xa9t\xc3\xa9.dt1"},  // not a to z: unchanged
        {{"Data"}, "zed.dt1", "Data\\Zed.dt1"},
        // A control character would forge a record or a column.
        {{"Data"}, "a\tb\nc.dt1", "Data\\A?b?c.dt1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string out;
        walk::append_tree_path(out, c.dirs, c.name);
        EXPECT_EQ(out, c.path);
    }
    EXPECT_EQ(walk::capitalised("set1"), "Set1");
    EXPECT_EQ(walk::capitalised("{set"), "{set");
    EXPECT_EQ(walk::capitalised(""), "");
    EXPECT_EQ(walk::capitalised("sub\x7f\x01"), "Sub??");
}

TEST(WalkNames, DT1FilesByTheirEndInAnyLetterCase) {
    for (const char* name : {"floor.dt1", "FLOOR.DT1", "Floor.Dt1", ".dt1", "a.b.dt1"}) EXPECT_TRUE(walk::is_dt1_name(name)) << name;
    for (const char* name : {"floor.dt", "floor.dt1.bak", "floor_dt1", "dt1", "floor.dt1 "}) EXPECT_FALSE(walk::is_dt1_name(name)) << name;
}

}  // namespace
