// The pictures of a run and their index page, written below one directory.
//
// A file's picture goes where its tree path says: Data\Act1\Wall2.dt1 to
// DIR/Data/Act1/Wall2.dt1.png, with "~2", "~3" ... before ".png" for a later
// file of the same tree path. A part of the tree path that would step out
// of DIR ("." or "..", or empty) is written with "_" before it.
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace report {

struct picture_entry {
    std::string tree_path;
    int act_colors;
    std::string path;  // below DIR, "/" between parts
};

// The picture's path below DIR, with "/" between its parts, before ".png".
std::string picture_path(std::string_view tree_path);

// A static page, no script, listing each picture with its tree path and
// how many act colours its file uses; it opens from the disk.
std::string index_page(const std::vector<picture_entry>& entries);

class picture_store {
public:
    explicit picture_store(std::string dir) : dir_(std::move(dir)) {}

    // Creates DIR when missing. False when it can't be had.
    bool create();

    // Writes one picture, in walk order. False, with `problem` set, when it
    // can't be written; the store remembers the failure.
    bool write(std::string_view tree_path, int act_colors, std::string_view png, std::string& problem);

    // Writes DIR/index.html. False when it can't be written.
    bool write_index();

    bool failed() const { return failed_; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    std::set<std::string> taken_;  // paths given so far, as the file system compares them
    std::vector<picture_entry> entries_;
    bool failed_ = false;
};

}  // namespace report
