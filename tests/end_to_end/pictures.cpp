// The pictures of --pictures and their page, end to end: each act-colour
// file drawn as its tiles lie, named below the pictures' directory as its
// tree path says, its section on the page, and a second run's pictures in
// place of the first's; the act tiles report of --tiles beside them; the
// pictures of a fix; and palettes as users have them: the formats read by
// their contents, the order of a 768-byte palette, several palettes each a
// view of every picture, and the fixed copy's views in the copy's colours.
#include "end_to_end.h"

#include "palette_writer.h"

namespace {

std::vector<std::uint8_t> colours_of(int seed) {
    std::vector<std::uint8_t> p(768);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * (3 + 2 * seed) + 11 * seed);
    return p;
}

palw::colours as_colours(const std::vector<std::uint8_t>& p, std::size_t count = 256) {
    palw::colours c;
    for (std::size_t i = 0; i < count; ++i) c.push_back({p[3 * i], p[3 * i + 1], p[3 * i + 2]});
    return c;
}

void save(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class Pictures : public EndToEnd {};
class Palettes : public EndToEnd {};

// A picture that can't be written is named, and the run does not say done.
TEST_F(Pictures, PicturesThatCantBeWrittenNeverSayDone) {
    put("data/wall.dt1", diamond_file(230));
    put("data/plain.dt1", diamond_file(3));
    put_pictures_list("pics");
    put("pics/Data", {'x'});  // where the pictures' directory should be
    const run_result r = run_with({"--pictures", "pics"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "can't write the pictures in \"pics\"\n");
    EXPECT_NE(r.err.find("can't write the picture \""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Wall.dt1.png\": "), std::string::npos) << r.err;
    EXPECT_EQ(pixels(), pixel_header() + [&] {
        std::string records;
        for (const std::string& name : listed("data"))
            records += name == "wall.dt1" ? counted("Data\\Wall.dt1", {{230, 256}}) : counted("Data\\Plain.dt1", {{3, 256}});
        return records;
    }());
}

// A file whose picture would be too large has its section and its row on
// the page all the same, each saying so, whatever the letter case of data.
TEST_F(Pictures, EveryActColourFileHasItsSectionOnThePage) {
    // 2,000 tiles each drawing two act pixels 2,000 apart: far more than a
    // picture may hold, from a file of a few hundred KB.
    dt1w::dt1_file huge;
    huge.tiles.resize(2000);
    for (auto& t : huge.tiles) {
        dt1w::block a{0x1001, dt1w::rle_rows({{{0, {230}}}})}, b = a;
        a.x = -1000, a.y = -1000, b.x = 1000, b.y = 1000;
        t.blocks = {a, b};
    }
    for (const char* data : {"data", "Data", "DATA"}) {
        SCOPED_TRACE(data);
        fs::remove_all(dir_);
        mkdir(".");
        put(fs::path(data) / "huge.dt1", dt1w::write_dt1(huge));
        put(fs::path(data) / "wall.dt1", tiles_file(wall_tiles));
        const run_result r = run_with({"--pictures", "pics"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "done\n");
        const std::string said = "can't draw the picture of \"Data\\Huge.dt1\": ";
        const std::size_t at = r.err.find(said);
        ASSERT_NE(at, std::string::npos) << r.err;
        const std::string why = r.err.substr(at + said.size(), r.err.find('\n', at) - at - said.size());
        EXPECT_TRUE(why.starts_with("its picture would be ")) << why;
        const std::string page = slurp(dir_ / "pics/index.html");
        // Its row says so, its act tiles not known without the picture, and links its section.
        EXPECT_NE(page.find("<tr><td><a href=\"#file-"), std::string::npos) << page;
        EXPECT_NE(page.find("Huge.dt1</a> <span class=\"undrawn\">not drawn</span></td><td data-v=\"1\">1</td>"
                            "<td data-v=\"4000\">4000</td><td data-v=\"-1\">? of 2000</td></tr>"),
                  std::string::npos)
            << page;
        EXPECT_NE(page.find("Huge.dt1</h2>\n<p>1 act-dependent colour. <a href=\"#files\">Back to the table</a></p>\n"
                            "<p class=\"undrawn\">Not drawn: " + why + ".</p>\n</section>"),
                  std::string::npos)
            << page;
        // Both files have their sections; only the one drawn has a picture.
        std::size_t sections = 0;
        for (std::size_t p = page.find("<section id=\""); p != std::string::npos; p = page.find("<section id=\"", p + 1))
            ++sections;
        EXPECT_EQ(sections, 2u);
        expect_png(dir_ / "pics/Data/Wall.dt1.png", expect_picture(wall_tiles, nullptr));
        EXPECT_FALSE(fs::exists(dir_ / "pics/Data/Huge.dt1.png"));
    }
}

TEST_F(Pictures, ActTilesReportAndPictures) {
    put("data/wall.dt1", tiles_file(wall_tiles));
    put("data/plain.dt1", diamond_file(40));
    put("data/sub/floor.dt1", tiles_file(floor_tiles));
    dt1w::bytes damaged = tiles_file(floor_tiles);
    damaged.resize(damaged.size() - 1);
    put("data/damaged.dt1", damaged);
    const run_result r = run_with({"--tiles", "--pictures", "pics"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "done\n");
    EXPECT_EQ(lf(slurp(dir_ / "dt1_act_tiles.txt")),
              "Dt1File\tTile\tDirection\tOrientation\tMainIndex\tSubIndex\tActPixels\tActColors\n"
              "Data\\Wall.dt1\t1\t3\t1\t2\t14\t5\t225:1,230:2,254:2\n"
              "Data\\Sub\\Floor.dt1\t0\t1\t0\t0\t0\t1\t240:1\n");
    expect_png(dir_ / "pics/Data/Wall.dt1.png", expect_picture(wall_tiles, nullptr));
    expect_png(dir_ / "pics/Data/Sub/Floor.dt1.png", expect_picture(floor_tiles, nullptr));
    EXPECT_FALSE(fs::exists(dir_ / "pics/Data/Plain.dt1.png"));
    EXPECT_FALSE(fs::exists(dir_ / "pics/Data/Damaged.dt1.png"));
    const std::string index = slurp(dir_ / "pics/index.html");
    const expected_picture wall = expect_picture(wall_tiles, nullptr);
    // Shown enlarged by a whole number, up to 4 and within 1024 pixels.
    const int scale = std::clamp(1024 / wall.width, 1, 4);
    EXPECT_NE(index.find("<a class=\"pic\" href=\"Data/Wall.dt1.png\"><img loading=\"lazy\" src=\"Data/Wall.dt1.png\" "
                         "alt=\"the tiles of Data\\Wall.dt1\" width=\"" +
                         std::to_string(wall.width * scale) + "\" height=\"" + std::to_string(wall.height * scale) + "\">"),
              std::string::npos)
        << index;
    // Each tile's number laid over it, its act pixels among those it draws,
    // which indices and its size on hover, and its act pixels in a list.
    EXPECT_NE(index.find("title=\"tile 1: 5 act pixels of 7 drawn (indices 225, 230, 254), 6 x 4 pixels\">"
                         "<b style=\"height:"),
              std::string::npos)
        << index;
    EXPECT_NE(index.find("<p class=\"tiles\">Act pixels by tile: <span data-tile=\"1\">1 (5)</span></p>"),
              std::string::npos)
        << index;
    // The map line that keeps them, by the act-tile report's numbers.
    EXPECT_NE(index.find("<p class=\"keep-tiles\" data-tiles=\"1\">To keep these tiles' act pixels in a fix, a line "
                         "of the map: <code>tile&#9;Data\\Wall.dt1&#9;1</code>"),
              std::string::npos)
        << index;
    EXPECT_NE(index.find("data-tiles=\"0\">To keep these tiles' act pixels in a fix, a line of the map: "
                         "<code>tile&#9;Data\\Sub\\Floor.dt1&#9;0</code>"),
              std::string::npos);
    EXPECT_NE(index.find("<h2>Data\\<wbr>Sub\\<wbr>Floor.dt1</h2>\n<p>1 act-dependent colour. "
                         "<a href=\"#files\">Back to the table</a></p>"),
              std::string::npos);
    // The table's figures come from the census of each file.
    EXPECT_NE(index.find("<tbody>\n"
                         "<tr><td><a href=\"#Data/Wall.dt1.png\">Data\\<wbr>Wall.dt1</a></td><td data-v=\"3\">3</td>"
                         "<td data-v=\"5\">5</td><td data-v=\"1\">1 of 3</td></tr>\n"
                         "<tr><td><a href=\"#Data/Sub/Floor.dt1.png\">Data\\<wbr>Sub\\<wbr>Floor.dt1</a></td>"
                         "<td data-v=\"1\">1</td><td data-v=\"1\">1</td><td data-v=\"1\">1 of 1</td></tr>\n"
                         "</tbody>"),
              std::string::npos)
        << index;

    // Without the options the run is as ever, and writes neither.
    fs::remove_all(dir_ / "pics");
    fs::remove(dir_ / "dt1_act_tiles.txt");
    EXPECT_EQ(run().status, 0);
    EXPECT_FALSE(fs::exists(dir_ / "pics"));
    EXPECT_FALSE(fs::exists(dir_ / "dt1_act_tiles.txt"));
}

TEST_F(Pictures, ActTilesReportThatCantBeCreated) {
    put("data/wall.dt1", tiles_file(wall_tiles));
    mkdir("dt1_act_tiles.txt");
    run_result r = run_with({"--tiles"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "can't create \"dt1_act_tiles.txt\"\n");
    put("pics", {'x'});
    r = run_with({"--pictures", "pics"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("dt1census: can't create \"pics\": ")) << r.err;
}

TEST_F(Pictures, PicturesInThePalettesColours) {
    put("data/wall.dt1", tiles_file(wall_tiles));
    std::vector<std::uint8_t> palette(768);
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>(i * 7 + 3);
    put("game.pal", palette);
    // Every index in a tile with act colours and again in one without: more
    // colours than a PNG palette holds, so that picture is RGBA.
    std::vector<test_tile> every(2, test_tile{0, 0, {{{0, {}}, {0, {}}}}});
    for (int v = 0; v < 256; ++v) every[0].rows[0][v / 128].pixels.push_back(static_cast<std::uint8_t>(v));
    for (int v = 0; v < 256; ++v)
        if (v < 225 || v == 255) every[1].rows[0][v / 128].pixels.push_back(static_cast<std::uint8_t>(v));
    put("data/every.dt1", tiles_file(every));
    run_result r = run_with({"--pictures", "out/pics", "--palette", "game.pal"});
    EXPECT_EQ(r.status, 0);
    expect_png(dir_ / "out/pics/Data/Wall.dt1.png", expect_picture(wall_tiles, &palette));
    expect_png(dir_ / "out/pics/Data/Every.dt1.png", expect_picture(every, &palette), 6);
    // Its view in the palette drawn again, too many colours to share pixels with it.
    expect_png(dir_ / "out/pics/Data/Every.dt1.game.png", expect_picture(every, &palette, false), 6);
    expect_png(dir_ / "out/pics/Data/Wall.dt1.game.png", expect_picture(wall_tiles, &palette, false));

    // A palette of another size is a usage error, before anything is written.
    fs::remove_all(dir_ / "out");
    fs::remove(dir_ / "dt1_pixels_count.txt");
    palette.pop_back();
    put("game.pal", palette);
    r = run_with({"--pictures", "out/pics", "--palette", "game.pal"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("dt1census: can't read the palette \"game.pal\": not a palette: 767 bytes, "
                                  "none of the forms read (768 bytes of red, green, blue; a 772-byte .act; JASC-PAL; "
                                  "GIMP; RIFF PAL; indexed PNG)\n"))
        << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "out"));
    EXPECT_FALSE(fs::exists(dir_ / "dt1_pixels_count.txt"));
}

TEST_F(Pictures, PicturesOfOneTreePathAreNumbered) {
    if (on_windows) GTEST_SKIP() << "Windows holds no two names that differ in letter case alone";
    put("data/a.dt1", tiles_file(floor_tiles));
    put("data/A.dt1", tiles_file(wall_tiles));
    EXPECT_EQ(run_with({"--pictures", "pics"}).status, 0);
    const std::vector<std::string> names = listed("data");
    const bool lower_first = names[0] == "a.dt1";
    expect_png(dir_ / "pics/Data/A.dt1.png", expect_picture(lower_first ? floor_tiles : wall_tiles, nullptr));
    expect_png(dir_ / "pics/Data/A.dt1~2.png", expect_picture(lower_first ? wall_tiles : floor_tiles, nullptr));
}

// Eight floors a pixel high, then a wall 40 high alone in the second row:
// the first row stays one pixel high.
TEST_F(Pictures, EachRowOfAPictureIsAsTallAsItsTallestTile) {
    std::vector<test_tile> tiles(8, test_tile{0, 0, {{{0, {240, 10, 11}}}}});
    tiles.push_back({0, -40, std::vector<std::vector<dt1w::run>>(40, {{1, {20}}})});
    put("data/mixed.dt1", tiles_file(tiles));
    EXPECT_EQ(run_with({"--pictures", "pics"}).status, 0);
    const expected_picture e = expect_picture(tiles, nullptr);
    EXPECT_EQ(e.width, 8 * (3 + 2) - 2);
    EXPECT_EQ(e.height, (7 + 1 + 2) + (7 + 40));
    expect_png(dir_ / "pics/Data/Mixed.dt1.png", e);
}

TEST_F(Pictures, PicturesNeverLeaveTheirDirectory) {
    if (on_windows) GTEST_SKIP() << "a Windows name holds no backslash";
    // One directory whose tree path splits into x, .., .., .., .. and
    // escaped: out/escaped, were the parts taken as they are.
    put("data/x\\..\\..\\..\\..\\escaped/wall.dt1", tiles_file(wall_tiles));
    EXPECT_EQ(run_with({"--pictures", "out/pics"}).status, 0);
    EXPECT_TRUE(fs::exists(dir_ / "out/pics/Data/X/_../_../_../_../escaped/Wall.dt1.png"));
    EXPECT_FALSE(fs::exists(dir_ / "out/escaped"));
}

// Names the file system would refuse, or that a directory holds, never
// fail the pictures: each is written, found by the page, and decodes.
TEST_F(Pictures, PictureNamesFitTheFileSystem) {
    // A name of 252 bytes: with ".png" it would pass the limit of 255.
    const std::string longest = "w" + std::string(247, 'a') + ".dt1";
    put("data/" + longest, tiles_file(wall_tiles));
    // A file beside a directory named like its picture, holding another.
    put("data/x.dt1", tiles_file(wall_tiles));
    put("data/x.dt1.png/y.dt1", tiles_file(floor_tiles));
    // A directory of the user's where a picture would go.
    put_pictures_list("pics");
    mkdir("pics/Data/X.dt1.png/keep");
    const run_result r = run_with({"--pictures", "pics"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "done\n");
    expect_png(dir_ / "pics/Data/X.dt1~2.png", expect_picture(wall_tiles, nullptr));
    expect_png(dir_ / "pics/Data/X.dt1.png_/Y.dt1.png", expect_picture(floor_tiles, nullptr));
    EXPECT_TRUE(fs::is_directory(dir_ / "pics/Data/X.dt1.png/keep"));
    // The long name's picture, wherever the limits put it: one more PNG,
    // named by its start, that the page links.
    std::vector<fs::path> others;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "pics"))
        if (e.path().extension() == ".png" && e.path().filename().string().starts_with("Waaaa")) others.push_back(e.path());
    ASSERT_EQ(others.size(), 1u);
    EXPECT_LE(others[0].filename().string().size(), 255u);
    expect_png(others[0], expect_picture(wall_tiles, nullptr));
    const std::string index = slurp(dir_ / "pics/index.html");
    EXPECT_NE(index.find("src=\"" + fs::relative(others[0], dir_ / "pics").generic_string() + "\""), std::string::npos);
    EXPECT_NE(index.find("src=\"Data/X.dt1~2.png\""), std::string::npos);
}

// A second run into the same directory removes the pictures it no longer
// draws, and only those the first one wrote.
TEST_F(Pictures, PicturesOfFilesGoneAreRemovedAndNothingElse) {
    put("data/wall.dt1", tiles_file(wall_tiles));
    put("data/sub/floor.dt1", tiles_file(floor_tiles));
    put("data/fixed.dt1", tiles_file(floor_tiles));
    EXPECT_EQ(run_with({"--pictures", "pics"}).status, 0);
    ASSERT_TRUE(fs::exists(dir_ / "pics/Data/Sub/Floor.dt1.png"));
    ASSERT_TRUE(fs::exists(dir_ / "pics/Data/Fixed.dt1.png"));
    // Files of the user's beside them, one named like a picture.
    put("pics/notes.txt", {'n'});
    put("pics/Data/Sub/Mine.dt1.png", {'m'});
    put("outside.png", {'o'});
    fs::remove(dir_ / "data/sub/floor.dt1");
    put("data/fixed.dt1", diamond_file(40));  // no act colour any more
    const run_result r = run_with({"--pictures", "pics"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "done\n");
    EXPECT_FALSE(fs::exists(dir_ / "pics/Data/Sub/Floor.dt1.png"));
    EXPECT_FALSE(fs::exists(dir_ / "pics/Data/Fixed.dt1.png"));
    expect_png(dir_ / "pics/Data/Wall.dt1.png", expect_picture(wall_tiles, nullptr));
    EXPECT_TRUE(fs::exists(dir_ / "pics/notes.txt"));
    EXPECT_TRUE(fs::exists(dir_ / "pics/Data/Sub/Mine.dt1.png"));
    EXPECT_EQ(slurp(dir_ / "pics/index.html").find("Floor"), std::string::npos);

    // A list edited to point out of the directory is not followed, and a
    // third run keeps the one picture it draws.
    std::ofstream(dir_ / "pics/.dt1census-pictures", std::ios::app) << "../outside.png\n";
    EXPECT_EQ(run_with({"--pictures", "pics"}).status, 0);
    EXPECT_TRUE(fs::exists(dir_ / "outside.png"));
    EXPECT_TRUE(fs::exists(dir_ / "pics/Data/Wall.dt1.png"));
    EXPECT_TRUE(fs::exists(dir_ / "pics/notes.txt"));
}

// With pictures, each fixed file's picture lies beside its original's: the
// same size, no magenta left, and the page shows both with the fix's figures.
TEST_F(Pictures, BeforeAndAfterTheFix) {
    put("data/act1/wall.dt1", tiles_file(wall_tiles));
    put("game.pal", test_palette());
    const run_result r = run_with({"--fix", "fixed", "--palette", "game.pal", "--pictures", "pics"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto decode = [&](const fs::path& p, int& w, int& h) {
        const std::string png = slurp(p);
        int channels = 0;
        unsigned char* data = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()),
                                                    static_cast<int>(png.size()), &w, &h, &channels, 4);
        std::vector<std::uint8_t> out;
        if (data) out.assign(data, data + 4 * w * h);
        stbi_image_free(data);
        return out;
    };
    int w = 0, h = 0, fw = 0, fh = 0;
    const auto before = decode(dir_ / "pics/Data/Act1/Wall.dt1.png", w, h);
    const auto after = decode(dir_ / "pics/Data/Act1/Wall.dt1.fixed.png", fw, fh);
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(fw, w);
    EXPECT_EQ(fh, h);
    auto magenta = [](const std::vector<std::uint8_t>& px) {
        int n = 0;
        for (std::size_t i = 0; i + 3 < px.size(); i += 4)
            n += px[i] == 255 && px[i + 1] == 0 && px[i + 2] == 255 && px[i + 3] == 255;
        return n;
    };
    EXPECT_GT(magenta(before), 0);
    EXPECT_EQ(magenta(after), 0);
    // Faded alike: every pixel's alpha is the same in both.
    for (std::size_t i = 3; i < before.size(); i += 4) ASSERT_EQ(before[i], after[i]) << "pixel " << i / 4;
    const std::string page = slurp(dir_ / "pics/index.html");
    EXPECT_NE(page.find("<th data-num>Pixels fixed</th>"), std::string::npos);
    EXPECT_NE(page.find("src=\"Data/Act1/Wall.dt1.fixed.png\""), std::string::npos);
}

// Each palette is a view of every picture, act pixels in its own colours;
// the same colours read from any format, or stored blue, green, red and
// read with --palette-order bgr, give the same pictures byte for byte.
TEST_F(Palettes, EachPaletteAViewTheSameFromEveryFormat) {
    put("data/wall.dt1", tiles_file(wall_tiles));
    put("data/sub/floor.dt1", tiles_file(floor_tiles));
    const std::vector<std::uint8_t> town = colours_of(1), sewer = colours_of(2);
    save(dir_ / "town.pal", palw::raw(as_colours(town)));
    save(dir_ / "sewer.pal", palw::raw(as_colours(sewer)));
    run_result r = run_with({"--pictures", "rgb", "--palette", "town.pal", "--palette", "sewer.pal"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("dt1census:"), std::string::npos) << r.err;
    expect_png(dir_ / "rgb/Data/Wall.dt1.png", expect_picture(wall_tiles, &town));
    expect_png(dir_ / "rgb/Data/Wall.dt1.town.png", expect_picture(wall_tiles, &town, false));
    expect_png(dir_ / "rgb/Data/Wall.dt1.sewer.png", expect_picture(wall_tiles, &sewer, false));
    expect_png(dir_ / "rgb/Data/Sub/Floor.dt1.sewer.png", expect_picture(floor_tiles, &sewer, false));
    // The pictures alone: the page names each palette's file and format.
    auto pictures_in = [](const fs::path& dir) {
        std::map<std::string, std::string> files = tree_of(dir);
        files.erase("index.html");
        return files;
    };
    const std::map<std::string, std::string> pictures = pictures_in(dir_ / "rgb");
    EXPECT_NE(slurp(dir_ / "rgb/index.html").find("<p class=\"source\">Read from <code>sewer.pal</code>: 768 bytes of "
                                                  "red, green, blue, read as red, green, blue.</p>"),
              std::string::npos);

    struct form {
        const char* name;
        std::string town, sewer;
        std::vector<std::string> extra;
        const char* source;  // what the page says of b.bin
    };
    const form forms[] = {
        {"blue, green, red", palw::raw(as_colours(town), true), palw::raw(as_colours(sewer), true),
         {"--palette-order", "BGR"}, "768 bytes of red, green, blue, read as blue, green, red"},
        // An order for one palette: a Photoshop table beside one kept in a tree.
        {"blue, green, red for one", palw::raw(as_colours(town), true), palw::act(as_colours(sewer)),
         {"--palette-order", "town=bgr"}, "Photoshop .act, read as red, green, blue"},
        {"Photoshop", palw::act(as_colours(town)), palw::act(as_colours(sewer)), {}, "Photoshop .act, read as red, green, blue"},
        {"JASC-PAL", palw::jasc(as_colours(town)), palw::jasc(as_colours(sewer)), {}, "JASC-PAL"},
        {"GIMP", palw::gimp(as_colours(town)), palw::gimp(as_colours(sewer)), {}, "GIMP"},
        {"RIFF", palw::riff(as_colours(town)), palw::riff(as_colours(sewer)), {}, "RIFF PAL"},
        {"PNG", palw::png(as_colours(town)), palw::png(as_colours(sewer)), {}, "indexed PNG"},
    };
    for (const form& f : forms) {
        SCOPED_TRACE(f.name);
        fs::remove_all(dir_ / "other");
        // Named by NAME=, whatever the files are called.
        save(dir_ / "a.bin", f.town);
        save(dir_ / "b.bin", f.sewer);
        std::vector<std::string> args = {"--pictures", "other", "--palette", "town=a.bin", "--palette", "sewer=b.bin"};
        args.insert(args.end(), f.extra.begin(), f.extra.end());
        r = run_with(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(pictures_in(dir_ / "other"), pictures);
        EXPECT_NE(slurp(dir_ / "other/index.html")
                      .find(std::string("<p class=\"source\">Read from <code>b.bin</code>: ") + f.source + ".</p>"),
                  std::string::npos);
    }
    // An order for a palette that says which value is which is a mistake;
    // so is one for all when none is a table.
    save(dir_ / "t.gpl", palw::gimp(as_colours(town)));
    r = run_with({"--pictures", "other", "--palette", "t.gpl", "--palette", "sewer.pal", "--palette-order", "t=bgr"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("dt1census: the palette \"t.gpl\" (GIMP) says which value is which: "
                                  "--palette-order is for palettes of 768 or 772 bytes\n"))
        << r.err;
    r = run_with({"--pictures", "other", "--palette", "t.gpl", "--palette-order", "bgr"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with(
        "dt1census: option '--palette-order' is for palettes of 768 or 772 bytes, and none is given\n"))
        << r.err;
}

// A palette of fewer colours defines those it holds, and says so once:
// the others are no colour. Pictures draw them as a checker, and the page
// says which they are; a fix in it needs every act index's colour, and
// never takes an index it has none for as a replacement.
TEST_F(Palettes, FewerColoursDefineOnlyThoseTheyHold) {
    const std::vector<std::uint8_t> colours = colours_of(3);
    enum class run_kind { copies, in_place, pictures };
    const struct {
        int count;
        const char* warning;  // on standard error, or empty
        bool fixes;           // a fix in it can be made
        const char* note;     // what the page says, or empty
    } palettes[] = {
        {256, "", true, ""},
        {255, "dt1census: the palette \"p.png\" (indexed PNG) gives 255 colours: index 255 has no colour\n", true,
         "The file gives 255 colours: index 255 is undefined"},
        {225, "dt1census: the palette \"p.png\" (indexed PNG) gives 225 colours: indices 225 to 255 have no colour\n",
         false, "The file gives 225 colours: indices 225 to 255 are undefined"},
        {16, "dt1census: the palette \"p.png\" (indexed PNG) gives 16 colours: indices 16 to 255 have no colour\n",
         false, "The file gives 16 colours: indices 16 to 255 are undefined"},
    };
    for (const auto& p : palettes)
        for (const run_kind kind : {run_kind::copies, run_kind::in_place, run_kind::pictures}) {
            SCOPED_TRACE(std::to_string(p.count) + " colours, run " + std::to_string(static_cast<int>(kind)));
            for (const char* leftover : {"data", "fixed", "backup", "pics", "dt1_pixels_count.txt"})
                fs::remove_all(dir_ / leftover);
            const dt1w::bytes wall = tiles_file(wall_tiles);
            put("data/wall.dt1", wall);
            save(dir_ / "p.png", palw::png(as_colours(colours, static_cast<std::size_t>(p.count))));
            std::vector<std::string> args = {"--palette", "p.png"};
            if (kind == run_kind::copies) args.insert(args.end(), {"--fix", "fixed"});
            if (kind == run_kind::in_place) args.insert(args.end(), {"--fix-in-place", "backup"});
            if (kind == run_kind::pictures) args.insert(args.end(), {"--pictures", "pics"});
            const run_result r = run_with(args);
            if (kind != run_kind::pictures && !p.fixes) {
                // Named, and nothing is made or changed.
                EXPECT_EQ(r.status, 2);
                EXPECT_NE(r.err.find("dt1census: the palette \"p.png\" (indexed PNG) gives " + std::to_string(p.count) +
                                     " colours, none to the act indices 225 to 254: a fix needs their colours (a "
                                     "palette of 256), or a --map of all 30 without --palette\n"),
                          std::string::npos)
                    << r.err;
                EXPECT_FALSE(fs::exists(dir_ / "dt1_pixels_count.txt"));
                EXPECT_EQ(slurp(dir_ / "data/wall.dt1"), text_of(wall));
                continue;
            }
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err.find("dt1census: the palette"), p.warning[0] ? r.err.find(p.warning) : std::string::npos)
                << r.err;
            if (kind == run_kind::pictures) {
                // The marked picture and the view in it: a checker where it has no colour.
                std::vector<std::uint8_t> defined = colours;
                expect_png(dir_ / "pics/Data/Wall.dt1.png", expect_picture(wall_tiles, &defined, true, p.count));
                expect_png(dir_ / "pics/Data/Wall.dt1.p.png", expect_picture(wall_tiles, &defined, false, p.count));
                const std::string page = slurp(dir_ / "pics/index.html");
                if (p.note[0])
                    EXPECT_NE(page.find(p.note), std::string::npos);
                else
                    EXPECT_EQ(page.find("undefined-note"), std::string::npos);
                continue;
            }
            // No replacement is an index it gives no colour to.
            const std::string map = lf(slurp(dir_ / "dt1_colour_map.txt"));
            std::istringstream in(map);
            std::string line;
            std::getline(in, line);
            int lines = 0;
            while (std::getline(in, line)) {
                int act = 0, r = 0, g = 0, b = 0, to = 0;
                ASSERT_EQ(std::sscanf(line.c_str(), "%d\t%d\t%d\t%d\t%d", &act, &r, &g, &b, &to), 5) << line;
                EXPECT_LT(to, p.count) << line;
                ++lines;
            }
            EXPECT_EQ(lines, 30);
            const fs::path fixed = kind == run_kind::copies ? dir_ / "fixed/wall.dt1" : dir_ / "data/wall.dt1";
            const std::string bytes = slurp(fixed);
            EXPECT_NE(bytes, text_of(wall));
            EXPECT_EQ(bytes.size(), wall.size());
        }

    // Beside a palette of all 256, whose views are the marked picture
    // recoloured, the view in one of fewer is drawn with its checker.
    fs::remove_all(dir_ / "pics");
    save(dir_ / "full.pal", palw::raw(as_colours(colours_of(1))));
    save(dir_ / "p.png", palw::png(as_colours(colours, 16)));
    run_result r = run_with({"--pictures", "pics", "--palette", "full.pal", "--palette", "p.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::uint8_t> full = colours_of(1);
    expect_png(dir_ / "pics/Data/Wall.dt1.full.png", expect_picture(wall_tiles, &full, false));
    expect_png(dir_ / "pics/Data/Wall.dt1.p.png", expect_picture(wall_tiles, &colours, false, 16));

    // One that is none is refused before anything is written, its size said.
    for (const char* leftover : {"pics", "dt1_pixels_count.txt"}) fs::remove_all(dir_ / leftover);
    save(dir_ / "notes.txt", "these are not colours\n");
    r = run_with({"--pictures", "pics", "--palette", "notes.txt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("dt1census: can't read the palette \"notes.txt\": not a palette: 22 bytes, none of "
                                  "the forms read (768 bytes of red, green, blue; a 772-byte .act; JASC-PAL; GIMP; "
                                  "RIFF PAL; indexed PNG)\n"))
        << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "pics"));
    EXPECT_FALSE(fs::exists(dir_ / "dt1_pixels_count.txt"));
}

// The fixed copy's views show the copy's own colours: each act pixel in
// its replacement's colour in that palette.
TEST_F(Palettes, TheFixedViewsAreTheCopysColours) {
    put("data/wall.dt1", tiles_file(wall_tiles));
    const std::vector<std::uint8_t> town = colours_of(1), sewer = colours_of(2);
    save(dir_ / "town.pal", palw::raw(as_colours(town)));
    save(dir_ / "sewer.pal", palw::raw(as_colours(sewer)));
    ASSERT_EQ(run_with({"--pictures", "pics", "--fix", "fixed", "--palette", "town.pal", "--palette", "sewer.pal",
                        "--fix-palette", "sewer"})
                  .status,
              0);
    // The fix chose in sewer's colours: the map gives sewer's colour of 225.
    const std::string map = lf(slurp(dir_ / "dt1_colour_map.txt"));
    EXPECT_NE(map.find("\n225\t" + std::to_string(sewer[675]) + "\t" + std::to_string(sewer[676]) + "\t" +
                       std::to_string(sewer[677]) + "\t"),
              std::string::npos)
        << map;
    // The tiles as the copy holds them, each act index its replacement.
    std::map<int, int> replacement;
    std::istringstream in(map);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        int act = 0, r = 0, g = 0, b = 0, to = 0;
        if (std::sscanf(line.c_str(), "%d\t%d\t%d\t%d\t%d", &act, &r, &g, &b, &to) == 5) replacement[act] = to;
    }
    ASSERT_EQ(replacement.size(), 30u);
    std::vector<test_tile> copy = wall_tiles;
    for (test_tile& t : copy)
        for (auto& row : t.rows)
            for (dt1w::run& run : row)
                for (std::uint8_t& v : run.pixels)
                    if (replacement.count(v)) v = static_cast<std::uint8_t>(replacement[v]);
    for (const auto& [name, palette] : {std::pair{"town", &town}, std::pair{"sewer", &sewer}}) {
        SCOPED_TRACE(name);
        const std::string png = slurp(dir_ / ("pics/Data/Wall.dt1.fixed." + std::string(name) + ".png"));
        int w = 0, h = 0, channels = 0;
        unsigned char* d = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()),
                                                 static_cast<int>(png.size()), &w, &h, &channels, 4);
        ASSERT_NE(d, nullptr);
        // Faded where the original is, so its colours alone are compared.
        const expected_picture e = expect_picture(copy, palette, false);
        ASSERT_EQ(w, e.width);
        ASSERT_EQ(h, e.height);
        int compared = 0;
        for (int i = 0; i < w * h; ++i) {
            if (e.label[static_cast<std::size_t>(i)] || e.pixels[static_cast<std::size_t>(i)].a == 0) continue;
            const rgba want = e.pixels[static_cast<std::size_t>(i)];
            ASSERT_EQ((rgba{d[4 * i], d[4 * i + 1], d[4 * i + 2], 0}), (rgba{want.r, want.g, want.b, 0})) << "pixel " << i;
            ++compared;
        }
        EXPECT_GT(compared, 5);
        stbi_image_free(d);
    }
}

}  // namespace
