// The described run: the built dt1census started with no options (or -j)
// in a temporary tree, its walk below data, its records of every kind of
// file, both reports, both console streams and the exit status, compared
// byte for byte; help, version and usage errors.
#include "end_to_end.h"

namespace {

// An empty tree counts as success: the run still creates both reports, each holding its header and
// nothing more, and exits with 0.
TEST_F(EndToEnd, EmptyDataGivesHeadersAndDone) {
    mkdir("data");
    const run_result r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "done\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(pixels(), pixel_header());
    EXPECT_EQ(acts(), act_header);
}

// The directory put here is "date", one letter off, so the run starts in a place that is not empty
// but has no data. The reports are created before the tree is looked for, which is why both hold
// their headers after a failure, and the message goes to standard output, where "done" would have
// been.
TEST_F(EndToEnd, MissingDataLeavesHeadersAndFails) {
    put("date/x.dt1", diamond_file(1));
    const run_result r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "unable to locate the 'data' directory\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(pixels(), pixel_header());
    EXPECT_EQ(acts(), act_header);
}

// A directory that already has the report's name makes creation fail for root too, which
// permission bits would not. The pixel report comes first, and when it fails the other one is not
// even created.
TEST_F(EndToEnd, ReportsThatCantBeCreated) {
    mkdir("data");
    mkdir("dt1_pixels_count.txt");
    run_result r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "can't create \"dt1_pixels_count.txt\"\n");
    EXPECT_FALSE(fs::exists(dir_ / "dt1_act_problem.txt"));

    // The blocking directory has to go before the second half, so that only the act report fails
    // this time. The pixel report is then still empty: its header is written only once both
    // reports could be created.
    fs::remove(dir_ / "dt1_pixels_count.txt");
    mkdir("dt1_act_problem.txt");
    r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "can't create \"dt1_act_problem.txt\"\n");
    EXPECT_EQ(pixels(), "");
}

// Opening /dev/full succeeds and each write to it fails for want of space, so the error shows up
// after creation. That is why the message here is "can't write" and not "can't create".
TEST_F(EndToEnd, ReportsThatCantBeWrittenNeverSayDone) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    put("data/a.dt1", diamond_file(230));
    for (const char* report : {"dt1_pixels_count.txt", "dt1_act_problem.txt", "dt1_act_tiles.txt"}) {
        SCOPED_TRACE(report);
        // Clears the reports of the round before, and its link, since create_symlink throws when
        // the name is taken. Removing a link leaves the device it points to alone.
        for (const char* name : {"dt1_pixels_count.txt", "dt1_act_problem.txt", "dt1_act_tiles.txt"})
            fs::remove(dir_ / name);
        // The run is expected to write through this link, because it leads to a device. A link to
        // a regular file is replaced instead, as the tests of confined writes check.
        fs::create_symlink("/dev/full", dir_ / report);
        // Without --tiles the third report would not be asked for; it is given in each round so
        // that the three rounds differ only in which report is the full one.
        const run_result r = run_with({"--tiles"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "can't write \"" + std::string(report) + "\"\n");
    }
}

// Each part of a path gets a capital first letter and keeps the rest, so "WALL.DT1" stays as it is
// and "inner" becomes "Inner". The text file holds valid DT1 contents, which shows that the name's
// ending decides what is counted, in either letter case.
TEST_F(EndToEnd, CountsFilesWithCapitalisedTreePaths) {
    put("data/x.dt1", diamond_file(5));
    put("data/set1/floor.dt1", diamond_file(230));
    put("data/set1/inner/WALL.DT1", diamond_file(254));
    put("data/set1/inner/notes.txt", diamond_file(7));
    const run_result r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "done\n");
    EXPECT_EQ(r.err, "Data\\X.dt1\nData\\Set1\\Floor.dt1\nData\\Set1\\Inner\\WALL.DT1\n");
    EXPECT_EQ(pixels(), pixel_header() + counted("Data\\X.dt1", {{5, 256}}) +
                            counted("Data\\Set1\\Floor.dt1", {{230, 256}}) +
                            counted("Data\\Set1\\Inner\\WALL.DT1", {{254, 256}}));
    // Colours 230 and 254 put their files in the act report, colour 5 does not. The 1 is no pixel
    // count, since each of these files has 256 pixels.
    EXPECT_EQ(acts(), act_header + "Data\\Set1\\Floor.dt1 \t1\n" +
                          "Data\\Set1\\Inner\\WALL.DT1 \t1\n");

    // A second run starts both reports afresh.
    const std::string first_pixels = pixels(), first_acts = acts();
    EXPECT_EQ(run().status, 0);
    EXPECT_EQ(pixels(), first_pixels);
    EXPECT_EQ(acts(), first_acts);
}

// The root is reported as "Data" even when it is "DATA" on disk, unlike the names below it, whose
// capitals are kept.
TEST_F(EndToEnd, DataInAnotherLetterCase) {
    put("DATA/a.dt1", diamond_file(3));
    const run_result r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(pixels(), pixel_header() + counted("Data\\A.dt1", {{3, 256}}));
}

// Each file is filled with a colour taken from its own name, 'b' giving 98 and directory "s1"
// giving '1', which is 49. A record that lands under the wrong name therefore fails the
// comparison.
TEST_F(EndToEnd, FilesComeBeforeSubdirectoriesInListingOrder) {
    for (const char* name : {"b.dt1", "a.dt1", "c.DT1", "d.dt1"}) put(fs::path("data") / name, diamond_file(name[0]));
    for (const char* sub : {"s1", "s2", "s3"}) put(fs::path("data") / sub / "f.dt1", diamond_file(sub[1]));
    run();
    std::string files, subs;
    // The order within a directory is the file system's and can't be written down here, so the
    // expected text follows listed(). Names of five characters are the files, such as "a.dt1"; the
    // rest are directories. Collecting them apart puts all files first, wherever the listing mixes
    // them. Subtracting 32 turns 'a' (97) into 'A' (65).
    for (const std::string& name : listed("data")) {
        if (name.size() == 5)
            files += counted("Data\\" + std::string(1, char(name[0] - 32)) + name.substr(1), {{name[0], 256}});
        else
            subs += counted("Data\\S" + name.substr(1) + "\\F.dt1", {{name[1], 256}});
    }
    EXPECT_EQ(pixels(), pixel_header() + files + subs);
}

// The tree grows by one level per round, with one file in each, and the first run happens when
// level 24 is the deepest. Files precede subdirectories, so the deepest file's record is the last
// one, which ends_with relies on.
TEST_F(EndToEnd, DepthLimit) {
    fs::path deep = "data";
    std::string path = "Data";
    for (int depth = 1; depth <= 25; ++depth) {
        deep /= "d" + std::to_string(depth);
        path += "\\D" + std::to_string(depth);
        put(deep / "x.dt1", diamond_file(static_cast<std::uint8_t>(depth)));
        if (depth == 24) {
            const run_result r = run();
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(pixels().ends_with(counted(path + "\\X.dt1", {{24, 256}})));
        }
    }
    // Level 25 is entered and left without a listing: the same output.
    const std::string at_24 = pixels();
    EXPECT_EQ(run().status, 0);
    EXPECT_EQ(pixels(), at_24);
    // One header line and 24 records make 25 lines, so no level above the limit was lost and the
    // file on level 25 added nothing.
    EXPECT_EQ(std::count(at_24.begin(), at_24.end(), '\n'), 25);
}

// The leading dot matters only for directories. In ".floor.dt1" the first character is the dot, so
// there is no letter to capitalise and the 'f' stays small.
TEST_F(EndToEnd, DotDirectoriesAreSkippedButDotFilesCounted) {
    put("data/.hidden/x.dt1", diamond_file(1));
    put("data/.floor.dt1", diamond_file(2));
    run();
    EXPECT_EQ(pixels(), pixel_header() + counted("Data\\.floor.dt1", {{2, 256}}));
}

// The name matches as a file's would, so the directory gets a "can't open" record among the files,
// and is then entered like any other. Neither changes the exit status.
TEST_F(EndToEnd, DirectoryNamedLikeADt1IsReportedAndWalked) {
    put("data/a.dt1/inner.dt1", diamond_file(9));
    const run_result r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(pixels(), pixel_header() + cant_open("Data\\A.dt1") +
                            counted("Data\\A.dt1\\Inner.dt1", {{9, 256}}));
}

TEST_F(EndToEnd, LongDirectoryNamesAreKeptWhole) {
    // Two of them: a path longer than Windows' MAX_PATH, 260.
    const std::string name(200, 'q');
    // One name of 200 stays within the 255 bytes that common file systems allow, while the two
    // together pass 400.
    put(fs::path("data") / name / name / "x.dt1", diamond_file(1));
    run();
    const std::string dir = "Q" + name.substr(1);
    EXPECT_EQ(pixels(), pixel_header() + counted("Data\\" + dir + "\\" + dir + "\\X.dt1", {{1, 256}}));
}

// Capitals are given to ASCII letters only: the UTF-8 name starts with the byte C3 and is
// unchanged, while "caf" followed by E9 becomes "Caf" with that byte passed through, though it is
// not valid UTF-8. The file in data comes before the subdirectory, whatever the listing's order.
TEST_F(EndToEnd, NamesAreBytes) {
    const std::string latin1 = "caf\xe9", utf8 = "\xc3\xa9t\xc3\xa9";
    put(fs::path("data") / (utf8 + ".dt1"), diamond_file(2));
    // Under Wine a Unix name that is not UTF-8 has no Windows form at all.
    if (!on_windows) put(fs::path("data") / latin1 / (latin1 + ".dt1"), diamond_file(1));
    const run_result r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(pixels(), pixel_header() + counted("Data\\" + utf8 + ".dt1", {{2, 256}}) +
                            (on_windows ? "" : counted("Data\\Caf\xe9\\Caf\xe9.dt1", {{1, 256}})));
}

// The parent of the link's target is elsewhere/deep, not data, so a walk that came back by way of
// ".." would lose the rest of the listing. Four ordinary directories surround the link, since its
// place in the listing isn't known. Its files are reported under the link's own name.
TEST_F(EndToEnd, SymlinkedSubdirectoryReturnsToTheListing) {
    put("elsewhere/deep/linked/l.dt1", diamond_file(1));
    for (const char* sub : {"a", "b", "c", "d"}) put(fs::path("data") / sub / "f.dt1", diamond_file(sub[0]));
    fs::create_directory_symlink(root_ / "run/elsewhere/deep/linked", dir_ / "data/link");
    const run_result r = run();
    EXPECT_EQ(r.status, 0);
    std::string expected = pixel_header();
    for (const std::string& name : listed("data")) {
        if (name == "link")
            expected += counted("Data\\Link\\L.dt1", {{1, 256}});
        else
            expected += counted("Data\\" + std::string(1, char(name[0] - 32)) + "\\F.dt1", {{name[0], 256}});
    }
    EXPECT_EQ(pixels(), expected);
}

// A link to nothing gets no record at all, where a file that exists but can't be read gets a
// "can't open" one.
TEST_F(EndToEnd, BrokenSymlinksAreLeftOut) {
    put("data/real.dt1", diamond_file(1));
    fs::create_symlink(dir_ / "nowhere.dt1", dir_ / "data/broken.dt1");
    run();
    EXPECT_EQ(pixels(), pixel_header() + counted("Data\\Real.dt1", {{1, 256}}));
}

TEST_F(EndToEnd, DamagedAndOtherFilesKeepTheirRecords) {
    dt1w::bytes damaged = diamond_file(1);
    // The block's pixel data would span bytes 392 to 648, so a cut at 500 leaves the headers whole
    // and breaks only that data. This gives the error line expected below.
    damaged.resize(500);
    dt1w::bytes other_version = diamond_file(1);
    other_version[0] = 6;
    put("data/one/damaged.dt1", damaged);
    put("data/two/old.dt1", other_version);
    put("data/three/good.dt1", diamond_file(240));
    run();
    std::string expected = pixel_header();
    for (const std::string& name : listed("data")) {
        if (name == "one")
            expected += "Data\\One\\Damaged.dt1\tERROR, tile 0 block 0 diamond data at offset 392 + "
                        "256 runs past the end of the file (500 bytes)\n\n";
        else if (name == "two")
            expected += "Data\\Two\\Old.dt1\n";
        else
            expected += counted("Data\\Three\\Good.dt1", {{240, 256}});
    }
    EXPECT_EQ(pixels(), expected);
    EXPECT_EQ(acts(), act_header + "Data\\Three\\Good.dt1 \t1\n");
}

// One damaged file costs its record one error line; the files after it, in
// its directory and below, are counted as usual.
TEST_F(EndToEnd, EachKindOfDamageCostsOneErrorLine) {
    for (const fixtures::damage_case& c : fixtures::damaged_files()) {
        SCOPED_TRACE(c.name);
        // Each round starts from a fresh tree, so only one kind of damage is present at a time.
        fs::remove_all(dir_ / "data");
        put("data/damaged.dt1", c.file);
        put("data/good.dt1", diamond_file(240));
        put("data/later/good.dt1", diamond_file(230));
        const run_result r = run();
        EXPECT_EQ(r.status, 0);
        std::string expected = pixel_header(), acts_expected = act_header;
        // The good file may be listed before or after the damaged one, and must be counted either
        // way. "later" matches neither branch: as a subdirectory it comes after both files, so its
        // record is added below the loop.
        for (const std::string& name : listed("data")) {
            if (name == "damaged.dt1") {
                expected += "Data\\Damaged.dt1\tERROR, " + c.problem + "\n\n";
            } else if (name == "good.dt1") {
                expected += counted("Data\\Good.dt1", {{240, 256}});
                acts_expected += "Data\\Good.dt1 \t1\n";
            }
        }
        expected += counted("Data\\Later\\Good.dt1", {{230, 256}});
        acts_expected += "Data\\Later\\Good.dt1 \t1\n";
        EXPECT_EQ(pixels(), expected);
        EXPECT_EQ(acts(), acts_expected);
    }
}

TEST_F(EndToEnd, UnreadableEntriesAreReportedAndTheWalkGoesOn) {
    if (on_windows) GTEST_SKIP() << "Unix permissions";
    put("data/locked.dt1", diamond_file(1));
    put("data/shut/x.dt1", diamond_file(2));
    fs::permissions(dir_ / "data/locked.dt1", fs::perms::none);
    fs::permissions(dir_ / "data/shut", fs::perms::none);
    // The directories on the way are opened to everyone, so that whichever user the tool runs as
    // can reach data and create the reports.
    for (const fs::path& p : {root_, dir_, dir_ / "data"}) fs::permissions(p, fs::perms::all);
    const run_result r = run(true);
    // A directory without permissions can't be listed or emptied by an ordinary user, so they are
    // given back as soon as the run is over.
    fs::permissions(dir_ / "data/shut", fs::perms::owner_all);
    EXPECT_EQ(r.status, 0);
    // A locked file gets a record, while a shut directory is named only on standard error, and the
    // file inside it appears nowhere.
    EXPECT_EQ(pixels(), pixel_header() + cant_open("Data\\Locked.dt1"));
    EXPECT_EQ(r.err, "Data\\Locked.dt1\ncan't enter the directory \"Data\\Shut\": Permission denied\n");
}

TEST_F(EndToEnd, HelpAndVersion) {
    mkdir("data");
    // This output is the reference for the other spellings; only its beginning is fixed here, so
    // the help text can change freely.
    const std::string help = run_with({"-h"}).out;
    EXPECT_TRUE(help.starts_with("usage: dt1census")) << help;
    // "/?", as Windows's commands are asked for their help.
    for (const char* flag : {"-h", "--help", "/?"}) {
        SCOPED_TRACE(flag);
        const run_result r = run_with({flag});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, help);
        EXPECT_EQ(r.err, "");
    }
    const run_result r = run_with({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "dt1census " DT1CENSUS_VERSION "\n");
    // None of the runs above may create a report, although data is there to be walked.
    EXPECT_FALSE(fs::exists(dir_ / "dt1_pixels_count.txt"));
}

// A mistyped command says why and where the usage is, and leaves the reports of
// an earlier run as they were.
TEST_F(EndToEnd, UsageErrorsTouchNoReport) {
    put("data/a.dt1", diamond_file(1));
    // The old report and a countable file are both there, so a run that went on after the error
    // would be seen to overwrite the one with the other. Usage errors exit with 2, failures of the
    // run itself with 1.
    put("dt1_pixels_count.txt", {'o', 'l', 'd'});
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-j", "0"}, "the number of jobs must be a whole number from 1 to 256, not '0'"},
        {{"--jobs=300"}, "the number of jobs must be a whole number from 1 to 256, not '300'"},
        {{"-x"}, "invalid option -- 'x'"},
        {{"--help=x"}, "option '--help' doesn't allow an argument"},
        {{"--json"}, "option '--json' requires an argument"},
        {{"--fail-on=acts"}, "invalid kind 'acts' for --fail-on (valid: act, damaged, not-dt1, problem)"},
        {{"-C", "nowhere"}, "can't change to the directory \"nowhere\": No such file or directory"},
        {{"stray"}, "unexpected argument 'stray'"},
    };
    for (const auto& [args, why] : cases) {
        SCOPED_TRACE(args[0]);
        const run_result r = run_with(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // GNU's form: one line of reason, one of where the usage is.
        EXPECT_EQ(r.err, "dt1census: " + why + "\nTry 'dt1census --help' for more information.\n");
        EXPECT_EQ(slurp(dir_ / "dt1_pixels_count.txt"), "old");
        EXPECT_FALSE(fs::exists(dir_ / "dt1_act_problem.txt"));
    }
}

// Opening a FIFO to read waits for a writer that never comes, and reading /dev/zero never ends, so
// a tool that simply opened and read them would hang this test. Each must cost one "can't open"
// record instead.
TEST_F(EndToEnd, SpecialFilesAreRefusedWithoutBlocking) {
    if (on_windows) GTEST_SKIP() << "FIFOs and Unix sockets";
    put("data/good.dt1", diamond_file(9));
    mkdir("data");
    ASSERT_EQ(mkfifo((dir_ / "data/pipe.dt1").c_str(), 0644), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = (dir_ / "data/sock.dt1").string();
    // The path must be shorter than the fixed array, not just fit it: the copy below adds no
    // terminator, and the zeroed struct supplies it only if a byte is left.
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
    // Binding is what creates the socket's file in data. The file outlives close(), so listed()
    // still finds it afterwards.
    ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    fs::create_symlink("/dev/zero", dir_ / "data/zero.dt1");
    const run_result r = run();
    close(sock);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "done\n");
    std::string expected = pixel_header();
    for (const std::string& name : listed("data"))
        expected += name == "good.dt1" ? counted("Data\\Good.dt1", {{9, 256}})
                                       : cant_open("Data\\" + report_name(name));
    EXPECT_EQ(pixels(), expected);
}

// Links back to a directory on the current path are not entered, each with
// a message; a link to a directory elsewhere is walked as usual.
TEST_F(EndToEnd, LinksBackIntoTheWalkAreNotFollowed) {
    put("data/sub/f.dt1", diamond_file(1));
    put("data/a/x.dt1", diamond_file(2));
    mkdir("data/b");
    // Relative targets start from the link's own directory: "self" and "back" both lead to
    // data/sub, and "up" leads to data. All three are on the current path while sub is walked.
    // "b/link" leads to a, which is not on the path of b, so x.dt1 is counted twice, under two
    // names.
    fs::create_directory_symlink(".", dir_ / "data/sub/self");
    fs::create_directory_symlink("..", dir_ / "data/sub/up");
    fs::create_directory_symlink("../sub", dir_ / "data/sub/back");
    fs::create_directory_symlink("../a", dir_ / "data/b/link");
    const run_result r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "done\n");
    std::string records = pixel_header(), err;
    for (const std::string& name : listed("data")) {
        if (name == "a") {
            records += counted("Data\\A\\X.dt1", {{2, 256}});
            err += "Data\\A\\X.dt1\n";
        } else if (name == "b") {
            records += counted("Data\\B\\Link\\X.dt1", {{2, 256}});
            err += "Data\\B\\Link\\X.dt1\n";
        } else {
            records += counted("Data\\Sub\\F.dt1", {{1, 256}});
            err += "Data\\Sub\\F.dt1\n";
            // The loop messages follow the line of sub's own file, since links to directories are
            // handled with the subdirectories, in listing order.
            for (const std::string& link : listed("data/sub")) {
                if (link == "f.dt1") continue;
                err += "can't enter the directory \"Data\\Sub\\" + report_name(link) +
                       "\": it loops back to \"" + (link == "up" ? "Data" : "Data\\Sub") + "\"\n";
            }
        }
    }
    EXPECT_EQ(pixels(), records);
    EXPECT_EQ(r.err, err);
}

TEST_F(EndToEnd, TilesSharingATableAreCountedForEach) {
    std::mt19937_64 rng(3);
    const dt1w::bytes file = fixtures::tile_table_repeated(dt1w::realistic_dt1(rng, 30000), 8);
    put("data/shared.dt1", file);
    // The expected counts come from the reference census, not from numbers written here; the
    // assertion makes sure that it accepts the file at all.
    const auto expected = reference::census(file);
    ASSERT_TRUE(expected);
    std::map<int, unsigned> used;
    // Starts at 1 because colour 0 is not reported, and leaves out colours that no pixel uses.
    for (int i = 1; i < 256; ++i)
        if ((*expected)[i]) used[i] = static_cast<unsigned>((*expected)[i]);
    EXPECT_EQ(run().status, 0);
    EXPECT_EQ(pixels(), pixel_header() + counted("Data\\Shared.dt1", used));
}

// Many files of all kinds, counted at once, finishing in any order: every
// stream is what one job writes.
TEST_F(EndToEnd, ManyJobsWriteWhatOneJobWrites) {
    // The seed is fixed, so each run of the test builds the same files.
    std::mt19937_64 rng(11);
    const auto damaged = fixtures::damaged_files();
    for (int d = 0; d < 12; ++d) {
        const fs::path dir = fs::path("data") / ("set" + std::to_string(d));
        for (int f = 0; f < 25; ++f) {
            const fs::path file = dir / ("f" + std::to_string(f) + ".dt1");
            // Files 3, 10, 17 and 24 of each directory are damaged, and adding d makes the kind of
            // damage vary between directories. Among the others, every fifth is far larger, so
            // with several jobs small files finish before big ones that were started earlier, and
            // output written as jobs finish would come out in the wrong order.
            if (f % 7 == 3)
                put(file, damaged[static_cast<std::size_t>(f + d) % damaged.size()].file);
            else
                put(file, dt1w::realistic_dt1(rng, f % 5 == 0 ? 300'000 : 2'000 + 500 * f));
        }
    }
    fs::create_directory_symlink("..", dir_ / "data/set3/up");
    const run_result one = run_with({"-j", "1"});
    // The reports are kept now because the next run overwrites them.
    const std::string pixels_one = pixels(), acts_one = acts();
    for (const char* jobs : {"3", "8"}) {
        SCOPED_TRACE(jobs);
        const run_result many = run_with({"-j", jobs});
        EXPECT_EQ(many.status, one.status);
        EXPECT_EQ(many.out, one.out);
        EXPECT_EQ(many.err, one.err);
        EXPECT_EQ(pixels(), pixels_one);
        EXPECT_EQ(acts(), acts_one);
    }
    EXPECT_EQ(one.status, 0);
    // One line for each of the 300 files, damaged ones included, and one for the link "up", which
    // loops back to data: 301. This guards against all the runs agreeing on output that is
    // incomplete.
    EXPECT_EQ(std::count(one.err.begin(), one.err.end(), '\n'), 12 * 25 + 1);
}

}  // namespace
