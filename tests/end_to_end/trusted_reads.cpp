// Reads that can be trusted, and a run that ends whatever memory it has:
// a file cut short or written over while it is read, whole or in parts, or
// rewritten within one tick of a coarse clock, is reported, never counted
// or fixed as a blend of two versions; a large file read in parts is
// judged as its whole bytes are, and what needs its bytes after the census
// reads it whole; a copy that can't be made for lack of memory is said
// so, never a hang or an abort.
#include "end_to_end.h"
#include "dt1/census.h"

#include <sys/mount.h>
#include <sys/resource.h>


namespace {

class TrustedReads : public EndToEnd {
protected:
    void TearDown() override {
        if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
        EndToEnd::TearDown();
    }

    // Puts data/ on a fresh ext2 file system with 128-byte inodes, whose
    // times have one-second ticks. False where no such mount can be made.
    bool data_on_coarse_clock() {
        const fs::path image = root_ / "ext2.img", data = dir_ / "data";
        fs::create_directories(data);
        const std::string make = "dd if=/dev/zero of=" + image.string() + " bs=1M count=16 2>/dev/null && " +
                                 "mkfs.ext2 -q -I 128 " + image.string() + " 2>/dev/null && mount -o loop " +
                                 image.string() + " " + data.string() + " 2>/dev/null";
        if (geteuid() != 0 || std::system(make.c_str()) != 0) return false;
        mounted_ = data;
        return true;
    }

    fs::path mounted_;
};

TEST_F(TrustedReads, AFileRewrittenWithinOneTickIsNeverABlend) {
    if (on_windows) GTEST_SKIP() << "mounts";
#ifdef DT1CENSUS_TSAN_BUILD
    GTEST_SKIP() << "the shim can't be loaded under ThreadSanitizer";
#endif
    if (!data_on_coarse_clock()) GTEST_SKIP() << "no loop mount of an ext2 image here";
    // Two sound versions of one size (the second's end unused), other
    // tiles all through: half of each counts as neither.
    std::mt19937_64 rng(12);
    const dt1w::bytes a = dt1w::realistic_dt1(rng, 554'000);
    dt1w::bytes b = dt1w::realistic_dt1(rng, 500'000);
    ASSERT_LT(b.size(), a.size());
    b.resize(a.size());
    put("b.version", b);
    put("pal", std::vector<std::uint8_t>(768, 9));
    const std::string changed_record =
        pixel_header() + "Data\\F.dt1\tERROR, the file changed while it was read\n\n";
    // Or, counted through the windows, the file as it is once it has
    // changed, when a second census agrees with the first.
    dt1::palette_counts b_counts{};
    ASSERT_EQ(dt1::census_dt1({b.data(), b.size()}, b_counts).status, dt1::census_status::counted);
    std::map<int, unsigned> b_used;
    for (int i = 1; i < 256; ++i)
        if (b_counts[i]) b_used[i] = b_counts[i];
    const std::string b_record = pixel_header() + counted("Data\\F.dt1", b_used);
    child_setup = [b_path = (dir_ / "b.version").string()] { setenv("DT1CENSUS_BLEND_WITH", b_path.c_str(), 1); };
    for (const bool fix : {false, true}) {
        SCOPED_TRACE(fix ? "fixing" : "counting");
        for (int round = 0; round < 5; ++round) {
            put("data/f.dt1", a);
            fs::remove_all(dir_ / "fixed");
            std::vector<std::string> args = {"-q"};
            if (fix) args.insert(args.end(), {"--fix", "fixed", "--palette", "pal"});
            const run_result r = run_with(args, false, BLEND_PRELOAD);
            // Half of each version: neither's counts, and no copy of it.
            const std::string got = pixels();
            if (fix || got != b_record) {
                EXPECT_EQ(got, changed_record) << "counted a blend of two versions";
            }
            EXPECT_FALSE(fs::exists(dir_ / "fixed/f.dt1"));
            EXPECT_EQ(slurp(dir_ / "data/f.dt1"), std::string(b.begin(), b.end()));
            EXPECT_EQ(r.status, 0) << r.err;
        }
    }
}

// A file as large as the memory left, needed whole after its census: it is
// counted all the same, and only what needed its bytes (its copy, its act
// tiles, its picture) is refused, by name; the run goes on and ends, with
// every report whole.
TEST_F(TrustedReads, AFileWithoutMemoryIsCountedAndOnlyItsFixIsRefused) {
    if (on_windows) GTEST_SKIP() << "resource limits";
#ifdef DT1CENSUS_SANITIZED_BUILD
    GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than the cap";
#endif
    std::mt19937_64 rng(3);
    dt1w::bytes big = dt1w::realistic_dt1(rng, 100'000'000);
    put("data/big.dt1", big);
    put("data/small.dt1", diamond_file(230));
    put("pal", std::vector<std::uint8_t>(768, 9));
    // Old files: a racy one is counted twice, which changes nothing here.
    for (const char* f : {"data/big.dt1", "data/small.dt1"})
        fs::last_write_time(dir_ / f, fs::file_time_type::clock::now() - std::chrono::hours(1));
    dt1::palette_counts counts{};
    ASSERT_EQ(dt1::census_dt1({big.data(), big.size()}, counts).status, dt1::census_status::counted);
    ASSERT_GT(dt1::act_colours_used(counts), 0);
    std::map<int, unsigned> used;
    for (int i = 1; i < 256; ++i)
        if (counts[i]) used[i] = counts[i];
    std::string records = pixel_header();
    for (const std::string& name : listed("data"))
        records += name == "big.dt1" ? counted("Data\\Big.dt1", used) : counted("Data\\Small.dt1", {{230, 256}});
    struct {
        const char* jobs;
        std::uint64_t cap;
        bool arenas_capped;  // glibc's arena a thread, 64 MB of address space each, left as they are
        bool everything;     // --tiles and --pictures too
    } cases[] = {{"1", 300'000'000, true, false}, {"4", 400'000'000, true, false}, {"4", 250'000'000, false, false},
                 {"4", 400'000'000, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.jobs) + (c.arenas_capped ? "" : ", every arena") + (c.everything ? ", everything" : ""));
        fs::remove_all(dir_ / "fixed");
        fs::remove_all(dir_ / "pics");
        child_setup = [c] {
            if (c.arenas_capped) setenv("MALLOC_ARENA_MAX", "2", 1);
            const rlimit limit{c.cap, c.cap};
            setrlimit(RLIMIT_AS, &limit);
        };
        std::vector<std::string> args = {"-q", "-j", c.jobs, "--fix", "fixed", "--palette", "pal"};
        if (c.everything) args.insert(args.end(), {"--tiles", "--pictures", "pics"});
        const run_result r = run_with(args);
        ASSERT_NE(r.status, -1) << "killed by a signal";
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out.starts_with("wrote ") && r.out.ends_with(" not fixed\ndone\n")) << r.out;
        EXPECT_EQ(pixels(), records) << r.err;
        // Each piece of work made, or said why not; the small file's whatever the big one gave.
        EXPECT_TRUE(fs::exists(dir_ / "fixed/small.dt1"));
        if (!fs::exists(dir_ / "fixed/big.dt1")) {
            EXPECT_NE(r.err.find("can't fix \"Data\\Big.dt1\": not enough memory\n"), std::string::npos) << r.err;
        }
        if (c.everything) {
            const std::string tiles = slurp(dir_ / "dt1_act_tiles.txt");
            if (tiles.find("Data\\Big.dt1\t") == std::string::npos) {
                EXPECT_NE(r.err.find("can't list the act tiles of \"Data\\Big.dt1\": not enough memory\n"),
                          std::string::npos)
                    << r.err;
            }
            EXPECT_NE(tiles.find("Data\\Small.dt1\t0\t"), std::string::npos);
            EXPECT_NE(r.err.find("can't draw the picture of \"Data\\Big.dt1\": "), std::string::npos) << r.err;
            EXPECT_TRUE(fs::exists(dir_ / "pics/Data/Small.dt1.png"));
        }
        EXPECT_NE(acts().find("Data\\Big.dt1 \t"), std::string::npos);
    }
}

// A file cut short while it is read in parts: the stamps after the read
// tell it changed, with any jobs.
TEST_F(TrustedReads, AFileCutShortWhileItIsReadIsReported) {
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
TEST_F(TrustedReads, WhatNeedsTheBytesAfterTheCensusReadsTheFileWhole) {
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

// Large files that a read in parts can't serve, damaged or not (a block's
// data far back, one block longer than the window, cut short anywhere),
// are judged by the run exactly as the census of their whole bytes judges
// them, whatever the jobs.
TEST_F(TrustedReads, LargeFilesAreJudgedAsTheirWholeBytesAre) {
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

// A file written over while it is read (whole or in parts) is reported, not
// counted from a mix of its old and new bytes.
TEST_F(TrustedReads, AFileThatChangesWhileItIsReadIsReported) {
    if (on_windows) GTEST_SKIP() << "the shim that writes over files is loaded on Linux";
#ifdef DT1CENSUS_TSAN_BUILD
    GTEST_SKIP() << "the shim can't be loaded under ThreadSanitizer";
#endif
    std::mt19937_64 rng(9);
    put("data/big/big.dt1", dt1w::realistic_dt1(rng, 1'500'000));  // read in parts
    put("data/small/small.dt1", diamond_file(7));
    // Old files: one written just now is read whole, to be read again.
    for (const char* f : {"data/big/big.dt1", "data/small/small.dt1"})
        fs::last_write_time(dir_ / f, fs::file_time_type::clock::now() - std::chrono::hours(1));
    const run_result r = run(false, REWRITE_PRELOAD);
    EXPECT_EQ(r.status, 0);
    std::string expected = pixel_header();
    for (const std::string& name : listed("data"))
        expected += "Data\\" + report_name(name) + "\\" + report_name(name) +
                    ".dt1\tERROR, the file changed while it was read\n\n";
    EXPECT_EQ(pixels(), expected);
}

// A file written over while it was read is not fixed: its copy would be
// made from bytes that are neither its old contents nor its new.
TEST_F(TrustedReads, AFileThatChangedWhileReadIsNotFixed) {
    if (on_windows) GTEST_SKIP() << "the shim that writes over files is loaded on Linux";
#ifdef DT1CENSUS_TSAN_BUILD
    GTEST_SKIP() << "the shim can't be loaded under ThreadSanitizer";
#endif
    put("data/wall.dt1", diamond_file(230));
    put("game.pal", test_palette());
    std::vector<std::string> args = jobs_arguments();
    args.insert(args.end(), {"--fix", "fixed", "--palette", "game.pal"});
    child_setup = [] {
        setenv("LD_PRELOAD", REWRITE_PRELOAD, 1);
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    };
    const run_result r = run_with(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pixels(), pixel_header() + "Data\\Wall.dt1\tERROR, the file changed while it was read\n\n");
    EXPECT_FALSE(fs::exists(dir_ / "fixed/wall.dt1"));
    EXPECT_EQ(lf(slurp(dir_ / "dt1_act_fixed.txt")), "Dt1File\tFixedPixels\tKeptPixels\tMaxDeltaE\tWorstIndex\tWrittenAs\tPalette\n");
}

}  // namespace
