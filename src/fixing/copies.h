// The fixed copies of a run, written below one directory at the paths of
// their originals below data, with every name as listed on disk:
// data/act1/wall2.dt1 is fixed into DIR/act1/wall2.dt1.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace fixing {

class fix_store {
public:
    // `dir` as the user gave it, for the paths the report names, and made
    // absolute, for writing after the walk has moved the working directory.
    fix_store(std::string dir, std::string absolute_dir)
        : dir_(std::move(dir)), absolute_(std::move(absolute_dir)) {}

    // Creates DIR when missing. False, with `problem` set, when it can't be had.
    bool create(std::string& problem);

    // The copy's path below DIR for a file listed as `listed_path`
    // (data/act1/wall2.dt1 gives act1/wall2.dt1).
    static std::string path_below(std::string_view listed_path);

    // Writes one copy, whole or not at all; any thread, each copy to a path
    // of its own. False, with `problem` set (the path as the report names
    // it, and the reason), when it can't be written; the store remembers the failure.
    bool write(std::string_view below, std::string_view bytes, std::string& problem);

    // Writes DIR/colour-map.txt.
    bool write_map(std::string_view text, std::string& problem);

    // The path the report names: DIR as given, then the path below it, each
    // control character a "?".
    std::string written_as(std::string_view below) const;

    bool failed() const { return failed_; }

private:
    std::string dir_, absolute_;
    std::atomic<bool> failed_ = false;
};

}  // namespace fixing
