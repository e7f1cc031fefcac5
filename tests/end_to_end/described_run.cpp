// The built dt1census run in a temporary tree: both reports, both console
// streams and the exit status, compared byte for byte.
#include "end_to_end.h"
#include "dt1/census.h"

namespace {

TEST_F(EndToEnd, EmptyDataGivesHeadersAndDone) {
    mkdir("data");
    const run_result r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "done\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(pixels(), pixel_header());
    EXPECT_EQ(acts(), act_header);
}

TEST_F(EndToEnd, MissingDataLeavesHeadersAndFails) {
    put("date/x.dt1", diamond_file(1));
    const run_result r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "unable to locate the 'data' directory\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(pixels(), pixel_header());
    EXPECT_EQ(acts(), act_header);
}

TEST_F(EndToEnd, ReportsThatCantBeCreated) {
    mkdir("data");
    mkdir("dt1_pixels_count.txt");
    run_result r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "can't create \"dt1_pixels_count.txt\"\n");
    EXPECT_FALSE(fs::exists(dir_ / "dt1_act_problem.txt"));

    fs::remove(dir_ / "dt1_pixels_count.txt");
    mkdir("dt1_act_problem.txt");
    r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "can't create \"dt1_act_problem.txt\"\n");
    EXPECT_EQ(pixels(), "");
}

TEST_F(EndToEnd, ReportsThatCantBeWrittenNeverSayDone) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    put("data/a.dt1", diamond_file(230));
    for (const char* report : {"dt1_pixels_count.txt", "dt1_act_problem.txt", "dt1_act_tiles.txt"}) {
        SCOPED_TRACE(report);
        for (const char* name : {"dt1_pixels_count.txt", "dt1_act_problem.txt", "dt1_act_tiles.txt"})
            fs::remove(dir_ / name);
        fs::create_symlink("/dev/full", dir_ / report);
        const run_result r = run_with({"--tiles"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "can't write \"" + std::string(report) + "\"\n");
    }
}

// A picture that can't be written is named, and the run does not say done.
TEST_F(EndToEnd, PicturesThatCantBeWrittenNeverSayDone) {
    put("data/wall.dt1", diamond_file(230));
    put("data/plain.dt1", diamond_file(3));
    put_pictures_list("pics");
    put("pics/Data", {'x'});  // where the pictures' directory should be
    const run_result r = run_with({"--pictures", "pics"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "can't write the pictures in \"pics\"\n");
    EXPECT_NE(r.err.find("can't write the picture \""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Wall.dt1.png\": "), std::string::npos) << r.err;
    EXPECT_EQ(pixels(), pixel_header() + [&] {
        std::string records;
        for (const std::string& name : listed("data"))
            records += name == "wall.dt1" ? counted("Data\\Wall.dt1", {{230, 256}}) : counted("Data\\Plain.dt1", {{3, 256}});
        return records;
    }());
}

// A file whose picture would be too large has its section and its row on
// the page all the same, each saying so, whatever the letter case of data.
TEST_F(EndToEnd, EveryActColourFileHasItsSectionOnThePage) {
    // 2,000 tiles each drawing two act pixels 2,000 apart: far more than a
    // picture may hold, from a file of a few hundred KB.
    dt1w::dt1_file huge;
    huge.tiles.resize(2000);
    for (auto& t : huge.tiles) {
        dt1w::block a{0x1001, dt1w::rle_rows({{{0, {230}}}})}, b = a;
        a.x = -1000, a.y = -1000, b.x = 1000, b.y = 1000;
        t.blocks = {a, b};
    }
    for (const char* data : {"data", "Data", "DATA"}) {
        SCOPED_TRACE(data);
        fs::remove_all(dir_);
        mkdir(".");
        put(fs::path(data) / "huge.dt1", dt1w::write_dt1(huge));
        put(fs::path(data) / "wall.dt1", tiles_file(wall_tiles));
        const run_result r = run_with({"--pictures", "pics"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "done\n");
        const std::string said = "can't draw the picture of \"Data\\Huge.dt1\": ";
        const std::size_t at = r.err.find(said);
        ASSERT_NE(at, std::string::npos) << r.err;
        const std::string why = r.err.substr(at + said.size(), r.err.find('\n', at) - at - said.size());
        EXPECT_TRUE(why.starts_with("its picture would be ")) << why;
        const std::string page = slurp(dir_ / "pics/index.html");
        // Its row says so, its act tiles not known without the picture, and links its section.
        EXPECT_NE(page.find("<tr><td><a href=\"#file-"), std::string::npos) << page;
        EXPECT_NE(page.find("Huge.dt1</a> <span class=\"undrawn\">not drawn</span></td><td data-v=\"1\">1</td>"
                            "<td data-v=\"4000\">4000</td><td data-v=\"-1\">? of 2000</td></tr>"),
                  std::string::npos)
            << page;
        EXPECT_NE(page.find("Huge.dt1</h2>\n<p>1 act-dependent colour. <a href=\"#files\">Back to the table</a></p>\n"
                            "<p class=\"undrawn\">Not drawn: " + why + ".</p>\n</section>"),
                  std::string::npos)
            << page;
        // Both files have their sections; only the one drawn has a picture.
        std::size_t sections = 0;
        for (std::size_t p = page.find("<section id=\""); p != std::string::npos; p = page.find("<section id=\"", p + 1))
            ++sections;
        EXPECT_EQ(sections, 2u);
        expect_png(dir_ / "pics/Data/Wall.dt1.png", expect_picture(wall_tiles, nullptr));
        EXPECT_FALSE(fs::exists(dir_ / "pics/Data/Huge.dt1.png"));
    }
}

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
    EXPECT_EQ(acts(), act_header + "Data\\Set1\\Floor.dt1 \t1\n" +
                          "Data\\Set1\\Inner\\WALL.DT1 \t1\n");

    // A second run starts both reports afresh.
    const std::string first_pixels = pixels(), first_acts = acts();
    EXPECT_EQ(run().status, 0);
    EXPECT_EQ(pixels(), first_pixels);
    EXPECT_EQ(acts(), first_acts);
}

TEST_F(EndToEnd, DataInAnotherLetterCase) {
    put("DATA/a.dt1", diamond_file(3));
    const run_result r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(pixels(), pixel_header() + counted("Data\\A.dt1", {{3, 256}}));
}

TEST_F(EndToEnd, FilesComeBeforeSubdirectoriesInListingOrder) {
    for (const char* name : {"b.dt1", "a.dt1", "c.DT1", "d.dt1"}) put(fs::path("data") / name, diamond_file(name[0]));
    for (const char* sub : {"s1", "s2", "s3"}) put(fs::path("data") / sub / "f.dt1", diamond_file(sub[1]));
    run();
    std::string files, subs;
    for (const std::string& name : listed("data")) {
        if (name.size() == 5)
            files += counted("Data\\" + std::string(1, char(name[0] - 32)) + name.substr(1), {{name[0], 256}});
        else
            subs += counted("Data\\S" + name.substr(1) + "\\F.dt1", {{name[1], 256}});
    }
    EXPECT_EQ(pixels(), pixel_header() + files + subs);
}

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
    EXPECT_EQ(std::count(at_24.begin(), at_24.end(), '\n'), 25);
}

TEST_F(EndToEnd, DotDirectoriesAreSkippedButDotFilesCounted) {
    put("data/.hidden/x.dt1", diamond_file(1));
    put("data/.floor.dt1", diamond_file(2));
    run();
    EXPECT_EQ(pixels(), pixel_header() + counted("Data\\.floor.dt1", {{2, 256}}));
}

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
    put(fs::path("data") / name / name / "x.dt1", diamond_file(1));
    run();
    const std::string dir = "Q" + name.substr(1);
    EXPECT_EQ(pixels(), pixel_header() + counted("Data\\" + dir + "\\" + dir + "\\X.dt1", {{1, 256}}));
}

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

TEST_F(EndToEnd, BrokenSymlinksAreLeftOut) {
    put("data/real.dt1", diamond_file(1));
    fs::create_symlink(dir_ / "nowhere.dt1", dir_ / "data/broken.dt1");
    run();
    EXPECT_EQ(pixels(), pixel_header() + counted("Data\\Real.dt1", {{1, 256}}));
}

TEST_F(EndToEnd, DamagedAndOtherFilesKeepTheirRecords) {
    dt1w::bytes damaged = diamond_file(1);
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
        fs::remove_all(dir_ / "data");
        put("data/damaged.dt1", c.file);
        put("data/good.dt1", diamond_file(240));
        put("data/later/good.dt1", diamond_file(230));
        const run_result r = run();
        EXPECT_EQ(r.status, 0);
        std::string expected = pixel_header(), acts_expected = act_header;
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

// A file cut short while it is read in parts: the stamps after the read
// tell it changed, with any jobs.
TEST_F(EndToEnd, AFileCutShortWhileItIsReadIsReported) {
    if (on_windows) GTEST_SKIP() << "the shim that cuts files short is loaded on Linux";
#ifdef DT1CENSUS_TSAN_BUILD
    GTEST_SKIP() << "the shim that cuts files short can't be loaded under ThreadSanitizer";
#endif
    std::mt19937_64 rng(5);
    put("data/big/big.dt1", dt1w::realistic_dt1(rng, 1'500'000));
    // An old file: one written just now is read whole, to be read again.
    fs::last_write_time(dir_ / "data/big/big.dt1", fs::file_time_type::clock::now() - std::chrono::hours(1));
    put("data/small/small.dt1", diamond_file(7));
    const run_result r = run(false, CUT_SHORT_PRELOAD);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "done\n");
    std::string expected = pixel_header();
    for (const std::string& name : listed("data"))
        expected += name == "big" ? "Data\\Big\\Big.dt1\tERROR, the file changed while it was read\n\n"
                                  : counted("Data\\Small\\Small.dt1", {{7, 256}});
    EXPECT_EQ(pixels(), expected);
}

// What needs a file's bytes after its census (its tiles, picture or copy)
// works on bytes the tool owns, read whole: such a run never reads a file
// in parts, so the shim that cuts a file short then finds nothing to cut,
// and every file is counted.
TEST_F(EndToEnd, WhatNeedsTheBytesAfterTheCensusReadsTheFileWhole) {
    if (on_windows) GTEST_SKIP() << "the shim that cuts files short is loaded on Linux";
#ifdef DT1CENSUS_TSAN_BUILD
    GTEST_SKIP() << "the shim that cuts files short can't be loaded under ThreadSanitizer";
#endif
    std::mt19937_64 rng(5);
    put("data/big/big.dt1", dt1w::realistic_dt1(rng, 1'500'000));
    // Old, as in the case above: a file written just now is read in any run.
    fs::last_write_time(dir_ / "data/big/big.dt1", fs::file_time_type::clock::now() - std::chrono::hours(1));
    put("data/small/small.dt1", diamond_file(230));
    put("game.pal", std::vector<std::uint8_t>(768, 40));
    std::vector<std::string> args = jobs_arguments();
    for (const char* a : {"--tiles", "--pictures", "pics", "--fix", "fixed", "--palette", "game.pal"}) args.push_back(a);
    const run_result r = run_with(args, false, CUT_SHORT_PRELOAD);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wrote 2 fixed copies into \"fixed\" (5,080 pixels changed, 0 act pixels kept); 0 files kept "
                     "whole, 0 not fixed\ndone\n");
    EXPECT_EQ(pixels().find("ERROR"), std::string::npos) << "a file was read in parts, and cut short";
    EXPECT_TRUE(fs::exists(dir_ / "fixed/small/small.dt1"));
    EXPECT_TRUE(fs::exists(dir_ / "pics/Data/Small/Small.dt1.png"));
}

TEST_F(EndToEnd, UnreadableEntriesAreReportedAndTheWalkGoesOn) {
    if (on_windows) GTEST_SKIP() << "Unix permissions";
    put("data/locked.dt1", diamond_file(1));
    put("data/shut/x.dt1", diamond_file(2));
    fs::permissions(dir_ / "data/locked.dt1", fs::perms::none);
    fs::permissions(dir_ / "data/shut", fs::perms::none);
    for (const fs::path& p : {root_, dir_, dir_ / "data"}) fs::permissions(p, fs::perms::all);
    const run_result r = run(true);
    fs::permissions(dir_ / "data/shut", fs::perms::owner_all);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(pixels(), pixel_header() + cant_open("Data\\Locked.dt1"));
    EXPECT_EQ(r.err, "Data\\Locked.dt1\ncan't enter the directory \"Data\\Shut\": Permission denied\n");
}

TEST_F(EndToEnd, HelpAndVersion) {
    mkdir("data");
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
    EXPECT_FALSE(fs::exists(dir_ / "dt1_pixels_count.txt"));
}

// A mistyped command says why and where the usage is, and leaves the reports of
// an earlier run as they were.
TEST_F(EndToEnd, UsageErrorsTouchNoReport) {
    put("data/a.dt1", diamond_file(1));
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

TEST_F(EndToEnd, SpecialFilesAreRefusedWithoutBlocking) {
    if (on_windows) GTEST_SKIP() << "FIFOs and Unix sockets";
    put("data/good.dt1", diamond_file(9));
    mkdir("data");
    ASSERT_EQ(mkfifo((dir_ / "data/pipe.dt1").c_str(), 0644), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = (dir_ / "data/sock.dt1").string();
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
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
    const auto expected = reference::census(file);
    ASSERT_TRUE(expected);
    std::map<int, unsigned> used;
    for (int i = 1; i < 256; ++i)
        if ((*expected)[i]) used[i] = static_cast<unsigned>((*expected)[i]);
    EXPECT_EQ(run().status, 0);
    EXPECT_EQ(pixels(), pixel_header() + counted("Data\\Shared.dt1", used));
}

// Large files that a read in parts can't serve, damaged or not (a block's
// data far back, one block longer than the window, cut short anywhere),
// are judged by the run exactly as the census of their whole bytes judges
// them, whatever the jobs.
TEST_F(EndToEnd, LargeFilesAreJudgedAsTheirWholeBytesAre) {
    std::mt19937_64 rng(31);
    const dt1w::bytes file = dt1w::realistic_dt1(rng, 900'000);
    const int tiles = dt1w::read_i32(file, 268);
    const std::vector<std::pair<std::string, dt1w::bytes>> files = {
        {"back", fixtures::pointed_back(file, 0, tiles - 1)},
        {"long", fixtures::long_block(600'000)},
        {"shared", fixtures::tile_table_repeated(file, 3)},
        {"cut1", fixtures::cut(file, 70'000)},
        {"cut2", fixtures::cut(file, 450'001)},
        {"cut3", fixtures::cut(file, file.size() - 1)},
        {"whole", file},
    };
    std::map<std::string, std::string> records;
    for (const auto& [name, bytes] : files) {
        put("data/" + name + ".dt1", bytes);
        // Old: a file written just now is read whole in any case.
        fs::last_write_time(dir_ / "data" / (name + ".dt1"), fs::file_time_type::clock::now() - std::chrono::hours(1));
        dt1::palette_counts counts{};
        const dt1::census_outcome outcome = dt1::census_dt1({bytes.data(), bytes.size()}, counts);
        const std::string path = "Data\\" + report_name(name + ".dt1");
        if (outcome.status == dt1::census_status::damaged) {
            records[name + ".dt1"] = path + "\tERROR, " + outcome.problem + "\n\n";
        } else {
            std::map<int, unsigned> used;
            for (int i = 1; i < 256; ++i)
                if (counts[i]) used[i] = counts[i];
            records[name + ".dt1"] = counted(path, used);
        }
    }
    const run_result r = run();
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected = pixel_header();
    for (const std::string& name : listed("data")) expected += records[name];
    EXPECT_EQ(pixels(), expected);
    EXPECT_NE(expected.find("ERROR"), std::string::npos);
    EXPECT_NE(expected.find("Back.dt1\t"), std::string::npos);
}

// Many files of all kinds, counted at once, finishing in any order: every
// stream is what one job writes.
TEST_F(EndToEnd, ManyJobsWriteWhatOneJobWrites) {
    std::mt19937_64 rng(11);
    const auto damaged = fixtures::damaged_files();
    for (int d = 0; d < 12; ++d) {
        const fs::path dir = fs::path("data") / ("set" + std::to_string(d));
        for (int f = 0; f < 25; ++f) {
            const fs::path file = dir / ("f" + std::to_string(f) + ".dt1");
            if (f % 7 == 3)
                put(file, damaged[static_cast<std::size_t>(f + d) % damaged.size()].file);
            else
                put(file, dt1w::realistic_dt1(rng, f % 5 == 0 ? 300'000 : 2'000 + 500 * f));
        }
    }
    fs::create_directory_symlink("..", dir_ / "data/set3/up");
    const run_result one = run_with({"-j", "1"});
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
    EXPECT_EQ(std::count(one.err.begin(), one.err.end(), '\n'), 12 * 25 + 1);
}

TEST_F(EndToEnd, ActTilesReportAndPictures) {
    put("data/wall.dt1", tiles_file(wall_tiles));
    put("data/plain.dt1", diamond_file(40));
    put("data/sub/floor.dt1", tiles_file(floor_tiles));
    dt1w::bytes damaged = tiles_file(floor_tiles);
    damaged.resize(damaged.size() - 1);
    put("data/damaged.dt1", damaged);
    const run_result r = run_with({"--tiles", "--pictures", "pics"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "done\n");
    EXPECT_EQ(lf(slurp(dir_ / "dt1_act_tiles.txt")),
              "Dt1File\tTile\tDirection\tOrientation\tMainIndex\tSubIndex\tActPixels\tActColors\n"
              "Data\\Wall.dt1\t1\t3\t1\t2\t14\t5\t225:1,230:2,254:2\n"
              "Data\\Sub\\Floor.dt1\t0\t1\t0\t0\t0\t1\t240:1\n");
    expect_png(dir_ / "pics/Data/Wall.dt1.png", expect_picture(wall_tiles, nullptr));
    expect_png(dir_ / "pics/Data/Sub/Floor.dt1.png", expect_picture(floor_tiles, nullptr));
    EXPECT_FALSE(fs::exists(dir_ / "pics/Data/Plain.dt1.png"));
    EXPECT_FALSE(fs::exists(dir_ / "pics/Data/Damaged.dt1.png"));
    const std::string index = slurp(dir_ / "pics/index.html");
    const expected_picture wall = expect_picture(wall_tiles, nullptr);
    EXPECT_NE(index.find("<a class=\"pic\" href=\"Data/Wall.dt1.png\"><img loading=\"lazy\" src=\"Data/Wall.dt1.png\" "
                         "alt=\"the tiles of Data\\Wall.dt1\" width=\"" +
                         std::to_string(wall.width) + "\" height=\"" + std::to_string(wall.height) + "\">"),
              std::string::npos)
        << index;
    // Each tile's number laid over it, and its act pixels on hover and in a list.
    EXPECT_NE(index.find("title=\"tile 1: 5 act pixels\"><b>1</b></span>"), std::string::npos) << index;
    EXPECT_NE(index.find("<p class=\"tiles\">Act pixels by tile: 1 (5)</p>"), std::string::npos) << index;
    EXPECT_NE(index.find("<h2>Data\\<wbr>Sub\\<wbr>Floor.dt1</h2>\n<p>1 act-dependent colour. "
                         "<a href=\"#files\">Back to the table</a></p>"),
              std::string::npos);
    // The table's figures come from the census of each file.
    EXPECT_NE(index.find("<tbody>\n"
                         "<tr><td><a href=\"#Data/Wall.dt1.png\">Data\\<wbr>Wall.dt1</a></td><td data-v=\"3\">3</td>"
                         "<td data-v=\"5\">5</td><td data-v=\"1\">1 of 3</td></tr>\n"
                         "<tr><td><a href=\"#Data/Sub/Floor.dt1.png\">Data\\<wbr>Sub\\<wbr>Floor.dt1</a></td>"
                         "<td data-v=\"1\">1</td><td data-v=\"1\">1</td><td data-v=\"1\">1 of 1</td></tr>\n"
                         "</tbody>"),
              std::string::npos)
        << index;

    // Without the options the run is as ever, and writes neither.
    fs::remove_all(dir_ / "pics");
    fs::remove(dir_ / "dt1_act_tiles.txt");
    EXPECT_EQ(run().status, 0);
    EXPECT_FALSE(fs::exists(dir_ / "pics"));
    EXPECT_FALSE(fs::exists(dir_ / "dt1_act_tiles.txt"));
}

TEST_F(EndToEnd, PicturesInThePalettesColours) {
    put("data/wall.dt1", tiles_file(wall_tiles));
    std::vector<std::uint8_t> palette(768);
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>(i * 7 + 3);
    put("game.pal", palette);
    // Every index in a tile with act colours and again in one without: more
    // colours than a PNG palette holds, so that picture is RGBA.
    std::vector<test_tile> every(2, test_tile{0, 0, {{{0, {}}, {0, {}}}}});
    for (int v = 0; v < 256; ++v) every[0].rows[0][v / 128].pixels.push_back(static_cast<std::uint8_t>(v));
    for (int v = 0; v < 256; ++v)
        if (v < 225 || v == 255) every[1].rows[0][v / 128].pixels.push_back(static_cast<std::uint8_t>(v));
    put("data/every.dt1", tiles_file(every));
    run_result r = run_with({"--pictures", "out/pics", "--palette", "game.pal"});
    EXPECT_EQ(r.status, 0);
    expect_png(dir_ / "out/pics/Data/Wall.dt1.png", expect_picture(wall_tiles, &palette));
    expect_png(dir_ / "out/pics/Data/Every.dt1.png", expect_picture(every, &palette), 6);
    // Its view in the palette drawn again, too many colours to share pixels with it.
    expect_png(dir_ / "out/pics/Data/Every.dt1.game.png", expect_picture(every, &palette, false), 6);
    expect_png(dir_ / "out/pics/Data/Wall.dt1.game.png", expect_picture(wall_tiles, &palette, false));

    // A palette of another size is a usage error, before anything is written.
    fs::remove_all(dir_ / "out");
    fs::remove(dir_ / "dt1_pixels_count.txt");
    palette.pop_back();
    put("game.pal", palette);
    r = run_with({"--pictures", "out/pics", "--palette", "game.pal"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("dt1census: can't read the palette \"game.pal\": not a palette: 767 bytes, "
                                  "none of the forms read (768 bytes of red, green, blue; a 772-byte .act; JASC-PAL; "
                                  "GIMP; RIFF PAL; indexed PNG)\n"))
        << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "out"));
    EXPECT_FALSE(fs::exists(dir_ / "dt1_pixels_count.txt"));
}

TEST_F(EndToEnd, PicturesOfOneTreePathAreNumbered) {
    if (on_windows) GTEST_SKIP() << "Windows holds no two names that differ in letter case alone";
    put("data/a.dt1", tiles_file(floor_tiles));
    put("data/A.dt1", tiles_file(wall_tiles));
    EXPECT_EQ(run_with({"--pictures", "pics"}).status, 0);
    const std::vector<std::string> names = listed("data");
    const bool lower_first = names[0] == "a.dt1";
    expect_png(dir_ / "pics/Data/A.dt1.png", expect_picture(lower_first ? floor_tiles : wall_tiles, nullptr));
    expect_png(dir_ / "pics/Data/A.dt1~2.png", expect_picture(lower_first ? wall_tiles : floor_tiles, nullptr));
}

// Eight floors a pixel high, then a wall 40 high alone in the second row:
// the first row stays one pixel high.
TEST_F(EndToEnd, EachRowOfAPictureIsAsTallAsItsTallestTile) {
    std::vector<test_tile> tiles(8, test_tile{0, 0, {{{0, {240, 10, 11}}}}});
    tiles.push_back({0, -40, std::vector<std::vector<dt1w::run>>(40, {{1, {20}}})});
    put("data/mixed.dt1", tiles_file(tiles));
    EXPECT_EQ(run_with({"--pictures", "pics"}).status, 0);
    const expected_picture e = expect_picture(tiles, nullptr);
    EXPECT_EQ(e.width, 8 * (3 + 2) - 2);
    EXPECT_EQ(e.height, (7 + 1 + 2) + (7 + 40));
    expect_png(dir_ / "pics/Data/Mixed.dt1.png", e);
}

TEST_F(EndToEnd, PicturesNeverLeaveTheirDirectory) {
    if (on_windows) GTEST_SKIP() << "a Windows name holds no backslash";
    // One directory whose tree path splits into x, .., .., .., .. and
    // escaped: out/escaped, were the parts taken as they are.
    put("data/x\\..\\..\\..\\..\\escaped/wall.dt1", tiles_file(wall_tiles));
    EXPECT_EQ(run_with({"--pictures", "out/pics"}).status, 0);
    EXPECT_TRUE(fs::exists(dir_ / "out/pics/Data/X/_../_../_../_../escaped/Wall.dt1.png"));
    EXPECT_FALSE(fs::exists(dir_ / "out/escaped"));
}

// Names the file system would refuse, or that a directory holds, never
// fail the pictures: each is written, found by the page, and decodes.
TEST_F(EndToEnd, PictureNamesFitTheFileSystem) {
    // A name of 252 bytes: with ".png" it would pass the limit of 255.
    const std::string longest = "w" + std::string(247, 'a') + ".dt1";
    put("data/" + longest, tiles_file(wall_tiles));
    // A file beside a directory named like its picture, holding another.
    put("data/x.dt1", tiles_file(wall_tiles));
    put("data/x.dt1.png/y.dt1", tiles_file(floor_tiles));
    // A directory of the user's where a picture would go.
    put_pictures_list("pics");
    mkdir("pics/Data/X.dt1.png/keep");
    const run_result r = run_with({"--pictures", "pics"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "done\n");
    expect_png(dir_ / "pics/Data/X.dt1~2.png", expect_picture(wall_tiles, nullptr));
    expect_png(dir_ / "pics/Data/X.dt1.png_/Y.dt1.png", expect_picture(floor_tiles, nullptr));
    EXPECT_TRUE(fs::is_directory(dir_ / "pics/Data/X.dt1.png/keep"));
    // The long name's picture, wherever the limits put it: one more PNG,
    // named by its start, that the page links.
    std::vector<fs::path> others;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "pics"))
        if (e.path().extension() == ".png" && e.path().filename().string().starts_with("Waaaa")) others.push_back(e.path());
    ASSERT_EQ(others.size(), 1u);
    EXPECT_LE(others[0].filename().string().size(), 255u);
    expect_png(others[0], expect_picture(wall_tiles, nullptr));
    const std::string index = slurp(dir_ / "pics/index.html");
    EXPECT_NE(index.find("src=\"" + fs::relative(others[0], dir_ / "pics").generic_string() + "\""), std::string::npos);
    EXPECT_NE(index.find("src=\"Data/X.dt1~2.png\""), std::string::npos);
}

// A second run into the same directory removes the pictures it no longer
// draws, and only those the first one wrote.
TEST_F(EndToEnd, PicturesOfFilesGoneAreRemovedAndNothingElse) {
    put("data/wall.dt1", tiles_file(wall_tiles));
    put("data/sub/floor.dt1", tiles_file(floor_tiles));
    put("data/fixed.dt1", tiles_file(floor_tiles));
    EXPECT_EQ(run_with({"--pictures", "pics"}).status, 0);
    ASSERT_TRUE(fs::exists(dir_ / "pics/Data/Sub/Floor.dt1.png"));
    ASSERT_TRUE(fs::exists(dir_ / "pics/Data/Fixed.dt1.png"));
    // Files of the user's beside them, one named like a picture.
    put("pics/notes.txt", {'n'});
    put("pics/Data/Sub/Mine.dt1.png", {'m'});
    put("outside.png", {'o'});
    fs::remove(dir_ / "data/sub/floor.dt1");
    put("data/fixed.dt1", diamond_file(40));  // no act colour any more
    const run_result r = run_with({"--pictures", "pics"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "done\n");
    EXPECT_FALSE(fs::exists(dir_ / "pics/Data/Sub/Floor.dt1.png"));
    EXPECT_FALSE(fs::exists(dir_ / "pics/Data/Fixed.dt1.png"));
    expect_png(dir_ / "pics/Data/Wall.dt1.png", expect_picture(wall_tiles, nullptr));
    EXPECT_TRUE(fs::exists(dir_ / "pics/notes.txt"));
    EXPECT_TRUE(fs::exists(dir_ / "pics/Data/Sub/Mine.dt1.png"));
    EXPECT_EQ(slurp(dir_ / "pics/index.html").find("Floor"), std::string::npos);

    // A list edited to point out of the directory is not followed, and a
    // third run keeps the one picture it draws.
    std::ofstream(dir_ / "pics/.dt1census-pictures", std::ios::app) << "../outside.png\n";
    EXPECT_EQ(run_with({"--pictures", "pics"}).status, 0);
    EXPECT_TRUE(fs::exists(dir_ / "outside.png"));
    EXPECT_TRUE(fs::exists(dir_ / "pics/Data/Wall.dt1.png"));
    EXPECT_TRUE(fs::exists(dir_ / "pics/notes.txt"));
}

TEST_F(EndToEnd, ActTilesReportThatCantBeCreated) {
    put("data/wall.dt1", tiles_file(wall_tiles));
    mkdir("dt1_act_tiles.txt");
    run_result r = run_with({"--tiles"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "can't create \"dt1_act_tiles.txt\"\n");
    put("pics", {'x'});
    r = run_with({"--pictures", "pics"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("dt1census: can't create \"pics\": ")) << r.err;
}

}  // namespace
