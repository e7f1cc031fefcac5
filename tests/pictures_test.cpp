// The pictures of a run: how a file's tiles are laid out and coloured on
// its sheet; the store that names each picture below the pictures'
// directory, stages the run's pictures and puts them in place with the
// page, or nothing; the page; and the sink that draws each act-colour file
// on its worker and gives every one its section.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "counted.h"
#include "dt1_writer.h"
#include "file_results.h"
#include "memory/budget.h"
#include "output/pictures.h"
#include "picture/draw.h"
#include "picture/page.h"
#include "picture/store.h"
#include "platform/platform.h"
#include "sink_run.h"

namespace {

namespace fs = std::filesystem;
using dt1w::bytes;
using dt1w::dt1_file;

// The counted file of `file`, which the test expects the census to count.
dt1::counted_file counted(const bytes& file) {
    const auto counted = fixtures::count(file);
    if (!counted) throw std::runtime_error("the census does not count the file");
    return *counted;
}

// The colour of a pixel of the sheet.
std::array<std::uint8_t, 4> at(const picture::sheet_image& image, int x, int y) { return image.at(x, y); }

// A wall tile reaches up from its origin (negative y): it is placed by the
// box of what it draws, under its label.
TEST(Sheet, PlacesEachTileByWhatItDraws) {
    dt1_file f;
    f.tiles.resize(2);
    dt1w::block wall{0x1001, dt1w::rle_rows({{{0, {230, 9}}}, {{1, {9}}}})};
    wall.x = 40;
    wall.y = -96;
    f.tiles[0].blocks.push_back(wall);
    dt1w::block floor{0x1001, dt1w::rle_rows({{{0, {8, 8, 8, 8}}}})};
    floor.x = 0;
    floor.y = 0;
    f.tiles[1].blocks.push_back(floor);
    const bytes file = dt1w::write_dt1(f);
    picture::sheet_image image;
    std::string problem;
    ASSERT_TRUE(picture::draw_sheet(counted(file), nullptr, image, problem)) << problem;
    EXPECT_TRUE(image.indexed);
    EXPECT_EQ(image.tiles, 2);
    EXPECT_EQ(image.act_tiles, 1);
    // Cells 4 wide (the widest box), 2 high, under a label strip.
    const int cell_w = 4, cell_h = 2;
    EXPECT_EQ(image.width, 2 * cell_w + picture::cell_gap);
    EXPECT_EQ(image.height, picture::label_height + cell_h);
    // The second tile draws no act colour: faded.
    const std::array<std::uint8_t, 4> magenta{255, 0, 255, 255}, grey9{68, 68, 68, 255},
        grey8{68, 68, 68, picture::faded_alpha}, clear{0, 0, 0, 0};
    const int top = picture::label_height;
    EXPECT_EQ(at(image, 0, top), magenta);
    EXPECT_EQ(at(image, 1, top), grey9);
    EXPECT_EQ(at(image, 0, top + 1), clear);
    EXPECT_EQ(at(image, 1, top + 1), grey9);
    const int second = cell_w + picture::cell_gap;
    for (int x = 0; x < 4; ++x) EXPECT_EQ(at(image, second + x, top), grey8);
    EXPECT_EQ(at(image, second, top + 1), clear);
    // The label strips hold black digits and nothing else.
    for (int y = 0; y < top; ++y)
        for (int x = 0; x < image.width; ++x) {
            const auto c = at(image, x, y);
            EXPECT_TRUE(c == clear || c == (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
        }
}

TEST(Sheet, ColoursComeFromThePaletteButMagentaMarksActColoursAlone) {
    fixing::palette_rgb palette{};
    for (int v = 0; v < 256; ++v) {
        palette[3 * v] = static_cast<std::uint8_t>(v);
        palette[3 * v + 1] = 1;
        palette[3 * v + 2] = 2;
    }
    palette[3 * 7] = 255, palette[3 * 7 + 1] = 0, palette[3 * 7 + 2] = 255;
    EXPECT_EQ(picture::colour_of(9, &palette), (std::array<std::uint8_t, 3>{9, 1, 2}));
    EXPECT_EQ(picture::colour_of(7, &palette), (std::array<std::uint8_t, 3>{254, 0, 255}));
    EXPECT_EQ(picture::colour_of(225, &palette), picture::act_rgb);
    EXPECT_EQ(picture::colour_of(254, nullptr), picture::act_rgb);
    EXPECT_EQ(picture::colour_of(255, nullptr), (std::array<std::uint8_t, 3>{191, 191, 191}));
    EXPECT_EQ(picture::colour_of(0, nullptr), (std::array<std::uint8_t, 3>{64, 64, 64}));
}

// A palette of 256 distinct colours, every index drawn in a tile with act
// colours and in one without: 225 + 1 colours opaque, as many faded, and
// magenta pass a PNG palette, so the sheet is RGBA, of the same colours.
TEST(Sheet, MoreColoursThanAPaletteHoldsMakeAnRgbaSheet) {
    fixing::palette_rgb palette{};
    for (int v = 0; v < 256; ++v) palette[3 * v] = static_cast<std::uint8_t>(v), palette[3 * v + 1] = 100;
    dt1w::bytes all;
    for (int v = 0; v < 256; ++v) all.push_back(static_cast<std::uint8_t>(v));
    dt1w::bytes plain;
    for (int v = 0; v < 225; ++v) plain.push_back(static_cast<std::uint8_t>(v));
    plain.push_back(255);
    dt1_file f;
    f.tiles.resize(2);
    // Runs of at most 255 pixels: each row in two.
    auto halves = [](const dt1w::bytes& row) {
        const auto mid = row.begin() + static_cast<std::ptrdiff_t>(row.size() / 2);
        return dt1w::rle_rows({{{0, dt1w::bytes(row.begin(), mid)}, {0, dt1w::bytes(mid, row.end())}}});
    };
    dt1w::block with_act{0x1001, halves(all)}, without{0x1001, halves(plain)};
    with_act.x = with_act.y = without.x = without.y = 0;
    f.tiles[0].blocks.push_back(with_act);
    f.tiles[1].blocks.push_back(without);
    const bytes file = dt1w::write_dt1(f);
    picture::sheet_image image;
    std::string problem;
    ASSERT_TRUE(picture::draw_sheet(counted(file), &palette, image, problem)) << problem;
    EXPECT_FALSE(image.indexed);
    ASSERT_EQ(image.width, 2 * 256 + picture::cell_gap);
    const int top = picture::label_height, second = 256 + picture::cell_gap;
    for (int v = 0; v < 256; ++v) {
        const bool act = v >= 225 && v <= 254;
        const std::array<std::uint8_t, 4> opaque{act ? std::uint8_t(255) : std::uint8_t(v), act ? std::uint8_t(0) : std::uint8_t(100),
                                                 act ? std::uint8_t(255) : std::uint8_t(0), 255};
        EXPECT_EQ(at(image, v, top), opaque) << v;
    }
    for (int i = 0; i < 226; ++i) {
        const int v = i < 225 ? i : 255;
        EXPECT_EQ(at(image, second + i, top), (std::array<std::uint8_t, 4>{std::uint8_t(v), 100, 0, picture::faded_alpha}))
            << v;
    }
    std::string png;
    EXPECT_TRUE(picture::append_png(image, png, problem)) << problem;
    EXPECT_EQ(static_cast<int>(static_cast<unsigned char>(png.at(25))), 6);  // RGBA
}

TEST(Sheet, TooLargeAPictureIsRefused) {
    // 2,000 tiles each drawing two pixels 2,000 apart: 250 rows of 8 cells
    // of 2048 x 2048 pass the limit by far, from a file of a few hundred KB.
    dt1_file f;
    f.tiles.resize(2000);
    for (auto& t : f.tiles) {
        dt1w::block a{0x1001, {0, 1, 5}}, b{0x1001, {0, 1, 5}};
        a.x = -1000, a.y = -1000, b.x = 1000, b.y = 1000;
        t.blocks = {a, b};
    }
    const bytes file = dt1w::write_dt1(f);
    picture::sheet_image image;
    std::string problem;
    EXPECT_FALSE(picture::draw_sheet(counted(file), nullptr, image, problem));
    EXPECT_NE(problem.find("more than 16777216"), std::string::npos) << problem;
    EXPECT_TRUE(image.pixels.empty());
}

TEST(PictureStore, NamesStayInsideTheDirectory) {
    const std::pair<const char*, const char*> cases[] = {
        {"Data\\Act1\\Wall2.dt1", "Data/Act1/Wall2.dt1"},
        {"Data\\X.dt1", "Data/X.dt1"},
        // A Linux name may hold backslashes, and so parts that lead out.
        {"Data\\..\\..\\etc\\X.dt1", "Data/_../_../etc/X.dt1"},
        {"Data\\.\\\\X.dt1", "Data/_./_/X.dt1"},
        // A directory never takes a name a picture could want.
        {"Data\\X.dt1.png\\Y.dt1", "Data/X.dt1.png_/Y.dt1"},
        {"Data\\A.PNG\\B.png", "Data/A.PNG_/B.png"},
    };
    for (const auto& [tree_path, path] : cases) EXPECT_EQ(picture::picture_path(tree_path), path) << tree_path;
}

TEST(PictureStore, NamesTooLongAreShortenedWithAHash) {
    EXPECT_EQ(picture::fitted_picture_path("Data\\X.dt1", 1, 10), "Data/X.dt1.png");
    EXPECT_EQ(picture::fitted_picture_path("Data\\X.dt1", 3, 10), "Data/X.dt1~3.png");
    const std::string longest(255 - 4, 'a'), other = std::string(255 - 5, 'a') + "b";
    const std::string e_acute = "\xc3\xa9";
    std::string accents;
    while (accents.size() < 250) accents += e_acute;
    for (const std::string& name : {longest + ".dt1", other + ".dt1", accents}) {
        SCOPED_TRACE(name.substr(240));
        const std::string path = picture::fitted_picture_path("Data\\Sub\\" + name, 2, 10);
        ASSERT_TRUE(path.starts_with("Data/Sub/")) << path;
        const std::string file = path.substr(9);
        EXPECT_LE(file.size(), platform::name_limit);
        EXPECT_TRUE(name.starts_with(file.substr(0, file.size() - 15)));
        EXPECT_EQ(file.substr(file.size() - 15, 1), "~");  // ~ and 8 hex digits, then ~2.png
        EXPECT_TRUE(file.ends_with("~2.png"));
        if (name == accents) {
            EXPECT_EQ((file.size() - 15) % 2, 0u) << "cut inside a character";
        }
    }
    // Two names alike in their start differ in their hash.
    EXPECT_NE(picture::fitted_picture_path("Data\\" + longest + ".dt1", 1, 10),
              picture::fitted_picture_path("Data\\" + other + ".dt1", 1, 10));
    // Too deep a path: the picture goes right in DIR, as long as there is room.
    std::string deep = "Data";
    for (int i = 0; i < 30; ++i) deep += "\\directory";
    const std::size_t dir_length = platform::path_limit - 100;
    const std::string flat = picture::fitted_picture_path(deep + "\\Wall.dt1", 1, dir_length);
    EXPECT_EQ(flat.find('/'), std::string::npos) << flat;
    EXPECT_TRUE(flat.starts_with("Wall.dt1~")) << flat;
    EXPECT_LE(dir_length + flat.size(), platform::path_limit);
}

TEST(PictureStore, TheListOfPicturesHoldsOnlyWhatARunWrites) {
    const std::vector<std::string> written = {"Data/Wall.dt1.png", "Data/A b\nc%.dt1~2.png", "Flat~0123abcd.png"};
    EXPECT_EQ(picture::manifest_paths(picture::manifest_text(written)), written);
    const std::pair<const char*, bool> lines[] = {
        {"Data/Kept.dt1.png", true},
        {"Data/KEPT.PNG", true},
        {"Data/index.html", false},
        {"../outside.png", false},
        {"Data/../../outside.png", false},
        {"/etc/absolute.png", false},
        {"Data//double.png", false},
        {"Data/./here.png", false},
        {"C:/drive.png", false},
        {"Data%5C..%5C..%5Cback.png", false},
        {"Data/%2E%2E/encoded.png", false},
        {"Data/bad%zz.png", false},
        {"Data/cut%2", false},
    };
    for (const auto& [line, kept] : lines) {
        const auto paths = picture::manifest_paths(std::string(picture::manifest_header) + line + "\n");
        EXPECT_EQ(paths.size(), kept ? 1u : 0u) << line;
    }
    // Without its header a file is no list of ours.
    EXPECT_TRUE(picture::manifest_paths("Data/Kept.dt1.png\n").empty());
}

// A name can't end the page's scripts early, in its data or in a
// picture's keys: its "<" is written \u003c there.
TEST(PicturePage, NamesStayInsideThePagesScripts) {
    const std::string hostile = "Data\\</script><script>alert(1)</script>.dt1";
    const std::string page = picture::index_page({{hostile, "Data/x.dt1.png", {1, 1, 1, 1, {}}}});
    std::size_t ends = 0;
    for (std::size_t at = page.find("</script>"); at != std::string::npos; at = page.find("</script>", at + 1)) ++ends;
    EXPECT_EQ(ends, 2u);  // the data's and the page's own
    EXPECT_NE(page.find("Data\\\\\\u003c/script>\\u003cscript>alert(1)\\u003c/script>.dt1"), std::string::npos);
    const picture::sheet_keys keys{{-1, -2, 230}, {false, false, true}};
    EXPECT_EQ(picture::keys_script("Data/</script>.png", "\x89PNG", keys),
              "dt1census_keys(\"Data/\\u003c/script>.png\", \"iVBORw==\", [[-1,0],[-2,0],[230,1]]);\n");
}

// The fix table says what it is, in which palette, what a difference
// means; a match past 10 is marked without scripts; each heading sorts.
TEST(PicturePage, TheFixTableSaysWhatItIsAndMarksBadMatches) {
    picture::palette_swatch town{"town"};
    picture::swatch_table t;
    t.choices = {{225, 30, "0.38", {{31, "0.40"}}, 5, 1}, {226, 40, "12.50", {}, 7, 2}, {227, 227, "keep", {}, 1, 1}};
    town.tables.push_back(t);
    const std::string page = picture::index_page({{"Data\\A.dt1", "Data/A.dt1.png", {1, 1, 1, 1, {}}}},
                                                 {{}, {"town"}, {town}});
    EXPECT_NE(page.find("<caption>The fix's choices, chosen in palette town: each act index, the index whose colour "
                        "replaces it, and their difference (CIEDE2000: about 1 is just visible, past 10 plainly another "
                        "colour; those are marked)."),
              std::string::npos);
    EXPECT_NE(page.find("<thead><tr><th data-num>Act index</th><th data-num>Replacement</th><th data-num>Difference</th>"
                        "<th>Next nearest</th><th data-num>Pixels</th><th data-num>Files</th></tr></thead>"),
              std::string::npos);
    const struct {
        int index;
        std::string cells;
    } rows[] = {
        {225, "<td class=\"replacement\" data-v=\"30\">"},
        {225, "<td class=\"delta\" data-v=\"0.38\">0.38</td><td class=\"nearest\"><span class=\"candidate\" data-v=\"31\">"},
        {226, "<td class=\"delta bad\" data-v=\"12.50\">12.50</td>"},
        {227, "<td class=\"replacement\" data-v=\"227\">kept</td><td class=\"delta\" data-v=\"0\">keep</td>"},
    };
    for (const auto& r : rows) {
        const std::size_t row = page.find("<tr data-index=\"" + std::to_string(r.index) + "\"");
        ASSERT_NE(row, std::string::npos) << r.index;
        EXPECT_LT(page.find(r.cells, row), page.find("</tr>", row)) << r.cells;
    }
}

TEST(PicturePage, IndexPageEscapesNamesAndLinks) {
    const std::string page =
        picture::index_page({{"Data\\A <&> b.dt1", "Data/A <&> b.dt1.png", {3, 40, 9, 2, {{"12 <px>", "12"}, {"-2.5", "-2.5"}}}},
                            {"Data\\Caf\xc3\xa9.dt1", "Data/Caf\xc3\xa9.dt1~2.png", {1, 5, 1, 1, {}}}},
                           {{"Fixed & checked", "Largest difference"}, {}, {}});
    // The table first, in walk order, each path a link to its section.
    const std::size_t table = page.find("<table id=\"files\">"), script = page.find("<script>");
    EXPECT_NE(table, std::string::npos);
    EXPECT_LT(table, page.find("<section"));
    // Numbers sort as numbers, a column of them largest first (data-num).
    EXPECT_NE(page.find("<th data-num>Tiles with act pixels</th><th>Fixed &amp; checked</th><th>Largest difference</th></tr>"),
              std::string::npos);
    // A path may break after each backslash.
    const std::size_t first = page.find("<tr><td><a href=\"#Data/A%20%3C%26%3E%20b.dt1.png\">Data\\<wbr>A &lt;&amp;&gt; b.dt1</a>"
                                        "</td><td data-v=\"3\">3</td><td data-v=\"40\">40</td>"
                                        "<td data-v=\"2\">2 of 9</td><td data-v=\"12\">12 &lt;px&gt;</td><td data-v=\"-2.5\">-2.5</td></tr>");
    const std::size_t second = page.find("<tr><td><a href=\"#Data/Caf%C3%A9.dt1~2.png\">Data\\<wbr>Caf\xc3\xa9.dt1</a>"
                                         "</td><td data-v=\"1\">1</td><td data-v=\"5\">5</td>"
                                         "<td data-v=\"1\">1 of 1</td><td></td><td></td></tr>");
    EXPECT_NE(first, std::string::npos) << page;
    EXPECT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    // Each section's id is its picture's path; the picture links to itself.
    EXPECT_NE(page.find("<section id=\"Data/A &lt;&amp;&gt; b.dt1.png\" class=\"file\" data-file=\"0\">\n<h2>Data\\<wbr>A &lt;&amp;&gt; b.dt1</h2>\n"
                        "<p>3 act-dependent colours. <a href=\"#files\">Back to the table</a></p>\n"
                        "<a class=\"pic\" href=\"Data/A%20%3C%26%3E%20b.dt1.png\">"
                        "<img loading=\"lazy\" src=\"Data/A%20%3C%26%3E%20b.dt1.png\""),
              std::string::npos);
    EXPECT_NE(page.find("<img loading=\"lazy\" src=\"Data/Caf%C3%A9.dt1~2.png\""), std::string::npos);
    EXPECT_NE(page.find("<p>1 act-dependent colour. <a href=\"#files\">"), std::string::npos);
    EXPECT_GT(script, page.rfind("</section>"));
    // A file not drawn: its row and its section say why, escaped, and link
    // by its place in the table; one drawn without its copy's picture says that.
    picture::picture_facts undrawn{2, 7, 4, -1, {}, false};
    undrawn.not_drawn = "its picture can't be written in \"pics/<a>&b\": a link is in the way";
    picture::picture_facts part_drawn{1, 1, 1, 1, {}, false};
    part_drawn.missing = {"the fixed copy's picture: not enough memory"};
    const std::string with_undrawn = picture::index_page(
        {{"Data\\Drawn.dt1", "Data/Drawn.dt1.png", part_drawn}, {"Data\\<Not>.dt1", "", undrawn}});
    EXPECT_NE(with_undrawn.find("<tr><td><a href=\"#file-2\">Data\\<wbr>&lt;Not&gt;.dt1</a> <span class=\"undrawn\">not "
                                "drawn</span></td><td data-v=\"2\">2</td><td data-v=\"7\">7</td>"
                                "<td data-v=\"-1\">? of 4</td></tr>"),
              std::string::npos)
        << with_undrawn;
    EXPECT_NE(with_undrawn.find("<section id=\"file-2\" class=\"file\" data-file=\"1\">\n<h2>Data\\<wbr>&lt;Not&gt;.dt1</h2>\n<p>2 act-dependent "
                                "colours. <a href=\"#files\">Back to the table</a></p>\n<p class=\"undrawn\">Not drawn: "
                                "its picture can't be written in &quot;pics/&lt;a&gt;&amp;b&quot;: a link is in the "
                                "way.</p>\n</section>"),
              std::string::npos)
        << with_undrawn;
    EXPECT_NE(with_undrawn.find("<p class=\"undrawn\">Not drawn: the fixed copy's picture: not enough memory.</p>"),
              std::string::npos);
    EXPECT_EQ(with_undrawn.find("<img loading=\"lazy\" src=\"\""), std::string::npos);
    // No file, no table and nothing to sort.
    const std::string empty = picture::index_page({});
    EXPECT_NE(empty.find("<p>No file uses them.</p>"), std::string::npos);
    EXPECT_EQ(empty.find("<table"), std::string::npos);
    EXPECT_EQ(empty.find("<script"), std::string::npos);
}


// A store's pictures as a run gives them: a PNG's bytes stand for themselves here.
picture::picture_files pictures(std::string_view marked, std::string_view fixed = {}) {
    picture::picture_files files;
    files.marked = marked;
    files.fixed = fixed;
    return files;
}

// Each picture takes the first name no earlier picture of the run took
// and no directory holds, its fixed copy's and its views' beside it, so
// that the page's links and the files agree; a file not drawn has its
// section all the same; nothing is in place before the page is written.
TEST(PictureStore, EachPictureTakesTheFirstFreeNameWithThoseBesideIt) {
    fixtures::scratch_dir here;
    picture::picture_store store(fs::absolute("pics").string());
    store.set_view_names({"town"});
    std::string problem;
    platform::failure why;
    ASSERT_TRUE(store.create(why)) << platform::text_of(why);
    fs::create_directories("pics/Data/Y.dt1.fixed.png");  // the user's, in the way of Y's fixed picture
    picture::picture_files x = pictures("x", "x fixed");
    x.views = {"x town"};
    EXPECT_TRUE(store.write("Data\\X.dt1", {}, x, problem)) << problem;
    EXPECT_TRUE(store.write("Data\\X.dt1", {}, pictures("x again"), problem)) << problem;
    EXPECT_TRUE(store.write("Data\\Y.dt1", {}, pictures("y", "y fixed"), problem)) << problem;
    picture::picture_facts undrawn;
    undrawn.not_drawn = "not enough memory";
    EXPECT_TRUE(store.write("Data\\Z.dt1", undrawn, pictures(""), problem)) << problem;
    EXPECT_FALSE(fs::exists("pics/Data/X.dt1.png"));
    std::vector<std::string> said;
    ASSERT_TRUE(store.write_index({}, [&](const std::string& line) { said.push_back(line); }));
    EXPECT_TRUE(said.empty());
    std::map<std::string, std::string> files = fixtures::files_below("pics");
    const std::string page = files["index.html"];
    files.erase("index.html");
    EXPECT_EQ(files, (std::map<std::string, std::string>{
                         {"Data/X.dt1.png", "x"},
                         {"Data/X.dt1.fixed.png", "x fixed"},
                         {"Data/X.dt1.town.png", "x town"},
                         {"Data/X.dt1~2.png", "x again"},
                         {"Data/Y.dt1~2.png", "y"},
                         {"Data/Y.dt1~2.fixed.png", "y fixed"},
                         {".dt1census-pictures",
                          picture::manifest_text({"Data/X.dt1.fixed.png", "Data/X.dt1.png", "Data/X.dt1.town.png",
                                                  "Data/X.dt1~2.png", "Data/Y.dt1~2.fixed.png", "Data/Y.dt1~2.png"})},
                     }));
    for (const char* linked : {"src=\"Data/X.dt1~2.png\"", "src=\"Data/Y.dt1~2.fixed.png\"", "Not drawn: not enough memory."})
        EXPECT_NE(page.find(linked), std::string::npos) << linked;
    EXPECT_TRUE(fs::is_directory("pics/Data/Y.dt1.fixed.png"));
}

// A picture that can't be staged (here past the size a process may write,
// as on a full disk) breaks the stage: its cause said once, the pictures
// after it not staged, and nothing put in place: the directory keeps the
// last run's page and pictures, and says so.
TEST(PictureStore, APictureThatCantBeStagedPutsNothingInPlace) {
    fixtures::scratch_dir here;
    const std::string dir = fs::absolute("pics").string();
    {
        picture::picture_store first(dir);
        std::string problem;
        platform::failure why;
        ASSERT_TRUE(first.create(why)) << platform::text_of(why);
        ASSERT_TRUE(first.write("Data\\Old.dt1", {}, pictures("old"), problem)) << problem;
        ASSERT_TRUE(first.write_index({}, [](const std::string&) {}));
    }
    const std::map<std::string, std::string> before = fixtures::files_below("pics");
    picture::picture_store store(dir);
    std::string problem;
    platform::failure why;
    ASSERT_TRUE(store.create(why)) << platform::text_of(why);
    ASSERT_TRUE(store.write("Data\\A.dt1", {}, pictures("a"), problem)) << problem;
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 16 * 1024;
    const std::string big(64 * 1024, 'b');
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool b = store.write("Data\\B.dt1", {}, pictures(big), problem);
    const std::string first_problem = problem;
    const bool c = store.write("Data\\C.dt1", {}, pictures(big), problem);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_FALSE(b);
    EXPECT_TRUE(first_problem.starts_with("\"" + dir + "/Data/B.dt1.png\": ")) << first_problem;
    EXPECT_FALSE(c);
    EXPECT_EQ(problem, "") << "said again";
    EXPECT_FALSE(store.write("Data\\D.dt1", {}, pictures("d"), problem)) << "staged after the stage broke";
    std::vector<std::string> said;
    EXPECT_FALSE(store.write_index({}, [&](const std::string& line) { said.push_back(line); }));
    EXPECT_EQ(said, (std::vector<std::string>{"dt1census: no picture is put in place: \"" + dir +
                                              "\" keeps the last run's page and pictures\n"}));
    EXPECT_TRUE(store.failed());
    EXPECT_EQ(fixtures::files_below("pics"), before);
}

// The sink, as a run takes it: each act-colour file drawn from its bytes on
// the worker, its fixed copy's picture beside it; one whose bytes could not
// be kept said so and given its section all the same; no other file has one.
TEST(PicturesSink, DrawsEachActColourFileAndGivesEveryOneItsSection) {
    fixtures::scratch_dir here;
    dt1_file wall;
    wall.tiles.resize(2);
    wall.tiles[0].blocks.push_back({1, dt1w::diamond_of(230)});
    wall.tiles[1].blocks.push_back({1, dt1w::diamond_of(9)});
    const bytes file = dt1w::write_dt1(wall);
    const dt1::counted_file original = counted(file);
    dt1::replacement_table table;
    for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(i >= 225 && i <= 254 ? 100 : i);
    std::vector<std::uint8_t> copy;
    dt1::fix_outcome fix = dt1::fix_act_colours(original, table, copy);
    ASSERT_EQ(fix.status, dt1::fix_status::fixed);

    memory::budget budget(std::int64_t(1) << 30);
    memory::budget::share share(&budget);
    picture::sheet_image sheet;
    output::file_work work;
    work.file = &original;
    work.memory = &share;
    work.sheet = &sheet;
    output::file_result drawn = fixtures::act_file();
    drawn.tree_path = "Data\\Wall.dt1";
    output::file_result fixed = fixtures::fixed_file();
    fixed.tree_path = "Data\\Fixed.dt1";
    fixed.fix = fix;
    output::file_result no_bytes = fixtures::file_named("counted, nothing more for want of memory");
    no_bytes.tree_path = "Data\\Big.dt1";
    output::file_result plain = fixtures::file_named("counted, no act colour");
    plain.tree_path = "Data\\Plain.dt1";

    fixtures::sink_run run(fixtures::sink_run::of(std::make_unique<output::pictures_sink>(output::picture_settings{"pics"})));
    ASSERT_TRUE(run.open());
    run.file(drawn, work);
    run.file(fixed, work);
    run.file(no_bytes);
    run.file(plain, work);
    ASSERT_TRUE(run.close());
    EXPECT_EQ(run.console(), "can't draw the picture of \"Data\\Big.dt1\": not enough memory\n");
    std::map<std::string, std::string> files = fixtures::files_below("pics");
    const std::string page = files["index.html"];
    picture::sheet_image expected;
    std::string problem, png;
    ASSERT_TRUE(picture::draw_sheet(original, nullptr, expected, problem)) << problem;
    ASSERT_TRUE(picture::append_png(expected, png, problem)) << problem;
    EXPECT_EQ(files["Data/Wall.dt1.png"], png);
    EXPECT_EQ(files["Data/Fixed.dt1.png"], png);
    EXPECT_FALSE(files["Data/Fixed.dt1.fixed.png"].empty());
    EXPECT_NE(files["Data/Fixed.dt1.fixed.png"], png);
    EXPECT_EQ(files.size(), 5u) << "the page, the list and three pictures";
    EXPECT_EQ(page.find("Plain.dt1"), std::string::npos);
    EXPECT_NE(page.find("Big.dt1</h2>"), std::string::npos);
    EXPECT_NE(page.find("<p class=\"undrawn\">Not drawn: not enough memory.</p>"), std::string::npos);
    EXPECT_EQ(share.held(), 0) << "the pictures' memory was not given back";
}

}  // namespace
