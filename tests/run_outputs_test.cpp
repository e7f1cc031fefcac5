// The one owner of a run's outputs: the checks that keep the sinks'
// outputs apart from the walked tree and from each other, the phases it
// opens and closes them in, the order each piece is prepared and
// committed in, the totals and the faults a gate names; and the writer
// that puts pieces in walk order.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "file_results.h"
#include "fixing/fix_maps.h"
#include "output/fixed_copies.h"
#include "output/in_place.h"
#include "output/json_lines.h"
#include "output/ordered_writer.h"
#include "output/pictures.h"
#include "output/run_outputs.h"
#include "output/sarif.h"
#include "output/text_reports.h"
#include "output/totals.h"
#include "sink_run.h"

namespace {

namespace fs = std::filesystem;
using output::file_result;
using output::phase;

const char* phase_name(phase p) {
    return p == phase::directories ? "directories" : p == phase::named_files ? "named files" : "reports";
}

// A sink that logs each step it is taken through, in a log its run's
// sinks share.
class logging_sink final : public output::sink {
public:
    logging_sink(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}

    std::vector<output::claim> claims_made;
    std::string dir_made;  // made when the directories are opened
    bool refuse_open_at = false;
    phase refused_phase = phase::reports;
    bool fail_close = false;
    bool changes = false;
    bool throws_at_commit = false;

    std::vector<output::claim> claims() const override { return claims_made; }
    bool open(phase p, output::messages& say) override {
        log_.push_back(name_ + " opens " + phase_name(p));
        if (p == phase::directories && !dir_made.empty()) fs::create_directories(dir_made);
        if (refuse_open_at && p == refused_phase) {
            say.problem(name_ + " can't be had");
            say.failed();
            return false;
        }
        return true;
    }
    bool changes_facts() const override { return changes; }
    void prepare(file_result& file, const output::file_work&, output::prepared*) override {
        log_.push_back(name_ + " prepares " + file.tree_path + (file.written_as.empty() ? "" : " as " + file.written_as));
        if (changes) file.written_as = name_ + "/" + file.tree_path;
    }
    void prepare_problem(std::string_view line, bool, output::prepared*) override {
        log_.push_back(name_ + " prepares a problem: " + std::string(line));
    }
    void commit(const output::piece& p, output::prepared*, const output::run_totals& totals,
                output::messages&) override {
        if (throws_at_commit) throw std::bad_alloc();
        log_.push_back(name_ + " commits " + (p.is_problem ? "a problem" : p.file.tree_path) + " of " +
                       std::to_string(totals.files + totals.problems));
    }
    bool close(phase p, const output::run_totals&, double, output::messages& say) override {
        log_.push_back(name_ + " closes " + phase_name(p));
        if (fail_close && p == phase::reports) {
            say.outcome("can't write \"" + name_ + "\"\n");
            say.failed();
            return false;
        }
        return true;
    }
    void close_empty() override { log_.push_back(name_ + " closes as it is"); }
    std::string final_line(const output::run_totals& totals) const override {
        return name_ + " saw " + std::to_string(totals.files) + "\n";
    }

private:
    std::string name_;
    std::vector<std::string>& log_;
};

struct two_sinks {
    std::vector<std::string> log;
    logging_sink* a = nullptr;
    logging_sink* b = nullptr;
    std::vector<std::unique_ptr<output::sink>> sinks() {
        auto first = std::make_unique<logging_sink>("a", log), second = std::make_unique<logging_sink>("b", log);
        a = first.get(), b = second.get();
        return fixtures::sink_run::of(std::move(first), std::move(second));
    }
};

// Every directory first, so that one that can't be had empties no file;
// then the files options name; then the reports; closed the other way
// round, each sink in its turn.
TEST(RunOutputs, OpensPhaseByPhaseAndClosesInTheReverse) {
    fixtures::scratch_dir here;
    two_sinks s;
    fixtures::sink_run run(s.sinks());
    s.a->claims_made = {{output::claim::directory, "pics", "the pictures' directory"},
                        {output::claim::directory, "missing", "a directory never made"},
                        {output::claim::report, "r.txt", "the report"}};
    s.a->dir_made = "pics";
    ASSERT_TRUE(run.open());
    EXPECT_EQ(s.log, (std::vector<std::string>{"a opens directories", "b opens directories", "a opens named files",
                                               "b opens named files", "a opens reports", "b opens reports"}));
    // The walk never enters what the run writes into: its directories, once made.
    struct stat st;
    ASSERT_EQ(stat("pics", &st), 0);
    ASSERT_EQ(run.outputs().own_directories().size(), 1u);
    EXPECT_EQ(run.outputs().own_directories()[0].index, static_cast<std::uint64_t>(st.st_ino));
    s.log.clear();
    ASSERT_TRUE(run.close());
    EXPECT_EQ(s.log, (std::vector<std::string>{"a closes reports", "b closes reports", "a closes named files",
                                               "b closes named files", "a closes directories", "b closes directories"}));
    EXPECT_EQ(run.outputs().final_lines(), "a saw 0\nb saw 0\n");
}

// An output that can't be had stops the opening where it is: what was
// opened is closed as it is, and nothing of a later phase is made.
TEST(RunOutputs, AnOutputThatCantBeHadClosesWhatWasOpenedAsItIs) {
    two_sinks s;
    fixtures::sink_run run(s.sinks());
    s.b->refuse_open_at = true;
    s.b->refused_phase = phase::named_files;
    EXPECT_FALSE(run.open());
    EXPECT_EQ(s.log, (std::vector<std::string>{"a opens directories", "b opens directories", "a opens named files",
                                               "b opens named files", "a closes as it is", "b closes as it is"}));
    EXPECT_EQ(run.console(), "dt1census: b can't be had\n");
    EXPECT_TRUE(run.outputs().say().any_failed());
}

// Each output is closed whatever the others gave, each saying for itself;
// the run's outputs are whole only when every one is.
TEST(RunOutputs, EachOutputIsClosedWhateverTheOthersGive) {
    two_sinks s;
    fixtures::sink_run run(s.sinks());
    s.a->fail_close = true;
    ASSERT_TRUE(run.open());
    s.log.clear();
    EXPECT_FALSE(run.close());
    EXPECT_EQ(s.log.size(), 6u);
    EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "b closes directories"), 1);
    EXPECT_EQ(run.said(), "can't write \"a\"\n");
}

// A sink that changes the facts (a fix, which says where its copy went)
// prepares before those that read them, wherever it is listed; every sink
// commits in the order listed, the totals counting the piece already.
TEST(RunOutputs, SinksThatChangeTheFactsPrepareFirstAndEachCommitsInTurn) {
    two_sinks s;
    fixtures::sink_run run(s.sinks());
    s.b->changes = true;
    ASSERT_TRUE(run.open());
    s.log.clear();
    const file_result seen = run.file(fixtures::act_file());
    run.problem("can't list the directory \"Data\\X\": Permission denied\n");
    EXPECT_EQ(s.log, (std::vector<std::string>{
                         "b prepares Data\\Set1\\Floor.dt1", "a prepares Data\\Set1\\Floor.dt1 as b/Data\\Set1\\Floor.dt1",
                         "a commits Data\\Set1\\Floor.dt1 of 1", "b commits Data\\Set1\\Floor.dt1 of 1",
                         "a prepares a problem: can't list the directory \"Data\\X\": Permission denied\n",
                         "b prepares a problem: can't list the directory \"Data\\X\": Permission denied\n",
                         "a commits a problem of 2", "b commits a problem of 2"}));
    EXPECT_EQ(seen.written_as, "b/Data\\Set1\\Floor.dt1");
    EXPECT_EQ(run.outputs().totals().files, 1u);
    EXPECT_EQ(run.outputs().totals().act_files, 1u);
    EXPECT_EQ(run.outputs().totals().problems, 1u);
    ASSERT_TRUE(run.close());
    EXPECT_EQ(run.outputs().final_lines(), "a saw 1\nb saw 1\n");
}

// A piece that can't be written (no memory on the writing thread) lets
// nothing out of the writer, says so, and fails the run.
TEST(RunOutputs, APieceThatCantBeWrittenFailsTheRun) {
    two_sinks s;
    fixtures::sink_run run(s.sinks());
    s.a->throws_at_commit = true;
    ASSERT_TRUE(run.open());
    EXPECT_NO_THROW(run.file(fixtures::act_file()));
    EXPECT_EQ(run.console(), "dt1census: not enough memory to write the outputs\n");
    EXPECT_FALSE(run.close());
}

// What a failing gate names: the first files of each kind in walk order,
// as the run leaves the tree (an act file excluded, or fixed in place of
// every act pixel, is none), and the walk's problems without their line feed.
TEST(RunOutputs, TheFaultsAGateNamesAreTheFirstOfEachKind) {
    two_sinks s;
    fixtures::sink_run run(s.sinks());
    ASSERT_TRUE(run.open());
    for (const fixtures::named_result& c : fixtures::file_results()) {
        file_result f = c.file;
        f.tree_path = c.name;
        run.file(f);
    }
    run.problem("can't enter the directory \"Data\\Self\": it loops back to \"Data\"\n");
    for (int i = 0; i < 25; ++i) {
        file_result f = fixtures::file_of(output::file_status::not_dt1);
        f.tree_path = "not " + std::to_string(i);
        run.file(f);
    }
    const output::fault_list& faults = run.outputs().faults();
    EXPECT_EQ(faults.act, (std::vector<std::string>{"act colours", "fixed", "not fixed",
                                                    "counted, nothing more for want of memory",
                                                    "fixed, its copy not written", "fixed in a dry run",
                                                    "every act pixel kept"}));
    EXPECT_EQ(faults.uncounted, (std::vector<std::string>{"cant open", "cant allocate", "cant read", "changed", "damaged"}));
    ASSERT_EQ(faults.not_dt1.size(), output::fault_list::shown);
    EXPECT_EQ(faults.not_dt1[0], "not DT1");
    EXPECT_EQ(faults.not_dt1.back(), "not 18");
    EXPECT_EQ(faults.problems, (std::vector<std::string>{"can't enter the directory \"Data\\Self\": it loops back to \"Data\""}));
    EXPECT_TRUE(run.close());
}

// The checks made before anything is created, of the sinks as a run lists
// them: none of their directories is data, inside it or above it, nor
// inside another's; no file an option names is a report, inside one of
// their directories or inside data; no directory of the user's is taken.
// Each refusal in the words the run's usage error gives.
TEST(RunOutputs, ChecksKeepTheOutputsApartFromTheTreeAndEachOther) {
    fixtures::scratch_dir here;
    fixtures::spill("data/x.dt1", "x");
    fixtures::spill("data/act1/wall2.dt1", "w");
    fixtures::spill("mine/index.html", "<");
    fixtures::spill("data2/kept.txt", "k");
    fs::create_directory_symlink("data", "to_data");
    const std::string data = fs::absolute("data").string();
    const fixing::fix_maps map = fixing::one_map({});
    // The sinks of a command line of these options alone, in the plan's order.
    auto sinks_of = [&](const std::vector<std::string>& words) {
        std::vector<std::unique_ptr<output::sink>> out;
        auto given = [&](const char* option) {
            const auto at = std::find(words.begin(), words.end(), option);
            return at == words.end() ? std::string() : at + 1 == words.end() ? std::string("yes") : *(at + 1);
        };
        if (!given("--pictures").empty()) out.push_back(std::make_unique<output::pictures_sink>(output::picture_settings{given("--pictures")}));
        out.push_back(std::make_unique<output::text_reports_sink>(!given("--tiles").empty()));
        if (!given("--fix").empty())
            out.push_back(std::make_unique<output::fixed_copies_sink>(given("--fix"), false, map));
        if (!given("--fix-in-place").empty())
            out.push_back(std::make_unique<output::in_place_sink>(given("--fix-in-place"), false, data, "dt1census", map));
        if (!given("--json").empty())
            out.push_back(std::make_unique<output::json_sink>(given("--json"), false, std::nullopt));
        if (!given("--sarif").empty())
            out.push_back(std::make_unique<output::sarif_sink>(output::sarif_settings{given("--sarif")}));
        return out;
    };
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--fix", "."}, "the fixed files' directory \".\" holds the walked tree \"data\""},
        {{"--fix", "data"}, "the fixed files' directory \"data\" is inside the walked tree \"data\""},
        {{"--fix", "data/new/fx"}, "the fixed files' directory \"data/new/fx\" is inside the walked tree \"data\""},
        {{"--pictures", "data/pics"}, "the pictures' directory \"data/pics\" is inside the walked tree \"data\""},
        {{"--fix-in-place", ".."}, "the backup directory \"..\" holds the walked tree \"data\""},
        {{"--fix-in-place", "to_data/b"}, "the backup directory \"to_data/b\" is inside the walked tree \"data\""},
        {{"--fix-in-place", "out", "--pictures", "out/pics"},
         "the pictures' directory \"out/pics\" and the backup directory \"out\" lie inside one another"},
        {{"--pictures", ".."}, "the pictures' directory \"..\" holds the walked tree \"data\""},
        {{"--fix", "to_data"}, "the fixed files' directory \"to_data\" is inside the walked tree \"data\""},
        {{"--fix", "to_data/act1"}, "the fixed files' directory \"to_data/act1\" is inside the walked tree \"data\""},
        {{"--fix", "out", "--pictures", "out"},
         "the pictures' directory \"out\" and the fixed files' directory \"out\" lie inside one another"},
        {{"--fix", "out/fixed", "--pictures", "out"},
         "the pictures' directory \"out\" and the fixed files' directory \"out/fixed\" lie inside one another"},
        {{"--json", "dt1_pixels_count.txt"}, "the JSON file \"dt1_pixels_count.txt\" is the report \"dt1_pixels_count.txt\""},
        {{"--json", "./dt1_act_problem.txt"}, "the JSON file \"./dt1_act_problem.txt\" is the report \"dt1_act_problem.txt\""},
        {{"--json", "dt1_act_tiles.txt", "--tiles"}, "the JSON file \"dt1_act_tiles.txt\" is the report \"dt1_act_tiles.txt\""},
        {{"--json", "dt1_act_fixed.txt", "--fix", "fx"}, "the JSON file \"dt1_act_fixed.txt\" is the report \"dt1_act_fixed.txt\""},
        {{"--json", "dt1_act_fixed.txt", "--fix-in-place", "bk"},
         "the JSON file \"dt1_act_fixed.txt\" is the report \"dt1_act_fixed.txt\""},
        {{"--json", "fixed/run.json", "--fix", "fixed"},
         "the JSON file \"fixed/run.json\" lies inside the fixed files' directory \"fixed\""},
        {{"--json", "dt1_colour_map.txt", "--fix", "fx"}, "the JSON file \"dt1_colour_map.txt\" is the report \"dt1_colour_map.txt\""},
        {{"--json", "pics/index.json", "--pictures", "pics"},
         "the JSON file \"pics/index.json\" lies inside the pictures' directory \"pics\""},
        {{"--json", "data/x.dt1"}, "the JSON file \"data/x.dt1\" lies inside the walked tree \"data\""},
        {{"--json", "data/act1/new.json"}, "the JSON file \"data/act1/new.json\" lies inside the walked tree \"data\""},
        {{"--json", "to_data/act1/wall2.dt1"}, "the JSON file \"to_data/act1/wall2.dt1\" lies inside the walked tree \"data\""},
        {{"--json", "run.json", "--sarif", "./run.json"}, "the SARIF file \"./run.json\" is the JSON file \"run.json\""},
        {{"--sarif", "dt1_act_problem.txt"}, "the SARIF file \"dt1_act_problem.txt\" is the report \"dt1_act_problem.txt\""},
        {{"--sarif", "data/act1/x.sarif"}, "the SARIF file \"data/act1/x.sarif\" lies inside the walked tree \"data\""},
        {{"--sarif", "pics/x.sarif", "--pictures", "pics"},
         "the SARIF file \"pics/x.sarif\" lies inside the pictures' directory \"pics\""},
        {{"--pictures", "mine"},
         "the pictures' directory \"mine\" holds files that no run of dt1census wrote: give an empty directory or "
         "one a run wrote into"},
        {{"--fix", "mine"},
         "the fixed files' directory \"mine\" holds files that no run of dt1census wrote: give an empty directory or "
         "one a run wrote into"},
        // Names alike in their start are other names.
        {{"--fix", "out", "--pictures", "pics", "--json", "run.json"}, ""},
        {{"--fix", "fixed", "--json", "fixed.json"}, ""},
        {{"--json", "run.json", "--sarif", "run.sarif"}, ""},
        {{"--pictures", "data2/pics"}, ""},
        {{"--fix", "data.fixed"}, ""},
        {{"--json", "dt1_pixels_count.txt.json"}, ""},
        // The act-tile report is a report of the run only with --tiles.
        {{"--json", "dt1_act_tiles.txt"}, ""},
        {{"--json", "dt1_colour_map.txt"}, ""},
    };
    for (const auto& [words, problem] : cases) {
        std::string joined;
        for (const std::string& w : words) joined += w + " ";
        SCOPED_TRACE(joined);
        fixtures::caught_stream err;
        output::console_stream console(err.get(), false);
        const output::run_outputs outputs(sinks_of(words), console);
        std::string why;
        EXPECT_EQ(outputs.check("data", why), problem.empty());
        EXPECT_EQ(why, problem);
    }
    // Nothing was created or changed by any check.
    for (const char* made : {"out", "fx", "fixed", "pics", "bk", "data/new", "data/pics", "dt1_pixels_count.txt"})
        EXPECT_FALSE(fs::exists(made)) << made;
    EXPECT_EQ(fixtures::slurp("mine/index.html"), "<");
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


TEST(Totals, CountEachStatusOnce) {
    output::run_totals totals;
    for (const fixtures::named_result& c : fixtures::file_results()) totals.add(c.file);
    totals.add_problem();
    // Excluded, whatever became of it.
    file_result excluded = fixtures::file_of(output::file_status::not_dt1);
    excluded.excluded = true;
    totals.add(excluded);
    const std::uint64_t cases = fixtures::file_results().size();
    EXPECT_EQ(totals.files, cases + 1);
    EXPECT_EQ(totals.counted, 10u);
    EXPECT_EQ(totals.act_files, 9u);
    EXPECT_EQ(totals.act_pixels, 9u * 16);
    EXPECT_EQ(totals.excluded_act_files, 1u);
    EXPECT_EQ(totals.damaged, 1u);
    EXPECT_EQ(totals.cant_open, 4u);
    EXPECT_EQ(totals.other_version, 1u);
    EXPECT_EQ(totals.not_dt1, 2u);
    EXPECT_EQ(totals.excluded, 2u);
    // The sizes known: all but the file that could not be opened.
    EXPECT_EQ(totals.bytes, 3000000000u + 1000u * (cases - 1));
    // What the fix did: written, or would be, and replaced in place.
    EXPECT_EQ(totals.fixed_files, 3u);
    EXPECT_EQ(totals.pixels_changed, 3u * 16);
    EXPECT_EQ(totals.act_pixels_kept, 16u);
    EXPECT_EQ(totals.kept_whole, 1u);
    EXPECT_EQ(totals.not_fixed, 3u);
    EXPECT_EQ(totals.cleared_files, 1u);
    EXPECT_EQ(totals.gated_act_files(), 7u);
    // The totals of pieces added up are the totals of their files.
    output::run_totals parts;
    for (const fixtures::named_result& c : fixtures::file_results()) {
        output::run_totals one;
        one.add(c.file);
        parts.add(one);
    }
    EXPECT_EQ(parts.act_pixels_kept, totals.act_pixels_kept);
    EXPECT_EQ(parts.cleared_files, totals.cleared_files);
    EXPECT_EQ(parts.bytes + 1000, totals.bytes);

    EXPECT_EQ(output::summary_line(totals), "18 DT1 files, 9 with act-dependent colours (144 pixels), 5 can't be counted, "
                                            "2 not DT1, 1 of another version, 1 walk problem, 2 excluded\n");
    // Without them, the line as it has ever been.
    output::run_totals plain;
    plain.files = 3;
    plain.act_files = 1;
    plain.act_pixels = 12;
    EXPECT_EQ(output::summary_line(plain),
              "3 DT1 files, 1 with act-dependent colours (12 pixels), 0 can't be counted, 0 walk problems\n");

    // The line a fixing run prints before done, each way it fixes.
    totals.fixing = true;
    const std::string figures = " (48 pixels changed, 16 act pixels kept); 1 file kept whole, 3 not fixed, 1 excluded";
    EXPECT_EQ(output::fix_line(totals, {false, false, "fixed", {}}), "wrote 3 fixed copies into \"fixed\"" + figures + "\n");
    EXPECT_EQ(output::fix_line(totals, {false, true, "fixed", {}}), "would write 3 fixed copies into \"fixed\"" + figures + "\n");
    EXPECT_EQ(output::fix_line(totals, {true, false, "bk/2026-12-25-215249", "bk"}),
              "fixed 3 files in place" + figures +
                  "; originals in \"bk/2026-12-25-215249\", which 'dt1census --undo bk' puts back\n");
    EXPECT_EQ(output::fix_line(totals, {true, true, "bk/2026-12-25-215249", "bk"}),
              "would fix 3 files in place" + figures + "; originals would go in \"bk/2026-12-25-215249\"\n");
    output::run_totals one;
    one.fixing = true;
    one.add(fixtures::fixed_file());
    EXPECT_EQ(output::fix_line(one, {false, false, "fixed", {}}),
              "wrote 1 fixed copy into \"fixed\" (16 pixels changed, 0 act pixels kept); 0 files kept whole, 0 not fixed\n");
}

}  // namespace
