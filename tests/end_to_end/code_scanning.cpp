// What CI jobs and code-scanning services take: the SARIF of a run, read
// back and held against Microsoft's validator, and a gate judged against
// an earlier run's JSON Lines, which fails only on what is new.
#include "end_to_end.h"

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

std::int64_t i32_at(const dt1w::bytes& b, std::int64_t at) {
    const auto u = [&](std::int64_t k) { return static_cast<std::uint32_t>(b[static_cast<std::size_t>(at + k)]); };
    return static_cast<std::int32_t>(u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24);
}

// Where tile `t` of a file of one block a tile lies, worked out from its
// bytes: from its block header to the end of its data.
std::pair<std::int64_t, std::int64_t> tile_bytes(const dt1w::bytes& file, std::int64_t t) {
    const std::int64_t record = i32_at(file, 272) + 96 * t;
    const std::int64_t blocks = i32_at(file, record + 72);
    const std::int64_t data = blocks + i32_at(file, blocks + 16), length = i32_at(file, blocks + 10);
    const std::int64_t first = std::min(blocks, data), end = std::max(blocks + 20, data + length);
    return {first, end - first};
}

class CodeScanning : public EndToEnd {
protected:
    json sarif(const fs::path& rel) {
        json log = json::parse(slurp(dir_ / rel), nullptr, false);
        EXPECT_FALSE(log.is_discarded()) << slurp(dir_ / rel);
        return log;
    }

    // The results by the URI of their file, a walk problem by its message.
    static std::map<std::string, json> results_of(const json& log) {
        std::map<std::string, json> out;
        for (const json& r : log["runs"][0]["results"])
            out[r.contains("locations") ? r["locations"][0]["physicalLocation"]["artifactLocation"]["uri"].get<std::string>()
                                        : r["message"]["text"].get<std::string>()] = r;
        return out;
    }

    // What the validator finds of level error in the SARIF file, a line
    // each: empty when it passes. Its warnings and notes are advice.
    std::string validator_errors(const fs::path& rel) {
        const fs::path report = root_ / "validated.sarif";
        const std::string command = std::string("'") + SARIF_VALIDATOR + "' validate --level Error --log ForceOverwrite -o '" +
                                    report.string() + "' '" + (dir_ / rel).string() + "' >'" +
                                    (root_ / "validator.out").string() + "' 2>&1";
        if (std::system(command.c_str()) != 0) return "the validator failed: " + slurp(root_ / "validator.out");
        const json log = json::parse(slurp(report), nullptr, false);
        if (log.is_discarded()) return "the validator wrote no SARIF: " + slurp(root_ / "validator.out");
        std::string errors;
        for (const json& r : log["runs"][0]["results"]) errors += r.dump() + "\n";
        return errors;
    }

    // A file of each finding kind, a name to be URI-encoded, and on Linux
    // a walk problem.
    void put_every_kind() {
        put("data/act/wall 1%.dt1", tiles_file(wall_tiles));
        put("data/plain.dt1", diamond_file(7));
        put("data/broken.dt1", fixtures::damaged_files()[0].file);
        put_text("data/notes.dt1", "hello all\n");
        mkdir("data/folder.dt1");  // can't be opened as a file
        if (!on_windows) fs::create_directory_symlink(".", dir_ / "data/act/self");
    }
};

// Every finding a result of its rule, its file below the start directory,
// the act pixels in message and properties, a tile a region of bytes.
TEST_F(CodeScanning, SarifOfEveryFindingKind) {
    put_every_kind();
    std::vector<std::string> args = jobs_arguments();
    args.insert(args.end(), {"-q", "--sarif", "out.sarif", "--tiles"});
    const run_result r = run_with(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const json log = sarif("out.sarif");
    EXPECT_EQ(log["version"], "2.1.0");
    const json& run = log["runs"][0];
    EXPECT_EQ(run["tool"]["driver"]["name"], "dt1census");
    EXPECT_EQ(run["tool"]["driver"]["version"], DT1CENSUS_VERSION);
    const std::string start = run["originalUriBaseIds"]["SRCROOT"]["uri"];
    EXPECT_TRUE(start.starts_with(on_windows ? "file:///Z:/tmp/dt1census-e2e-" : "file:///tmp/dt1census-e2e-")) << start;
    EXPECT_TRUE(start.ends_with("/run/")) << start;
    EXPECT_EQ(run["invocations"][0]["executionSuccessful"], true);

    std::map<std::string, json> results = results_of(log);
    const std::string loop = "Can't enter the directory \"Data\\Act\\Self\": it loops back to \"Data\\Act\".";
    std::map<std::string, std::string> rules;
    for (const auto& [key, result] : results) rules[key] = result["ruleId"];
    std::map<std::string, std::string> expected = {{"data/act/wall%201%25.dt1", "DT1001"},
                                                   {"data/broken.dt1", "DT1002"},
                                                   {"data/folder.dt1", "DT1002"},
                                                   {"data/notes.dt1", "DT1003"}};
    if (!on_windows) expected[loop] = "DT1004";
    EXPECT_EQ(rules, expected);

    const json& wall = results["data/act/wall%201%25.dt1"];
    // 255 is no act colour.
    EXPECT_EQ(wall["message"]["text"], "Uses 3 act-dependent colours in 5 pixels: 225 (1 pixel), 230 (2 pixels) and 254 (2 pixels).");
    EXPECT_EQ(wall["properties"]["actPixels"], 5);
    EXPECT_EQ(wall["properties"]["actColours"], (json{{"225", 1}, {"230", 2}, {"254", 2}}));
    EXPECT_EQ(wall["properties"]["treePath"], "Data\\Act\\Wall 1%.dt1");
    // Tile 1 alone holds act pixels: one region, its bytes in the file.
    ASSERT_EQ(wall["locations"].size(), 1u);
    const json& region = wall["locations"][0]["physicalLocation"]["region"];
    const auto [offset, length] = tile_bytes(tiles_file(wall_tiles), 1);
    EXPECT_EQ(region["byteOffset"], offset);
    EXPECT_EQ(region["byteLength"], length);
    EXPECT_EQ(region["properties"]["tile"], 1);
    EXPECT_EQ(results["data/broken.dt1"]["message"]["text"],
              "Damaged: " + fixtures::damaged_files()[0].problem + ".");
    EXPECT_EQ(results["data/folder.dt1"]["message"]["text"], "Can't open the DT1 file.");

    // The same document whatever the jobs.
    for (const char* jobs : {"1", "8"}) {
        ASSERT_EQ(run_with({"-j", jobs, "-q", "--sarif", "out.sarif", "--tiles"}).status, 0);
        EXPECT_EQ(sarif("out.sarif"), log) << "-j " << jobs;
    }
}

// Microsoft's validator finds no error in the SARIF of the example tree,
// nor in that of a tree with every finding kind judged against a baseline.
TEST_F(CodeScanning, SarifPassesTheValidator) {
    if (!*SARIF_VALIDATOR)
        GTEST_SKIP() << "Microsoft's SARIF validator is not installed (npm's @microsoft/sarif-multitool, which "
                        "run-tests.sh installs): the SARIF is not validated";
    fs::copy(EXAMPLE_DATA, dir_ / "data", fs::copy_options::recursive);
    ASSERT_EQ(run_with({"-q", "--sarif", "example.sarif", "--tiles"}).status, 0);
    EXPECT_EQ(results_of(sarif("example.sarif")).size(), 4u);
    EXPECT_EQ(validator_errors("example.sarif"), "");

    fs::remove_all(dir_ / "data");
    put_every_kind();
    ASSERT_EQ(run_with({"-q", "--json", "base.json"}).status, 0);
    put("data/new.dt1", diamond_file(240));
    const run_result r = run_with({"-q", "--sarif", "every.sarif", "--tiles", "--baseline", "base.json",
                                   "--exclude", "Data\\Plain.dt1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(validator_errors("every.sarif"), "");
}

// --baseline: the gate fails only on a file the earlier run did not have
// at fault, or one that now uses an act index it did not; moved or renamed
// files are new. The summary, the JSON and the SARIF say what it held back.
TEST_F(CodeScanning, ABaselineFailsOnlyOnWhatIsNew) {
    struct change {
        const char* what;
        std::function<void()> make;
        int status;
        std::string named;  // the gate's list of the files it fails on
        std::uint64_t held_back;
    };
    const std::vector<change> changes = {
        {"nothing", [] {}, 0, "", 2},
        {"a new act file", [&] { put("data/act/new.dt1", diamond_file(240)); }, 3, "  Data\\Act\\New.dt1\n", 2},
        {"a new index in a file it had", [&] { put("data/act/wall.dt1", tiles_file({{0, 0, {{{0, {230, 231}}}}}})); },
         3, "  Data\\Act\\Wall.dt1 (now also 231)\n", 1},
        {"fewer act pixels of the same index", [&] { put("data/act/wall.dt1", tiles_file({{0, 0, {{{0, {230}}}}}})); },
         0, "", 2},
        {"a file renamed", [&] { fs::rename(dir_ / "data/floor.dt1", dir_ / "data/floor2.dt1"); }, 3,
         "  Data\\Floor2.dt1\n", 1},
        {"a file fixed", [&] { put("data/floor.dt1", diamond_file(7)); }, 0, "", 1},
    };
    // Each change with one of the folder's names in turn: every name meets
    // a gate that passes and one that fails.
    const char* const folders[] = {"data", "Data", "DATA"};
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const change& c = changes[i];
        const char* folder = folders[i % 3];
        SCOPED_TRACE(std::string(folder) + ": " + c.what);
        for (const char* d : {"data", "Data", "DATA"}) fs::remove_all(dir_ / d);
        put("data/act/wall.dt1", diamond_file(230));
        put("data/floor.dt1", diamond_file(225));
        put("data/plain.dt1", diamond_file(7));
        ASSERT_EQ(run_with({"-q", "--json", "base.json"}).status, 0);
        c.make();
        if (std::string(folder) != "data") fs::rename(dir_ / "data", dir_ / folder);
        std::vector<std::string> args = jobs_arguments();
        args.insert(args.end(), {"-q", "--summary", "--fail-on", "act", "--baseline", "base.json", "--json",
                                 "out.json", "--sarif", "out.sarif"});
        const run_result r = run_with(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::string held = "dt1census: " + std::to_string(c.held_back) +
                                 (c.held_back == 1 ? " file uses" : " files use") +
                                 " only act-dependent colours the baseline holds: --fail-on act does not fail on " +
                                 (c.held_back == 1 ? "it\n" : "them\n");
        EXPECT_EQ(r.err, (c.named.empty() ? ""
                                          : std::string("dt1census: 1 file uses act-dependent colours not in the "
                                                        "baseline (--fail-on act):\n") +
                                                c.named) +
                             held);
        EXPECT_TRUE(r.out.ends_with(", " + std::to_string(c.held_back) + " held back by the baseline\ndone\n"))
            << r.out;
        std::istringstream lines(lf(slurp(dir_ / "out.json")));
        std::string last;
        for (std::string line; std::getline(lines, line);) last = line;
        EXPECT_EQ(json::parse(last)["baseline_held_back"], c.held_back);
        // The SARIF: new where the gate failed, unchanged where it held back.
        std::uint64_t unchanged = 0, added = 0;
        const json log = sarif("out.sarif");
        for (const json& result : log["runs"][0]["results"])
            ++(result["baselineState"] == "unchanged" ? unchanged : added);
        EXPECT_EQ(unchanged, c.held_back);
        EXPECT_EQ(added, c.named.empty() ? 0u : 1u);
    }
    for (const char* d : {"data", "Data", "DATA"}) fs::remove_all(dir_ / d);
    const run_result none = run_with({"-q", "--fail-on", "act", "--baseline", "base.json"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "unable to locate the 'data' directory\n");
}

// A baseline that is not the JSON Lines of a run is a usage error naming
// its line; nothing is written.
TEST_F(CodeScanning, ABaselineThatIsNotARunsJson) {
    put("data/wall.dt1", diamond_file(230));
    const std::string file = R"({"type":"file","path":"data/a.dt1","tree_path":"Data\\A.dt1","status":"damaged"})";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "empty"},
        {"a report\n", "line 1: not JSON"},
        {file + "\n", "no summary line, which --json writes last: a run cut short?"},
        {file + "\n[1]\n{\"type\":\"summary\"}\n", "line 2: not a line of --json (no \"type\")"},
        {"\n" + file + "\n{\"type\":\"summary\"}\n" + file + "\n", "line 4: a line after the summary, which --json writes last"},
    };
    for (const auto& [text, why] : cases) {
        SCOPED_TRACE(text);
        put_text("base.json", text);
        const run_result r = run_with({"--fail-on", "act", "--baseline", "base.json", "--sarif", "out.sarif"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "dt1census: the baseline \"base.json\" is not the JSON Lines of a run's --json: " + why +
                             "\nTry 'dt1census --help' for more information.\n");
        EXPECT_FALSE(fs::exists(dir_ / "out.sarif"));
        EXPECT_FALSE(fs::exists(dir_ / "dt1_pixels_count.txt"));
    }
    const run_result missing = run_with({"--fail-on", "act", "--baseline", "none.json"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_TRUE(missing.err.starts_with("dt1census: can't read the baseline \"none.json\": ")) << missing.err;
}

}  // namespace
