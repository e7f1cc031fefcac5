// Every output rendered from a file's result: one table of results, and
// what the text reports, the console and the JSON say of each. Then the
// writer that puts pieces in walk order, the plan of file handles, and
// the run's memory budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixing/colour_map.h"
#include "memory/budget.h"
#include "output/console.h"
#include "output/json_lines.h"
#include "output/ordered_writer.h"
#include "output/text_reports.h"
#include "output/totals.h"
#include "platform/platform.h"
#include "work/pool.h"

namespace {

using output::file_result;
using output::file_status;

// "\t0" for indices 1 to 255, but those given.
std::string counts_cells(std::vector<std::pair<int, int>> set) {
    std::string out;
    for (int i = 1; i <= 255; ++i) {
        auto it = std::find_if(set.begin(), set.end(), [&](auto& p) { return p.first == i; });
        out += "\t" + std::to_string(it == set.end() ? 0 : it->second);
    }
    return out;
}

file_result result(file_status status, std::optional<std::int64_t> size = 1000) {
    file_result f;
    f.listed_path = "data/set1/floor.dt1";
    f.tree_path = "Data\\Set1\\Floor.dt1";
    f.status = status;
    f.size = size;
    return f;
}

file_result act_file() {
    file_result f = result(file_status::counted);
    f.tiles = 2;
    f.counts[7] = 100;
    f.counts[225] = 14;
    f.counts[230] = 2;
    dt1::act_tile tile{1, {0, 2, 3, 4}, {}};
    tile.act_counts[0] = 14;
    tile.act_counts[5] = 2;
    f.act_tiles = {tile};
    return f;
}

struct expected {
    std::string pixel_body;  // after the tree path, before the walk's line feed
    std::string act, tiles, fixed_line, console;
    const char* json_status;
};

struct sink_case {
    const char* what;
    file_result file;
    expected out;
};

std::vector<sink_case> cases() {
    const std::string tp = "Data\\Set1\\Floor.dt1";
    std::vector<sink_case> c;
    c.push_back({"cant open", result(file_status::cant_open, std::nullopt),
                 {"\tERROR, can't open the DT1 file\n", "", "", "", tp + "\n", "cant_open"}});
    c.push_back({"cant allocate", result(file_status::cant_allocate, 3000000000),
                 {"\tERROR, can't allocate 3000000000 bytes\n", "", "", "", tp + "\n", "cant_allocate"}});
    c.push_back({"cant read", result(file_status::cant_read),
                 {"\tERROR, can't read the DT1 file\n", "", "", "", tp + "\n", "cant_read"}});
    c.push_back({"changed", result(file_status::changed),
                 {"\tERROR, the file changed while it was read\n", "", "", "", tp + "\n", "cant_read"}});
    file_result damaged = result(file_status::damaged);
    damaged.damage = "tile 0: record at 276 is cut short";
    c.push_back({"damaged", damaged,
                 {"\tERROR, tile 0: record at 276 is cut short\n", "", "", "", tp + "\n", "damaged"}});
    c.push_back({"other version", result(file_status::other_version), {"", "", "", "", tp + "\n", "other_version"}});
    // Named .dt1 but of another kind: the same bare record, its own status.
    c.push_back({"not DT1", result(file_status::not_dt1), {"", "", "", "", tp + "\n", "not_dt1"}});
    file_result plain = result(file_status::counted);
    plain.counts[7] = 100;
    c.push_back({"counted, no act colour", plain, {counts_cells({{7, 100}}), "", "", "", tp + "\n", "counted"}});
    c.push_back({"act colours", act_file(),
                 {counts_cells({{7, 100}, {225, 14}, {230, 2}}), tp + " \t2\n", tp + "\t1\t0\t2\t3\t4\t16\t225:14,230:2\n",
                  "", tp + "\n", "counted"}});
    file_result fixed = act_file();
    fixed.fix_tried = true;
    fixed.fix = {dt1::fix_status::fixed, {}, 16, 0, ""};
    fixed.fix.fixed_pixels[0] = 14;
    fixed.fix.fixed_pixels[5] = 2;
    fixed.copy_written = true;
    c.push_back({"fixed", fixed,
                 {counts_cells({{7, 100}, {225, 14}, {230, 2}}), tp + " \t2\n",
                  tp + "\t1\t0\t2\t3\t4\t16\t225:14,230:2\n", tp + "\t16\t0\t\t\tfixed/set1/floor.dt1\n", tp + "\n",
                  "counted"}});
    file_result refused = act_file();
    refused.fix_tried = true;
    refused.fix = {dt1::fix_status::refused, {}, 0, 0, ""};
    std::strcpy(refused.fix.problem, "a run-length pair is an act colour");
    c.push_back({"not fixed", refused,
                 {counts_cells({{7, 100}, {225, 14}, {230, 2}}), tp + " \t2\n",
                  tp + "\t1\t0\t2\t3\t4\t16\t225:14,230:2\n", "",
                  tp + "\ncan't fix \"" + tp + "\": a run-length pair is an act colour\n", "counted"}});
    // No memory for the whole file: counted, and each piece of work that
    // needed its bytes refused by name.
    file_result no_room = act_file();
    no_room.fix_tried = true;
    no_room.fix = {dt1::fix_status::refused, {}, 0, 0, ""};
    no_room.act_tiles.clear();
    no_room.refusal = no_room.act_tiles_problem = no_room.bytes_problem = "not enough memory";
    c.push_back({"counted, nothing more for want of memory", no_room,
                 {counts_cells({{7, 100}, {225, 14}, {230, 2}}), tp + " \t2\n", "", "",
                  tp + "\ncan't list the act tiles of \"" + tp + "\": not enough memory\ncan't fix \"" + tp +
                      "\": not enough memory\n",
                  "counted"}});
    file_result unwritten = fixed;
    unwritten.copy_written = false;
    c.push_back({"fixed, its copy not written", unwritten,
                 {counts_cells({{7, 100}, {225, 14}, {230, 2}}), tp + " \t2\n",
                  tp + "\t1\t0\t2\t3\t4\t16\t225:14,230:2\n", "", tp + "\n", "counted"}});
    return c;
}

TEST(Outputs, EachOutputRendersTheResult) {
    fixing::colour_map map;  // no palette: no difference to give
    for (const sink_case& c : cases()) {
        SCOPED_TRACE(c.what);
        output::report_lines text;
        output::render_reports(c.file, true, text);
        EXPECT_EQ(text.pixel, c.file.tree_path + c.out.pixel_body + "\n");
        EXPECT_EQ(text.act, c.out.act);
        EXPECT_EQ(text.tiles, c.out.tiles);
        std::string fixed_line;
        if (c.file.fixed() && c.file.copy_written)
            output::append_act_fixed(fixed_line, c.file.tree_path, c.file.fix, map, "fixed/set1/floor.dt1");
        EXPECT_EQ(fixed_line, c.out.fixed_line);

        std::string console;
        output::render_console(c.file, false, console);
        EXPECT_EQ(console, c.out.console);
        std::string quiet;
        output::render_console(c.file, true, quiet);
        EXPECT_EQ(quiet, c.out.console.substr(c.file.tree_path.size() + 1));

        std::string line;
        ASSERT_TRUE(output::append_file_line(line, c.file, true));
        const nlohmann::json json = nlohmann::json::parse(line);
        EXPECT_EQ(json["status"], c.out.json_status);
        EXPECT_EQ(json["tree_path"], c.file.tree_path);
        if (c.file.counted()) {
            EXPECT_EQ(json["act_colors"], c.file.act_colours());
            EXPECT_EQ(json["act_tiles"].size(), c.file.act_tiles.size());
            EXPECT_EQ(json.value("act_tiles_error", ""), c.file.act_tiles_problem);
        } else {
            EXPECT_EQ(json.value("error", ""), output::error_text(c.file));
        }
    }
}

TEST(Outputs, TotalsCountEachStatusOnce) {
    output::run_totals totals;
    for (const sink_case& c : cases()) totals.add(c.file);
    totals.add_problem();
    // Excluded, whatever became of it.
    file_result excluded = result(file_status::not_dt1);
    excluded.excluded = true;
    totals.add(excluded);
    EXPECT_EQ(totals.files, cases().size() + 1);
    EXPECT_EQ(totals.counted, 6u);
    EXPECT_EQ(totals.act_files, 5u);
    EXPECT_EQ(totals.act_pixels, 5u * 16);
    EXPECT_EQ(totals.damaged, 1u);
    EXPECT_EQ(totals.cant_open, 4u);
    EXPECT_EQ(totals.other_version, 1u);
    EXPECT_EQ(totals.not_dt1, 2u);
    EXPECT_EQ(totals.excluded, 1u);
    EXPECT_EQ(totals.bytes, 3000000000u + 1000u * (cases().size() - 1));
    EXPECT_EQ(output::summary_line(totals), "14 DT1 files, 5 with act-dependent colours (80 pixels), 5 can't be counted, "
                                            "2 not DT1, 1 of another version, 1 walk problem, 1 excluded\n");
    // Without them, the line as it has ever been.
    output::run_totals plain;
    plain.files = 3;
    plain.act_files = 1;
    plain.act_pixels = 12;
    EXPECT_EQ(output::summary_line(plain),
              "3 DT1 files, 1 with act-dependent colours (12 pixels), 0 can't be counted, 0 walk problems\n");
}

// The progress line counts files as a reader says them: "1 file", "2 files".
TEST(Outputs, TheProgressLineSaysFileOrFiles) {
    for (const std::uint64_t files : {0, 1, 2}) {
        std::FILE* stream = std::tmpfile();
        ASSERT_NE(stream, nullptr);
        output::console_stream console(stream, true);
        console.progress(files, 0);
        console.flush();
        std::rewind(stream);
        char text[128] = "";
        const std::size_t n = std::fread(text, 1, sizeof text - 1, stream);
        std::fclose(stream);
        const std::string line(text, n);
        EXPECT_TRUE(line.starts_with("\r" + std::to_string(files) + (files == 1 ? " file, " : " files, "))) << line;
    }
}

// A sink that records the order pieces reach it in, from whichever thread.
class recording_sink final : public output::piece_sink {
public:
    void write(output::piece& p) override {
        EXPECT_FALSE(inside_.exchange(true)) << "two threads wrote at once";
        order.push_back(p.is_problem ? p.problem : p.file.tree_path);
        pending = true;
        inside_ = false;
    }
    bool turn_has_output() const override { return pending; }
    void end_turn() override {
        ++turns;
        pending = false;
    }
    bool pending = false;
    std::vector<std::string> order;
    int turns = 0;

private:
    std::atomic<bool> inside_{false};
};

TEST(OrderedWriter, WritesInReservedOrderWhateverOrderPiecesComplete) {
    recording_sink sink;
    output::ordered_writer writer(8, sink);
    constexpr int pieces = 2000;
    std::vector<std::string> expected;
    std::vector<std::thread> threads;
    std::vector<std::uint64_t> pending;
    std::mt19937 random(7);
    // Reserved in order on one thread; completed in shuffled order on others.
    for (int i = 0; i < pieces; ++i) {
        const std::uint64_t seq = writer.reserve();
        output::piece& p = writer.at(seq);
        EXPECT_TRUE(p.file.tree_path.empty() && p.problem.empty());  // emptied for reuse
        const std::string name = std::to_string(i);
        if (i % 7 == 0) {
            p.is_problem = true;
            p.problem = "problem " + name;
        } else {
            p.file.tree_path = name;
        }
        expected.push_back(p.is_problem ? p.problem : p.file.tree_path);
        pending.push_back(seq);
        if (pending.size() == 4 || i == pieces - 1) {
            std::shuffle(pending.begin(), pending.end(), random);
            for (const std::uint64_t s : pending) threads.emplace_back([&writer, s] { writer.complete(s); });
            pending.clear();
        }
    }
    for (std::thread& t : threads) t.join();
    writer.finish();
    EXPECT_EQ(sink.order, expected);
    EXPECT_GE(sink.turns, 1);
}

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

// A job that holds nothing waits its turn; one that holds memory waits
// while another that holds some may give it back, and is refused, never
// left waiting, when every holder waits or the request can't fit beside
// what it holds.
TEST(MemoryBudget, WaitsForRoomThatMayComeButNeverForEver) {
    memory::budget budget(100);
    memory::budget::share a(&budget), b(&budget);
    EXPECT_FALSE(a.take(101)) << "more than the whole budget";
    ASSERT_TRUE(a.take(60));
    EXPECT_FALSE(a.take(41)) << "can never fit beside what it holds";
    // b holds nothing: it waits until a gives back.
    std::atomic<bool> got{false};
    std::thread waiting([&] { got = b.take(70); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got);
    a.give(60);
    waiting.join();
    EXPECT_TRUE(got);
    // Both hold memory and want more than is left: the first waits for
    // the other, which, waiting too, is refused and gives back.
    ASSERT_TRUE(a.take(20));
    std::atomic<int> a_got{-1};
    std::thread a_waits([&] { a_got = a.take(30); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(a_got, -1);
    EXPECT_FALSE(b.take(30));
    b.give(70);
    a_waits.join();
    EXPECT_EQ(a_got, 1);
    EXPECT_EQ(a.held(), 50);
}

}  // namespace
