// The patterns of --exclude over tree paths: what "*", "**" and "?" reach,
// in any letter case, and a pattern that would make a backtracking matcher
// take for ever.
#include <gtest/gtest.h>

#include <string>

#include "walk/patterns.h"

namespace {

TEST(Patterns, MatchTreePathsAsWindowsWould) {
    struct match_case {
        const char* pattern;
        const char* path;
        bool matches;
    };
    const match_case cases[] = {
        {"Data\\Act1\\Wall2.dt1", "Data\\Act1\\Wall2.dt1", true},
        {"data\\act1\\WALL2.DT1", "Data\\Act1\\Wall2.dt1", true},  // any letter case
        {"Data/Act1/Wall2.dt1", "Data\\Act1\\Wall2.dt1", true},    // "/" is "\"
        {"Data\\Act1\\*", "Data\\Act1\\Wall2.dt1", true},
        {"Data\\Act1\\*", "Data\\Act1\\Sub\\Wall2.dt1", false},  // "*" stays within a folder
        {"Data\\*.dt1", "Data\\Act1\\Wall2.dt1", false},
        {"Data\\**", "Data\\Act1\\Sub\\Wall2.dt1", true},
        {"Data\\**\\Wall*.dt1", "Data\\Wall2.dt1", true},  // "**\" may be no folder at all
        {"Data\\**\\Wall*.dt1", "Data\\A\\B\\Wall9.dt1", true},
        {"Data\\**\\Wall*.dt1", "Data\\A\\B\\Floor.dt1", false},
        {"**\\Floor*", "Data\\Tiles\\Floor1.dt1", true},
        {"*", "Data\\Floor.dt1", false},
        {"**", "Data\\Floor.dt1", true},
        {"Data\\Wall?.dt1", "Data\\Wall2.dt1", true},
        {"Data\\Wall?.dt1", "Data\\Wall22.dt1", false},
        {"Data?Wall2.dt1", "Data\\Wall2.dt1", false},  // "?" is no "\"
        {"Data\\Wall2", "Data\\Wall2.dt1", false},     // the whole path
        {"Data\\Wall2.dt1", "Data\\Wall2", false},
        {"", "Data\\Wall2.dt1", false},
    };
    for (const match_case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " against " + c.path);
        EXPECT_EQ(walk::path_patterns({c.pattern}).matches(c.path), c.matches);
    }
    // Any of several.
    const walk::path_patterns several({"Data\\Act1\\*", "**\\Floor.dt1"});
    EXPECT_TRUE(several.matches("Data\\X\\Floor.dt1"));
    EXPECT_TRUE(several.matches("Data\\Act1\\Y.dt1"));
    EXPECT_FALSE(several.matches("Data\\X\\Y.dt1"));
    EXPECT_TRUE(walk::path_patterns().empty());
}

// "*a*a*a...*b" against a long run of "a" takes a backtracking matcher
// exponential time; here it is the path's length times the pattern's.
TEST(Patterns, AHostilePatternCostsNoMoreThanItsLength) {
    std::string pattern;
    for (int i = 0; i < 200; ++i) pattern += "*a";
    pattern += "*b";
    const std::string path(4000, 'a');
    EXPECT_FALSE(walk::path_patterns({pattern}).matches(path));
    EXPECT_TRUE(walk::path_patterns({pattern}).matches(path + "b"));
}

}  // namespace
