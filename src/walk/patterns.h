// The patterns of --exclude, over tree paths as the reports write them
// (Data\Act1\Wall2.dt1): "*" stands for any text within one folder's name,
// "**" for any text across folders ("**\" for any folders, none included),
// "?" for one character other than "\"; "/" in a pattern is "\", and letter
// case (a to z) does not count, as on Windows, where these trees come from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace walk {

class path_patterns {
public:
    path_patterns() = default;
    explicit path_patterns(const std::vector<std::string>& patterns);

    // Whether any pattern matches the whole of `tree_path`. Costs the
    // path's length times the pattern's, whatever the pattern holds: no
    // backtracking.
    bool matches(std::string_view tree_path) const;
    bool empty() const { return patterns_.empty(); }

private:
    enum class kind : unsigned char { literal, one, within, across };
    struct token {
        kind what;
        char c;  // a literal's character, lower-cased
    };
    std::vector<std::vector<token>> patterns_;
};

}  // namespace walk
