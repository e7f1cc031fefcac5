// What a hostile tree, environment or command line can do to a run: each
// case was once a hang, a crash, lost data or a wrong result with "done".
#include "end_to_end.h"
#include "dt1/census.h"

#include <sys/mount.h>
#include <sys/resource.h>

#include <thread>

namespace {

// The reports of an earlier run, to see that a refused run leaves them be.
void put_old_reports(const fs::path& dir) {
    for (const char* name : {"dt1_pixels_count.txt", "dt1_act_problem.txt"}) std::ofstream(dir / name) << "old\n";
}

void expect_old_reports(const fs::path& dir) {
    for (const char* name : {"dt1_pixels_count.txt", "dt1_act_problem.txt"})
        EXPECT_EQ(slurp(dir / name), "old\n") << name;
}

class Hostile : public EndToEnd {
protected:
    void TearDown() override {
        if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
        EndToEnd::TearDown();
    }

    // A file system of `size` bytes (a tmpfs) mounted at `rel`; false where
    // none can be (not root).
    bool small_disk_at(const fs::path& rel, const char* size) {
        mkdir(rel);
        const fs::path at = dir_ / rel;
        if (geteuid() != 0 || mount("tmpfs", at.c_str(), "tmpfs", 0, size) != 0) return false;
        mounted_ = at;
        return true;
    }

    fs::path mounted_;
};

// A palette that is missing, not a file, endless or huge is refused before
// anything is read or created, naming the file and why.
TEST_F(Hostile, OptionFilesAreCheckedBeforeTheyAreRead) {
    mkdir("data");
    mkdir("a_directory");
    {
        std::ofstream(dir_ / "huge.pal").put('x');
        fs::resize_file(dir_ / "huge.pal", std::uintmax_t(10) << 30);  // sparse: nothing to read
    }
    struct case_t {
        std::string file, reason;
        bool linux_only;
    };
    std::vector<case_t> cases = {
        {"missing.pal", "No such file or directory", false},
        {"huge.pal", "holds 10737418240 bytes, more than 1048576", false},
        {"a_directory", "not a regular file", true},
        {"/dev/zero", "not a regular file", true},
        {"fifo.pal", "not a regular file", true},
    };
    if (!on_windows) {
        ASSERT_EQ(mkfifo((dir_ / "fifo.pal").c_str(), 0644), 0);
    }
    put_old_reports(dir_);
    for (const case_t& c : cases) {
        if (c.linux_only && on_windows) continue;
        SCOPED_TRACE(c.file);
        const run_result r = run_with({"--pictures", "pics", "--palette", c.file});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("dt1census: can't read the palette \"" + c.file + "\": " + c.reason + "\n"))
            << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "pics"));
        expect_old_reports(dir_);
    }
}

// An output an option names is had before any report is emptied.
TEST_F(Hostile, APicturesDirectoryThatCantBeHadEmptiesNoReport) {
    put("data/a.dt1", diamond_file(230));
    put("afile", {'x'});
    put_old_reports(dir_);
    const run_result r = run_with({"--pictures", "afile"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("dt1census: can't create \"afile\": ")) << r.err;
    expect_old_reports(dir_);
}

// Every directory an option names is had before any file is created or
// emptied, the JSON file among them, and the reason is given.
TEST_F(Hostile, ADirectoryThatCantBeHadEmptiesNoFile) {
    put("data/a.dt1", diamond_file(230));
    put("f", {'x'});
    put("pal", std::vector<std::uint8_t>(768, 1));
    put("run.json", {'o', 'l', 'd'});
    put_old_reports(dir_);
    for (const char* option : {"--fix", "--pictures"}) {
        SCOPED_TRACE(option);
        std::vector<std::string> args = {"-q", "--json", "run.json", option, "f/sub"};
        if (std::string(option) == "--fix") args.insert(args.end(), {"--palette", "pal"});
        const run_result r = run_with(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        if (!on_windows) {
            EXPECT_EQ(r.err, "dt1census: can't create \"f/sub\": Not a directory\n");
        }
        EXPECT_EQ(slurp(dir_ / "run.json"), "old");
        expect_old_reports(dir_);
    }
}

// A FIFO nobody reads can't be a report; a device can; a page's FIFO is
// replaced, not written into.
TEST_F(Hostile, OutputsNeverBlock) {
    if (on_windows) GTEST_SKIP() << "FIFOs";
    put("data/a.dt1", diamond_file(230));
    ASSERT_EQ(mkfifo((dir_ / "dt1_pixels_count.txt").c_str(), 0644), 0);
    run_result r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "can't create \"dt1_pixels_count.txt\"\n");

    fs::remove(dir_ / "dt1_pixels_count.txt");
    fs::create_symlink("/dev/null", dir_ / "dt1_pixels_count.txt");
    put_pictures_list("pics");
    ASSERT_EQ(mkfifo((dir_ / "pics/index.html").c_str(), 0644), 0);
    r = run_with({"--pictures", "pics"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "done\n");
    EXPECT_TRUE(fs::is_regular_file(dir_ / "pics/index.html"));
    EXPECT_EQ(acts(), act_header + "Data\\A.dt1 \t1\n");
}

// Standard output and error that can't be written: the reports are still
// whole, and a run whose "done" was lost does not end with status 0.
TEST_F(Hostile, ConsoleThatCantBeWritten) {
    if (on_windows) GTEST_SKIP() << "SIGPIPE and /dev/full";
    std::string records = pixel_header(), acts_expected = act_header;
    for (int i = 0; i < 200; ++i) {
        const std::string name = "f" + std::to_string(1000 + i) + ".dt1";
        put("data/" + name, diamond_file(static_cast<std::uint8_t>(220 + i % 10)));
    }
    for (const std::string& name : listed("data")) {
        const int v = 220 + (std::stoi(name.substr(1, 4)) - 1000) % 10;
        records += counted("Data\\" + report_name(name), {{v, 256}});
        if (v >= 225) acts_expected += "Data\\" + report_name(name) + " \t1\n";
    }
    struct case_t {
        const char* what;
        std::function<void()> setup;
    };
    const std::vector<case_t> cases = {
        {"both into a pipe closed at once",
         [] {
             int ends[2];
             if (pipe(ends) != 0) _exit(124);
             close(ends[0]);
             dup2(ends[1], 1);
             dup2(ends[1], 2);
         }},
        {"standard output full", [] { dup2(open("/dev/full", O_WRONLY), 1); }},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        child_setup = c.setup;
        const run_result r = run();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(pixels(), records);
        EXPECT_EQ(acts(), acts_expected);
    }
}

// An X server that takes the connection and never answers: the tool needs
// no display, so no DISPLAY makes it wait.
TEST_F(Hostile, ADisplayThatNeverAnswers) {
    if (on_windows) GTEST_SKIP() << "X displays";
    put("data/a.dt1", diamond_file(1));
    fs::create_directories("/tmp/.X11-unix");
    const int display = 7000 + getpid() % 1000;
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(display);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::copy(path.begin(), path.end(), addr.sun_path);
    unlink(path.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(sock, 16), 0);  // connections wait in the queue, never accepted
    child_setup = [display] {
        setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
        alarm(20);
    };
    const run_result r = run();
    close(sock);
    unlink(path.c_str());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "done\n");
    EXPECT_EQ(pixels(), pixel_header() + counted("Data\\A.dt1", {{1, 256}}));
}

// A name holding a line feed and tabs can't forge a record or a column.
TEST_F(Hostile, ControlCharactersInNamesAreShownAsQuestionMarks) {
    if (on_windows) GTEST_SKIP() << "Windows names can't hold control characters";
    put("data/real\nData\\Ghost.dt1\t999999\t999999.dt1", diamond_file(230));
    put("data/sub\x7f\x01/b.dt1", diamond_file(2));
    const run_result r = run();
    EXPECT_EQ(r.status, 0);
    const std::string shown = "Data\\Real?Data\\Ghost.dt1?999999?999999.dt1";
    EXPECT_EQ(pixels(), pixel_header() + counted(shown, {{230, 256}}) + counted("Data\\Sub??\\B.dt1", {{2, 256}}));
    EXPECT_EQ(acts(), act_header + shown + " \t1\n");
    EXPECT_EQ(r.err, shown + "\nData\\Sub??\\B.dt1\n");
}

// The same in what fixing writes: the WrittenAs column of the fixed report
// and the console's messages, which a name could forge a record in, or
// send a terminal an escape.
TEST_F(Hostile, ControlCharactersInFixedPathsAreShownAsQuestionMarks) {
    if (on_windows) GTEST_SKIP() << "Windows names can't hold control characters";
    const std::string name = "a\tb\nc\x1b]0;x\x07.dt1";
    put("data/" + name, diamond_file(230));
    put("pal", std::vector<std::uint8_t>(768, 40));
    run_result r = run_with({"-q", "--fix", "fixed", "--palette", "pal"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string fixed = lf(slurp(dir_ / "dt1_act_fixed.txt"));
    EXPECT_NE(fixed.find("\tfixed/a?b?c?]0;x?.dt1\tpal\n"), std::string::npos) << fixed;
    EXPECT_EQ(std::count(fixed.begin(), fixed.end(), '\n'), 2);  // the header and one record
    // The copy can't be written where a directory now stands.
    fs::remove(dir_ / "fixed" / name);
    fs::create_directories(dir_ / "fixed" / name / "in_the_way");
    r = run_with({"-q", "--fix", "fixed", "--palette", "pal"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("can't write the fixed file \"fixed/a?b?c?]0;x?.dt1\": ")) << r.err;
    for (const char c : r.err) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 32) << int(c);
}

// Links that fan out level by level: each directory is walked at most 16
// times, the rest refused by name; the walk ends, and in the order the
// listing gives.
TEST_F(Hostile, FannedOutLinksAreWalkedABoundedNumberOfTimes) {
    if (on_windows) GTEST_SKIP() << "symbolic links to directories";
    constexpr int levels = 12;
    for (int k = 0; k < levels; ++k) {
        put("store/n" + std::to_string(k) + "/a.dt1", diamond_file(static_cast<std::uint8_t>(k + 1)));
        if (k + 1 < levels)
            for (const char* link : {"x", "y", "z"})
                fs::create_directory_symlink("../n" + std::to_string(k + 1),
                                             dir_ / "store" / ("n" + std::to_string(k)) / link);
    }
    mkdir("data");
    fs::create_directory_symlink("../store/n0", dir_ / "data/start");

    std::string records = pixel_header(), err;
    std::vector<int> walked(levels, 0);
    std::function<void(int, const std::string&)> walk = [&](int k, const std::string& path) {
        ++walked[k];
        records += counted(path + "\\A.dt1", {{k + 1, 256}});
        err += path + "\\A.dt1\n";
        for (const std::string& name : listed("store/n" + std::to_string(k))) {
            if (name == "a.dt1") continue;
            const std::string sub = path + "\\" + report_name(name);
            if (walked[k + 1] >= 16)
                err += "can't enter the directory \"" + sub + "\": it has been walked 16 times already\n";
            else
                walk(k + 1, sub);
        }
    };
    walk(0, "Data\\Start");
    const run_result r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "done\n");
    EXPECT_EQ(pixels(), records);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(walked[levels - 1], 16);
}

// Only regular files are opened: a FIFO's writer, waiting for a reader,
// would be let through by any open, and a device can act on one.
TEST_F(Hostile, OnlyRegularFilesAreOpened) {
    if (on_windows) GTEST_SKIP() << "FIFOs and devices";
    put("data/good.dt1", diamond_file(9));
    const fs::path fifo = root_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    fs::create_symlink(fifo, dir_ / "data/pipe.dt1");
    fs::create_symlink("/dev/ptmx", dir_ / "data/pty.dt1");
    ASSERT_EQ(mkfifo((dir_ / "data/own.dt1").c_str(), 0644), 0);
    // Returns only once something opens the FIFO to read it.
    std::thread writer([&] { close(open(fifo.c_str(), O_WRONLY)); });
    const run_result r = run();
    // Nothing opened it: open it ourselves, so that the writer ends.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    const bool writer_was_waiting = writer.joinable();
    writer.join();
    close(reader);
    EXPECT_TRUE(writer_was_waiting);
    EXPECT_EQ(r.status, 0);
    std::string expected = pixel_header();
    for (const std::string& name : listed("data"))
        expected += name == "good.dt1" ? counted("Data\\Good.dt1", {{9, 256}}) : cant_open("Data\\" + report_name(name));
    EXPECT_EQ(pixels(), expected);
}

// A tree as deep as the walk goes, with a link that leads elsewhere on
// the way: with 32 file handles, at any -j, the reports and the console
// are those of a run without such a limit.
TEST_F(Hostile, FewFileHandlesWalkAsDeepAsTheWalkGoes) {
    if (on_windows) GTEST_SKIP() << "resource limits";
    fs::path deep = "data";
    for (int depth = 1; depth <= 24; ++depth) {
        deep /= "d" + std::to_string(depth);
        put(deep / "x.dt1", diamond_file(static_cast<std::uint8_t>(depth)));
        put(deep / "sib" / "y.dt1", diamond_file(static_cast<std::uint8_t>(100 + depth)));
    }
    // Entered through a link: ".." from inside it leads elsewhere.
    fs::path far = "elsewhere";
    for (int depth = 1; depth <= 12; ++depth) {
        far /= "e" + std::to_string(depth);
        put(far / "z.dt1", diamond_file(static_cast<std::uint8_t>(200 + depth)));
    }
    fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "data/d1/d2/d3/link");
    const run_result unlimited = run_with({"-q"});
    ASSERT_EQ(unlimited.status, 0);
    const std::string records = pixels();
    for (const char* jobs : {"1", "4", "64"}) {
        SCOPED_TRACE(jobs);
        child_setup = [] {
            const rlimit limit{32, 32};
            setrlimit(RLIMIT_NOFILE, &limit);
        };
        const run_result r = run_with({"-q", "-j", jobs});
        child_setup = nullptr;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, unlimited.err);
        EXPECT_EQ(pixels(), records);
    }
}

// With 32 file handles and -j 64, the reports are those of a run without
// such a limit.
TEST_F(Hostile, FewFileHandlesLoseNothing) {
    if (on_windows) GTEST_SKIP() << "resource limits";
    std::mt19937_64 rng(3);
    for (int d = 0; d < 12; ++d)
        for (int f = 0; f < 6; ++f)
            put("data/d" + std::to_string(d) + "/e" + std::to_string(d % 3) + "/f" + std::to_string(f) + ".dt1",
                dt1w::realistic_dt1(rng, 2000 + 100 * f));
    run_result r = run_with({"-j", "64"});
    ASSERT_EQ(r.status, 0);
    const std::string unlimited = pixels(), console = r.err;
    child_setup = [] {
        const rlimit limit{32, 32};
        setrlimit(RLIMIT_NOFILE, &limit);
    };
    for (int i = 0; i < 3; ++i) {
        r = run_with({"-j", "64"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "done\n");
        EXPECT_EQ(r.err, console);
        EXPECT_EQ(pixels(), unlimited);
    }
}

// Many large pictures at once under a memory cap: they wait for room in
// one budget rather than each taking its own, and none aborts the run.
TEST_F(Hostile, LargePicturesShareOneMemoryBudget) {
    if (on_windows) GTEST_SKIP() << "resource limits";
#ifdef DT1CENSUS_SANITIZED_BUILD
    GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than the cap";
#endif
    // Each file one tile of two pixels at opposite corners of 2048 x 2048.
    std::string records = pixel_header();
    for (int i = 0; i < 40; ++i) {
        dt1w::dt1_file f;
        f.tiles.push_back({});
        dt1w::block near{0x1001, dt1w::rle_rows({{{0, {230}}}})}, far = near;
        near.x = -1024, near.y = -1024, far.x = 1023, far.y = 1023;  // the largest box a tile draws in
        f.tiles[0].blocks = {near, far};
        put("data/f" + std::to_string(10 + i) + ".dt1", dt1w::write_dt1(f));
    }
    // glibc reserves 64 MB of address space for each thread's arena: with
    // two, the cap is on what the run uses, not on how many threads it has.
    child_setup = [] {
        setenv("MALLOC_ARENA_MAX", "2", 1);
        const rlimit limit{std::uint64_t(900) << 20, std::uint64_t(900) << 20};
        setrlimit(RLIMIT_AS, &limit);
    };
    const run_result r = run_with({"-j", "40", "--pictures", "pics"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "done\n");
    const std::string act_lines = acts();
    EXPECT_EQ(std::count(act_lines.begin(), act_lines.end(), '\n'), 4 + 40);
    int pictures = 0;
    for (const auto& e : fs::directory_iterator(dir_ / "pics/Data")) pictures += e.path().extension() == ".png";
    EXPECT_EQ(pictures, 40);
}

// Sparse files of 2.4 GB whose tables and pixel data lie 2 GB apart, either
// way round: each counted as the same file without its hole, whatever the
// letter case of data, and within an address space of 300 MB at any -j
// (once, each was read whole: gigabytes a job).
TEST_F(Hostile, FarApartReferencesAreCountedWithinTheJobsMemory) {
    std::mt19937_64 rng(31);
    struct far_file {
        const char* name;
        dt1w::bytes dense;
        dt1w::far_side side;
    };
    const std::vector<far_file> files = {
        {"ahead.dt1", dt1w::realistic_dt1(rng, 150'000), dt1w::far_side::ahead},
        {"behind.dt1", dt1w::realistic_dt1(rng, 600'000), dt1w::far_side::behind},
    };
    std::map<std::string, std::string> records;
    for (const far_file& f : files) {
        dt1::palette_counts counts{};
        ASSERT_EQ(dt1::census_dt1({f.dense.data(), f.dense.size()}, counts).status, dt1::census_status::counted);
        std::map<int, unsigned> used;
        for (int i = 1; i < 256; ++i)
            if (counts[i]) used[i] = counts[i];
        records[f.name] = counted("Data\\" + report_name(f.name), used);
    }
    const bool capped = !on_windows;
#ifdef DT1CENSUS_SANITIZED_BUILD
    const bool sanitized = true;  // a sanitizer's shadow memory needs more address space than the cap
#else
    const bool sanitized = false;
#endif
    for (const char* data : {"data", "Data", "DATA"}) {
        SCOPED_TRACE(data);
        fs::remove_all(dir_ / "data");
        fs::remove_all(dir_ / "Data");
        fs::remove_all(dir_ / "DATA");
        mkdir(data);
        for (const far_file& f : files)
            dt1w::save_sparse((dir_ / data / f.name).string(), dt1w::far_data(f.dense, 2'000'000'000, f.side, 2'400'000'000));
        if (capped && !sanitized)
            child_setup = [] {
                const rlimit limit{std::uint64_t(300) << 20, std::uint64_t(300) << 20};
                setrlimit(RLIMIT_AS, &limit);
            };
        const run_result r = run_with({"-q"});
        child_setup = nullptr;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "done\n");
        std::string expected = pixel_header();
        for (const std::string& name : listed(data)) expected += records[name];
        EXPECT_EQ(pixels(), expected);
    }
}

// Pictures that fill the disk: each cause said once (not once a file), no
// picture put in place, none left cut short, and the last run's page and
// pictures left as they were; the reports are whole all the same.
TEST_F(Hostile, PicturesOnAFullDiskLeaveTheLastRunsAsTheyWere) {
    if (!small_disk_at("pics", "size=256k")) GTEST_SKIP() << "no tmpfs can be mounted here (not root)";
    put("data/wall.dt1", tiles_file(wall_tiles));
    ASSERT_EQ(run_with({"--pictures", "pics"}).status, 0);
    std::map<std::string, std::string> before;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "pics"))
        before[fs::relative(e.path(), dir_ / "pics").generic_string()] = e.is_regular_file() ? slurp(e.path()) : "/";
    ASSERT_TRUE(before.count("index.html"));
    // Floors of noise, each file's picture some 110 KB that no compression shrinks.
    std::mt19937_64 rng(5);
    for (int f = 0; f < 12; ++f) {
        dt1w::dt1_file floor;
        floor.tiles.resize(8);
        for (auto& t : floor.tiles)
            for (int j = 0; j < 25; ++j) {
                dt1w::bytes noise(256);
                for (auto& b : noise) b = static_cast<std::uint8_t>(1 + rng() % 224);
                noise[0] = 230;
                t.blocks.push_back({1, noise});
            }
        put("data/floor" + std::to_string(10 + f) + ".dt1", dt1w::write_dt1(floor));
    }
    const run_result r = run_with({"--pictures", "pics"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "can't write the pictures in \"pics\"\n");
    EXPECT_NE(r.err.find("can't write the picture \""), std::string::npos) << r.err;
    std::istringstream lines(r.err);
    std::map<std::string, int> seen;
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with("Data\\")) {
            EXPECT_EQ(++seen[line], 1) << "said again: " << line;
        }
    std::map<std::string, std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "pics"))
        after[fs::relative(e.path(), dir_ / "pics").generic_string()] = e.is_regular_file() ? slurp(e.path()) : "/";
    EXPECT_TRUE(after == before) << "the last run's pictures were changed";
    const std::string act_lines = acts();
    EXPECT_EQ(std::count(act_lines.begin(), act_lines.end(), '\n'), 4 + 13);
}

}  // namespace
