#include "work/patterns.h"
#include "platform/text.h"

namespace work {

namespace {

using platform::folded;

}  // namespace

path_patterns::path_patterns(const std::vector<std::string>& patterns)
    : used_(std::make_unique<std::atomic<bool>[]>(patterns.size())) {
    for (const std::string& given : patterns) {
        std::string p = given;
        for (char& c : p)
            if (c == '/') c = '\\';
        std::vector<token> tokens;
        for (std::size_t i = 0; i < p.size();) {
            if (p[i] != '*') {
                tokens.push_back({p[i] == '?' ? kind::one : kind::literal, p[i] == '?' ? '\0' : folded(p[i])});
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < p.size() && p[end] == '*') ++end;
            // A run of stars is "**" only as a part of its own.
            const bool whole_part = end - i >= 2 && (i == 0 || p[i - 1] == '\\') && (end == p.size() || p[end] == '\\');
            if (!whole_part) {
                tokens.push_back({kind::within, 0});
            } else if (end == p.size()) {
                tokens.push_back({kind::below, 0});
            } else {
                tokens.push_back({kind::folder_start, 0});
                tokens.push_back({kind::folder_name, 0});
                ++end;  // its "\" is the last folder's
            }
            i = end;
        }
        patterns_.push_back({given, std::move(tokens)});
    }
}

bool path_patterns::beyond_ascii(std::string_view pattern) {
    for (const char c : pattern)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

std::vector<std::string> path_patterns::unused() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < patterns_.size(); ++i)
        if (!used_[i].load(std::memory_order_relaxed)) out.push_back(patterns_[i].text);
    return out;
}

bool path_patterns::matches(std::string_view tree_path) const {
    // Each pattern run as the set of its positions the text so far can
    // reach, so that no pattern costs more than a pass per token.
    std::vector<char> at, next;
    bool any = false;
    for (std::size_t k = 0; k < patterns_.size(); ++k) {
        // Once one has matched, only those not yet known to match are tried:
        // each pattern that matches some file is found to.
        if (any && used_[k].load(std::memory_order_relaxed)) continue;
        const std::vector<token>& p = patterns_[k].tokens;
        const std::size_t n = p.size();
        // What may match nothing: the positions past it are reached too.
        // Every such step leads forward, so one pass in order closes the set.
        auto close = [&](std::vector<char>& s) {
            for (std::size_t i = 0; i < n; ++i) {
                if (!s[i]) continue;
                if (p[i].what == kind::within || p[i].what == kind::below) s[i + 1] = 1;
                if (p[i].what == kind::folder_start) s[i + 2] = 1;
            }
        };
        at.assign(n + 1, 0);
        at[0] = 1;
        close(at);
        bool alive = true;
        for (std::size_t j = 0; alive && j < tree_path.size(); ++j) {
            const char c = folded(tree_path[j]);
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
                case kind::below: step = true, to = i; break;
                // A folder's name is never empty; its "\" ends it, and
                // another folder may follow.
                case kind::folder_start: step = c != '\\'; break;
                case kind::folder_name: step = true, to = c == '\\' ? i - 1 : i; break;
                }
                if (step) next[to] = 1, alive = true;
            }
            close(next);
            at.swap(next);
        }
        if (alive && at[n]) {
            used_[k].store(true, std::memory_order_relaxed);
            any = true;
        }
    }
    return any;
}

}  // namespace work
