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
    const std::map<std::string, std::string> pictures = tree_of(dir_ / "rgb");

    struct form {
        const char* name;
        std::string town, sewer;
        std::vector<std::string> extra;
    };
    const form forms[] = {
        {"blue, green, red", palw::raw(as_colours(town), true), palw::raw(as_colours(sewer), true),
         {"--palette-order", "bgr"}},
        {"Photoshop", palw::act(as_colours(town)), palw::act(as_colours(sewer)), {}},
        {"JASC-PAL", palw::jasc(as_colours(town)), palw::jasc(as_colours(sewer)), {}},
        {"GIMP", palw::gimp(as_colours(town)), palw::gimp(as_colours(sewer)), {}},
        {"RIFF", palw::riff(as_colours(town)), palw::riff(as_colours(sewer)), {}},
        {"PNG", palw::png(as_colours(town)), palw::png(as_colours(sewer)), {}},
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
        EXPECT_EQ(tree_of(dir_ / "other"), pictures);
    }
}

// A palette of fewer colours leaves the rest black and says so once; one
// that is none is refused before anything is written.
TEST_F(Palettes, FewerColoursAndNoPalette) {
    put("data/wall.dt1", tiles_file(wall_tiles));
    std::vector<std::uint8_t> sixteen = colours_of(3);
    save(dir_ / "small.gpl", palw::gimp(as_colours(sixteen, 16)));
    run_result r = run_with({"--pictures", "pics", "--palette", "small.gpl"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("dt1census: the palette \"small.gpl\" (GIMP) gives 16 colours: the other 240 are black\n"),
              std::string::npos)
        << r.err;
    std::fill(sixteen.begin() + 48, sixteen.end(), 0);
    expect_png(dir_ / "pics/Data/Wall.dt1.small.png", expect_picture(wall_tiles, &sixteen, false));

    fs::remove_all(dir_ / "pics");
    fs::remove(dir_ / "dt1_pixels_count.txt");
    save(dir_ / "notes.txt", "these are not colours\n");
    r = run_with({"--pictures", "pics", "--palette", "notes.txt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("dt1census: can't read the palette \"notes.txt\": not a palette (768 bytes of red, "
                                  "green, blue; .act; JASC-PAL; GIMP; RIFF PAL; indexed PNG)\n"))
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
