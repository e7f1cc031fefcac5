// Reads that can be trusted, and a run that ends whatever memory it has:
// a file rewritten within one tick of a coarse clock is never counted or
// fixed as a blend of two versions, and a copy that can't be made for
// lack of memory is said so, never a hang or an abort.
#include "end_to_end.h"

#include <sys/mount.h>
#include <sys/resource.h>

#include <atomic>
#include <thread>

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
    if (!data_on_coarse_clock()) GTEST_SKIP() << "no loop mount of an ext2 image here";
    // Two versions of one size; version b has other pixels all through.
    std::mt19937_64 rng(12);
    const dt1w::bytes a = dt1w::realistic_dt1(rng, 554'000);
    dt1w::bytes b = a;
    for (std::size_t i = 2000; i < b.size(); i += 2) b[i] = static_cast<std::uint8_t>(b[i] ^ 0x55);

    // What each version gives alone, and the fixed copy of each.
    put("pal", std::vector<std::uint8_t>(768, 9));
    std::string record[2], copy[2];
    for (int v = 0; v < 2; ++v) {
        put("data/f.dt1", v ? b : a);
        const run_result r = run_with({"-q", "--fix", "fixed", "--palette", "pal"});
        ASSERT_EQ(r.status, 0) << r.err;
        record[v] = pixels();
        copy[v] = fs::exists(dir_ / "fixed/f.dt1") ? slurp(dir_ / "fixed/f.dt1") : "";
        fs::remove_all(dir_ / "fixed");
    }
    ASSERT_NE(record[0], record[1]);

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int v = 0; !stop; v ^= 1) {
            const dt1w::bytes& version = v ? b : a;
            const int fd = open((dir_ / "data/f.dt1").c_str(), O_WRONLY);
            if (fd < 0) continue;
            for (std::size_t at = 0; at < version.size();) at += std::max<ssize_t>(0, pwrite(fd, version.data() + at, version.size() - at, at));
            close(fd);
        }
    });
    int changed = 0;
    const std::string changed_record =
        pixel_header() + "Data\\F.dt1\tERROR, the file changed while it was read\n\n";
    for (int run_number = 0; run_number < 30; ++run_number) {
        SCOPED_TRACE(run_number);
        fs::remove_all(dir_ / "fixed");
        const run_result r = run_with({"-q", "--fix", "fixed", "--palette", "pal"});
        const std::string got = pixels();
        EXPECT_TRUE(got == record[0] || got == record[1] || got == changed_record) << "a blend of two versions";
        changed += got == changed_record;
        if (fs::exists(dir_ / "fixed/f.dt1")) {
            const std::string written = slurp(dir_ / "fixed/f.dt1");
            EXPECT_TRUE(written == copy[0] || written == copy[1]) << "a copy of a blend";
        }
        EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
    }
    stop = true;
    writer.join();
    EXPECT_GT(changed, 0) << "the writer never caught a read midway";
}

// A copy as large as the memory left: refused for it, and the run goes on
// and ends, with every report whole.
TEST_F(TrustedReads, ACopyWithoutMemoryIsRefusedAndTheRunEnds) {
    if (on_windows) GTEST_SKIP() << "resource limits";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(DT1CENSUS_TSAN_BUILD)
    GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than the cap";
#endif
    std::mt19937_64 rng(3);
    dt1w::bytes big = dt1w::realistic_dt1(rng, 100'000'000);
    put("data/big.dt1", big);
    put("data/small.dt1", diamond_file(230));
    put("pal", std::vector<std::uint8_t>(768, 9));
    struct {
        const char* jobs;
        std::uint64_t cap;
    } cases[] = {{"1", 300'000'000}, {"4", 400'000'000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jobs);
        fs::remove_all(dir_ / "fixed");
        child_setup = [cap = c.cap] {
            setenv("MALLOC_ARENA_MAX", "2", 1);
            const rlimit limit{cap, cap};
            setrlimit(RLIMIT_AS, &limit);
        };
        const run_result r = run_with({"-q", "-j", c.jobs, "--fix", "fixed", "--palette", "pal"});
        ASSERT_NE(r.status, -1) << "killed by a signal";
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "done\n");
        // Either copy made, or said why not; the small file fixed whatever the big one gave.
        EXPECT_TRUE(fs::exists(dir_ / "fixed/small.dt1"));
        if (!fs::exists(dir_ / "fixed/big.dt1"))
            EXPECT_NE(r.err.find("can't fix \"Data\\Big.dt1\": not enough memory"), std::string::npos) << r.err;
        EXPECT_NE(acts().find("Data\\Small.dt1"), std::string::npos);
    }
}

}  // namespace
