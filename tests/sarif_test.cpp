// The SARIF output read back with the JSON library: the document, its
// rules and the result of each file of the table and of a walk problem,
// the regions of act tiles, the baseline's verdicts, the start
// directory's URI; written as every report is, whole or not at all.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "file_results.h"
#include "output/baseline.h"
#include "output/json_lines.h"
#include "output/sarif.h"
#include "sink_run.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using output::file_result;

// The table, each file a path of its own, named for its case ("cant open"
// lies at "data/cant open.dt1"), so that each result shows which it is.
std::vector<file_result> table() {
    std::vector<file_result> files;
    for (fixtures::named_result& c : fixtures::file_results()) {
        c.file.listed_path = std::string("data/") + c.name + ".dt1";
        c.file.tree_path = std::string("Data\\") + c.name + ".dt1";
        for (dt1::act_tile& t : c.file.act_tiles) t.byte_offset = 2000, t.byte_length = 1024;
        files.push_back(std::move(c.file));
    }
    return files;
}

const std::string loop = "can't enter the directory \"Data\\Self\": it loops back to \"Data\"\n";

// The document a run of the table writes, with `tiles` and `judged_by`.
json run_of_table(bool tiles, const output::baseline* judged_by) {
    fixtures::scratch_dir here;
    output::sarif_settings settings{"out.sarif", tiles, judged_by, "file:///work/tiles/"};
    fixtures::sink_run run(fixtures::sink_run::of(std::make_unique<output::sarif_sink>(settings)), judged_by);
    EXPECT_TRUE(run.open());
    for (const file_result& f : table()) run.file(f);
    run.problem(loop);
    EXPECT_TRUE(run.close());
    EXPECT_EQ(run.console(), "");
    EXPECT_EQ(fixtures::files_below("."), (std::map<std::string, std::string>{{"out.sarif", fixtures::slurp("out.sarif")}}));
    return json::parse(fixtures::slurp("out.sarif"));
}

// The results by the URI of their first location, a walk problem by its rule.
std::map<std::string, json> by_uri(const json& log) {
    std::map<std::string, json> out;
    for (const json& r : log["runs"][0]["results"])
        out[r.contains("locations") ? r["locations"][0]["physicalLocation"]["artifactLocation"]["uri"].get<std::string>()
                                    : r["ruleId"].get<std::string>()] = r;
    return out;
}

TEST(Sarif, EachFileOfTheTableAndAWalkProblem) {
    const json log = run_of_table(false, nullptr);
    EXPECT_EQ(log["version"], "2.1.0");
    ASSERT_EQ(log["runs"].size(), 1u);
    const json& run = log["runs"][0];
    EXPECT_EQ(run["tool"]["driver"]["name"], "dt1census");
    EXPECT_EQ(run["originalUriBaseIds"]["SRCROOT"]["uri"], "file:///work/tiles/");
    const json& rules = run["tool"]["driver"]["rules"];
    std::vector<std::string> names;
    for (const json& r : rules) names.push_back(r["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"ActDependentColours", "UncountedFile", "NotDt1File", "WalkProblem"}));
    // Each result names its rule by id and place alike, and lies below the start directory.
    for (const json& r : run["results"]) {
        EXPECT_EQ(rules[r["ruleIndex"].get<std::size_t>()]["id"], r["ruleId"]) << r;
        for (const json& at : r.value("locations", json::array()))
            EXPECT_EQ(at["physicalLocation"]["artifactLocation"]["uriBaseId"], "SRCROOT");
        EXPECT_FALSE(r.contains("baselineState"));
    }
    const std::string act = "Uses 2 act-dependent colours in 16 pixels: 225 (14 pixels) and 230 (2 pixels).";
    // Each case's rule and message; none for a file at no fault, nor for
    // one fixed in place of every act pixel: the tree's file uses none now.
    const std::map<std::string, std::pair<std::string, std::string>> expected = {
        {"data/cant%20open.dt1", {"DT1002", "Can't open the DT1 file."}},
        {"data/cant%20allocate.dt1", {"DT1002", "Can't allocate 3000000000 bytes."}},
        {"data/cant%20read.dt1", {"DT1002", "Can't read the DT1 file."}},
        {"data/changed.dt1", {"DT1002", "The file changed while it was read."}},
        {"data/damaged.dt1", {"DT1002", "Damaged: tile 0: record at 276 is cut short."}},
        {"data/not%20DT1.dt1", {"DT1003", "Named .dt1, but not a DT1 file: nothing in it is counted."}},
        {"data/act%20colours.dt1", {"DT1001", act}},
        {"data/fixed.dt1", {"DT1001", act}},
        {"data/not%20fixed.dt1", {"DT1001", act}},
        {"data/counted%2C%20nothing%20more%20for%20want%20of%20memory.dt1", {"DT1001", act}},
        {"data/fixed%2C%20its%20copy%20not%20written.dt1", {"DT1001", act}},
        {"data/fixed%20in%20a%20dry%20run.dt1", {"DT1001", act}},
        {"data/every%20act%20pixel%20kept.dt1", {"DT1001", act}},
        {"data/excluded.dt1", {"DT1001", act}},
        {"DT1004", {"DT1004", "Can't enter the directory \"Data\\Self\": it loops back to \"Data\"."}},
    };
    const std::map<std::string, json> results = by_uri(log);
    ASSERT_EQ(results.size(), expected.size());
    for (const auto& [uri, rule_and_text] : expected) {
        SCOPED_TRACE(uri);
        ASSERT_TRUE(results.count(uri));
        const json& r = results.at(uri);
        EXPECT_EQ(r["ruleId"], rule_and_text.first);
        EXPECT_EQ(r["message"]["text"], rule_and_text.second);
        // Without --tiles, the file itself.
        if (r.contains("locations")) {
            ASSERT_EQ(r["locations"].size(), 1u);
            EXPECT_FALSE(r["locations"][0]["physicalLocation"].contains("region"));
        }
        // Only what --exclude matched is suppressed.
        EXPECT_EQ(r.contains("suppressions"), uri == "data/excluded.dt1");
    }
    const json& a = results.at("data/act%20colours.dt1");
    EXPECT_EQ(a["properties"], json::parse(R"({"treePath":"Data\\act colours.dt1","status":"counted","actPixels":16,
                                               "actColours":{"225":14,"230":2}})"));
    EXPECT_EQ(results.at("data/damaged.dt1")["properties"]["status"], "damaged");
    EXPECT_EQ(results.at("data/excluded.dt1")["suppressions"],
              json::parse(R"([{"kind":"external","justification":"Matched by --exclude."}])"));
}

// With --tiles, a region a tile: its bytes in the file and its number; a
// file whose tiles could not be listed is the file itself, and says why.
TEST(Sarif, EachActTileIsARegion) {
    const std::map<std::string, json> results = by_uri(run_of_table(true, nullptr));
    const json& locations = results.at("data/act%20colours.dt1")["locations"];
    ASSERT_EQ(locations.size(), 1u);
    EXPECT_EQ(locations[0]["physicalLocation"]["region"],
              json::parse(R"({"byteOffset":2000,"byteLength":1024,
                              "properties":{"tile":1,"actPixels":16,"actColours":{"225":14,"230":2}}})"));
    const json& unlisted = results.at("data/counted%2C%20nothing%20more%20for%20want%20of%20memory.dt1");
    EXPECT_FALSE(unlisted["locations"][0]["physicalLocation"].contains("region"));
    EXPECT_EQ(unlisted["properties"]["actTilesError"], "not enough memory");
}

// Against a baseline, every result new or unchanged, a file its line had
// naming the act indices that are new, and a walk problem by its message.
TEST(Sarif, EachResultAgainstTheBaseline) {
    std::string lines;
    file_result fewer = fixtures::act_file();
    fewer.tree_path = "Data\\act colours.dt1";
    fewer.counts[230] = 0;  // then 225 alone
    file_result same = fixtures::act_file();
    same.tree_path = "Data\\not fixed.dt1";
    file_result damaged = fixtures::file_named("damaged");
    damaged.tree_path = "Data\\damaged.dt1";
    for (const file_result& f : {fewer, same, damaged}) ASSERT_TRUE(output::append_file_line(lines, f, false));
    ASSERT_TRUE(output::append_problem_line(lines, loop));
    ASSERT_TRUE(output::append_summary_line(lines, {}, 0));
    output::baseline b;
    std::string why;
    ASSERT_TRUE(b.read(lines, why)) << why;
    const std::map<std::string, json> results = by_uri(run_of_table(false, &b));
    for (const auto& [uri, r] : results) {
        SCOPED_TRACE(uri);
        const bool unchanged = uri == "data/not%20fixed.dt1" || uri == "data/damaged.dt1" || uri == "DT1004";
        EXPECT_EQ(r["baselineState"], unchanged ? "unchanged" : "new");
    }
    const json& grown = results.at("data/act%20colours.dt1");
    EXPECT_EQ(grown["message"]["text"],
              "Uses 2 act-dependent colours in 16 pixels: 225 (14 pixels) and 230 (2 pixels). Not in the baseline: 230.");
    EXPECT_EQ(grown["properties"]["notInBaseline"], json::parse("[230]"));
    EXPECT_FALSE(results.at("data/fixed.dt1")["properties"].contains("notInBaseline"));  // not in the baseline at all
}

// Written as every report is: into a temporary put in place when whole,
// the last run's file kept until then; a run that found no data writes a
// whole document of no result, its run not successful.
TEST(Sarif, WholeOrNotAtAll) {
    fixtures::scratch_dir here;
    fixtures::spill("out.sarif", "last run's");
    {
        fixtures::sink_run run(fixtures::sink_run::of(std::make_unique<output::sarif_sink>(output::sarif_settings{"out.sarif"})));
        ASSERT_TRUE(run.open());
        run.file(fixtures::act_file());
        EXPECT_EQ(fixtures::slurp("out.sarif"), "last run's");
        EXPECT_TRUE(run.close());
    }
    EXPECT_EQ(json::parse(fixtures::slurp("out.sarif"))["runs"][0]["results"].size(), 1u);
    {
        fixtures::sink_run run(fixtures::sink_run::of(std::make_unique<output::sarif_sink>(output::sarif_settings{"out.sarif"})));
        ASSERT_TRUE(run.open());
        run.close_empty();
    }
    const json empty = json::parse(fixtures::slurp("out.sarif"));
    EXPECT_TRUE(empty["runs"][0]["results"].empty());
    EXPECT_EQ(empty["runs"][0]["invocations"][0]["executionSuccessful"], false);
    EXPECT_EQ(fixtures::files_below(".").size(), 1u);  // no temporary left
    // A directory in the way: said, and the run's outputs are not had.
    fs::create_directory("taken.sarif");
    fixtures::sink_run run(fixtures::sink_run::of(std::make_unique<output::sarif_sink>(output::sarif_settings{"taken.sarif"})));
    EXPECT_FALSE(run.open());
    EXPECT_TRUE(run.console().starts_with("dt1census: can't create \"taken.sarif\": ")) << run.console();
}

TEST(Sarif, TheStartDirectoryAsAFileUri) {
    const std::pair<std::string, std::string> cases[] = {
        {"/", "file:///"},
        {"/tmp/tiles", "file:///tmp/tiles/"},
        {"/tmp/tiles/.", "file:///tmp/tiles/"},
        {"/tmp/my tiles/#1%", "file:///tmp/my%20tiles/%231%25/"},
        {"/tmp/caf\xc3\xa9", "file:///tmp/caf%C3%A9/"},
        {"C:\\Tiles\\", "file:///C:/Tiles/"},
        {"Z:\\tmp\\run\\.", "file:///Z:/tmp/run/"},
        {"C:\\", "file:///C:/"},
    };
    for (const auto& [path, uri] : cases) EXPECT_EQ(output::directory_uri(path), uri) << path;
}

}  // namespace
