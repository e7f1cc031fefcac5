// The patterns of --exclude, over tree paths as the reports write them
// (Data\Act1\Wall2.dt1), read as .gitignore reads its patterns: "*" stands
// for any text within one folder's name and "?" for one character other
// than "\"; a part that is "**" alone stands for whole folders: "**\" for
// none or any number of them, a last "\**" (or "**" alone) for all that
// lies below; "**" within a name is "*". "/" in a pattern is "\", and the
// letter case of A to Z does not count, as on Windows, where these trees
// come from. Other letters are compared as written: the tree's names are
// UTF-8 on Windows and bytes of no known encoding on Linux.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace work {

class path_patterns {
public:
    path_patterns() = default;
    explicit path_patterns(const std::vector<std::string>& patterns);

    // Whether any pattern matches the whole of `tree_path`. Costs the
    // path's length times the patterns' lengths, whatever they hold: no
    // backtracking. Any thread: each pattern that matches is marked used.
    bool matches(std::string_view tree_path) const;
    bool empty() const { return patterns_.empty(); }

    // The patterns, as given, that no call of matches() found a match for;
    // read once the walk's jobs are done.
    std::vector<std::string> unused() const;

    // Whether `pattern` holds a byte beyond ASCII: a letter whose case counts.
    static bool beyond_ascii(std::string_view pattern);

private:
    enum class kind : unsigned char {
        literal,       // its character, lower-cased
        one,           // "?": a character other than "\"
        within,        // "*": any text within a folder's name
        below,         // a last "**": any text at all
        folder_start,  // "**\": none or more folders, from here...
        folder_name,   // ...one of whose names goes on here
    };
    struct token {
        kind what;
        char c;
    };
    struct pattern {
        std::string text;
        std::vector<token> tokens;
    };
    std::vector<pattern> patterns_;
    std::unique_ptr<std::atomic<bool>[]> used_;
};

}  // namespace work
