// The pictures' index page in a real browser: Debian's headless Chromium
// loads the page a run wrote, at 1280 x 900, with a probe added to a copy
// of it that reports what the page does. Skipped when no Chromium is found
// (DT1CENSUS_CHROMIUM names one elsewhere).
#include "end_to_end.h"

#include <nlohmann/json.hpp>

namespace {

std::string find_chromium() {
    if (const char* given = std::getenv("DT1CENSUS_CHROMIUM")) return given;
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        for (const char* name : {"chromium", "chromium-browser"})
            if (!dir.empty() && access((fs::path(dir) / name).c_str(), X_OK) == 0) return (fs::path(dir) / name).string();
    return "";
}

// Runs the browser headless on `page` with `extra` arguments, its output
// to `out`; a minute at most.
int run_chromium(const std::string& chromium, const fs::path& profile, const std::vector<std::string>& extra,
                 const fs::path& page, const fs::path& out) {
    std::vector<std::string> args = {chromium, "--headless", "--disable-gpu", "--no-first-run",
                                     "--disable-background-networking", "--disable-component-update",
                                     "--disable-sync", "--user-data-dir=" + profile.string(),
                                     "--hide-scrollbars"};
    if (std::none_of(extra.begin(), extra.end(), [](const std::string& a) { return a.starts_with("--window-size="); }))
        args.push_back("--window-size=1280,900");
    // Chromium refuses to start as root with its sandbox.
    if (geteuid() == 0) args.push_back("--no-sandbox");
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("file://" + page.string());
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(60);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_WRONLY);
        dup2(o, 1);
        dup2(null, 2);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(chromium.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// After the page has loaded: how wide its content is against the window;
// the files' order as the table shows it after each click on a heading;
// what the views, the swatches, the back links and the tile numbers are.
const char* const probe = R"(<script>
window.addEventListener("load", () => {
  const th = document.querySelectorAll("#files th");
  const order = () => Array.from(document.querySelectorAll("#files tbody tr"), (r) => r.cells[0].textContent).join("|");
  const seen = ["width " + document.documentElement.scrollWidth + " of " + document.documentElement.clientWidth,
                "walk " + order()];
  for (const [name, col] of [["pixels", 2], ["pixels again", 2], ["file", 0]]) {
    th[col].click();
    seen.push(name + " " + order());
  }
  const section = document.querySelector("section[id$='.png']");
  const buttons = section.querySelectorAll(".views button");
  const img = section.querySelector(".pic img");
  const before = img.getAttribute("src");
  buttons[buttons.length - 1].click();
  seen.push("views " + buttons.length + " visible " + !section.querySelector(".views").hidden +
            " " + before + " then " + img.getAttribute("src"));
  seen.push("swatch cells " + Array.from(document.querySelectorAll(".swatch"), (s) => s.children.length).join(","));
  seen.push("back links " + document.querySelectorAll("section a[href='#files']").length + " of " +
            document.querySelectorAll("section[id$='.png']").length);
  const smallest = Math.min(...Array.from(document.querySelectorAll(".pic .t b"), (b) => b.getBoundingClientRect().height));
  seen.push("tile numbers " + (smallest >= 11 ? "readable" : "too small: " + smallest));
  const out = document.createElement("pre");
  out.id = "probe";
  out.textContent = seen.join("\n");
  document.body.appendChild(out);
});
</script>
)";

// What the probe wrote, from the page as the browser left it.
std::string probe_report(const std::string& dom) {
    const std::size_t start = dom.find("<pre id=\"probe\">");
    if (start == std::string::npos) return "";
    const std::size_t from = start + std::string("<pre id=\"probe\">").size();
    return dom.substr(from, dom.find("</pre>", from) - from);
}

std::vector<std::uint8_t> palette_of(int seed) {
    std::vector<std::uint8_t> p(768);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * (5 + seed) + 17 * seed);
    return p;
}

TEST_F(EndToEnd, ThePageFitsTheWindowSortsAndSwitchesViews) {
    const std::string chromium = find_chromium();
    if (chromium.empty()) GTEST_SKIP() << "no Chromium on PATH";
    // A sheet of 8 tiles 300 pixels wide: twice as wide as the window.
    std::vector<test_tile> wide;
    for (int i = 0; i < 8; ++i)
        wide.push_back({0, 0, {{{0, dt1w::bytes(150, i == 0 ? 230 : 40)}, {0, dt1w::bytes(150, 41)}}}});
    // A tree path far too long for a line, with no space to break it at.
    const std::string deep = "data/" + std::string(180, 'd');
    put(deep + "/wide.dt1", tiles_file(wide));
    // Act pixels 3, 1 and 2, in walk order.
    put("data/b.dt1", tiles_file({{0, 0, {{{0, {230, 231, 232}}}}}}));
    put("data/c.dt1", tiles_file({{0, 0, {{{0, {230}}}}}}));
    put("data/a.dt1", tiles_file({{0, 0, {{{0, {230, 230}}}}}}));
    put("one.pal", palette_of(1));
    put("two.pal", palette_of(2));
    const run_result r = run_with({"--pictures", "pics", "--fix", "fixed", "--palette", "town=one.pal", "--palette",
                                   "sewer=two.pal"});
    ASSERT_EQ(r.status, 0) << r.err;

    const fs::path pics = dir_ / "pics";
    std::string page = slurp(pics / "index.html");
    page += probe;
    std::ofstream(pics / "probe.html", std::ios::binary) << page;
    std::vector<std::string> names = listed("data");
    std::erase_if(names, [](const std::string& n) { return n.size() > 10; });
    std::string walk;
    for (const std::string& n : names) walk += "Data\\" + report_name(n) + "|";
    const std::string long_one = "Data\\" + report_name(std::string(180, 'd')) + "\\Wide.dt1";
    walk += long_one;
    for (const char* size : {"1280,900", "800,600"}) {
        SCOPED_TRACE(size);
        const fs::path dom = root_ / "dom.html";
        ASSERT_EQ(run_chromium(chromium, root_ / "profile", {"--window-size=" + std::string(size),
                               "--virtual-time-budget=10000", "--dump-dom"}, pics / "probe.html", dom),
                  0);
        const std::string report = probe_report(slurp(dom));
        ASSERT_FALSE(report.empty()) << "the probe did not run";
        std::istringstream lines(report);
        std::string line;
        std::getline(lines, line);
        int width = 0, window = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "width %d of %d", &width, &window), 2) << line;
        EXPECT_GT(window, 700);
        EXPECT_LE(width, window) << "the page scrolls sideways";
        // The walk's order as written, then by act pixels, largest first,
        // then the other way, then by tree path.
        const std::vector<std::string> expected = {
            "walk " + walk,
            "pixels " + long_one + "|Data\\B.dt1|Data\\A.dt1|Data\\C.dt1",
            "pixels again Data\\C.dt1|Data\\A.dt1|Data\\B.dt1|" + long_one,
            "file Data\\A.dt1|Data\\B.dt1|Data\\C.dt1|" + long_one,
        };
        for (const std::string& want : expected) {
            ASSERT_TRUE(std::getline(lines, line)) << "missing: " << want;
            EXPECT_EQ(line, want);
        }
        // Marked, in each palette, fixed marked, fixed in each palette; the
        // last switched to in place.
        std::getline(lines, line);
        EXPECT_TRUE(line.starts_with("views 6 visible true ")) << line;
        EXPECT_TRUE(line.ends_with(".dt1.fixed.sewer.png")) << line;
        std::getline(lines, line);
        EXPECT_EQ(line, "swatch cells 256,256");
        std::getline(lines, line);
        EXPECT_EQ(line, "back links 4 of 4");
        std::getline(lines, line);
        EXPECT_EQ(line, "tile numbers readable");
    }

    // Without scripts: the table and the pictures all the same, each
    // picture's first view, the others as links. The page's own script is
    // taken out of a copy (a probe, itself a script, can't run with scripts
    // off), which a probe then looks at.
    std::string bare = slurp(pics / "index.html");
    const std::size_t own = bare.rfind("<script>");
    ASSERT_NE(own, std::string::npos);
    bare.erase(own, bare.find("</script>\n", own) + 10 - own);
    bare += R"(<script>
window.addEventListener("load", () => {
  const shown = (e) => e.offsetParent !== null;
  const images = Array.from(document.querySelectorAll(".pic img"));
  const out = document.createElement("pre");
  out.id = "probe";
  out.textContent = "table " + shown(document.getElementById("files")) +
    " pictures " + images.filter((i) => shown(i) && i.complete && i.naturalWidth > 0).length + " of " + images.length +
    " buttons shown " + Array.from(document.querySelectorAll(".views")).filter(shown).length +
    " links shown " + Array.from(document.querySelectorAll(".links")).filter(shown).length;
  document.body.appendChild(out);
});
</script>
)";
    std::ofstream(pics / "bare.html", std::ios::binary) << bare;
    const fs::path plain = root_ / "plain.html";
    ASSERT_EQ(run_chromium(chromium, root_ / "profile", {"--virtual-time-budget=10000", "--dump-dom"},
                           pics / "bare.html", plain),
              0);
    EXPECT_EQ(probe_report(slurp(plain)), "table true pictures 4 of 4 buttons shown 0 links shown 4");

    // The page as a person sees it: a screenshot of the window's size, kept
    // beside the test binary for a person to look at.
    const fs::path shot = fs::path(DT1CENSUS_BINARY).parent_path() / "page-screenshot.png";
    run_chromium(chromium, root_ / "profile", {"--screenshot=" + shot.string()}, pics / "index.html",
                 root_ / "chromium.out");
    int w = 0, h = 0, channels = 0;
    unsigned char* pixels = stbi_load(shot.c_str(), &w, &h, &channels, 4);
    ASSERT_NE(pixels, nullptr) << "no screenshot";
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 900);
    stbi_image_free(pixels);
}

}  // namespace

namespace {

// Runs the page's driver (tests/browser/decide.cjs) with node over `page`;
// its report, parsed, or why there is none.
struct driven {
    std::string skipped;
    nlohmann::json report;
};

driven drive(const std::string& chromium, const fs::path& page, const fs::path& root, const fs::path& shot = {}) {
    driven d;
    if (chromium.empty()) {
        d.skipped = "no Chromium on PATH";
        return d;
    }
    if (!fs::is_directory(fs::path(DT1CENSUS_NODE_MODULES) / "puppeteer-core")) {
        d.skipped = "no puppeteer-core in " DT1CENSUS_NODE_MODULES " (./run-tests.sh installs it with npm ci)";
        return d;
    }
    const fs::path downloads = root / "downloads", out = root / "driven.json";
    fs::create_directories(downloads);
    std::string command = "node '" DT1CENSUS_BROWSER_DRIVER "' '" DT1CENSUS_NODE_MODULES "' '" + chromium + "' '" +
                          page.string() + "' '" + downloads.string() + "' '" + out.string() + "'";
    if (!shot.empty()) command += " '" + shot.string() + "'";
    if (std::system(command.c_str()) != 0 || !fs::exists(out)) {
        d.skipped = "node could not run the driver";
        return d;
    }
    d.report = nlohmann::json::parse(slurp(out));
    return d;
}

std::vector<std::uint8_t> decoded_png(const fs::path& png, int& w, int& h) {
    int channels = 0;
    unsigned char* pixels = stbi_load(png.c_str(), &w, &h, &channels, 4);
    if (!pixels) return {};
    std::vector<std::uint8_t> out(pixels, pixels + static_cast<std::size_t>(w) * h * 4);
    stbi_image_free(pixels);
    return out;
}

std::vector<std::uint8_t> from_base64(const std::string& text) {
    std::vector<std::uint8_t> out;
    std::uint32_t bits = 0;
    int have = 0;
    for (const char c : text) {
        const char* at = std::strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", c);
        if (!at || c == 0) continue;
        bits = (bits << 6) | static_cast<std::uint32_t>(at - "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
        if ((have += 6) >= 8) out.push_back(static_cast<std::uint8_t>(bits >> (have -= 8)));
    }
    return out;
}

// A tile of `rows` rows of `width` pixels, each of `index`, its first pixel `first`.
test_tile plain_tile(int width, int rows, std::uint8_t index, std::uint8_t first) {
    test_tile t{0, 0, {}};
    for (int r = 0; r < rows; ++r) {
        dt1w::bytes row(static_cast<std::size_t>(width), index);
        if (r == 0) row[0] = first;
        t.rows.push_back({{0, row}});
    }
    return t;
}

// How the run fixes: in the first of two palettes, or each file in the
// palette of its folder's name (the rest in a map shared by both).
struct fix_mode {
    const char* name;
    std::vector<std::string> palettes;
};
// Named in the test's listing by its name rather than its bytes.
void PrintTo(const fix_mode& m, std::ostream* os) { *os << m.name; }
const fix_mode one_palette{"one", {"--palette", "town=one.pal", "--palette", "sewer=two.pal"}};
const fix_mode by_folder{"byfolder",
                         {"--palette", "act1=one.pal", "--palette", "shared=other.pal", "--fix-palette", "by-folder"}};

class Decide : public EndToEnd, public ::testing::WithParamInterface<std::tuple<const char*, fix_mode>> {};

// The page as the place to decide, in the browser: choices and keeps by
// clicks and keys, the saved map given back to --fix making copies whose
// pictures are the preview's, pixel for pixel; sorting, marking, and the
// layout at three widths. The tree's folder in each spelling, and none.
TEST_P(Decide, ThePagesChoicesMakeTheFixItPreviews) {
    const std::string folder = std::get<0>(GetParam());
    const fix_mode& mode = std::get<1>(GetParam());
    const std::string chromium = find_chromium();
    const std::string top = folder.empty() ? "elsewhere" : folder;
    // Act indices 225 to 228 beside colours that stay; faded tiles between.
    put(top + "/Act1/Wall.dt1", tiles_file({plain_tile(12, 6, 40, 225), plain_tile(12, 6, 226, 227),
                                            plain_tile(10, 4, 41, 41), plain_tile(8, 8, 228, 225)}));
    put(top + "/Act1/Keep.dt1", tiles_file({plain_tile(6, 3, 225, 226), plain_tile(6, 3, 42, 229)}));
    put(top + "/Shared/Tiles.dt1", tiles_file({plain_tile(9, 5, 230, 225), plain_tile(9, 5, 226, 43),
                                               plain_tile(9, 5, 44, 225)}));
    // 40 tiles a pixel high and 5 wide: numbers that stacked into piles.
    std::vector<test_tile> shorts;
    for (int i = 0; i < 40; ++i) shorts.push_back(plain_tile(5, 1, static_cast<std::uint8_t>(i % 3 ? 45 : 225), 226));
    put(top + "/Shared/Short.dt1", tiles_file(shorts));
    put(top + "/Skip/Excluded.dt1", tiles_file({plain_tile(4, 4, 225, 225)}));
    put("one.pal", palette_of(1));
    put("two.pal", palette_of(2));
    // Another act's palette: the first's but for the act indices.
    std::vector<std::uint8_t> other = palette_of(1);
    for (std::size_t i = 3 * 225; i < 3 * 255; ++i) other[i] = static_cast<std::uint8_t>(other[i] ^ 0x55);
    put("other.pal", other);
    std::vector<std::string> palettes = mode.palettes;
    palettes.insert(palettes.end(), {"--exclude", "Data\\Skip\\*.dt1"});
    std::vector<std::string> args = palettes;
    args.insert(args.end(), {"--pictures", "pics", "--fix", "fixed"});
    const run_result r = run_with(args);
    if (folder.empty()) {
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(fs::exists(dir_ / "pics" / "index.html"));
        return;
    }
    ASSERT_EQ(r.status, 0) << r.err;

    // The fix table counts the files the fix takes: four use 225, the
    // excluded fifth is left out.
    const std::string index = slurp(dir_ / "pics" / "index.html");
    const std::size_t row = index.find("<tr data-index=\"225\"");
    ASSERT_NE(row, std::string::npos);
    EXPECT_NE(index.find("<td data-v=\"4\">4</td></tr>", row), std::string::npos);
    EXPECT_LT(index.find("<td data-v=\"4\">4</td></tr>", row), index.find("</tr>", row) + 5);

    const driven d = drive(chromium, dir_ / "pics" / "index.html", root_,
                           fs::path(DT1CENSUS_BINARY).parent_path() /
                               ("page-decide-" + folder + "-" + mode.name + (on_windows ? "-wine" : "") + ".png"));
    if (!d.skipped.empty()) GTEST_SKIP() << d.skipped;
    const nlohmann::json& report = d.report;
    EXPECT_EQ(report["errors"], nlohmann::json::array()) << report["errors"].dump();

    // 225 took its second next nearest; 226 index 100; 227 is kept.
    ASSERT_EQ(report["chosen"].size(), 3u);
    EXPECT_TRUE(report["chosen"][0].get<std::string>().starts_with("225:")) << report["chosen"];
    EXPECT_TRUE(report["chosen"][1].get<std::string>().starts_with("226:100:")) << report["chosen"];
    EXPECT_EQ(report["chosen"][2], "227:227:keep");
    // The difference, largest first, then the other way round; by index again.
    std::vector<double> down = report["sorted"][0], up = report["sorted"][1];
    EXPECT_TRUE(std::is_sorted(down.rbegin(), down.rend())) << report["sorted"][0];
    EXPECT_TRUE(std::is_sorted(up.begin(), up.end())) << report["sorted"][1];
    std::vector<int> by_index = report["sortedIndex"];
    EXPECT_TRUE(std::is_sorted(by_index.rbegin(), by_index.rend()));
    // Marked: the rows whose difference is past the threshold typed, and no others.
    for (const char* threshold : {"0", "100"}) {
        int past = 0;
        for (const nlohmann::json& row : report["marked"][threshold]) {
            EXPECT_EQ(row[1].get<bool>(), row[0].get<double>() > std::atof(threshold)) << threshold << ": " << row;
            past += row[1].get<bool>();
        }
        EXPECT_EQ(past > 0, *threshold == '0');
    }
    EXPECT_EQ(report["shown"]["canvas"], true);
    ASSERT_EQ(report["scales"].size(), 5u) << report["scales"];
    EXPECT_EQ(report["scales"][0], 1);
    EXPECT_EQ(report["scales"][1], 2);
    EXPECT_EQ(report["scales"][2], 4);
    EXPECT_EQ(report["scales"][3], "pixelated");
    ASSERT_TRUE(report["scales"][4].is_array()) << "no zoom on the tile";
    EXPECT_EQ(report["scales"][4][0], report["scales"][4][1]);
    EXPECT_GT(report["scales"][4][0].get<double>(), 4);

    // The command for the system the page was made on, then the saved map
    // given back to it.
    const std::string quoted = on_windows ? "\"Data\\Skip\\*.dt1\"" : "'Data\\Skip\\*.dt1'";
    std::string tail;
    for (const std::string& word : mode.palettes) tail += " " + word;
    tail += " --exclude " + quoted + " --map dt1_map.txt ";
    EXPECT_TRUE(report["commands"][0].get<std::string>().starts_with("dt1census -C "));
    EXPECT_TRUE(report["commands"][0].get<std::string>().ends_with(tail + "--fix fixed")) << report["commands"][0];
    EXPECT_TRUE(report["commands"][1].get<std::string>().ends_with(tail + "--fix-in-place backup")) << report["commands"][1];
    ASSERT_EQ(report["savedAs"], nlohmann::json::array({"dt1_map.txt"}));
    const std::string map = report["map"];
    EXPECT_NE(map.find("\n225\t"), std::string::npos);
    // Several maps: each after its palette line, as the map file names them.
    if (mode.palettes.size() > 4) {
        for (const char* section : {"\npalette\tact1\n", "\npalette\tshared\n", "\npalette\tall\n"})
            EXPECT_NE(map.find(section), std::string::npos) << section << map;
    }
    EXPECT_NE(map.find("\n226\t"), std::string::npos);
    EXPECT_NE(map.find("\ntile\tData\\Act1\\Keep.dt1\t0-1\n"), std::string::npos) << map;
    EXPECT_NE(map.find("\ntile\tData\\Shared\\Tiles.dt1\t0\n"), std::string::npos) << map;
    put_text("dt1_map.txt", map);
    args = palettes;
    args.insert(args.end(), {"--map", "dt1_map.txt", "--pictures", "pics2", "--fix", "fixed2"});
    const run_result again = run_with(args);
    ASSERT_EQ(again.status, 0) << again.err;

    // Each preview is the picture of the copy the map made; a file kept
    // whole has none, and its preview is the file as it is.
    int compared = 0;
    for (const nlohmann::json& p : report["previews"]) {
        const std::string section = p["section"], view = p["view"];
        const std::string stem = section.substr(0, section.size() - 4);
        fs::path expected = dir_ / "pics2" / (stem + (view.empty() ? ".fixed.png" : ".fixed." + view + ".png"));
        if (!fs::exists(expected)) expected = dir_ / "pics" / (view.empty() ? section : stem + "." + view + ".png");
        SCOPED_TRACE(expected.string());
        int w = 0, h = 0;
        const std::vector<std::uint8_t> want = decoded_png(expected, w, h);
        ASSERT_FALSE(want.empty());
        EXPECT_TRUE(from_base64(p["rgba"]) == want);
        ++compared;
    }
    EXPECT_EQ(compared, 4 * 3);  // four files the fix takes, each marked and in both palettes
    EXPECT_FALSE(fs::exists(dir_ / "pics2" / "Data" / "Act1" / "Keep.dt1.fixed.png"));

    for (const char* width : {"800", "1280", "2560"}) {
        SCOPED_TRACE(width);
        const nlohmann::json& layout = report["layout"][width];
        EXPECT_EQ(layout["problems"], nlohmann::json::array()) << layout["problems"].dump(1);
        const std::string shorts_shown = layout["labels"]["Data\\Shared\\Short.dt1"];
        EXPECT_EQ(shorts_shown, "40 of 40");
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, Decide,
                         ::testing::Combine(::testing::Values("data", "Data", "DATA", ""),
                                            ::testing::Values(one_palette, by_folder)),
                         [](const auto& info) {
                             const char* folder = std::get<0>(info.param);
                             return std::string(*folder ? folder : "none") + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
