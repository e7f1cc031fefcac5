#include "picture/store.h"

#include "store/written_list.h"

#include "platform/platform.h"
#include "platform/text.h"

namespace picture {

namespace {

// The key two paths collide under: where file names ignore letter case
// (Windows), so must the key.
std::string collision_key(std::string path) { return platform::names_ignore_case ? platform::folded(path) : path; }

// Or in ".js", as the scripts beside keyed pictures do.
bool ends_in_png(std::string_view part) {
    return platform::ends_with_ignoring_case(part, ".png") || platform::ends_with_ignoring_case(part, ".js");
}

// 32 bits of FNV-1a, in 8 hex digits: short, and the same from run to run.
std::string short_hash(std::string_view text) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    static const char hex[] = "0123456789abcdef";
    std::string out(8, '0');
    for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = hex[(h >> (60 - 4 * i)) & 15];
    return out;
}

// `part` cut short, then "~", the hash of `whole` and `suffix`, in at most
// `limit` bytes when that leaves room for the hash. The cut falls between
// characters of UTF-8, as Windows takes names in it.
std::string shortened(std::string_view part, std::string_view suffix, std::string_view whole, std::size_t limit) {
    std::string hash(1, '~');
    hash += short_hash(whole);
    std::size_t keep = limit > hash.size() + suffix.size() ? limit - hash.size() - suffix.size() : 0;
    keep = std::min(keep, part.size());
    while (keep > 0 && keep < part.size() && (static_cast<unsigned char>(part[keep]) & 0xC0) == 0x80) --keep;
    return std::string(part.substr(0, keep)) + hash + std::string(suffix);
}


}  // namespace

std::string picture_path(std::string_view tree_path) {
    std::string path;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(tree_path.find('\\', start), tree_path.size());
        const std::string_view part = tree_path.substr(start, end - start);
        if (!path.empty()) path += '/';
        // A name may hold backslashes on Linux: no part may lead out of DIR.
        if (part.empty() || part == "." || part == "..") path += '_';
        path += part;
        if (end == tree_path.size()) break;
        // A directory never ends in ".png", as a picture always does, so
        // that a picture and a directory of the run never want one name.
        if (ends_in_png(part)) path += '_';
        start = end + 1;
    }
    return path;
}

std::string fitted_picture_path(std::string_view tree_path, int n, std::size_t dir_length) {
    const std::string path = picture_path(tree_path);
    std::string suffix;
    if (n > 1) suffix = '~' + std::to_string(n);
    suffix += ".png";
    // A part too long for a name keeps its start and the hash of the tree
    // path up to it, so that it stays one name for the files below it.
    std::string fitted;
    std::size_t start = 0, tree_end = 0;
    std::string_view file;
    for (;;) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = std::string_view(path).substr(start, end - start);
        tree_end = std::min(tree_path.find('\\', tree_end), tree_path.size());
        if (end == path.size()) {
            file = part;
            break;
        }
        fitted += part.size() > platform::name_limit
                      ? shortened(part, "", tree_path.substr(0, tree_end), platform::name_limit)
                      : std::string(part);
        fitted += '/';
        start = end + 1;
        ++tree_end;
    }
    std::string name = std::string(file) + suffix;
    if (name.size() > platform::name_limit) name = shortened(file, suffix, tree_path, platform::name_limit);
    if (dir_length + fitted.size() + name.size() <= platform::path_limit) return fitted + name;
    // Too deep for the system: right in DIR, as much of its name as fits.
    const std::size_t room = platform::path_limit > dir_length ? platform::path_limit - dir_length : 0;
    return shortened(file, suffix, tree_path, std::min(room, platform::name_limit));
}

std::string manifest_text(const std::vector<std::string>& paths) {
    return store::written_list_text(manifest_header, paths);
}

std::vector<std::string> manifest_paths(std::string_view text) {
    std::vector<std::string> paths = store::written_list_paths(text, manifest_header, ".png");
    for (std::string& p : store::written_list_paths(text, manifest_header, ".keys.js")) paths.push_back(std::move(p));
    return paths;
}

picture_store::picture_store(std::string dir)
    : dir_(dir), staged_(std::move(dir), picture_list_name, std::string(manifest_header), ".png", true) {}

bool picture_store::holds_files_not_of_a_run(const std::string& dir) {
    return store::staged_dir::holds_files_not_of_a_run(dir, picture_list_name);
}

bool picture_store::create(platform::failure& why) {
    if (!staged_.open(why)) return false;
    dir_length_ = platform::path_length(dir_ + "/");
    return true;
}

bool picture_store::write(std::string_view tree_path, const picture_facts& facts, const picture_files& files,
                          std::string& problem) {
    problem.clear();
    // A file not drawn has its section all the same, saying why.
    if (files.marked.empty()) {
        entries_.push_back({std::string(tree_path), {}, facts});
        if (entries_.back().facts.not_drawn.empty()) entries_.back().facts.not_drawn = "no picture";
        return true;
    }
    // Once a picture could not be staged, none is: the run puts nothing in
    // place, and the cause has been said.
    if (staged_.broken()) return false;
    // A picture's path, and those of its other pictures beside it: X.dt1.png,
    // X.dt1.fixed.png, X.dt1.NAME.png, X.dt1.fixed.NAME.png.
    auto beside = [](const std::string& path, std::string_view what, std::string_view ending = ".png") {
        return path.substr(0, path.size() - 4) + "." + std::string(what) + std::string(ending);
    };
    const bool keyed = files.keys && !files.keys->empty();
    std::vector<std::string> names;  // every path this file's pictures take, the first its own
    auto paths_for = [&](const std::string& path) {
        names = {path};
        if (!files.fixed.empty()) names.push_back(beside(path, "fixed"));
        if (keyed) names.push_back(beside(path, "keys", ".js"));
        for (std::size_t v = 0; v < parts_.view_names.size(); ++v) {
            if (v < files.views.size() && !files.views[v].empty()) names.push_back(beside(path, parts_.view_names[v]));
            if (v < files.fixed_views.size() && !files.fixed_views[v].empty())
                names.push_back(beside(path, "fixed." + parts_.view_names[v]));
        }
    };
    // The first choice whose names no earlier picture of the run took, and
    // that no directory holds (one of the user's, or left by another run).
    for (int n = 1;; ++n) {
        paths_for(fitted_picture_path(tree_path, n, dir_length_));
        bool free = true;
        for (const std::string& name : names)
            free = free && !taken_.count(collision_key(name)) && !platform::is_directory(dir_ + "/" + name);
        if (free) break;
    }
    const std::string path = names.front();
    entries_.push_back({std::string(tree_path), path, facts});
    picture_entry& entry = entries_.back();
    // Said once a cause: the page names each file it befell.
    auto fail = [&](const std::string& where, const platform::failure& why) {
        failed_ = true;
        if (said_.insert(why).second) problem = "\"" + dir_ + "/" + where + "\": " + platform::text_of(why);
        return false;
    };
    // Its directories made in DIR now, so that one that can't be had (a
    // link in the way) is named with its picture, which is then not
    // drawn; the pictures themselves are staged and put in place with the
    // others when the page is written.
    platform::failure why;
    if (!staged_.make_parents(path, why)) {
        entry.path.clear();
        entry.facts.not_drawn =
            "its picture can't be written in \"" + dir_ + "/" + path + "\": " + platform::text_of(why);
        return fail(path, why);
    }
    for (const std::string& name : names) taken_.insert(collision_key(name));
    // A stage that can't be written (a full disk): the run's pictures go
    // as a whole, and DIR keeps what the last run left.
    auto put = [&](const std::string& name, std::string_view png) {
        return staged_.stage(name, png, why) || fail(name, why);
    };
    if (!put(path, files.marked)) return false;
    entry.width = files.width;
    entry.height = files.height;
    if (keyed) {
        entry.keys_path = beside(path, "keys", ".js");
        if (!put(entry.keys_path, keys_script(path, files.marked, *files.keys))) return false;
    }
    if (!files.fixed.empty()) {
        entry.fixed_path = beside(path, "fixed");
        if (!put(entry.fixed_path, files.fixed)) return false;
        entry.fixed_width = files.fixed_width;
        entry.fixed_height = files.fixed_height;
    }
    entry.view_paths.assign(parts_.view_names.size(), {});
    entry.fixed_view_paths.assign(parts_.view_names.size(), {});
    for (std::size_t v = 0; v < parts_.view_names.size(); ++v) {
        if (v < files.views.size() && !files.views[v].empty()) {
            entry.view_paths[v] = beside(path, parts_.view_names[v]);
            if (!put(entry.view_paths[v], files.views[v])) return false;
        }
        if (v < files.fixed_views.size() && !files.fixed_views[v].empty()) {
            entry.fixed_view_paths[v] = beside(path, "fixed." + parts_.view_names[v]);
            if (!put(entry.fixed_view_paths[v], files.fixed_views[v])) return false;
        }
    }
    return true;
}

bool picture_store::write_index(std::vector<palette_swatch> swatches,
                                const std::function<void(const std::string&)>& say) {
    parts_.swatches = std::move(swatches);
    // The page and the list are staged with the pictures and put in place
    // after them, or, when anything could not be staged, nothing is, and
    // DIR keeps the last run's page and pictures as they were.
    const bool broken_before = staged_.broken();
    const bool ok = staged_.finish(
        {{index_page_name, index_page(entries_, parts_)}},
        [&](const std::string& path, const platform::failure& why) {
            const std::string because = "\": " + platform::text_of(why) + "\n";
            if (staged_.broken()) {
                if (said_.insert(why).second) say("can't write the page \"" + dir_ + "/" + index_page_name + because);
            } else if (path == index_page_name || path == picture_list_name) {
                say("can't write \"" + dir_ + "/" + path + because);
            } else {
                say("can't write the picture \"" + dir_ + "/" + path + because);
            }
        });
    if (broken_before || staged_.broken())
        say("dt1census: no picture is put in place: \"" + dir_ + "\" keeps the last run's page and pictures\n");
    if (!ok) failed_ = true;
    return ok;
}

}  // namespace picture
