// What scripts and CI jobs are given: JSON Lines, exit statuses they can
// act on, a summary line, quiet runs and a start directory.
#include "end_to_end.h"

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

class Scripting : public EndToEnd {
protected:
    // A tree with one file of each outcome a script must tell apart, and on
    // Linux a name that is not UTF-8 and a walk problem.
    void put_mixed_tree() {
        put("data/act/wall.dt1", diamond_file(230));
        put("data/plain.dt1", diamond_file(7));
        put("data/broken.dt1", fixtures::damaged_files()[0].file);
        dt1w::bytes other = diamond_file(7);
        dt1w::put_i32(other, 0, 6);  // another version
        put("data/other.dt1", other);
        mkdir("data/folder.dt1");  // can't be opened as a file
        if (!on_windows) {
            put("data/caf\xe9.dt1", diamond_file(240));
            fs::create_directory_symlink(".", dir_ / "data/act/self");
        }
    }

    std::vector<json> json_lines(const fs::path& file) {
        std::vector<json> lines;
        std::istringstream in(lf(slurp(file)));
        for (std::string line; std::getline(in, line);) {
            json parsed = json::parse(line, nullptr, false);
            EXPECT_FALSE(parsed.is_discarded()) << line;
            lines.push_back(std::move(parsed));
        }
        return lines;
    }
};

TEST_F(Scripting, JsonLinesForEveryFileProblemAndTheSummary) {
    put_mixed_tree();
    std::vector<std::string> args = jobs_arguments();
    args.insert(args.end(), {"--json", "out.json", "--tiles"});
    const run_result r = run_with(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<json> lines = json_lines(dir_ / "out.json");
    ASSERT_FALSE(lines.empty());

    std::map<std::string, json> files;
    int problems = 0;
    for (const json& line : lines) {
        if (line["type"] == "file") files[line["path"]] = line;
        if (line["type"] == "problem") {
            ++problems;
            EXPECT_EQ(line["message"], "can't enter the directory \"Data\\Act\\Self\": it loops back to \"Data\\Act\"");
        }
    }
    EXPECT_EQ(lines.back()["type"], "summary");

    const json& wall = files["data/act/wall.dt1"];
    EXPECT_EQ(wall["tree_path"], "Data\\Act\\Wall.dt1");
    EXPECT_EQ(wall["status"], "counted");
    EXPECT_EQ(wall["tiles"], 1);
    EXPECT_EQ(wall["pixels"], 256);
    EXPECT_EQ(wall["act_pixels"], 256);
    EXPECT_EQ(wall["act_colors"], 1);
    ASSERT_EQ(wall["counts"].size(), 256u);
    EXPECT_EQ(wall["counts"][230], 256);
    ASSERT_EQ(wall["act_tiles"].size(), 1u);
    EXPECT_EQ(wall["act_tiles"][0]["act_pixels"], 256);
    EXPECT_EQ(files["data/plain.dt1"]["act_pixels"], 0);
    EXPECT_EQ(files["data/broken.dt1"]["status"], "damaged");
    EXPECT_EQ(files["data/broken.dt1"]["error"], fixtures::damaged_files()[0].problem);
    EXPECT_EQ(files["data/other.dt1"]["status"], "other_version");
    EXPECT_EQ(files["data/folder.dt1"]["status"], "cant_open");
    EXPECT_EQ(files["data/folder.dt1"]["error"], "can't open the DT1 file");

    const json& summary = lines.back();
    const bool linux_extras = !on_windows;
    EXPECT_EQ(summary["files"], 5 + linux_extras);
    EXPECT_EQ(summary["counted"], 2 + linux_extras);
    EXPECT_EQ(summary["act_files"], 1 + linux_extras);
    EXPECT_EQ(summary["act_pixels"], 256 * (1 + linux_extras));
    EXPECT_EQ(summary["damaged"], 1);
    EXPECT_EQ(summary["cant_open"], 1);
    EXPECT_EQ(summary["other_version"], 1);
    EXPECT_EQ(summary["problems"], linux_extras ? 1 : 0);
    EXPECT_EQ(problems, linux_extras ? 1 : 0);

    if (linux_extras) {
        // The invalid byte is U+FFFD in the text; the bytes are kept in hex.
        const json& cafe = files["data/caf\xef\xbf\xbd.dt1"];
        EXPECT_EQ(cafe["path_bytes"], "646174612f636166e92e647431");
        EXPECT_EQ(cafe["status"], "counted");
    }

    // Identical whatever the jobs, but for the time the summary gives.
    auto without_seconds = [&] {
        std::vector<json> l = json_lines(dir_ / "out.json");
        l.back().erase("seconds");
        return l;
    };
    const std::vector<json> first = without_seconds();
    for (const char* jobs : {"1", "8"}) {
        ASSERT_EQ(run_with({"-j", jobs, "--json", "out.json", "--tiles"}).status, 0);
        EXPECT_EQ(without_seconds(), first) << "-j " << jobs;
    }
}

TEST_F(Scripting, JsonFileThatCantBeCreatedEmptiesNoReport) {
    put("data/a.dt1", diamond_file(1));
    mkdir("taken.json");
    put("dt1_pixels_count.txt", {'o', 'l', 'd'});
    const run_result r = run_with({"--json", "taken.json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("dt1census: can't create \"taken.json\": ")) << r.err;
    EXPECT_EQ(slurp(dir_ / "dt1_pixels_count.txt"), "old");
}

// Each kind asked for and present ends a complete run with status 3, after
// "done"; kinds not asked for, or not present, leave it 0.
TEST_F(Scripting, FailOnEachKind) {
    struct case_t {
        const char* list;
        bool act, damaged, problem;
        int status;
        bool not_dt1 = false;
    };
    const std::vector<case_t> cases = {
        {"act", true, false, false, 3},
        {"act", false, true, true, 0},
        {"damaged", false, true, false, 3},
        {"damaged", true, false, true, 0},
        {"problem", false, false, true, 3},
        {"problem", true, true, false, 0},
        {"act,damaged,problem", false, false, false, 0},
        {"damaged,problem", false, true, false, 3},
        // A file that is no DT1 is its own kind, not a damaged one.
        {"not-dt1", false, false, false, 3, true},
        {"not-dt1", true, true, false, 0},
        {"act,damaged,problem", false, false, false, 0, true},
    };
    for (const case_t& c : cases) {
        if (c.problem && on_windows) continue;  // the walk problem is a link loop
        SCOPED_TRACE(std::string(c.list) + (c.act ? " act" : "") + (c.damaged ? " damaged" : "") +
                     (c.problem ? " problem" : ""));
        fs::remove_all(dir_ / "data");
        put("data/plain.dt1", diamond_file(7));
        if (c.act) put("data/wall.dt1", diamond_file(230));
        if (c.damaged) put("data/broken.dt1", fixtures::damaged_files()[0].file);
        if (c.problem) fs::create_directory_symlink(".", dir_ / "data/self");
        if (c.not_dt1) put("data/notes.dt1", {'h', 'e', 'l', 'l', 'o', ' ', 'a', 'l', 'l', '\n'});
        const run_result r = run_with({"--fail-on", c.list});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "done\n");
    }
}

// A gate that fails says why, as a linter does: each kind found, and the
// first 20 files at fault, whatever -q says.
TEST_F(Scripting, AFailingGateNamesWhatItFound) {
    for (int i = 0; i < 23; ++i) put("data/act/w" + std::to_string(100 + i) + ".dt1", diamond_file(230));
    put("data/plain.dt1", diamond_file(7));
    put("data/broken.dt1", fixtures::damaged_files()[0].file);
    const run_result r = run_with({"-q", "--fail-on", "act,damaged"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "done\n");
    std::string expected = "dt1census: 23 files use act-dependent colours (--fail-on act):\n";
    int shown = 0;
    for (const std::string& name : listed("data/act"))
        if (shown++ < 20) expected += "  Data\\Act\\" + report_name(name) + "\n";
    expected += "  and 3 more\n";
    expected += "dt1census: 1 file can't be counted (--fail-on damaged):\n  Data\\Broken.dt1\n";
    EXPECT_EQ(r.err, expected);
    // Nothing found of what was asked: nothing said.
    const run_result clean = run_with({"-q", "--fail-on", "problem"});
    EXPECT_EQ(clean.status, 0);
    EXPECT_EQ(clean.err, "");
}

// With --fix the JSON says of each act file where its copy went, or why
// it was not fixed.
TEST_F(Scripting, JsonLinesSayWhatTheFixDid) {
    put("data/wall.dt1", diamond_file(230));
    dt1w::dt1_file over;  // blocks laid over another block's run-length pairs: refused
    over.tiles.push_back({});
    over.tiles[0].blocks.push_back({0x1001, dt1w::rle_rows({{{230, dt1w::bytes(200, 9)}}, {{0, dt1w::bytes(60, 9)}}})});
    over.tiles[0].blocks.push_back({1, {}, 256, 40});
    put("data/over.dt1", dt1w::write_dt1(over));
    std::vector<std::uint8_t> palette(768);
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>(i * 7);
    put("pal", palette);
    std::vector<std::string> args = jobs_arguments();
    args.insert(args.end(), {"-q", "--json", "out.json", "--fix", "fixed", "--palette", "pal"});
    ASSERT_EQ(run_with(args).status, 0);
    std::map<std::string, json> files;
    for (const json& line : json_lines(dir_ / "out.json"))
        if (line["type"] == "file") files[line["path"]] = line;
    const json& wall = files["data/wall.dt1"];
    ASSERT_TRUE(wall.contains("fixed")) << wall.dump();
    EXPECT_EQ(wall["fixed"]["path"], "fixed/wall.dt1");
    EXPECT_EQ(wall["fixed"]["pixels"], 256);
    EXPECT_TRUE(wall["fixed"]["largest_difference"].is_number());
    EXPECT_FALSE(wall.contains("fix_error"));
    const json& refused = files["data/over.dt1"];
    EXPECT_FALSE(refused.contains("fixed"));
    EXPECT_EQ(refused["fix_error"], "the act-colour pixel at offset 412 is also read as a run-length pair");
}

// Text, random bytes or a Git LFS pointer named .dt1 are no DT1 files,
// told apart from a DT1 file of another version: the reports give each
// its bare record, as ever; the summary, the JSON and --fail-on not-dt1
// name them. Whatever the folder is called.
TEST_F(Scripting, FilesThatAreNotDt1) {
    const std::string lfs = "version https://git-lfs.github.com/spec/v1\noid sha256:"
                            "4d7a214614ab2935c943f9e0ff69d22eadbb8f32b1258daaa5e2ca24d17e2393\nsize 440120\n";
    dt1w::bytes random(3000);
    std::mt19937 bytes(7);
    for (std::uint8_t& b : random) b = static_cast<std::uint8_t>(bytes());
    dt1w::bytes other = diamond_file(7);
    dt1w::put_i32(other, 4, 5);  // 7.5
    for (const char* folder : {"data", "Data", "DATA", ""}) {
        SCOPED_TRACE(std::string("the folder ") + folder);
        fs::remove_all(dir_ / "data");
        fs::remove_all(dir_ / "Data");
        fs::remove_all(dir_ / "DATA");
        if (!*folder) {
            // No tree: nothing to name, and the run says so.
            const run_result r = run_with({"--summary", "--fail-on", "not-dt1"});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "unable to locate the 'data' directory\n");
            continue;
        }
        const fs::path d = folder;
        put(d / "lfs.dt1", dt1w::bytes(lfs.begin(), lfs.end()));
        put(d / "random.dt1", random);
        put(d / "old.dt1", other);
        put(d / "plain.dt1", diamond_file(7));
        std::vector<std::string> args = jobs_arguments();
        args.insert(args.end(), {"-q", "--summary", "--json", "out.json", "--fail-on", "damaged,not-dt1"});
        const run_result r = run_with(args);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, "4 DT1 files, 0 with act-dependent colours (0 pixels), 0 can't be counted, 2 not DT1, "
                         "1 of another version, 0 walk problems\ndone\n");
        std::string expected = "dt1census: 2 files are not DT1 files (--fail-on not-dt1):\n";
        for (const std::string& name : listed(d))
            if (name == "lfs.dt1" || name == "random.dt1") expected += "  Data\\" + report_name(name) + "\n";
        EXPECT_EQ(r.err, expected);
        // The described records: the tree path alone, for both kinds.
        std::string records;
        for (const std::string& name : listed(d))
            records += name == "plain.dt1" ? counted("Data\\Plain.dt1", {{7, 256}}) : "Data\\" + report_name(name) + "\n";
        EXPECT_EQ(pixels(), pixel_header() + records);
        std::map<std::string, json> files;
        const std::vector<json> lines = json_lines(dir_ / "out.json");
        for (const json& line : lines)
            if (line["type"] == "file") files[line["tree_path"]] = line;
        EXPECT_EQ(files["Data\\Lfs.dt1"]["status"], "not_dt1");
        EXPECT_EQ(files["Data\\Random.dt1"]["status"], "not_dt1");
        EXPECT_EQ(files["Data\\Old.dt1"]["status"], "other_version");
        EXPECT_EQ(lines.back()["not_dt1"], 2);
        EXPECT_EQ(lines.back()["other_version"], 1);
        EXPECT_EQ(lines.back()["damaged"], 0);
    }
}

// --exclude: "**\" is whole folders; a pattern that matches no file is
// named after the walk; the gate, the summary and the JSON count the files
// excluded, so that a pattern wider than meant shows.
TEST_F(Scripting, ExcludedFilesAreCountedAndPatternsThatMatchNothingNamed) {
    for (const char* folder : {"data", "Data", "DATA", ""}) {
        SCOPED_TRACE(std::string("the folder ") + folder);
        for (const char* d : {"data", "Data", "DATA"}) fs::remove_all(dir_ / d);
        std::vector<std::string> args = jobs_arguments();
        args.insert(args.end(), {"-q", "--summary", "--json", "out.json", "--fail-on", "act", "--exclude",
                                 "Data\\**\\Anim*.dt1", "--exclude", "Data\\**\\Wall.dt1", "--exclude",
                                 "DataAct1Anim*.dt1"});
        if (!*folder) {
            const run_result r = run_with(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "unable to locate the 'data' directory\n");
            continue;
        }
        const fs::path d = folder;
        put(d / "act1/anim1.dt1", diamond_file(230));     // excluded
        put(d / "act1/oldanim1.dt1", diamond_file(231));  // not: "**\" is no part of a name
        put(d / "drywall.dt1", diamond_file(232));        // not
        put(d / "act1/wall.dt1", diamond_file(7));        // excluded, no act colour
        const run_result r = run_with(args);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, "4 DT1 files, 3 with act-dependent colours (768 pixels), 0 can't be counted, 0 walk problems, "
                         "2 excluded\ndone\n");
        // Walk order: data's files, then act1's.
        std::string gated;
        for (const std::string& name : listed(d / "act1"))
            if (name == "oldanim1.dt1") gated = "  Data\\Act1\\Oldanim1.dt1\n";
        EXPECT_EQ(r.err, "dt1census: the pattern \"DataAct1Anim*.dt1\" of --exclude matched no file\n"
                         "dt1census: 2 files use act-dependent colours (--fail-on act):\n"
                         "  Data\\Drywall.dt1\n" +
                             gated +
                             "dt1census: 2 files match --exclude: --fail-on act does not fail on them (1 uses "
                             "act-dependent colours)\n");
        EXPECT_EQ(json_lines(dir_ / "out.json").back()["excluded"], 2);
        // A gate that passes because of --exclude says so all the same.
        const run_result all = run_with({"-q", "--fail-on", "act", "--exclude", "**"});
        EXPECT_EQ(all.status, 0);
        EXPECT_EQ(all.err, "dt1census: 4 files match --exclude: --fail-on act does not fail on them (3 use "
                           "act-dependent colours)\n");
    }
}

TEST_F(Scripting, SummaryLine) {
    put("data/a.dt1", diamond_file(230));
    put("data/b.dt1", diamond_file(231));
    put("data/c.dt1", diamond_file(3));
    put("data/d.dt1", fixtures::damaged_files()[0].file);
    const run_result r = run_with({"--summary"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "4 DT1 files, 2 with act-dependent colours (512 pixels), 1 can't be counted, 0 walk problems\ndone\n");
}

// A directory past the deepest level is not entered: the reports and the
// console say nothing of it, as ever, but a script must not pass such a
// tree as clean.
TEST_F(Scripting, ADirectoryTooDeepIsAProblemForScripts) {
    fs::path deep = "data";
    std::string path = "Data";
    for (int depth = 1; depth <= 25; ++depth) {
        deep /= "d" + std::to_string(depth);
        path += "\\D" + std::to_string(depth);
    }
    put(deep / "x.dt1", diamond_file(230));  // an act file at depth 25
    const run_result plain = run_with({"-q"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err, "");

    std::vector<std::string> args = jobs_arguments();
    args.insert(args.end(), {"-q", "--json", "out.json", "--summary", "--fail-on", "act,problem"});
    const run_result r = run_with(args);
    EXPECT_EQ(r.status, 3);
    // The gate names what it found; no console line of the walk's.
    EXPECT_EQ(r.err, "dt1census: 1 walk problem (--fail-on problem):\n  can't enter the directory \"" + path +
                         "\": it is deeper than 24 levels below Data\n");
    EXPECT_EQ(r.out, "0 DT1 files, 0 with act-dependent colours (0 pixels), 0 can't be counted, 1 walk problem\ndone\n");
    const std::vector<json> lines = json_lines(dir_ / "out.json");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["type"], "problem");
    EXPECT_EQ(lines[0]["message"], "can't enter the directory \"" + path + "\": it is deeper than 24 levels below Data");
    EXPECT_EQ(lines[1]["problems"], 1);
}

// Quiet: no line for each file, but what went wrong is still said.
TEST_F(Scripting, QuietKeepsProblemsOnly) {
    put("data/a.dt1", diamond_file(230));
    put("data/b.dt1", diamond_file(3));
    if (!on_windows) fs::create_directory_symlink(".", dir_ / "data/self");
    const run_result r = run_with({"-q"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "done\n");
    EXPECT_EQ(r.err, on_windows ? "" : "can't enter the directory \"Data\\Self\": it loops back to \"Data\"\n");
    EXPECT_EQ(pixels(), pixel_header() + [&] {
        std::string records;
        for (const std::string& name : listed("data"))
            if (name != "self")
                records += name == "a.dt1" ? counted("Data\\A.dt1", {{230, 256}}) : counted("Data\\B.dt1", {{3, 256}});
        return records;
    }());
}

// -C: data is looked for there, and the reports are written there.
TEST_F(Scripting, StartDirectory) {
    put("data/a.dt1", diamond_file(1));
    const fs::path elsewhere = root_ / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path run_dir = dir_;
    dir_ = elsewhere;  // the tool is started here
    const run_result r = run_with({"-C", run_dir.string()});
    dir_ = run_dir;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "done\n");
    EXPECT_EQ(pixels(), pixel_header() + counted("Data\\A.dt1", {{1, 256}}));
    EXPECT_FALSE(fs::exists(elsewhere / "dt1_pixels_count.txt"));
}

}  // namespace
