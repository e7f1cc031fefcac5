// A file is counted once: the act tiles, both passes of its picture and
// its fix take the counted file and count it no more. Built on the DT1
// sources with the census counting its runs, which the product's are not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dt1/census.h"
#include "dt1/fix.h"
#include "dt1/tiles.h"
#include "dt1_writer.h"
#include "picture/draw.h"

namespace {

TEST(CensusRuns, ACountedFileIsNotCountedAgain) {
    dt1w::dt1_file f;
    f.tiles.resize(2);
    f.tiles[0].blocks.push_back({1, dt1w::diamond_of(230)});
    f.tiles[0].blocks.push_back({0x1001, dt1w::rle_rows({{{2, {225, 9, 254}}}, {}, {{0, {7}}}})});
    f.tiles[1].blocks.push_back({1, dt1w::diamond_of(12)});
    const dt1w::bytes file = dt1w::write_dt1(f);

    dt1::watch_census_runs(file.data());
    dt1::palette_counts counts;
    const dt1::census_outcome outcome = dt1::census_dt1({file.data(), file.size()}, counts);
    const auto counted = dt1::counted({file.data(), file.size()}, counts, outcome);
    ASSERT_TRUE(counted);
    EXPECT_EQ(dt1::census_runs().censuses_of_watched, 1u);  // the seam sees a census

    std::vector<dt1::act_tile> tiles;
    char problem[dt1::problem_capacity] = "";
    ASSERT_TRUE(dt1::find_act_tiles(*counted, tiles, problem)) << problem;
    EXPECT_EQ(tiles.size(), 1u);
    picture::sheet_image image;
    std::string why;
    ASSERT_TRUE(picture::draw_sheet(*counted, nullptr, image, why)) << why;
    EXPECT_EQ(image.act_tiles, 1);

    dt1::replacement_table table;
    for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(i >= 225 && i <= 254 ? 3 : i);
    std::vector<std::uint8_t> copy;
    const dt1::fix_outcome fixed = dt1::fix_act_colours(*counted, table, copy);
    ASSERT_EQ(fixed.status, dt1::fix_status::fixed) << fixed.problem;
    ASSERT_TRUE(fixed.copy_counted);
    // The copy's picture, from the fix's census of it.
    const std::vector<bool> shown = image.tile_act;
    ASSERT_TRUE(picture::draw_sheet(*fixed.copy_counted, nullptr, image, why, nullptr, &shown)) << why;

    const dt1::census_runs_seen runs = dt1::census_runs();
    EXPECT_EQ(runs.censuses_of_watched, 1u);  // the count above, and no other
    EXPECT_EQ(runs.walks_of_watched, 1u);     // the fix's, to replace the pixels
    EXPECT_EQ(runs.censuses_of_others, 1u);   // the fix's check of its copy
}

}  // namespace
