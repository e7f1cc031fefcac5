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
#include "fixing/fix_maps.h"
#include "memory/budget.h"
#include "output/console_stream.h"
#include "output/fixed_copies.h"
#include "output/pictures.h"
#include "output/run_outputs.h"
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
    const fixing::fix_maps maps = fixing::one_map(map);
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
        output::console_stream console(stderr, false);
        std::vector<std::unique_ptr<output::sink>> sinks;
        if (c.everything) {
            options.act_tiles = options.pictures = true;
            options.memory = &memory;
            options.fix = &maps;
            output::picture_settings drawn;
            drawn.dir = (root / "pics").string();
            drawn.palette = &palette;
            sinks.push_back(std::make_unique<output::pictures_sink>(drawn));
            sinks.push_back(std::make_unique<output::fixed_copies_sink>((root / "fixed").string(), false, maps));
        }
        output::run_outputs outputs(std::move(sinks), console);
        ASSERT_TRUE(outputs.open());
        worker_state worker;
        worker.options = &options;
        dt1::watch_census_runs(nullptr);
        for (int i = 0; i < files; ++i) {
            output::piece p;
            outputs.make_parts(p);
            p.file.listed_path = "data/f" + std::to_string(i) + ".dt1";
            p.file.tree_path = "Data\\F" + std::to_string(i) + ".dt1";
            process_file(worker, platform::place_of(here, ("f" + std::to_string(i) + ".dt1").c_str(), true), p,
                         outputs);
            ASSERT_TRUE(p.file.counted());
            if (c.everything) {
                EXPECT_TRUE(p.file.fixed() && p.file.copy_written) << p.file.copy_problem;
                EXPECT_EQ(p.file.act_tiles.size(), 2u);
            }
            outputs.write(p);
        }
        const dt1::census_runs_seen seen = dt1::census_runs();
        EXPECT_EQ(seen.censuses_of_watched + seen.censuses_of_others, c.censuses);
        ASSERT_TRUE(outputs.close(0));
        // Each file drawn, and its fixed copy beside it.
        if (c.everything)
            for (int i = 0; i < files; ++i) {
                EXPECT_TRUE(fs::exists(root / "pics/Data" / ("F" + std::to_string(i) + ".dt1.png")));
                EXPECT_TRUE(fs::exists(root / "pics/Data" / ("F" + std::to_string(i) + ".dt1.fixed.png")));
            }
    }
    fs::current_path(before);
    fs::remove_all(root);
}

}  // namespace
