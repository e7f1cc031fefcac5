// Palettes as users have them, end to end: the formats read by their
// contents, the order of a 768-byte palette, several palettes each a view
// of every picture, and the fixed copy's views in the copy's colours.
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

class Palettes : public EndToEnd {};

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
