// Writes confined to what the run owns: an output directory held by handle,
// whose files are reached a name at a time and never through a link; the
// reports, replaced whole; and the temporaries of both, which a run killed
// by a signal or ending leaves none of.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// A file that can't be opened yields an empty string, so comparing the result with non-empty text
// also checks that the file exists. The stream follows links, which is why the link tests check
// is_symlink or the target as well.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Makes missing parent directories first. The stream is a temporary, so the bytes are flushed and
// the file closed by the end of the statement, before the caller goes on.
void spill(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every temporary left anywhere below `dir`.
std::vector<std::string> temporaries_below(const fs::path& dir) {
    std::vector<std::string> found;
    std::error_code ec;
    // The error_code forms end the loop instead of throwing, and whatever was found so far is
    // returned. Links to directories are not descended into, and rfind(prefix, 0) == 0 tests
    // whether the name begins with the prefix.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().filename().string().rfind(platform::temporary_prefix, 0) == 0)
            found.push_back(it->path().string());
    return found;
}

// Gives each test a fresh root with two neighbours: out_, held open as dir_, and outside_, where
// nothing confined to out_ may leave a trace.
class Confined : public ::testing::Test {
protected:
    void SetUp() override {
        // The random suffix keeps tests running at the same time, or leftovers of an earlier run,
        // from sharing a root.
        std::mt19937_64 random(std::random_device{}());
        root_ = fs::temp_directory_path() / ("dt1census-confined-" + std::to_string(random()));
        out_ = root_ / "out";
        outside_ = root_ / "outside";
        // Makes root_ on the way, but not out_: open() below has to create that itself.
        fs::create_directories(outside_);
        platform::failure problem;
        dir_ = platform::output_dir::open(out_.string(), problem);
        ASSERT_TRUE(dir_) << platform::text_of(problem);
    }

    void TearDown() override {
        // Lets go of the directory before its tree is deleted, since a system such as Windows may
        // refuse to remove a directory that is still open.
        dir_.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path root_, out_, outside_;
    std::unique_ptr<platform::output_dir> dir_;
};

TEST_F(Confined, WritesReadsAndRemovesBelowTheDirectory) {
    platform::failure problem;
    std::string bytes;
    ASSERT_TRUE(dir_->write_file("act1/town/wall2.dt1", "first", problem)) << platform::text_of(problem);
    // The second write to the same name must replace the first, in directories that now exist
    // already.
    ASSERT_TRUE(dir_->write_file("act1/town/wall2.dt1", "second", problem)) << platform::text_of(problem);
    ASSERT_TRUE(dir_->write_file("top.txt", "top", problem)) << platform::text_of(problem);
    EXPECT_EQ(slurp(out_ / "act1/town/wall2.dt1"), "second");
    EXPECT_EQ(slurp(out_ / "top.txt"), "top");
    EXPECT_TRUE(temporaries_below(out_).empty());

    // The limit is inclusive: "second" is 6 bytes long, so 6 reads it whole, while 5 refuses it
    // with a message and not with a cut-off result.
    ASSERT_TRUE(dir_->read_file("act1/town/wall2.dt1", 6, bytes, problem)) << platform::text_of(problem);
    EXPECT_EQ(bytes, "second");
    EXPECT_FALSE(dir_->read_file("act1/town/wall2.dt1", 5, bytes, problem));
    EXPECT_EQ(platform::text_of(problem), "holds 6 bytes, more than 5");

    ASSERT_TRUE(dir_->remove_file("act1/town/wall2.dt1", problem)) << platform::text_of(problem);
    EXPECT_FALSE(fs::exists(out_ / "act1/town/wall2.dt1"));
    EXPECT_FALSE(dir_->remove_file("act1/town/wall2.dt1", problem));
    EXPECT_EQ(platform::text_of(problem), "No such file or directory");
    // A directory is refused even though its last file has just been removed and it is now empty.
    EXPECT_FALSE(dir_->remove_file("act1/town", problem));
    EXPECT_EQ(platform::text_of(problem), "not a regular file");
    EXPECT_TRUE(fs::is_directory(out_ / "act1/town"));
}

// A name the file system takes is written, however long: the temporary's
// name is not made from it.
TEST_F(Confined, WritesTheLongestNames) {
    // 255 bytes is the usual limit for one name. A temporary made by adding to the target's name
    // would already pass it at 250 with six more bytes.
    for (std::size_t length : {250, 255}) {
        const std::string name(length, 'n');
        platform::failure problem;
        EXPECT_TRUE(dir_->write_file("d/" + name, "x", problem)) << length << ": " << platform::text_of(problem);
        EXPECT_EQ(slurp(out_ / "d" / name), "x") << length;
    }
    EXPECT_TRUE(temporaries_below(out_).empty());
}

TEST_F(Confined, RefusesWhatIsNotAPathBelow) {
    // Covers an empty path, an absolute one, empty parts in the middle and at the end, and dot
    // parts. "a/./b" would stay inside the directory and is refused all the same: the parts are
    // judged as written, not after resolving them.
    for (const char* below : {"", "/etc/passwd", "a//b", "a/", "..", "a/../../b", ".", "a/./b"}) {
        platform::failure problem;
        std::string bytes;
        EXPECT_FALSE(dir_->write_file(below, "x", problem)) << below;
        EXPECT_EQ(platform::text_of(problem), "not a path below the directory") << below;
        EXPECT_FALSE(dir_->remove_file(below, problem)) << below;
        EXPECT_FALSE(dir_->read_file(below, 10, bytes, problem)) << below;
    }
    // The refusal has to come before any directory is made: "a/../../b" must not leave an "a"
    // behind.
    EXPECT_TRUE(fs::is_empty(out_));
}

// A failed write leaves no temporary and whatever was at the name.
TEST_F(Confined, AFailedWriteLeavesNothing) {
    // Sets up two kinds of failure: a regular file where a parent directory is needed, and a
    // directory, not empty, where the file itself should go.
    spill(out_ / "a/file", "old");
    fs::create_directories(out_ / "d/sub");
    struct case_t {
        const char* below;
        const char* problem;
    };
    // "a/file/inner" fails on the way to its parent, before the name is reached; "d" fails at the
    // name itself, where a finished temporary would have to be cleaned up.
    for (const case_t& c : {case_t{"a/file/inner", "Not a directory"}, case_t{"d", "Is a directory"}}) {
        platform::failure problem;
        EXPECT_FALSE(dir_->write_file(c.below, "new", problem)) << c.below;
        EXPECT_EQ(platform::text_of(problem), c.problem) << c.below;
    }
    EXPECT_EQ(slurp(out_ / "a/file"), "old");
    EXPECT_TRUE(fs::is_directory(out_ / "d/sub"));
    EXPECT_TRUE(temporaries_below(out_).empty());
}

TEST_F(Confined, OpensWhatTheUserNamed) {
    platform::failure problem;
    spill(root_ / "afile", "x");
    EXPECT_FALSE(platform::output_dir::open((root_ / "afile").string(), problem));
    EXPECT_EQ(platform::text_of(problem), "Not a directory");
    // Creating missing parents must stop at a regular file with the same error as opening that
    // file directly.
    EXPECT_FALSE(platform::output_dir::open((root_ / "afile/below").string(), problem));
    EXPECT_EQ(platform::text_of(problem), "Not a directory");

    const auto nested = platform::output_dir::open((root_ / "new/parents/pics").string(), problem);
    ASSERT_TRUE(nested) << platform::text_of(problem);
    // The identity is taken a second time by path and compared with that of the held handle, which
    // shows that both mean the same directory.
    platform::dir_identity id;
    ASSERT_TRUE(platform::identify_directory((root_ / "new/parents/pics").string().c_str(), id));
    EXPECT_EQ(nested->identity(), id);
    EXPECT_NE(nested->identity(), dir_->identity());
}

TEST_F(Confined, TellsWhetherItHoldsAnythingElse) {
    platform::failure problem;
    // An empty directory holds nothing else, whether or not the named file exists.
    EXPECT_FALSE(dir_->holds_anything_but("written.txt"));
    ASSERT_TRUE(dir_->write_file("written.txt", "list", problem)) << platform::text_of(problem);
    EXPECT_FALSE(dir_->holds_anything_but("written.txt"));
    EXPECT_TRUE(dir_->holds_anything_but("other.txt"));
    // A subdirectory counts as something else even when it is empty.
    fs::create_directories(out_ / "sub");
    EXPECT_TRUE(dir_->holds_anything_but("written.txt"));
}

#ifndef _WIN32

// The held directory is the one written into, whatever its path names later.
TEST_F(Confined, WritesIntoTheHeldDirectory) {
    fs::create_directory_symlink(out_, root_ / "link");
    platform::failure problem;
    const auto through = platform::output_dir::open((root_ / "link").string(), problem);
    ASSERT_TRUE(through) << platform::text_of(problem);
    EXPECT_EQ(through->identity(), dir_->identity());  // a link in the given path is followed

    // Moves the held directory away and puts an empty one at its old path. Code that looked the
    // path up again would write into the new one, and the two checks at the end tell these apart.
    fs::rename(out_, root_ / "moved");
    fs::create_directory(out_);
    ASSERT_TRUE(dir_->write_file("a/b", "x", problem)) << platform::text_of(problem);
    EXPECT_EQ(slurp(root_ / "moved/a/b"), "x");
    EXPECT_TRUE(fs::is_empty(out_));
}

// A link as a directory part is never gone through, whichever the call.
TEST_F(Confined, ALinkOnTheWayIsRefused) {
    spill(outside_ / "wall.dt1", "outside");
    fs::create_directories(out_ / "real");
    fs::create_directory_symlink(outside_, out_ / "act1");
    fs::create_directory_symlink(outside_, out_ / "real/act2");
    fs::create_symlink(outside_ / "missing", out_ / "dangling");
    // In order: a link as the first part, a link further down, a link followed by a directory that
    // does not exist yet, and a link to nothing. Going through the third would create "new" in
    // outside_, and through the fourth "missing".
    const std::vector<std::string> ways = {"act1/wall.dt1", "real/act2/wall.dt1", "act1/new/wall.dt1",
                                           "dangling/wall.dt1"};
    struct call_t {
        const char* what;
        std::function<bool(const std::string&, platform::failure&)> call;
    };
    const std::vector<call_t> calls = {
        {"write", [&](const std::string& b, platform::failure& p) { return dir_->write_file(b, "inside", p); }},
        {"remove", [&](const std::string& b, platform::failure& p) { return dir_->remove_file(b, p); }},
        {"read",
         [&](const std::string& b, platform::failure& p) {
             std::string bytes;
             return dir_->read_file(b, 100, bytes, p);
         }},
    };
    // Twelve combinations, each of which must fail for the same reason. An error such as "No such
    // file or directory" would suggest that the link had been followed first.
    for (const call_t& c : calls)
        for (const std::string& below : ways) {
            platform::failure problem;
            EXPECT_FALSE(c.call(below, problem)) << c.what << " " << below;
            EXPECT_EQ(platform::text_of(problem), "a link is in the way") << c.what << " " << below;
        }
    EXPECT_EQ(slurp(outside_ / "wall.dt1"), "outside");
    // One entry, wall.dt1, means that neither a new directory nor a temporary was left there.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside_), {}), 1);
    EXPECT_FALSE(fs::exists(outside_ / "missing"));
}

// A link at the name is replaced by the file written, not written through;
// nor is it read or removed.
TEST_F(Confined, ALinkAtTheNameIsReplaced) {
    spill(outside_ / "target", "outside");
    fs::create_directories(out_ / "a");
    fs::create_symlink(outside_ / "target", out_ / "a/wall.dt1");
    // A second link to the same target, kept for the refused read and removal, while wall.dt1 is
    // the one written over.
    fs::create_symlink(outside_ / "target", out_ / "a/kept.dt1");
    platform::failure problem;
    std::string bytes;
    EXPECT_FALSE(dir_->read_file("a/kept.dt1", 100, bytes, problem));
    EXPECT_EQ(platform::text_of(problem), "a link is in the way");
    EXPECT_FALSE(dir_->remove_file("a/kept.dt1", problem));
    EXPECT_EQ(platform::text_of(problem), "a link is in the way");
    EXPECT_TRUE(fs::is_symlink(out_ / "a/kept.dt1"));

    ASSERT_TRUE(dir_->write_file("a/wall.dt1", "inside", problem)) << platform::text_of(problem);
    // Reading "inside" back would also succeed had the write gone through the link, so the kind of
    // the entry and the target's old contents are checked too.
    EXPECT_FALSE(fs::is_symlink(out_ / "a/wall.dt1"));
    EXPECT_EQ(slurp(out_ / "a/wall.dt1"), "inside");
    EXPECT_EQ(slurp(outside_ / "target"), "outside");
}

TEST_F(Confined, ReadsOnlyRegularFiles) {
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a
    // blocking open would hang the test.
    ASSERT_EQ(mkfifo((out_ / "fifo").c_str(), 0644), 0);
    fs::create_directories(out_ / "d");
    for (const char* below : {"fifo", "d"}) {
        platform::failure problem;
        std::string bytes;
        EXPECT_FALSE(dir_->read_file(below, 100, bytes, problem)) << below;  // and does not block
        EXPECT_EQ(platform::text_of(problem), "not a regular file") << below;
    }
}

// Reports: the old one stays until the new one is whole.
class Reports : public Confined {
protected:
    std::string report_;

    void SetUp() override {
        // Has to run first, since it sets out_, from which the report's path is made. The report
        // lies in out_ so that temporaries_below(out_) sees its temporary.
        Confined::SetUp();
        report_ = (out_ / "report.txt").string();
    }

    // A fatal assertion can't be used in a function that returns a value, so a failure is recorded
    // and null returned. Callers therefore assert the result before using file().
    std::unique_ptr<platform::replaced_file> open_report(const std::string& name) {
        platform::failure problem;
        auto r = platform::replaced_file::open(name, problem);
        EXPECT_TRUE(r) << name << ": " << platform::text_of(problem);
        return r;
    }
};

TEST_F(Reports, ReplacedOnlyOnCommit) {
    spill(report_, "old");
    auto r = open_report(report_);
    ASSERT_TRUE(r);
    std::fputs("new\n", r->file());
    // Pushes the text out of the stdio buffer, so that the next check would notice if it were
    // going straight into the report.
    std::fflush(r->file());
    EXPECT_EQ(slurp(report_), "old");
    EXPECT_EQ(temporaries_below(out_).size(), 1u);
    platform::failure problem;
    ASSERT_TRUE(r->commit(problem)) << platform::text_of(problem);
    EXPECT_EQ(slurp(report_), "new\n");
    EXPECT_TRUE(temporaries_below(out_).empty());

    // First abandons the report and then destroys it, then destroys it alone. Either way the
    // uncommitted text must vanish, and destruction after abandon() must do no harm.
    for (bool explicitly : {true, false}) {
        auto a = open_report(report_);
        ASSERT_TRUE(a);
        std::fputs("abandoned", a->file());
        if (explicitly) a->abandon();
        a.reset();
        EXPECT_EQ(slurp(report_), "new\n");
        EXPECT_TRUE(temporaries_below(out_).empty());
    }
}

// In the working directory, by a name alone, as the reports are named.
TEST_F(Reports, ByANameInTheWorkingDirectory) {
    // The working directory belongs to the whole process, so it is put back after the commit for
    // the tests that follow.
    const fs::path before = fs::current_path();
    fs::current_path(out_);
    auto r = open_report("dt1_pixels_count.txt");
    fs::current_path(outside_);  // the walk moves on; the report stays where it was opened
    ASSERT_TRUE(r);
    std::fputs("counts", r->file());
    platform::failure problem;
    EXPECT_TRUE(r->commit(problem)) << platform::text_of(problem);
    fs::current_path(before);
    EXPECT_EQ(slurp(out_ / "dt1_pixels_count.txt"), "counts");
    EXPECT_TRUE(fs::is_empty(outside_));
}

TEST_F(Reports, ALinkAtTheNameIsReplaced) {
    spill(outside_ / "target", "outside");
    fs::create_symlink(outside_ / "target", report_);
    auto r = open_report(report_);
    ASSERT_TRUE(r);
    std::fputs("report", r->file());
    platform::failure problem;
    ASSERT_TRUE(r->commit(problem)) << platform::text_of(problem);
    EXPECT_FALSE(fs::is_symlink(report_));
    EXPECT_EQ(slurp(report_), "report");
    EXPECT_EQ(slurp(outside_ / "target"), "outside");
}

// A device is written as it is; a FIFO nobody reads, or a directory, can't
// be a report, and opening one does not block.
TEST_F(Reports, DevicesFifosAndDirectories) {
    // Through a link of our own: a fault that renamed over the device
    // itself would replace the machine's /dev/null, as root.
    fs::create_symlink("/dev/null", out_ / "null.txt");
    // Unlike a link to a regular file, which is replaced, a link to a device is followed: the link
    // must still be there after the commit, and no temporary made.
    auto r = open_report((out_ / "null.txt").string());
    ASSERT_TRUE(r);
    std::fputs("gone", r->file());
    platform::failure problem;
    EXPECT_TRUE(r->commit(problem)) << platform::text_of(problem);
    EXPECT_TRUE(fs::is_symlink(out_ / "null.txt"));
    EXPECT_TRUE(temporaries_below(out_).empty());

    ASSERT_EQ(mkfifo((out_ / "fifo.txt").c_str(), 0644), 0);
    fs::create_directories(out_ / "dir.txt");
    struct case_t {
        const char* name;
        const char* problem;
    };
    // "No such device or address" is what a non-blocking open for writing gives on a FIFO without
    // a reader; a blocking one would wait here for good.
    for (const case_t& c : {case_t{"fifo.txt", "No such device or address"}, case_t{"dir.txt", "Is a directory"}}) {
        EXPECT_FALSE(platform::replaced_file::open((out_ / c.name).string(), problem)) << c.name;
        EXPECT_EQ(platform::text_of(problem), c.problem) << c.name;
    }
    EXPECT_TRUE(fs::is_fifo(out_ / "fifo.txt"));
    EXPECT_TRUE(temporaries_below(out_).empty());
}

// A FIFO with a reader is written into, as a pipe to a program.
TEST_F(Reports, AFifoWithAReaderIsWritten) {
    const fs::path fifo = out_ / "fifo.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // Non-blocking, so that this open returns although there is no writer yet. It must come before
    // open_report(), which needs a reader to be present.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    auto r = open_report(fifo.string());
    ASSERT_TRUE(r);
    std::fputs("piped", r->file());
    platform::failure problem;
    EXPECT_TRUE(r->commit(problem)) << platform::text_of(problem);
    char got[16] = {};
    // Five bytes show that commit() flushed the stdio buffer into the pipe. The array starts
    // zeroed, so the text is terminated for the comparison below.
    EXPECT_EQ(read(reader, got, sizeof got), 5);
    EXPECT_STREQ(got, "piped");
    close(reader);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// A run killed while its temporaries are open, or ending with one open,
// leaves none; a signal still kills it as it would have: taken on a thread
// of its own or, in a run of one thread, in a handler (which lets a write
// under way finish first).
TEST_F(Reports, NoTemporaryOutlivesTheProcess) {
    spill(report_, "old");
    enum class how { report_open, writing_files };
    struct case_t {
        const char* what;
        how doing;
        int signal;  // 0: exits instead
    };
    const std::vector<case_t> cases = {
        {"a report open, SIGTERM", how::report_open, SIGTERM},
        {"a report open, SIGINT", how::report_open, SIGINT},
        {"a report open, SIGHUP", how::report_open, SIGHUP},
        {"a report open, exit", how::report_open, 0},
        {"writing files, SIGTERM", how::writing_files, SIGTERM},
    };
    // Five cases for each of the two ways of taking a signal, ten child processes in all.
    for (const auto taken : {platform::stop_taken::on_its_own_thread, platform::stop_taken::in_a_handler})
    for (case_t c : cases) {
        // Keeps the label alive for the whole pass, because c.what merely points into it; c is a
        // copy, so the table is left unchanged.
        const std::string what = std::string(c.what) +
                                 (taken == platform::stop_taken::in_a_handler ? ", in a handler" : ", on a thread");
        c.what = what.c_str();
        // The child sends one byte through this pipe once its temporary is open or its first file
        // written, so the parent does not signal it too early.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            // Called after the fork, in the child alone: a thread started before would not exist
            // in the child, and the test process keeps its own signal handling.
            platform::install_cleanup(taken);
            platform::failure problem;
            if (c.doing == how::report_open) {
                auto r = platform::replaced_file::open(report_, problem);
                // _exit leaves without running exit handlers or returning into the test framework.
                // The codes 2, 3 and 4 tell the failures apart, and the parent accepts none of
                // them.
                if (!r) _exit(2);
                std::fputs("half a report", r->file());
                std::fflush(r->file());
                if (write(ready[1], "r", 1) != 1) _exit(3);
                // std::exit does not destroy local objects, so r's destructor never runs and the
                // temporary has to be removed by work done at exit.
                if (c.signal == 0) std::exit(0);  // the report never committed nor destroyed
                pause();
                _exit(4);
            }
            // 8,388,608 bytes, so that a write takes long enough for the signal to be likely to
            // land in the middle of one.
            const std::string big(8 << 20, 'b');
            // Reports once, after the first complete write, then keeps replacing the same file
            // until the signal ends the process.
            for (bool told = false;; told = true) {
                if (!dir_->write_file("big/file.dt1", big, problem)) _exit(2);
                if (!told && write(ready[1], "r", 1) != 1) _exit(3);
            }
        }
        // With the parent's copy closed, a child that dies early makes the read below return 0
        // instead of blocking.
        close(ready[1]);
        char byte;
        ASSERT_EQ(read(ready[0], &byte, 1), 1) << c.what;
        close(ready[0]);
        // Not checked for the exit case, where the child may already be gone, nor while writing,
        // when a temporary may or may not exist at this moment.
        if (c.doing == how::report_open && c.signal) {
            EXPECT_EQ(temporaries_below(out_).size(), 1u) << c.what;
        }
        if (c.doing == how::writing_files) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (c.signal) kill(pid, c.signal);
        int status = 0;
        // Waiting comes before the checks on files, as the cleanup is complete for certain only
        // when the process has ended.
        ASSERT_EQ(waitpid(pid, &status, 0), pid) << c.what;
        if (c.signal) {
            // The status must show death by the signal itself, so that a shell or parent process
            // sees an interrupted run and not an ordinary exit.
            EXPECT_TRUE(WIFSIGNALED(status)) << c.what;
            EXPECT_EQ(WTERMSIG(status), c.signal) << c.what;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
        }
        // Compared with an empty list, and not merely tested for emptiness, so that a failure
        // prints the names left behind.
        EXPECT_EQ(temporaries_below(out_), std::vector<std::string>{}) << c.what;
        EXPECT_EQ(slurp(report_), "old") << c.what;
    }
}

#endif

}  // namespace
