#include "walk/patterns.h"

namespace walk {

namespace {

char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

path_patterns::path_patterns(const std::vector<std::string>& patterns) {
    for (const std::string& p : patterns) {
        std::vector<token> tokens;
        for (std::size_t i = 0; i < p.size(); ++i) {
            if (p[i] == '*' && i + 1 < p.size() && p[i + 1] == '*') {
                while (i + 1 < p.size() && p[i + 1] == '*') ++i;  // "***" is "**"
                tokens.push_back({kind::across, 0});
            } else if (p[i] == '*') {
                tokens.push_back({kind::within, 0});
            } else if (p[i] == '?') {
                tokens.push_back({kind::one, 0});
            } else {
                tokens.push_back({kind::literal, p[i] == '/' ? '\\' : folded(p[i])});
            }
        }
        patterns_.push_back(std::move(tokens));
    }
}

bool path_patterns::matches(std::string_view tree_path) const {
    // Each pattern run as the set of its positions the text so far can
    // reach, so that no pattern costs more than a pass per token.
    std::vector<char> at, next;
    for (const std::vector<token>& p : patterns_) {
        const std::size_t n = p.size();
        at.assign(n + 1, 0);
        // A star may match nothing: the positions past it are reached too;
        // "**\" may match no folder at all, its "\" included.
        auto close = [&](std::vector<char>& s) {
            for (std::size_t i = 0; i < n; ++i) {
                if (!s[i] || p[i].what == kind::literal || p[i].what == kind::one) continue;
                s[i + 1] = 1;
                if (p[i].what == kind::across && i + 1 < n && p[i + 1].what == kind::literal && p[i + 1].c == '\\')
                    s[i + 2] = 1;
            }
        };
        at[0] = 1;
        close(at);
        bool alive = true;
        for (std::size_t k = 0; alive && k < tree_path.size(); ++k) {
            const char c = folded(tree_path[k]);
            next.assign(n + 1, 0);
            alive = false;
            for (std::size_t i = 0; i < n; ++i) {
                if (!at[i]) continue;
                const token& t = p[i];
                std::size_t to = i + 1;
                bool step = false;
                switch (t.what) {
                case kind::literal: step = t.c == c; break;
                case kind::one: step = c != '\\'; break;
                case kind::within: step = c != '\\', to = i; break;
                case kind::across: step = true, to = i; break;
                }
                if (step) next[to] = 1, alive = true;
            }
            close(next);
            at.swap(next);
        }
        if (alive && at[n]) return true;
    }
    return false;
}

}  // namespace walk
