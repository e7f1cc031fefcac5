// The baseline: an earlier run's JSON Lines read back (what the JSON sink
// writes is what it reads), each file judged against its line, and the
// gate, the totals and the summary of a run judged against it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_results.h"
#include "output/baseline.h"
#include "output/json_lines.h"
#include "output/run_outputs.h"
#include "output/totals.h"
#include "platform/platform.h"
#include "sink_run.h"

namespace {

using output::baseline_state;
using output::file_result;
using output::file_status;

// A file of the table named `tree`, counted with these act indices.
file_result act_file(const std::string& tree, std::vector<int> indices) {
    file_result f = fixtures::file_of(file_status::counted);
    f.tree_path = tree;
    // Index 7 lies outside the act-dependent 225 to 254, so even a file given no indices counts
    // pixels and still is at no act fault. Each index listed gets 3 pixels: {225, 230} makes 6 act
    // pixels beside these 10.
    f.counts[7] = 10;
    for (const int i : indices) f.counts[i] = 3;
    return f;
}

file_result of_status(const std::string& tree, file_status status) {
    file_result f = fixtures::file_of(status);
    f.tree_path = tree;
    return f;
}

// The text goes through the JSON sink's own writers, so reading it back tests both sides at once.
// The summary comes last because read() refuses a text without one, or with a line after it.
std::string lines_of(const std::vector<file_result>& files, const std::vector<std::string>& problems = {}) {
    std::string text;
    for (const file_result& f : files) EXPECT_TRUE(output::append_file_line(text, f, true));
    for (const std::string& p : problems) EXPECT_TRUE(output::append_problem_line(text, p));
    // The totals are left at their defaults whatever the files above add up to; these tests need
    // the line to be there, not its numbers to agree.
    EXPECT_TRUE(output::append_summary_line(text, {}, 1.5));
    return text;
}

// The least that ends a run's lines. Its count of 0 files stands even after a file line: the test
// below expects such a text to be read.
const std::string summary = "{\"type\":\"summary\",\"files\":0}\n";

// Each text is refused with one exact message, which names the line where a line is at fault. Most
// faulty lines are followed by a good summary, so that a missing summary can't be what gets them
// refused.
TEST(Baseline, RefusesWhatIsNotTheJsonOfARun) {
    std::string zeros;
    // "0" and then 255 times ",0" make exactly 256 counts. As the first is a single character,
    // zeros.substr(1) put after "-1" is again 256 values, with only the first out of range.
    for (int i = 0; i < 256; ++i) zeros += i ? ",0" : "0";
    // In a raw string both backslashes reach the text, where JSON reads them as one: the tree path
    // is Data\A.dt1.
    const std::string counted = R"({"type":"file","tree_path":"Data\\A.dt1","status":"counted","counts":[)" + zeros + "]}\n";
    const std::pair<std::string, std::string> cases[] = {
        {"", "empty"},
        {"\n\n", "no summary line, which --json writes last: a run cut short?"},
        {counted, "no summary line, which --json writes last: a run cut short?"},
        {"{\"type\":\"summary\"", "line 1: not JSON"},
        {counted + "[1,2]\n" + summary, "line 2: not a line of --json (no \"type\")"},
        {"{\"type\":7}\n" + summary, "line 1: not a line of --json (no \"type\")"},
        {"{\"type\":\"run\"}\n" + summary, "line 1: a line of a type --json does not write (\"run\")"},
        // A SARIF log is one object, with no type.
        {"{\"version\":\"2.1.0\",\"runs\":[]}\n", "line 1: not a line of --json (no \"type\")"},
        {"{\"type\":\"file\",\"status\":\"counted\"}\n" + summary, "line 1: a file without its \"tree_path\" and \"status\""},
        {"{\"type\":\"file\",\"tree_path\":\"A\",\"status\":\"counted\",\"counts\":[1,2]}\n" + summary,
         "line 1: a counted file without its 256 \"counts\""},
        {"{\"type\":\"file\",\"tree_path\":\"A\",\"status\":\"counted\"}\n" + summary,
         "line 1: a counted file without its 256 \"counts\""},
        {R"({"type":"file","tree_path":"A","status":"counted","counts":[-1)" + zeros.substr(1) + "]}\n" + summary,
         "line 1: a counted file without its 256 \"counts\""},
        {"{\"type\":\"file\",\"tree_path\":\"A\",\"status\":\"lost\\u0001\"}\n" + summary,
         "line 1: a file of a status --json does not write (\"lost?\")"},
        {"{\"type\":\"problem\"}\n" + summary, "line 1: a problem without its \"message\""},
        {summary + counted, "line 2: a line after the summary, which --json writes last"},
    };
    for (const auto& [text, problem] : cases) {
        // Cut to 80 characters, or the 256 counts would fill the trace.
        SCOPED_TRACE(text.substr(0, 80));
        output::baseline b;
        std::string why;
        EXPECT_FALSE(b.read(text, why));
        EXPECT_EQ(why, problem);
    }
    // As the JSON sink writes it, on either system's line ends, blank lines aside.
    std::string crlf;
    // The extra "\n" puts a blank line between the two, which becomes a lone "\r\n" here: a reader
    // that strips only "\n" would take the "\r" left over for a line that is not JSON.
    for (const char c : counted + "\n" + summary) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // The last text, a summary alone, is a run that found no files, and is a baseline all the
    // same.
    for (const std::string& text : {counted + summary, crlf, summary}) {
        output::baseline b;
        std::string why;
        EXPECT_TRUE(b.read(text, why)) << why;
    }
}

// Each fault against the line of its tree path: an act file unchanged
// while it uses no index its line did not; another fault while its line
// had that fault; a file at no fault is none of it.
TEST(Baseline, JudgesEachFileAgainstItsLine) {
    // A lone byte E9 is not valid UTF-8, so this name shows whether a path JSON can't hold as it
    // is comes back from the lines byte for byte.
    const std::string latin1 = std::string("Data\\Caf") + '\xe9' + ".dt1";
    output::baseline b;
    std::string why;
    // One line for each state a later file may be held against. Floor.dt1 has a line but no act
    // index, which must not count as having had the fault.
    ASSERT_TRUE(b.read(lines_of({act_file("Data\\Wall.dt1", {225, 230}), act_file("Data\\Floor.dt1", {})
                                 , act_file(latin1, {240}), of_status("Data\\Broken.dt1", file_status::damaged),
                                 of_status("Data\\Text.dt1", file_status::not_dt1),
                                 of_status("Data\\Old.dt1", file_status::other_version)},
                                {"can't enter the directory \"Data\\Locked\": Permission denied"}),
                       why))
        << why;
    // in_baseline and state are separate answers: a file with a line may still have a new fault.
    // Of a file at no fault in_baseline stays false, though Wall.dt1 has a line.
    struct case_t {
        const char* what;
        file_result file;
        baseline_state state;
        bool in_baseline;
        std::uint32_t beyond;
    };
    // Bit 0 is index 225 and bit 29 is index 254, so all 30 act colours fit in 32 bits.
    const auto bit = [](int index) { return 1u << (index - 225); };
    // "An index more" uses 225, 231 and 254 where the line had 225 and 230: 225 was known, 230 no
    // longer matters, and 231 and 254 leave bits 6 and 29. Damaged and can't be read pass for the
    // same fault; damaged and no DT1 do not.
    const case_t cases[] = {
        {"the same indices", act_file("Data\\Wall.dt1", {225, 230}), baseline_state::unchanged, true, 0},
        {"fewer indices", act_file("Data\\Wall.dt1", {230}), baseline_state::unchanged, true, 0},
        {"an index more", act_file("Data\\Wall.dt1", {225, 231, 254}), baseline_state::new_fault, true,
         bit(231) | bit(254)},
        {"no act colour then", act_file("Data\\Floor.dt1", {226}), baseline_state::new_fault, true, bit(226)},
        {"not in the baseline", act_file("Data\\New.dt1", {225}), baseline_state::new_fault, false, bit(225)},
        // Matched by tree path, bytes and all; moved or in another letter case, another file.
        {"a name not UTF-8", act_file(latin1, {240}), baseline_state::unchanged, true, 0},
        {"moved", act_file("Data\\Act1\\Wall.dt1", {225}), baseline_state::new_fault, false, bit(225)},
        {"its letter case", act_file("Data\\WALL.dt1", {225}),
         platform::names_ignore_case ? baseline_state::unchanged : baseline_state::new_fault, platform::names_ignore_case,
         platform::names_ignore_case ? 0 : bit(225)},
        {"still damaged", of_status("Data\\Broken.dt1", file_status::damaged), baseline_state::unchanged, true, 0},
        {"damaged now, can't be read", of_status("Data\\Broken.dt1", file_status::cant_read), baseline_state::unchanged,
         true, 0},
        {"damaged now", of_status("Data\\Wall.dt1", file_status::damaged), baseline_state::new_fault, true, 0},
        {"damaged, was no DT1", of_status("Data\\Text.dt1", file_status::damaged), baseline_state::new_fault, true, 0},
        {"still no DT1", of_status("Data\\Text.dt1", file_status::not_dt1), baseline_state::unchanged, true, 0},
        {"no DT1, was of another version", of_status("Data\\Old.dt1", file_status::not_dt1), baseline_state::new_fault,
         true, 0},
        {"at no fault", act_file("Data\\Wall.dt1", {}), baseline_state::none, false, 0},
        {"another version", of_status("Data\\Wall.dt1", file_status::other_version), baseline_state::none, false, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        // judge() writes its verdict into the file it is given, so it gets a copy of the const
        // case. The baseline is shared by all cases: several are held against the same line, which
        // must not be used up by the first.
        file_result f = c.file;
        b.judge(f);
        EXPECT_EQ(f.baseline, c.state);
        EXPECT_EQ(f.in_baseline, c.in_baseline);
        EXPECT_EQ(f.act_beyond_baseline, c.beyond);
    }
    // The problem was written to the baseline without a line end and is asked for with one; the
    // two must still match.
    EXPECT_TRUE(b.holds_problem("can't enter the directory \"Data\\Locked\": Permission denied\n"));
    EXPECT_FALSE(b.holds_problem("can't enter the directory \"Data\\Other\": Permission denied\n"));
}

// Judged against a baseline, the gate fails on what is new alone, names
// it (a file the baseline had with the indices it uses now besides), and
// says what the baseline held back, passing or failing; excluded files and
// files fixed in place of every act pixel are held back by neither.
TEST(Baseline, AGateAgainstABaselineFailsOnlyOnWhatIsNew) {
    output::baseline b;
    std::string why;
    file_result cleared = fixtures::file_named("fixed in place");
    cleared.tree_path = "Data\\Cleared.dt1";
    file_result excluded = fixtures::file_named("excluded");
    excluded.tree_path = "Data\\Excluded.dt1";
    // The cleared and the excluded file get lines too, so that when they are not held back below,
    // it is not for want of a line.
    ASSERT_TRUE(b.read(lines_of({act_file("Data\\A.dt1", {225}), act_file("Data\\B.dt1", {225}),
                                 act_file("Data\\C.dt1", {225}), cleared, excluded}),
                       why));
    const output::gate_kinds act{true};
    // Takes files through a run as its writer would, with no sinks. Nothing here calls judge():
    // the verdicts must come from the run's own use of the baseline it was given.
    auto run_of = [&](const std::vector<file_result>& files) {
        fixtures::caught_stream e;
        output::console_stream c(e.get(), false);
        auto run = std::make_unique<output::run_outputs>(std::vector<std::unique_ptr<output::sink>>{}, c, &b);
        for (const file_result& f : files) {
            output::piece p;
            // The parts are made before the facts are set, and prepare() comes before write(), the
            // order the pool keeps for its pieces as well.
            run->make_parts(p);
            p.file = f;
            run->prepare(p, {});
            run->write(p);
        }
        return std::make_pair(run->totals(), run->faults());
    };
    const auto [held, held_faults] =
        run_of({act_file("Data\\A.dt1", {225}), act_file("Data\\B.dt1", {225}), cleared, excluded});
    // A and B alone: the other two have act colours and lines, but the gate would not fail on them
    // anyway.
    EXPECT_EQ(held.held_back, 2u);
    EXPECT_EQ(held.gated_act_files(), 0u);
    EXPECT_FALSE(output::gate_fails(held, act));
    EXPECT_EQ(output::fault_lines(held, held_faults, act),
              "dt1census: 1 file matches --exclude: --fail-on act does not fail on it (1 uses act-dependent colours)\n"
              "dt1census: 2 files use only act-dependent colours the baseline holds: --fail-on act does not fail on "
              "them\n");
    // Held back concerns the gate only, so all four files still count as act files. A and B give 3
    // pixels each, and the two fixture files the other 32 of the 38.
    EXPECT_EQ(output::summary_line(held), "4 DT1 files, 4 with act-dependent colours (38 pixels), 0 can't be counted, "
                                          "0 walk problems, 1 excluded, 2 held back by the baseline\n");

    // One file for each outcome: A is held back, B adds 230 and 231 to its 225, New has no line,
    // and X is damaged without having been so before.
    const auto [failing, faults] = run_of({act_file("Data\\A.dt1", {225}), act_file("Data\\B.dt1", {225, 230, 231}),
                                           act_file("Data\\New.dt1", {225}), of_status("Data\\X.dt1", file_status::damaged)});
    EXPECT_EQ(failing.held_back, 1u);
    EXPECT_TRUE(output::gate_fails(failing, act));
    // With both kinds gated, X is listed as well. Only B shows indices, since only it had a line
    // to go beyond; what was held back is told last, even though the gate fails.
    EXPECT_EQ(output::fault_lines(failing, faults, {true, true}),
              "dt1census: 2 files use act-dependent colours not in the baseline (--fail-on act):\n"
              "  Data\\B.dt1 (now also 230, 231)\n"
              "  Data\\New.dt1\n"
              "dt1census: 1 file can't be counted (--fail-on damaged):\n"
              "  Data\\X.dt1\n"
              "dt1census: 1 file uses only act-dependent colours the baseline holds: --fail-on act does not fail on it\n");
    std::string last;
    ASSERT_TRUE(output::append_summary_line(last, failing, 0));
    EXPECT_TRUE(last.ends_with(",\"baseline_held_back\":1}\n")) << last;
    // Without a baseline, nothing of it is said.
    output::run_totals plain;
    // The writers append, so the string is emptied first, or the search below would find the
    // earlier line's "baseline_held_back".
    ASSERT_TRUE(output::append_summary_line(last = "", plain, 0));
    EXPECT_EQ(last.find("baseline"), std::string::npos);
    EXPECT_EQ(output::fault_lines(plain, {}, act), "");
}

}  // namespace
