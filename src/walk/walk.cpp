#include "walk/walk.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <span>
#include <string_view>

#include "platform/platform.h"
#include "platform/text.h"
#include "walk/names.h"

namespace walk {

namespace {

// The tree path of the directory at depth, or of an entry in it: the
// capitalised names joined by backslashes, as the reports name files.
std::string walk_path(const tree_walk& w, int depth, const char* name = nullptr) {
    std::string path;
    for (int d = 0; d <= depth; ++d) {
        if (d > 0) path += '\\';
        path += w.dir_stack[d];
    }
    if (name) {
        path += '\\';
        path += capitalised(name);
    }
    return path;
}

// The directories the walk itself holds: those of its current path.
std::int64_t path_holds(const tree_walk& w) {
    std::int64_t n = 0;
    for (const auto& held : w.held) n += held != nullptr;
    return n;
}

// A problem with the walk itself goes to standard error, where the tool
// names what it is doing; the reports stay records of DT1 files.
// It is written in turn with the files' console lines.
void report_walk_problem(tree_walk& w, const char* what, const std::string& path, const std::string& reason) {
    w.pool.submit_problem("can't " + std::string(what) + " \"" + path + "\": " + reason + "\n");
}

// Back to the directory at `depth` without a handle on it: up by "..",
// which is it unless a link led into the one just left; else down again
// from data by the names the walk took. Either way it must be the same
// directory, by identity, or the walk would go on in the wrong place.
bool return_without_a_hold(const tree_walk& w, int depth) {
    platform::dir_identity id;
    if (platform::enter_directory("..") && platform::identify_directory(".", id) && id == w.path_identity[depth])
        return true;
    if (!w.held[0] || !platform::return_to(*w.held[0])) return false;
    for (int d = 1; d <= depth; ++d)
        if (!platform::enter_directory(w.listed_stack[d].c_str())) return false;
    if (platform::identify_directory(".", id) && id == w.path_identity[depth]) return true;
    errno = ENOENT;  // not the directory it was: as good as gone
    return false;
}

// Holds the directory at `depth`, the working directory, unless it is held
// already: for the files' jobs, which may open them after the walk has
// moved on, and to come back to after each sub-directory. Says why not.
bool hold_here(tree_walk& w, int depth, const char* name) {
    std::shared_ptr<const platform::held_directory>& here = w.held[depth];
    if (!here)
        here = platform::hold_working_directory(depth > 0 ? w.held[depth - 1].get() : nullptr, name, w.handles,
                                                path_holds(w));
    if (!here) report_walk_problem(w, "walk the directory", walk_path(w, depth), platform::error_text(errno));
    return here != nullptr;
}

// Hands every DT1 entry of the listing at `depth` to the pool, in listing
// order, and flushes them to be counted while the walk goes on below. A
// directory whose name ends in .dt1 is handed over too; the census reports
// it can't open it. False when the directory could not be held.
bool hand_over_files(tree_walk& w, int depth, const char* name) {
    const platform::listing& listing = w.listings[depth];
    const std::span<const std::string> dirs(w.dir_stack.data(), static_cast<std::size_t>(depth) + 1);
    // This directory's listed path, once: each entry's is it and its name.
    w.listed_path.clear();
    for (int d = 0; d <= depth; ++d) w.listed_path.append(w.listed_stack[d]).push_back('/');
    const std::size_t listed_prefix = w.listed_path.size();
    for (const platform::listed_entry& entry : listing.entries) {
        if (!is_dt1_name({listing.name(entry), entry.name_length})) continue;
        if (!hold_here(w, depth, name)) return false;
        w.tree_path.clear();
        append_tree_path(w.tree_path, dirs, listing.name(entry));
        w.listed_path.resize(listed_prefix);
        w.listed_path += listing.name(entry);
        w.pool.submit_file(
            platform::place_of(w.held[depth], listing.name(entry), entry.is_regular, w.through_link[depth]),
            w.tree_path, w.listed_path);
    }
    w.pool.flush();
    return true;
}

// Whether the sub-directory `sub` of the directory at `depth` is one to
// enter, saying why not; a directory entered is counted as walked once more.
bool may_enter(tree_walk& w, int depth, const char* sub) {
    // Past the deepest level the reports have room for: not on the
    // console, whose lines stay as they were, but a problem all the
    // same for the JSON, --summary and --fail-on problem.
    if (depth + 1 >= depth_limit) {
        w.pool.submit_problem("can't enter the directory \"" + walk_path(w, depth, sub) + "\": it is deeper than " +
                                  std::to_string(depth_limit - 1) + " levels below Data\n",
                              false);
        return false;
    }
    platform::dir_identity id;
    // One that can't be identified goes without these checks: entering it
    // says what is wrong with it, if anything is.
    if (!platform::identify_directory(sub, id)) return true;
    // A link back to a directory on the current path would be walked
    // inside itself, over and over, down to the depth limit.
    int loop = 0;
    while (loop <= depth && !(w.path_identity[loop] == id)) ++loop;
    if (loop <= depth) {
        report_walk_problem(w, "enter the directory", walk_path(w, depth, sub),
                            "it loops back to \"" + walk_path(w, loop) + "\"");
        return false;
    }
    // A link planted in data would have the run count its own copies.
    if (std::find(w.own_directories.begin(), w.own_directories.end(), id) != w.own_directories.end()) {
        report_walk_problem(w, "enter the directory", walk_path(w, depth, sub), "it is where this run writes");
        return false;
    }
    int& times = w.times_walked[{id.volume, id.index}];
    if (times >= walks_per_directory) {
        report_walk_problem(w, "enter the directory", walk_path(w, depth, sub),
                            "it has been walked " + std::to_string(walks_per_directory) + " times already");
        return false;
    }
    ++times;
    return true;
}

// Enters `sub`, walks it, and comes back to the directory at `depth`.
// False when it can't come back: there is nowhere sensible to go on from,
// and the rest of this listing would be walked in the wrong place.
bool walk_below(tree_walk& w, int depth, const char* sub) {
    const bool via_link = w.through_link[depth] || platform::is_link(sub);
    if (!platform::enter_directory(sub)) {
        report_walk_problem(w, "enter the directory", walk_path(w, depth, sub), platform::error_text(errno));
        return true;
    }
    w.through_link[depth + 1] = via_link;
    scan_directory(w, depth + 1, sub);
    const std::shared_ptr<const platform::held_directory>& here = w.held[depth];
    if (here ? !platform::return_to(*here) : !return_without_a_hold(w, depth)) {
        report_walk_problem(w, "return to the directory", walk_path(w, depth), platform::error_text(errno));
        return false;
    }
    return true;
}

// The directories of the start directory whose name is data in another
// letter case, as listed.
std::vector<std::string> data_in_other_case() {
    std::vector<std::string> names;
    platform::listing start;
    if (!platform::list_directory(start)) return names;
    for (const platform::listed_entry& entry : start.entries)
        if (entry.is_directory && platform::equals_ignoring_case(start.name(entry), "data"))
            names.emplace_back(start.name(entry));
    return names;
}

}  // namespace

std::string enter_data() {
    if (platform::enter_directory("data")) return "data";
    for (const std::string& name : data_in_other_case())
        if (platform::enter_directory(name.c_str())) return name;
    return {};
}

std::string data_candidate() {
    if (platform::is_directory("data")) return "data";
    const std::vector<std::string> names = data_in_other_case();
    return names.empty() ? "data" : names.front();
}

void scan_directory(tree_walk& w, int depth, const char* name) {
    if (depth >= depth_limit) return;
    // Tree paths start with Data whatever the letter case of the directory.
    w.dir_stack[depth] = depth == 0 ? std::string("Data") : capitalised(name);
    w.listed_stack[depth] = name;

    if (!platform::identify_directory(".", w.path_identity[depth])) w.path_identity[depth] = {};
    else if (depth == 0) ++w.times_walked[{w.path_identity[0].volume, w.path_identity[0].index}];

    platform::listing& listing = w.listings[depth];
    if (!platform::list_directory(listing)) {
        report_walk_problem(w, "list the directory", walk_path(w, depth), platform::error_text(errno));
        return;
    }

    // Held once needed (hold_here), and let go when this level is done, so
    // that the walk holds only its path.
    std::shared_ptr<const platform::held_directory>& here = w.held[depth];
    here.reset();
    struct release_on_return {
        std::shared_ptr<const platform::held_directory>& held;
        ~release_on_return() { held.reset(); }
    } release{here};

    // All DT1 entries come before any sub-directory.
    if (!hand_over_files(w, depth, name)) return;
    for (const platform::listed_entry& entry : listing.entries) {
        const char* sub = listing.name(entry);
        // The dot test skips ".", ".." and hidden directories alike.
        if (!entry.is_directory || sub[0] == '.') continue;
        // A walk short of handles holds data alone to come back by, and
        // lets go of this directory once its files are handed over.
        if (w.hold_whole_path || depth == 0) {
            if (!hold_here(w, depth, name)) return;
        } else {
            here.reset();
        }
        if (may_enter(w, depth, sub) && !walk_below(w, depth, sub)) break;
    }
}

}  // namespace walk
