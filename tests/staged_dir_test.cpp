// The staged directory both stores write through: opened, each file staged
// as the run goes and nothing of it in place before the end; finished, all
// put in place together with the list, and what the last run listed and
// this one did not write removed; a run that never finishes, or a stage
// that breaks (a full disk), puts nothing in place; the stages of runs
// killed outright removed; and a list line no run could have written
// never removed. The list's own text round the way.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "scratch.h"
#include "store/staged_dir.h"
#include "store/written_list.h"

namespace {

namespace fs = std::filesystem;
using files = std::map<std::string, std::string>;

constexpr const char* list_name = ".list";
const std::string header = "test list\n";

class StagedDir : public ::testing::Test {
protected:
    // A run into `out`, whose files end in ".png".
    std::unique_ptr<store::staged_dir> open(bool whole = true) {
        auto dir = std::make_unique<store::staged_dir>(fs::absolute("out").string(), list_name, header, ".png", whole);
        platform::failure problem;
        EXPECT_TRUE(dir->open(problem)) << platform::text_of(problem);
        return dir;
    }

    // A run that stages `names` (each holding its name) and finishes.
    bool run(const std::vector<std::string>& names, std::vector<std::string>* said = nullptr) {
        auto dir = open();
        for (const std::string& n : names) {
            platform::failure problem;
            EXPECT_TRUE(dir->make_parents(n, problem) && dir->stage(n, n, problem)) << n << ": " << platform::text_of(problem);
        }
        return dir->finish({}, [&](const std::string& path, const platform::failure& why) {
            if (said) said->push_back(path + ": " + platform::text_of(why));
        });
    }

    std::string list_of(const std::vector<std::string>& paths) { return store::written_list_text(header, paths); }

    // What the directory holds, stages aside, which the tests look for apart.
    files held() {
        files f = fixtures::files_below("out");
        std::erase_if(f, [](const auto& e) { return e.first.starts_with(platform::temporary_prefix); });
        return f;
    }

    std::vector<std::string> stages() {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator("out"))
            if (e.path().filename().string().starts_with(platform::temporary_prefix)) found.push_back(e.path().string());
        return found;
    }

    fixtures::scratch_dir here_;
};

TEST_F(StagedDir, PutsTheRunsFilesInPlaceTogetherAndRemovesWhatItNoLongerWrites) {
    ASSERT_TRUE(run({"a.png", "sub/b.png"}));
    EXPECT_EQ(held(), (files{{"a.png", "a.png"}, {"sub/b.png", "sub/b.png"}, {list_name, list_of({"a.png", "sub/b.png"})}}));
    // A second run: what it writes again replaced, what it no longer writes
    // gone, what no run listed kept.
    fixtures::spill("out/mine.png", "mine");
    fixtures::spill("out/sub/b.png", "edited");
    ASSERT_TRUE(run({"sub/b.png", "c.png"}));
    EXPECT_EQ(held(), (files{{"c.png", "c.png"}, {"sub/b.png", "sub/b.png"}, {"mine.png", "mine"},
                             {list_name, list_of({"c.png", "sub/b.png"})}}));
    EXPECT_TRUE(stages().empty());
}

// Staged, a file is in no place of the directory's until the run finishes;
// a run that never does (abandoned, or gone with its store) leaves the
// directory as it found it, and no stage.
TEST_F(StagedDir, NothingIsInPlaceBeforeTheRunFinishes) {
    ASSERT_TRUE(run({"a.png"}));
    const files before = held();
    for (const bool abandon : {true, false}) {
        SCOPED_TRACE(abandon ? "abandoned" : "gone");
        auto dir = open();
        platform::failure problem;
        ASSERT_TRUE(dir->stage("a.png", "new", problem)) << platform::text_of(problem);
        ASSERT_TRUE(dir->stage("b.png", "new", problem)) << platform::text_of(problem);
        EXPECT_TRUE(dir->taken("b.png"));
        EXPECT_FALSE(dir->taken("c.png"));
        EXPECT_EQ(held(), before);
        EXPECT_EQ(stages().size(), 1u);
        if (abandon) dir->abandon();
        dir.reset();
        EXPECT_EQ(held(), before);
        EXPECT_TRUE(stages().empty());
    }
}

// A stage a run killed outright could not remove is removed by the next
// run into the directory, whatever it holds; a file of a temporary's name
// is not a stage.
TEST_F(StagedDir, TheStagesOfKilledRunsAreRemoved) {
    ASSERT_TRUE(run({"a.png"}));
    const std::string left = std::string(platform::temporary_prefix) + "k1ll3d";
    fixtures::spill("out/" + left + "/a.png", "half");
    fixtures::spill("out/" + std::string(platform::temporary_prefix) + "notdir", "a file");
    ASSERT_TRUE(run({"a.png"}));
    EXPECT_FALSE(fs::exists("out/" + left));
    EXPECT_TRUE(fs::exists("out/" + std::string(platform::temporary_prefix) + "notdir"));
}

// Once a file of a directory that goes as a whole can't be staged (here
// past the size a process may write, as on a full disk), nothing more is
// staged, and finishing puts nothing in place: the directory keeps the
// last run's files and list, and no stage. Where each file stands alone
// (the fixed copies), the others still go in place.
TEST_F(StagedDir, ABrokenStagePutsNothingInPlace) {
    ASSERT_TRUE(run({"a.png", "b.png"}));
    const files before = held();
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    const std::string big(64 * 1024, 'b');
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "a whole" : "each file alone");
        auto dir = open(whole);
        platform::failure problem;
        ASSERT_TRUE(dir->stage("a.png", "new a", problem)) << platform::text_of(problem);
        rlimit small = saved;
        small.rlim_cur = 16 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool staged = dir->stage("b.png", big, problem);
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_FALSE(staged);
        EXPECT_TRUE(problem);
        EXPECT_EQ(dir->broken(), whole);
        problem = {};
        EXPECT_EQ(dir->stage("c.png", "new c", problem), !whole);
        std::vector<std::string> said;
        const bool finished =
            dir->finish({{"page.html", "page"}}, [&](const std::string& path, const platform::failure& why) {
                said.push_back(path + ": " + platform::text_of(why));
            });
        EXPECT_TRUE(said.empty()) << said[0];
        EXPECT_TRUE(stages().empty());
        if (whole) {
            EXPECT_FALSE(finished);
            EXPECT_EQ(held(), before);
        } else {
            // b.png, not written by this run, is the last run's no more.
            EXPECT_TRUE(finished);
            EXPECT_EQ(held(), (files{{"a.png", "new a"}, {"c.png", "new c"}, {"page.html", "page"},
                                     {list_name, list_of({"a.png", "c.png"})}}));
        }
    }
    std::signal(SIGXFSZ, SIG_DFL);
}

// What a list names that no run could have written (a path out of the
// directory, a part that is no plain name, another kind of file, a byte
// not encoded as a run encodes it), or what is no longer a regular file
// (a link, a directory), is never removed, and goes off the list; nor is
// anything reached through a link.
TEST_F(StagedDir, AListLineNoRunCouldHaveWrittenIsNeverRemoved) {
    fixtures::spill("outside.png", "o");
    fixtures::spill("out/notes.txt", "n");
    fixtures::spill("out/sub/x.png", "x");
    fixtures::spill("out/C:x.png", "c");
    fixtures::spill("out/stale.png", "s");
    fixtures::spill("victim/photo.png", "p");
    fs::create_directories("out/folder.png");
    fs::create_symlink("../outside.png", "out/link.png");
    fs::create_directory_symlink("../victim", "out/evil");
    fixtures::spill(std::string("out/") + list_name,
                    header + "../outside.png\nnotes.txt\nsub/../sub/x.png\nsub//x.png\n./sub/x.png\nC:x.png\n"
                             "sub%2Fx.png%zz\nfolder.png\nlink.png\nevil/photo.png\n/etc/x.png\nstale.png\n");
    std::vector<std::string> said;
    ASSERT_TRUE(run({"new.png"}, &said));
    EXPECT_TRUE(said.empty());
    EXPECT_FALSE(fs::exists("out/stale.png"));
    for (const char* kept : {"outside.png", "out/notes.txt", "out/sub/x.png", "out/C:x.png", "victim/photo.png"})
        EXPECT_TRUE(fs::is_regular_file(kept)) << kept;
    EXPECT_TRUE(fs::is_directory("out/folder.png"));
    EXPECT_TRUE(fs::is_symlink("out/link.png"));
    // One that can't be removed stays on the list, for the next run to try.
    EXPECT_EQ(fixtures::slurp(std::string("out/") + list_name), list_of({"new.png", "evil/photo.png"}));
    // A list without its header is no list of a run's: nothing it names goes.
    fixtures::spill("out/kept.png", "k");
    fixtures::spill(std::string("out/") + list_name, "kept.png\n");
    ASSERT_TRUE(run({"new.png"}));
    EXPECT_TRUE(fs::exists("out/kept.png"));
}

// A directory holding files but no list is the user's: no run mixes its
// own files with them, nor removes any.
TEST_F(StagedDir, ADirectoryOfTheUsersHoldsFilesButNoList) {
    EXPECT_FALSE(store::staged_dir::holds_files_not_of_a_run("out", list_name));  // missing
    fs::create_directory("out");
    EXPECT_FALSE(store::staged_dir::holds_files_not_of_a_run("out", list_name));  // empty
    fixtures::spill("out/mine.png", "m");
    EXPECT_TRUE(store::staged_dir::holds_files_not_of_a_run("out", list_name));
    fixtures::spill(std::string("out/") + list_name, header);
    EXPECT_FALSE(store::staged_dir::holds_files_not_of_a_run("out", list_name));
}

// A list's line is a path whatever bytes its names hold, and a relative URL
// of it; what the encoding could not have made is refused.
TEST(WrittenList, PathsOfAnyBytesRoundTheWay) {
    const std::vector<std::string> paths = {"Data/Wall.dt1.png", "Data/A b\nc%.dt1~2.png", "caf\xc3\xa9/\xe9\x01.png"};
    const std::string text = store::written_list_text(header, paths);
    EXPECT_EQ(text, header + "Data/Wall.dt1.png\nData/A%20b%0Ac%25.dt1~2.png\ncaf%C3%A9/%E9%01.png\n");
    EXPECT_EQ(store::written_list_paths(text, header, ".png"), paths);
    std::string decoded;
    EXPECT_TRUE(store::decode_encoded("a%2fb%2F", decoded));
    EXPECT_EQ(decoded, "a/b/");
    for (const char* bad : {"%", "%2", "%zz", "a%g0"}) EXPECT_FALSE(store::decode_encoded(bad, decoded)) << bad;
    // The suffix in any letter case, as a file system that ignores it names the file.
    EXPECT_EQ(store::written_list_paths(header + "A.PNG\nb.Png\nc.pngx\n", header, ".png"),
              (std::vector<std::string>{"A.PNG", "b.Png"}));
}

}  // namespace
