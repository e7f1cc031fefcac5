// The text layouts of the reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/text_reports.h"
#include "walk/names.h"

namespace {

std::string counts_text(const dt1::palette_counts& counts) {
    std::string out;
    output::append_counts(out, counts);
    return out;
}

TEST(Layout, PixelHeaderHasIndicesOneTo255) {
    std::string header;
    output::append_pixel_header(header);
    std::string expected = "Dt1File";
    for (int i = 1; i <= 255; ++i) expected += "\t" + std::to_string(i);
    EXPECT_EQ(header, expected + "\n");
}

TEST(Layout, ActHeaderIsFourLines) {
    std::string header;
    output::append_act_header(header);
    EXPECT_EQ(header,
              "Dt1File\tnb_colors\n\nThese DT1 are using act-dependant colors (225 to 254) :\n\n");
}

TEST(Layout, CountsSkipIndexZeroAndKeepFullWidth) {
    dt1::palette_counts counts{};
    counts[0] = 5;
    counts[1] = 1;
    counts[200] = 4294967295u;
    counts[255] = 10;
    std::string expected;
    for (int i = 1; i <= 255; ++i)
        expected += "\t" + std::string(i == 1 ? "1" : i == 200 ? "4294967295" : i == 255 ? "10" : "0");
    EXPECT_EQ(counts_text(counts), expected);
}

TEST(Layout, TreePathsCapitaliseOnlyTheFirstLetter) {
    struct {
        std::vector<std::string> dirs;
        const char* name;
        const char* path;
    } cases[] = {
        {{"Data"}, "x.dt1", "Data\\X.dt1"},
        {{"Data", "Set1"}, "floor.dt1", "Data\\Set1\\Floor.dt1"},
        {{"Data"}, "FLOOR.DT1", "Data\\FLOOR.DT1"},
        {{"Data"}, "1st floor.dt1", "Data\\1st floor.dt1"},
        {{"Data"}, ".hidden.dt1", "Data\\.hidden.dt1"},
        {{"Data"}, "\xc3\xa9t\xc3\xa9.dt1", "Data\\\xc3\xa9t\xc3\xa9.dt1"},  // not a to z: unchanged
        {{"Data"}, "zed.dt1", "Data\\Zed.dt1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string out;
        walk::append_tree_path(out, c.dirs, c.name);
        EXPECT_EQ(out, c.path);
    }
    EXPECT_EQ(walk::capitalised("set1"), "Set1");
    EXPECT_EQ(walk::capitalised("{set"), "{set");
    EXPECT_EQ(walk::capitalised(""), "");
}

TEST(Layout, ErrorBodiesEndTheirOwnLine) {
    std::string out;
    output::append_open_error(out);
    output::append_alloc_error(out, 3000000000);
    output::append_damage(out, "header at offset 0 + 276 runs past the end of the file (8 bytes)");
    output::append_act_count(out, 30);
    EXPECT_EQ(out,
              "\tERROR, can't open the DT1 file\n"
              "\tERROR, can't allocate 3000000000 bytes\n"
              "\tERROR, header at offset 0 + 276 runs past the end of the file (8 bytes)\n"
              " \t30\n");
}

}  // namespace
