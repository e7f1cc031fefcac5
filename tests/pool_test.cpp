// The pool of workers: the jobs and held directories a run's file
// handles allow, the handles the walk's directories share, and every
// piece handed over, with its file's own facts, written in the order it
// was handed over, whatever the jobs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dt1_writer.h"
#include "output/run_outputs.h"
#include "platform/platform.h"
#include "sink_run.h"
#include "work/pool.h"

namespace {

TEST(HandlePlan, FitsJobsAndHeldDirectoriesToTheHandles) {
    struct {
        std::int64_t handles;
        int jobs, depth;
        handle_plan want;
    } cases[] = {
        {-1, 16, 25, {16, -1, true}},             // no limit
        {100000, 16, 25, {16, -1, true}},         // room for everything
        {8 + 1 + 1 + 25, 1, 25, {1, -1, true}},   // just enough for one job and the deepest path
        {8 + 25 + 4, 4, 25, {1, 28, true}},       // the whole path, and one job beside it
        {29, 64, 25, {6, 15, false}},             // 32 with three open: data and one level held
        {0, 4, 25, {1, 3, false}},                // nothing left: one job, and the walk waits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handles);
        const handle_plan got = plan_handles(c.handles, c.jobs, c.depth);
        EXPECT_EQ(got.jobs, c.want.jobs);
        EXPECT_EQ(got.directories, c.want.directories);
        EXPECT_EQ(got.whole_path, c.want.whole_path);
    }
}

TEST(HandleBudget, WaitsForHandlesInFlightButNeverForItsOwnPath) {
    platform::handle_budget budget(2);
    ASSERT_TRUE(budget.acquire(0));
    ASSERT_TRUE(budget.acquire(1));
    // Both are the walk's own path: waiting for them would be for ever.
    EXPECT_FALSE(budget.acquire(2));
    // One is a file's in flight: the walk waits until it is given back.
    std::atomic<bool> got{false};
    std::thread walk([&] { got = budget.acquire(1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got);
    budget.release();
    walk.join();
    EXPECT_TRUE(got);

    platform::handle_budget unlimited(-1);
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(unlimited.acquire(i));
}

// A sink that notes each piece as it is committed.
class noting_sink final : public output::sink {
public:
    explicit noting_sink(std::vector<std::string>& seen) : seen_(seen) {}
    void commit(const output::piece& p, output::prepared*, const output::run_totals&, output::messages&) override {
        if (p.is_problem)
            seen_.push_back(p.problem + (p.problem_on_console ? "" : " (not on the console)"));
        else
            seen_.push_back(p.file.tree_path + " " + p.file.listed_path + " " +
                            (p.file.counted() ? std::to_string(p.file.counts[p.file.tree_path.size() % 200 + 1])
                                              : std::string(output::error_text(p.file))));
    }

private:
    std::vector<std::string>& seen_;
};

TEST(FilePool, WritesEveryPieceInTheOrderHandedOverWithItsOwnFacts) {
    fixtures::scratch_dir here;
    // Files of other sizes and contents, some no DT1 file at all: each
    // takes its own time, and its facts are its own.
    std::filesystem::create_directory("data");
    std::vector<std::string> names;
    for (int i = 0; i < 120; ++i) {
        const std::string name = "f" + std::to_string(i) + ".dt1";
        const std::string tree_path = "Data\\F" + std::to_string(i) + ".dt1";
        dt1w::dt1_file f;
        f.tiles.resize(static_cast<std::size_t>(1 + i % 9));
        for (auto& t : f.tiles) t.blocks.push_back({1, dt1w::diamond_of(static_cast<std::uint8_t>(tree_path.size() % 200 + 1))});
        if (i % 11 == 5)
            fixtures::spill("data/" + name, "not a tile file");
        else
            dt1w::save("data/" + name, dt1w::write_dt1(f));
        names.push_back(name);
    }
    platform::start_library();
    for (const int jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        std::vector<std::string> seen;
        std::vector<std::unique_ptr<output::sink>> sinks;
        sinks.push_back(std::make_unique<noting_sink>(seen));
        fixtures::sink_run run(std::move(sinks));
        ASSERT_TRUE(platform::enter_directory("data"));
        platform::handle_budget handles(-1);
        const auto data = platform::hold_working_directory(nullptr, "data", handles, 0);
        ASSERT_TRUE(data);
        std::vector<std::string> expected;
        {
            const job_options options;
            file_pool pool(jobs, run.outputs(), options);
            for (std::size_t i = 0; i < names.size(); ++i) {
                const std::string tree_path = "Data\\F" + std::to_string(i) + ".dt1";
                pool.submit_file(platform::place_of(data, names[i].c_str(), true), tree_path, "data/" + names[i]);
                const bool dt1 = i % 11 != 5;
                expected.push_back(tree_path + " data/" + names[i] + " " +
                                   (dt1 ? std::to_string(256 * (1 + i % 9)) : std::string()));
                if (i % 10 == 9) pool.flush();
                if (i % 17 == 3) {
                    const bool on_console = i % 2 == 0;
                    pool.submit_problem("problem " + std::to_string(i) + "\n", on_console);
                    expected.push_back("problem " + std::to_string(i) + "\n" + (on_console ? "" : " (not on the console)"));
                }
            }
            pool.finish();
        }
        ASSERT_TRUE(platform::enter_directory(".."));
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(run.outputs().totals().files, names.size());
    }
}

}  // namespace
