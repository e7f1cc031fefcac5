// The patterns of --exclude over tree paths: what "*", "**" and "?" reach,
// in any letter case of A to Z; a plain backtracking matcher of the
// documented meaning against the one the walk uses, on many random cases;
// which patterns matched no path; and a pattern that would make a
// backtracking matcher take for ever.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "work/patterns.h"

namespace {

TEST(Patterns, MatchTreePathsAsTheDocumentsSay) {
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
        {"Data\\**", "Data\\Wall2.dt1", true},
        {"Data\\**\\Wall*.dt1", "Data\\Wall2.dt1", true},  // "**\" may be no folder at all
        {"Data\\**\\Wall*.dt1", "Data\\A\\B\\Wall9.dt1", true},
        {"Data\\**\\Wall*.dt1", "Data\\A\\B\\Floor.dt1", false},
        // "**\" is whole folders, never the end of a name.
        {"Data\\**\\Anim*.dt1", "Data\\Act1\\Oldanim1.dt1", false},
        {"Data\\**\\Anim*.dt1", "Data\\Act1\\Anim1.dt1", true},
        {"Data\\**\\Wall.dt1", "Data\\Drywall.dt1", false},
        {"Data\\**\\Wall.dt1", "Data\\Act1\\Drywall.dt1", false},
        {"Data\\**\\Wall.dt1", "Data\\Act1\\Wall.dt1", true},
        {"**\\Floor*", "Data\\Tiles\\Floor1.dt1", true},
        {"**\\Floor*", "Data\\Tiles\\Subfloor1.dt1", false},
        {"Data\\**\\Act1\\**\\X.dt1", "Data\\A\\Act1\\B\\C\\X.dt1", true},
        {"Data\\**\\Act1\\**\\X.dt1", "Data\\A\\Act12\\X.dt1", false},
        {"Data\\***\\X.dt1", "Data\\A\\X.dt1", true},       // a part of stars alone is "**"
        {"Data\\A**.dt1", "Data\\Ab.dt1", true},            // within a name, "**" is "*"
        {"Data\\A**.dt1", "Data\\A\\B.dt1", false},
        {"Data\\**x\\B.dt1", "Data\\Ax\\B.dt1", true},
        {"Data\\**x\\B.dt1", "Data\\A\\x\\B.dt1", false},
        {"*", "Data\\Floor.dt1", false},
        {"**", "Data\\Floor.dt1", true},
        {"Data\\Wall?.dt1", "Data\\Wall2.dt1", true},
        {"Data\\Wall?.dt1", "Data\\Wall22.dt1", false},
        {"Data?Wall2.dt1", "Data\\Wall2.dt1", false},  // "?" is no "\"
        {"Data\\Wall2", "Data\\Wall2.dt1", false},     // the whole path
        {"Data\\Wall2.dt1", "Data\\Wall2", false},
        {"Data\\Act1\\", "Data\\Act1\\Wall2.dt1", false},
        {"", "Data\\Wall2.dt1", false},
        // Beyond A to Z, letters are compared as written.
        {"Data\\\xc3\xa9glise\\*.dt1", "Data\\\xc3\xa9glise\\A.dt1", true},
        {"Data\\\xc3\x89glise\\*.dt1", "Data\\\xc3\xa9glise\\A.dt1", false},
    };
    for (const match_case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " against " + c.path);
        EXPECT_EQ(work::path_patterns({c.pattern}).matches(c.path), c.matches);
    }
    // Any of several.
    const work::path_patterns several({"Data\\Act1\\*", "**\\Floor.dt1"});
    EXPECT_TRUE(several.matches("Data\\X\\Floor.dt1"));
    EXPECT_TRUE(several.matches("Data\\Act1\\Y.dt1"));
    EXPECT_FALSE(several.matches("Data\\X\\Y.dt1"));
    EXPECT_TRUE(work::path_patterns().empty());
    EXPECT_TRUE(work::path_patterns::beyond_ascii("Data\\\xc3\x89glise\\*.dt1"));
    EXPECT_FALSE(work::path_patterns::beyond_ascii("Data\\Eglise\\*.dt1"));
}

// Each pattern that matched any path is known to, whichever matched first:
// the rest are named as matching no file.
TEST(Patterns, ThoseThatMatchedNothingAreKnown) {
    const work::path_patterns p({"Data\\A\\*", "**\\B.dt1", "DataA*.dt1", "Data\\**"});
    EXPECT_TRUE(p.matches("Data\\A\\B.dt1"));  // all but the third match this one
    EXPECT_FALSE(p.matches("Other\\C.dt1"));
    EXPECT_EQ(p.unused(), std::vector<std::string>{"DataA*.dt1"});
    const work::path_patterns q({"Data\\A\\*", "Data\\**"});
    EXPECT_TRUE(q.matches("Data\\C.dt1"));
    EXPECT_EQ(q.unused(), std::vector<std::string>{"Data\\A\\*"});
}

// The documented meaning, as plainly as it can be said: the pattern and
// the path cut into parts at "\", a part of two or more stars alone taking
// any number of whole names (at least one when it is the last part), every
// other part matched against one name, "*" any text and "?" one character.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool name_matches(std::string_view p, std::string_view s) {
    if (p.empty()) return s.empty();
    if (p[0] == '*') return name_matches(p.substr(1), s) || (!s.empty() && name_matches(p, s.substr(1)));
    if (s.empty()) return false;
    return (p[0] == '?' || lower(p[0]) == lower(s[0])) && name_matches(p.substr(1), s.substr(1));
}

std::vector<std::string> parts_of(std::string_view s) {
    std::vector<std::string> parts(1);
    for (const char c : s) {
        if (c == '\\' || c == '/')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

bool all_stars(const std::string& part) { return part.size() >= 2 && part.find_first_not_of('*') == part.npos; }

bool parts_match(const std::vector<std::string>& p, std::size_t i, const std::vector<std::string>& s, std::size_t j) {
    if (i == p.size()) return j == s.size();
    if (all_stars(p[i])) {
        if (i + 1 == p.size()) return j < s.size();
        for (std::size_t k = j; k <= s.size(); ++k)
            if (parts_match(p, i + 1, s, k)) return true;
        return false;
    }
    return j < s.size() && name_matches(p[i], s[j]) && parts_match(p, i + 1, s, j + 1);
}

bool plain_matches(std::string_view pattern, std::string_view path) {
    return parts_match(parts_of(pattern), 0, parts_of(path), 0);
}

// Random patterns of stars, "?", separators and a few letters against
// random tree paths (names never empty) of the same letters.
TEST(Patterns, AgreeWithAPlainMatcherOfTheirMeaning) {
    std::mt19937 random(31);
    auto pick = [&](std::string_view from) { return from[random() % from.size()]; };
    int matched = 0;
    for (int n = 0; n < 100000; ++n) {
        std::string path;
        const int names = 1 + static_cast<int>(random() % 4);
        for (int k = 0; k < names; ++k) {
            if (k) path += '\\';
            const int length = 1 + static_cast<int>(random() % 3);
            for (int c = 0; c < length; ++c) path += pick("abB");
        }
        std::string pattern;
        const int length = static_cast<int>(random() % 9);
        for (int c = 0; c < length; ++c) {
            const int what = static_cast<int>(random() % 8);
            if (what == 0)
                pattern += "**";
            else
                pattern += pick("abA*?\\/");
        }
        const bool expected = plain_matches(pattern, path);
        matched += expected;
        ASSERT_EQ(work::path_patterns({pattern}).matches(path), expected) << pattern << " against " << path;
    }
    EXPECT_GT(matched, 1000);  // the cases are not all misses
}

// "*a*a*a...*b" against a long run of "a" takes a backtracking matcher
// exponential time; here it is the path's length times the pattern's.
TEST(Patterns, AHostilePatternCostsNoMoreThanItsLength) {
    std::string pattern;
    for (int i = 0; i < 200; ++i) pattern += "*a";
    pattern += "*b";
    const std::string path(4000, 'a');
    EXPECT_FALSE(work::path_patterns({pattern}).matches(path));
    EXPECT_TRUE(work::path_patterns({pattern}).matches(path + "b"));
    std::string folders;
    for (int i = 0; i < 200; ++i) folders += "**\\a\\";
    EXPECT_FALSE(work::path_patterns({folders + "b"}).matches(std::string(1000, 'a') + "\\c"));
}

}  // namespace
