// The job of each file, as the program runs it, counts the file once,
// whatever else the run asks of it: its act tiles, its picture and its
// copy's picture, and its fix, take the counted file. The fix counts the
// copy it made, once, to check it. Built on the DT1 sources that count
// their censuses, which the product's do not.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "dt1/census.h"
#include "dt1_writer.h"
#include "fixing/colour_map.h"
#include "fixing/copies.h"
#include "memory/budget.h"
#include "platform/platform.h"
#include "work/file_job.h"

namespace {

namespace fs = std::filesystem;

TEST(JobCensusRuns, EachFileIsCountedOnceWhateverTheRunAsks) {
    char pattern[] = "/tmp/dt1census-job-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    fs::create_directories(root / "data");
    constexpr int files = 5;
    for (int i = 0; i < files; ++i) {
        dt1w::dt1_file f;
        f.tiles.resize(2);
        f.tiles[0].blocks.push_back({1, dt1w::diamond_of(static_cast<std::uint8_t>(225 + i))});
        f.tiles[1].blocks.push_back({0x1001, dt1w::rle_rows({{{2, {230, 9, 254}}}, {}, {{0, {7}}}})});
        dt1w::save((root / "data" / ("f" + std::to_string(i) + ".dt1")).string(), dt1w::write_dt1(f));
    }
    const fs::path before = fs::current_path();
    fs::current_path(root / "data");
    platform::handle_budget handles(-1);
    const auto here = platform::hold_working_directory(nullptr, "data", handles, 0);
    ASSERT_TRUE(here);

    fixing::palette_rgb palette{};
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>(i * 5);
    fixing::colour_map map;
    std::string problem;
    ASSERT_TRUE(fixing::make_colour_map(&palette, nullptr, "", map, problem)) << problem;
    const dt1::replacement_table table = fixing::replacements(map);
    fixing::fix_store copies("fixed", (root / "fixed").string());
    ASSERT_TRUE(copies.create(problem)) << problem;
    memory::budget memory(memory::default_budget);

    struct {
        const char* what;
        bool everything;
        std::uint64_t censuses;
    } cases[] = {
        {"counts alone", false, files},
        {"--tiles --pictures --fix", true, files + files},  // and each copy, once, by the fix's check
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        job_options options;
        if (c.everything) {
            options.act_tiles = options.pictures = true;
            options.palette = &palette;
            options.memory = &memory;
            options.fix_table = &table;
            options.copies = &copies;
        }
        worker_state worker;
        worker.options = &options;
        dt1::watch_census_runs(nullptr);
        for (int i = 0; i < files; ++i) {
            output::file_result result;
            result.listed_path = "data/f" + std::to_string(i) + ".dt1";
            result.tree_path = "Data\\F" + std::to_string(i) + ".dt1";
            process_file(worker, platform::place_of(here, ("f" + std::to_string(i) + ".dt1").c_str(), true), result);
            ASSERT_TRUE(result.counted());
            if (c.everything) {
                EXPECT_TRUE(result.fixed() && result.copy_written) << result.copy_problem;
                EXPECT_TRUE(result.drawn && !result.fixed_picture.png.empty());
                EXPECT_EQ(result.act_tiles.size(), 2u);
            }
        }
        const dt1::census_runs_seen seen = dt1::census_runs();
        EXPECT_EQ(seen.censuses_of_watched + seen.censuses_of_others, c.censuses);
    }
    fs::current_path(before);
    fs::remove_all(root);
}

}  // namespace
