// Fixing: copies of the act-colour files with those colours replaced,
// written below one directory as the files lie below data.
#include "end_to_end.h"

#include <set>

namespace {

// The counts of every file of the pixel report, by tree path.
std::map<std::string, std::string> records_of(const std::string& report) {
    std::map<std::string, std::string> out;
    std::istringstream in(report);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line))
        if (!line.empty()) out[line.substr(0, line.find('\t'))] = line.substr(line.find('\t'));
    return out;
}

class Fixing : public EndToEnd {
protected:
    // The files below data: path below it as listed, and tree path.
    std::vector<std::pair<std::string, std::string>> files_;

    void put_tree() {
        std::mt19937_64 rng(11);
        for (int i = 0; i < 12; ++i) {
            const std::string dir = i % 3 == 0 ? "" : i % 3 == 1 ? "act1/" : "Tiles/";
            const std::string name = "wall" + std::to_string(i) + ".dt1";
            put("data/" + dir + name, dt1w::realistic_dt1(rng, 20'000 + 3'000 * i));
            files_.push_back({dir + name, "Data\\" + (dir.empty() ? "" : report_name(dir.substr(0, dir.size() - 1)) + "\\") +
                                              report_name(name)});
        }
        put("data/act1/plain.dt1", diamond_file(3));
        put("game.pal", test_palette());
    }
};

TEST_F(Fixing, CopiesHoldOnlyTheActFilesWithOnlyTheirPixelsChanged) {
    put_tree();
    const run_result r = run_with({"--fix", "fixed", "--palette", "game.pal"});
    ASSERT_EQ(r.status, 0) << r.err;
    // What the fix did, in one line before done.
    EXPECT_EQ(r.out, "wrote 5 fixed copies into \"fixed\" (579 pixels changed, 0 act pixels kept); 0 files kept "
                     "whole, 0 not fixed\ndone\n");
    const std::string original_pixels = pixels(), original_acts = acts();

    // DIR holds exactly the act-colour files, at their listed paths.
    std::set<std::string> copies;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "fixed"))
        if (e.is_regular_file()) copies.insert(fs::relative(e.path(), dir_ / "fixed").generic_string());
    // The tree's files alone, and the hidden list: the map is beside the reports.
    std::set<std::string> act_files{".dt1census-fixed"};
    for (const auto& [rel, tree_path] : files_)
        if (original_acts.find(tree_path + " \t") != std::string::npos) act_files.insert(rel);
    EXPECT_GT(act_files.size(), 3u);
    EXPECT_EQ(copies, act_files);

    // Each copy differs from its original only where an act index was.
    const std::vector<std::uint8_t> palette = test_palette();
    for (const std::string& rel : copies) {
        if (rel == ".dt1census-fixed") continue;
        SCOPED_TRACE(rel);
        const std::string before = slurp(dir_ / "data" / rel), after = slurp(dir_ / "fixed" / rel);
        ASSERT_EQ(before.size(), after.size());
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (before[i] == after[i]) continue;
            const int from = static_cast<std::uint8_t>(before[i]), to = static_cast<std::uint8_t>(after[i]);
            ASSERT_TRUE(from >= 225 && from <= 254) << "offset " << i;
            ASSERT_EQ(to, from - 125) << "offset " << i;  // its nearest colour in the test palette
        }
    }

    // The map: a header and 30 lines, each act index to its nearest colour.
    std::istringstream map_in(lf(slurp(dir_ / "dt1_colour_map.txt")));
    std::string line;
    std::getline(map_in, line);
    EXPECT_EQ(line, "ActIndex\tRed\tGreen\tBlue\tReplacement\tRed\tGreen\tBlue\tDeltaE");
    for (int k = 0; k < 30; ++k) {
        ASSERT_TRUE(std::getline(map_in, line));
        const int a = 225 + k, m = 100 + k;
        EXPECT_TRUE(line.starts_with(std::to_string(a) + "\t" + std::to_string(palette[3 * a]) + "\t" +
                                     std::to_string(palette[3 * a + 1]) + "\t" + std::to_string(palette[3 * a + 2]) +
                                     "\t" + std::to_string(m) + "\t"))
            << line;
    }

    // dt1_act_fixed.txt: a line for each copy, in walk order.
    const std::string fixed_report = lf(slurp(dir_ / "dt1_act_fixed.txt"));
    EXPECT_TRUE(fixed_report.starts_with("Dt1File\tFixedPixels\tKeptPixels\tMaxDeltaE\tWorstIndex\tWrittenAs\tPalette\n"));
    EXPECT_EQ(static_cast<std::size_t>(std::count(fixed_report.begin(), fixed_report.end(), '\n')),
              copies.size());  // the header, and a line for each copy but the list

    // The copies put in place: no act colour, each act count moved to its replacement.
    for (const std::string& rel : copies)
        if (rel != ".dt1census-fixed") fs::copy_file(dir_ / "fixed" / rel, dir_ / "data" / rel, fs::copy_options::overwrite_existing);
    ASSERT_EQ(run().status, 0);
    EXPECT_EQ(acts(), act_header);
    const auto before = records_of(original_pixels), after = records_of(pixels());
    ASSERT_EQ(before.size(), after.size());
    for (const auto& [path, counts] : before) {
        std::vector<long long> b, a;
        for (std::istringstream in(counts); in >> b.emplace_back();) {}
        for (std::istringstream in(after.at(path)); in >> a.emplace_back();) {}
        ASSERT_EQ(a.size(), b.size());
        for (int k = 0; k < 30; ++k) {
            b[100 + k - 1] += b[225 + k - 1];  // index i is at i - 1
            b[225 + k - 1] = 0;
        }
        EXPECT_EQ(a, b) << path;
    }
}

// The written map given back (with no palette) makes the same copies; an
// edited line changes its index's replacement.
TEST_F(Fixing, MapRoundTripAndEdits) {
    put_tree();
    ASSERT_EQ(run_with({"--fix", "first", "--palette", "game.pal"}).status, 0);
    fs::copy_file(dir_ / "dt1_colour_map.txt", dir_ / "map.txt");
    run_result r = run_with({"--fix", "second", "--map", "map.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "first"))
        if (e.is_regular_file()) {
            EXPECT_EQ(slurp(e.path()), slurp(dir_ / "second" / fs::relative(e.path(), dir_ / "first"))) << e.path();
        }

    // Every act index to 7 in an edited map.
    std::string edited = "# all to 7\n";
    for (int k = 0; k < 30; ++k) edited += std::to_string(225 + k) + "\t0\t0\t0\t7\n";
    std::ofstream(dir_ / "map.txt", std::ios::binary) << edited;
    r = run_with({"--fix", "third", "--map", "map.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "third")) {
        if (!e.is_regular_file() || e.path().filename() == ".dt1census-fixed") continue;
        const std::string before = slurp(dir_ / "data" / fs::relative(e.path(), dir_ / "third")), after = slurp(e.path());
        for (std::size_t i = 0; i < before.size(); ++i)
            if (before[i] != after[i]) {
                ASSERT_EQ(after[i], 7);
            }
    }
}

// What is wrong with a fixing command is said before anything is created.
TEST_F(Fixing, UsageErrorsCreateNothing) {
    put_tree();
    struct case_t {
        std::string map;  // the map file's text, or empty for none
        std::vector<std::string> args;
        std::string why;
    };
    const std::vector<case_t> cases = {
        {"225\t0\t0\t0\t300\n", {"--fix", "out", "--map", "m.txt", "--palette", "game.pal"},
         "the map \"m.txt\", line 1: the replacement 300 is not one of 1 to 255"},
        {"224\t0\t0\t0\t7\n", {"--fix", "out", "--map", "m.txt", "--palette", "game.pal"},
         "the map \"m.txt\", line 1: the act index 224 is not one of 225 to 254"},
        {"225\t0\t0\t0\t230\n", {"--fix", "out", "--map", "m.txt", "--palette", "game.pal"},
         "the map \"m.txt\", line 1: the replacement 230 is another act index (225 to 254; the act index itself keeps it)"},
        {"225\t0\t0\t0\t7\n225\t0\t0\t0\t8\n", {"--fix", "out", "--map", "m.txt", "--palette", "game.pal"},
         "the map \"m.txt\", line 2: the act index 225 is given again (first on line 1)"},
        {"225\t0\t0\t0\t7\n", {"--fix", "out", "--map", "m.txt"},
         "the map \"m.txt\" names 1 of the 30 act indices, and without a palette it must name them all"},
        {"", {"--fix", "out", "--map", "missing.txt"}, "can't read the map \"missing.txt\": No such file or directory"},
        // Saved with lone CR line ends: not a map of one index and 29 nearest colours.
        {"225\t0\t0\t0\t1\r226\t0\t0\t0\t2\r227\t0\t0\t0\t3\r", {"--fix", "out", "--map", "m.txt", "--palette", "game.pal"},
         "the map \"m.txt\", line 1: a carriage return without a line feed: lines end in LF or CR LF"},
        // A difference a palette, for 16 palettes at most.
        {"225\t0\t0\t0\t1\t0\t0\t0\t0.5" + std::string(17, '\t') + "x\n",
         {"--fix", "out", "--map", "m.txt", "--palette", "game.pal"},
         "the map \"m.txt\", line 1: not a line of the map: it has 26 fields, more than 25"},
        // The words --fix-palette takes are no palette's name.
        {"", {"--fix", "out", "--palette", "By-Folder=game.pal"}, "a palette can't be named 'by-folder'"},
        {"", {"--fix", "out", "--palette", "ALL=game.pal"}, "a palette can't be named 'all'"},
        {"", {"--fix", "out", "--palette", "game.pal", "--fix-palette-default", "game"},
         "option '--fix-palette-default' goes with '--fix-palette by-folder'"},
        {"", {"--fix", "out", "--palette", "game.pal", "--fix-palette", "by-folder", "--fix-palette-default", "act9"},
         "no palette is named 'act9' for --fix-palette-default (the palettes: game)"},
        {"palette\tact1\n225\t0\t0\t0\t7\n",
         {"--fix", "out", "--map", "m.txt", "--palette", "game.pal", "--fix-palette", "game"},
         "the map \"m.txt\" holds the maps of palettes (act1): it goes with --fix-palette by-folder"},
        {"palette\tact1\n", {"--fix", "out", "--map", "m.txt", "--palette", "game.pal", "--fix-palette", "by-folder"},
         "the map \"m.txt\", line 1: no palette is named 'act1' (the palettes: game)"},
        {"palette\tact1\n", {"--fix", "out", "--map", "m.txt", "--fix-palette", "by-folder"},
         "the map \"m.txt\" names 0 of the 30 act indices"},
        {"tile\tData\\River.dt1\t28-x\n", {"--fix", "out", "--map", "m.txt", "--palette", "game.pal"},
         "the map \"m.txt\", line 1: the tiles \"28-x\" are not a tile's number (28) or a run of them (28-31)"},
        {"tile\tData\\River.dt1\t31-28\n", {"--fix", "out", "--map", "m.txt", "--palette", "game.pal"},
         "the map \"m.txt\", line 1: the tiles 31-28 run backwards"},
        {"", {"--fix", "data/out", "--palette", "game.pal"},
         "the fixed files' directory \"data/out\" is inside the walked tree \"data\""},
        {"", {"--fix-in-place", "data/out", "--palette", "game.pal"},
         "the backup directory \"data/out\" is inside the walked tree \"data\""},
        {"", {"--fix-in-place", "out", "--fix", "out", "--palette", "game.pal"},
         "options '--fix' and '--fix-in-place' can't be given together"},
        {"", {"--fix-in-place", "out"}, "option '--fix-in-place' needs '--palette' or a complete '--map'"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.why);
        if (!c.map.empty()) std::ofstream(dir_ / "m.txt", std::ios::binary) << c.map;
        const run_result r = run_with(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.starts_with("dt1census: " + c.why)) << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "out"));
        EXPECT_FALSE(fs::exists(dir_ / "data/out"));
        EXPECT_FALSE(fs::exists(dir_ / "dt1_pixels_count.txt"));
    }
}

// A copy that can't be written is named, leaves no temporary file, and the
// run does not say done; a file whose copy would change more than pixels
// is not written.
TEST_F(Fixing, CopiesThatCantBeWrittenOrMadeSafely) {
    put("data/act1/wall.dt1", diamond_file(230));
    put("game.pal", test_palette());
    // A directory a run wrote into, where the copy's directory is now a file.
    ASSERT_EQ(run_with({"--fix", "out", "--palette", "game.pal"}).status, 0);
    fs::remove_all(dir_ / "out/act1");
    put("out/act1", {'x'});
    run_result r = run_with({"--fix", "out", "--palette", "game.pal"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "can't write the fixed files in \"out\"\n");
    EXPECT_NE(r.err.find("can't write the fixed file \"out/act1/wall.dt1\": "), std::string::npos) << r.err;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "out"))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    // A copy written, but that can't be put in place: a directory holds its
    // name. Named once, with its reason, and no line without one.
    fs::remove_all(dir_ / "out");
    ASSERT_EQ(run_with({"--fix", "out", "--palette", "game.pal"}).status, 0);
    fs::remove(dir_ / "out/act1/wall.dt1");
    put("out/act1/wall.dt1/inside", {'x'});
    r = run_with({"-q", "--fix", "out", "--palette", "game.pal"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "can't write the fixed files in \"out\"\n");
    EXPECT_TRUE(r.err.starts_with("can't write the fixed file \"out/act1/wall.dt1\": ")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    fs::remove_all(dir_ / "out");

    // Blocks laid over another block's run-length pairs.
    fs::remove_all(dir_ / "out");
    fs::remove_all(dir_ / "data");
    dt1w::dt1_file f;
    f.tiles.push_back({});
    f.tiles[0].blocks.push_back({0x1001, dt1w::rle_rows({{{230, dt1w::bytes(200, 9)}}, {{0, dt1w::bytes(60, 9)}}})});
    f.tiles[0].blocks.push_back({1, {}, 256, 40});
    put("data/over.dt1", dt1w::write_dt1(f));
    r = run_with({"--fix", "out", "--palette", "game.pal"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("can't fix \"Data\\Over.dt1\": the act-colour pixel at offset 412 is also read as a "
                         "run-length pair\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "out/over.dt1"));
    EXPECT_EQ(lf(slurp(dir_ / "dt1_act_fixed.txt")), "Dt1File\tFixedPixels\tKeptPixels\tMaxDeltaE\tWorstIndex\tWrittenAs\tPalette\n");
}


// The map's line for an act index, its fields split at tabs.
std::vector<std::string> map_line(const std::string& map, int index) {
    std::istringstream in(map);
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(std::to_string(index) + "\t")) {
            std::vector<std::string> fields;
            std::istringstream f(line);
            for (std::string field; std::getline(f, field, '\t');) fields.push_back(field);
            return fields;
        }
    return {};
}

// Three acts' palettes: each act index one step from a colour of its own, a
// different one in each act (so that each act's fix differs); indices 1 to
// 4 of another colour in each, which no shared map may take.
std::vector<std::uint8_t> act_palette(int act) {
    std::vector<std::uint8_t> p = test_palette();
    for (int k = 0; k < 30; ++k) {
        const int act_index = 225 + k, mine = 100 + (k + 7 * act) % 30;
        for (int c = 0; c < 3; ++c) p[3 * act_index + c] = p[3 * mine + c];
        p[3 * act_index] ^= 1;
    }
    for (int i = 1; i <= 4; ++i) p[3 * i] = static_cast<std::uint8_t>(60 * act + i);
    return p;
}

// A file of one diamond tile a colour, tile n of the n-th.
dt1w::bytes tiles_of(const std::vector<std::uint8_t>& colours) {
    dt1w::dt1_file f;
    for (const std::uint8_t c : colours) {
        f.tiles.push_back({});
        f.tiles.back().blocks.push_back({1, dt1w::diamond_of(c)});
    }
    return dt1w::write_dt1(f);
}

// The last field of the fixed report's line of `tree_path`: the palette.
std::string fixed_against(const std::string& report, const std::string& tree_path) {
    const std::size_t at = report.find(tree_path + "\t");
    if (at == std::string::npos) return "(none)";
    const std::string line = report.substr(at, report.find('\n', at) - at);
    return line.substr(line.rfind('\t') + 1);
}

// A tree of several acts fixed in one run: each file below a folder named
// as a palette fixed exactly as a run with that palette alone fixes it, the
// others against all palettes; kept tiles unchanged; each written map, given
// back alone, makes the same copies.
TEST_F(Fixing, SeveralActsInOneRun) {
    const std::vector<std::string> palettes = {"--palette", "act1=a1.pal", "--palette", "Act2=a2.pal",
                                               "--palette", "act3=a3.pal"};
    for (int a = 0; a < 3; ++a) put("a" + std::to_string(a + 1) + ".pal", act_palette(a));
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), palettes.begin(), palettes.end());
        args.push_back("-q");
        return run_with(args);
    };
    const std::string river = "Data\\Shared\\River.dt1";
    for (const char* folder : {"data", "Data", "DATA"}) {
        SCOPED_TRACE(folder);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        for (int a = 0; a < 3; ++a) put("a" + std::to_string(a + 1) + ".pal", act_palette(a));
        const std::string d = folder;
        put(d + "/act1/wall.dt1", tiles_of({230, 3, 240}));
        put(d + "/ACT2/sub/floor.dt1", tiles_of({231, 250}));
        put(d + "/act1/act3/deep.dt1", tiles_of({232}));  // the deepest folder names its palette
        put(d + "/shared/river.dt1", tiles_of({230, 231, 232, 233}));
        put(d + "/plain.dt1", tiles_of({3}));

        // By folder, with the JSON: the palette of each file said.
        run_result r = with({"--fix", "byf", "--fix-palette", "by-folder", "--json", "j.json", "--pictures", "pics"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string dropped = "dt1census: the indices 1 to 4 have a different colour in different palettes: the map "
                                    "shared by all palettes replaces with none of them\n";
        EXPECT_EQ(r.err, dropped);  // said once
        const std::string report = lf(slurp(dir_ / "dt1_act_fixed.txt"));
        EXPECT_EQ(fixed_against(report, "Data\\Act1\\Wall.dt1"), "act1");
        EXPECT_EQ(fixed_against(report, "Data\\ACT2\\Sub\\Floor.dt1"), "Act2");
        EXPECT_EQ(fixed_against(report, "Data\\Act1\\Act3\\Deep.dt1"), "act3");
        EXPECT_EQ(fixed_against(report, river), "all");
        EXPECT_NE(slurp(dir_ / "j.json").find("\"palette\":\"Act2\""), std::string::npos);
        const std::map<std::string, std::string> by_folder = tree_of(dir_ / "byf");
        fs::copy_file(dir_ / "dt1_colour_map.txt", dir_ / "byf.txt");
        // The page: under each palette's swatch its own map, then the shared
        // one with its difference in that palette and in each, the largest
        // marked; each file's section names its palette.
        const std::string page = slurp(dir_ / "pics/index.html");
        const std::string byf_map = lf(slurp(dir_ / "byf.txt"));
        const std::vector<std::string> shared_225 = map_line(byf_map.substr(byf_map.find("palette\tall")), 225);
        ASSERT_EQ(shared_225.size(), 12u);
        const std::size_t act2 = page.find("<section id=\"palette-Act2\"");
        ASSERT_NE(act2, std::string::npos);
        const std::size_t own = page.find("<table class=\"fix\" data-map=\"Act2\">", act2);
        const std::size_t shared = page.find("<table class=\"fix\" data-map=\"all\">", act2);
        ASSERT_LT(own, shared);
        EXPECT_LT(shared, page.find("</section>", act2));
        const std::size_t row = page.find("<tr data-index=\"225\" data-replacement=\"" + shared_225[4] + "\" data-delta=\"" +
                                          shared_225[10] + "\">", shared);
        EXPECT_LT(row, page.find("</table>", shared)) << page.substr(shared, 2000);
        EXPECT_NE(page.find("<th data-palette=\"act1\">In act1</th><th data-palette=\"Act2\">In Act2</th>", shared),
                  std::string::npos);
        EXPECT_LT(page.find("<td class=\"largest\"><strong>" + shared_225[8] + "</strong></td>", row),
                  page.find("</tr>", row));
        EXPECT_NE(page.find("data-fixed-in=\"Act2\">\n<h2>Data\\<wbr>ACT2\\<wbr>Sub\\<wbr>Floor.dt1</h2>"),
                  std::string::npos);

        // Each act's files as a run with that palette alone fixes them.
        for (const auto& [act, file] : std::vector<std::pair<std::string, std::string>>{
                 {"act1=a1.pal", "act1/wall.dt1"}, {"Act2=a2.pal", "ACT2/sub/floor.dt1"}, {"act3=a3.pal", "act1/act3/deep.dt1"}}) {
            fs::remove_all(dir_ / "one");
            ASSERT_EQ(run_with({"--fix", "one", "--palette", act}).status, 0);
            EXPECT_EQ(by_folder.at(file), slurp(dir_ / "one" / file)) << file;
            EXPECT_NE(by_folder.at(file), slurp(dir_ / d / file)) << file;
        }
        // The shared file as a run of all palettes fixes it; its map gives
        // the difference in each palette, the largest in DeltaE.
        r = with({"--fix", "all", "--fix-palette", "all"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, dropped);
        EXPECT_EQ(by_folder.at("shared/river.dt1"), slurp(dir_ / "all/shared/river.dt1"));
        EXPECT_EQ(fixed_against(lf(slurp(dir_ / "dt1_act_fixed.txt")), "Data\\Act1\\Wall.dt1"), "all");
        const std::string all_map = lf(slurp(dir_ / "dt1_colour_map.txt"));
        EXPECT_TRUE(all_map.starts_with("palette\tall\nActIndex\tRed\tGreen\tBlue\tReplacement\tRed\tGreen\tBlue\t"
                                        "DeltaE\tDeltaE act1\tDeltaE Act2\tDeltaE act3\n"))
            << all_map;
        for (int k = 0; k < 30; ++k) {
            const std::vector<std::string> f = map_line(all_map, 225 + k);
            ASSERT_EQ(f.size(), 12u);
            EXPECT_GT(std::stoi(f[4]), 4);  // none of the indices of another colour in another act
            EXPECT_EQ(std::stod(f[8]), std::max({std::stod(f[9]), std::stod(f[10]), std::stod(f[11])}));
        }
        fs::copy_file(dir_ / "dt1_colour_map.txt", dir_ / "all.txt");

        // Tiles 1 and 3 of the river kept: their act pixels alone stay. A
        // line naming a file with no act colour is said to keep nothing.
        std::ofstream(dir_ / "keep.txt", std::ios::binary) << "tile\tData\\Plain.dt1\t0\ntile\t" << river << "\t1,3\n";
        r = with({"--fix", "kept", "--fix-palette", "by-folder", "--map", "keep.txt"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.err.ends_with(
            "\ndt1census: the tile line 1 of the map \"keep.txt\" matched no file with act-dependent colours\n"))
            << r.err;
        const std::string original = slurp(dir_ / d / "shared/river.dt1"), kept = slurp(dir_ / "kept/shared/river.dt1");
        const std::string& fixed = by_folder.at("shared/river.dt1");
        ASSERT_EQ(kept.size(), original.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const int was = static_cast<std::uint8_t>(original[i]);
            ASSERT_EQ(kept[i], was == 231 || was == 233 ? original[i] : fixed[i]) << "offset " << i;
        }
        const std::string kept_report = lf(slurp(dir_ / "dt1_act_fixed.txt"));
        EXPECT_NE(kept_report.find(river + "\t512\t512\t"), std::string::npos) << kept_report;
        const std::string kept_map = lf(slurp(dir_ / "dt1_colour_map.txt"));
        EXPECT_TRUE(kept_map.ends_with("\ntile\t" + river + "\t1,3\n")) << kept_map;
        fs::copy_file(dir_ / "dt1_colour_map.txt", dir_ / "kept.txt");

        // Each written map given back alone makes the same copies.
        for (const auto& [map, copies] : std::vector<std::pair<std::string, std::string>>{
                 {"byf.txt", "byf"}, {"all.txt", "all"}, {"kept.txt", "kept"}}) {
            SCOPED_TRACE(map);
            fs::remove_all(dir_ / "again");
            r = run_with({"--fix", "again", "--map", map});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(tree_of(dir_ / "again"), tree_of(dir_ / copies));
        }
        // The copy of the river with its kept tiles put in place: those
        // tiles' act colours found again, and no other.
        fs::copy_file(dir_ / "kept/shared/river.dt1", dir_ / d / "shared/river.dt1", fs::copy_options::overwrite_existing);
        ASSERT_EQ(run().status, 0);
        EXPECT_NE(acts().find(river + " \t2\n"), std::string::npos) << acts();
    }
}

// An act index given itself as its replacement is kept: its pixels stay,
// counted as kept; a file whose act pixels are all kept is not copied, nor
// replaced in place.
TEST_F(Fixing, ColoursKeptOnPurpose) {
    put("game.pal", test_palette());
    // A tile meant to change from act to act, all of index 233; and a file of 233 and 230.
    put("data/flicker.dt1", diamond_file(233));
    dt1w::dt1_file two;
    two.tiles.push_back({});
    two.tiles[0].blocks.push_back({1, dt1w::diamond_of(233)});
    two.tiles.push_back({});
    two.tiles[1].blocks.push_back({1, dt1w::diamond_of(230)});
    put("data/mixed.dt1", dt1w::write_dt1(two));
    ASSERT_EQ(run_with({"--fix", "first", "--palette", "game.pal"}).status, 0);
    std::string map = lf(slurp(dir_ / "dt1_colour_map.txt"));
    const std::vector<std::string> nearest = map_line(map, 233);
    ASSERT_EQ(nearest.size(), 9u);
    std::istringstream in(map);
    std::string edited, line;
    while (std::getline(in, line)) edited += (line.starts_with("233\t") ? "233\t\t\t\t233" : line) + "\n";
    std::ofstream(dir_ / "keep.txt", std::ios::binary) << edited;

    const std::string mixed = slurp(dir_ / "data/mixed.dt1");
    for (const char* how : {"--fix", "--fix-in-place"}) {
        SCOPED_TRACE(how);
        fs::remove_all(dir_ / "out");
        const run_result r = run_with({how, "out", "--map", "keep.txt", "--palette", "game.pal", "--json", "j.json"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("can't fix"), std::string::npos) << r.err;  // kept is no failure
        // The map says so, the kept index its own replacement in its own colour.
        const std::vector<std::string> kept = map_line(lf(slurp(dir_ / "dt1_colour_map.txt")), 233);
        ASSERT_EQ(kept.size(), 9u);
        EXPECT_EQ(kept[4], "233");
        EXPECT_EQ(std::vector<std::string>(kept.begin() + 5, kept.begin() + 8),
                  std::vector<std::string>(nearest.begin() + 1, nearest.begin() + 4));
        EXPECT_EQ(kept[8], "keep");
        // Only the mixed file is fixed, its 233 pixels kept.
        const std::string report = lf(slurp(dir_ / "dt1_act_fixed.txt"));
        std::istringstream lines(report);
        std::getline(lines, line);
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_TRUE(line.starts_with("Data\\Mixed.dt1\t")) << line;
        std::vector<std::string> cells;
        std::istringstream f(line);
        for (std::string c; std::getline(f, c, '\t');) cells.push_back(c);
        ASSERT_EQ(cells.size(), 7u);
        EXPECT_EQ(cells[6], "game");  // the palette it was fixed against
        EXPECT_NE(cells[1], "0");
        EXPECT_NE(cells[2], "0");
        EXPECT_FALSE(std::getline(lines, line)) << line;
        const std::string json = slurp(dir_ / "j.json");
        EXPECT_NE(json.find("\"kept\":" + cells[2] + "}"), std::string::npos) << json;
        EXPECT_NE(json.find("\"kept\":256,"), std::string::npos) << json;  // the flicker file, all kept
    }
    // In place: the flicker file as it was, with no backup; the mixed one fixed but its 233.
    EXPECT_EQ(slurp(dir_ / "data/flicker.dt1"), text_of(diamond_file(233)));
    EXPECT_EQ(backups_in("out"), (std::map<std::string, std::string>{{"mixed.dt1", mixed}}));
    const std::string now = slurp(dir_ / "data/mixed.dt1");
    ASSERT_EQ(now.size(), mixed.size());
    for (std::size_t i = 0; i < now.size(); ++i)
        if (static_cast<std::uint8_t>(mixed[i]) == 233) {
            ASSERT_EQ(now[i], mixed[i]) << "offset " << i;
        }
    // A second run finds the kept colour alone.
    ASSERT_EQ(run().status, 0);
    EXPECT_EQ(acts(), act_header + "Data\\Flicker.dt1 \t1\nData\\Mixed.dt1 \t1\n");
}

// --max-delta-e keeps exactly the act indices whose nearest colour is
// further than it.
TEST_F(Fixing, IndicesWithNoCloseColourAreKept) {
    put_tree();
    // Half the act colours made unlike any colour of their own.
    std::vector<std::uint8_t> palette = test_palette();
    for (int k = 0; k < 30; k += 2) {
        palette[3 * (225 + k)] = static_cast<std::uint8_t>(200 + k);
        palette[3 * (225 + k) + 1] = static_cast<std::uint8_t>(k * 3);
        palette[3 * (225 + k) + 2] = static_cast<std::uint8_t>(250 - k);
    }
    put("far.pal", palette);
    ASSERT_EQ(run_with({"--fix", "all", "--palette", "far.pal"}).status, 0);
    const std::string map = lf(slurp(dir_ / "dt1_colour_map.txt"));
    std::vector<double> delta(30);
    for (int k = 0; k < 30; ++k) delta[k] = std::stod(map_line(map, 225 + k).at(8));
    const double limit = (*std::min_element(delta.begin(), delta.end()) + *std::max_element(delta.begin(), delta.end())) / 2;
    char limit_text[32];
    std::snprintf(limit_text, sizeof limit_text, "%.3f", limit);
    const run_result r = run_with({"--fix", "near", "--palette", "far.pal", "--max-delta-e", limit_text});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string capped = lf(slurp(dir_ / "dt1_colour_map.txt"));
    int kept = 0;
    for (int k = 0; k < 30; ++k) {
        SCOPED_TRACE(225 + k);
        const std::vector<std::string> f = map_line(capped, 225 + k);
        const bool keep = delta[k] > std::stod(limit_text);
        kept += keep;
        EXPECT_EQ(f.at(8) == "keep", keep);
        EXPECT_EQ(f.at(4), keep ? std::to_string(225 + k) : map_line(map, 225 + k).at(4));
    }
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, 30);
    // The copies change the other act pixels alone.
    for (const auto& [rel, bytes] : tree_of(dir_ / "near")) {
        if (rel.starts_with(".")) continue;
        const std::string before = slurp(dir_ / "data" / rel);
        ASSERT_EQ(before.size(), bytes.size());
        for (std::size_t i = 0; i < before.size(); ++i) {
            const int from = static_cast<std::uint8_t>(before[i]);
            if (from >= 225 && from <= 254 && delta[from - 225] > std::stod(limit_text)) {
                ASSERT_EQ(bytes[i], before[i]);
            }
        }
    }
}

// An excluded file is counted and reported as ever, but not fixed, and no
// gate fails on it; the JSON and the page say it is excluded.
TEST_F(Fixing, ExcludedFilesAreReportedButNeitherFixedNorFailedOn) {
    put_tree();
    ASSERT_EQ(run().status, 0);
    const std::string read_pixels = pixels(), read_acts = acts();
    const run_result r = run_with({"--fix", "out", "--palette", "game.pal", "--exclude", "data/act1/*", "--fail-on",
                                   "act", "--json", "j.json", "--pictures", "pics"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(pixels(), read_pixels);
    EXPECT_EQ(acts(), read_acts);
    EXPECT_EQ(r.err.find("  Data\\Act1\\"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "out/act1"));
    int act1_acts = 0;
    for (const auto& [rel, tree_path] : files_) {
        if (read_acts.find(tree_path + " \t") == std::string::npos) continue;
        const bool excluded = rel.starts_with("act1/");
        act1_acts += excluded;
        EXPECT_EQ(fs::exists(dir_ / "out" / rel), !excluded) << rel;
    }
    ASSERT_GT(act1_acts, 0);
    const std::string json = slurp(dir_ / "j.json");
    std::size_t marked = 0;
    for (std::size_t at = 0; (at = json.find("\"excluded\":true", at)) != std::string::npos; ++at) ++marked;
    EXPECT_EQ(marked, 5u);  // every file below act1, the plain one too
    EXPECT_NE(slurp(dir_ / "pics/index.html").find("excluded"), std::string::npos);
    // Every act-colour file excluded: the gate passes.
    const run_result all = run_with({"-q", "--exclude", "**", "--fail-on", "act"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, "done\n");
}

}  // namespace
