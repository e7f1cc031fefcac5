// walk/: the walk over the tree below "data", and the names it gives its
// files. It lists each directory on the calling thread and hands every DT1
// entry, in order, to the file pool (work/).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "work/pool.h"
#include "platform/platform.h"

namespace walk {

// Directories are listed at depths 0 ("data") to 24.
inline constexpr int depth_limit = 25;

// A directory is walked at most this many times in a run, however many
// links lead to it: links that fan out level by level would otherwise make
// a walk that grows with the power of the depth.
inline constexpr int walks_per_directory = 16;

struct tree_walk {
    file_pool& pool;
    platform::handle_budget& handles;  // for the directories held

    // Slot d holds the capitalised name of the directory listed at depth d;
    // slots 0 to the current depth are valid. Names are kept whole, however long.
    std::array<std::string, depth_limit> dir_stack;

    // The same directories by their names as listed, for what must name the
    // files on disk rather than by their tree paths.
    std::array<std::string, depth_limit> listed_stack;

    // One listing per level, reused so that the walk allocates nothing once
    // the listings have grown to the tree's largest directories.
    std::array<platform::listing, depth_limit> listings;

    // The identity of each directory on the current path, from "data" down:
    // a directory that is one of them would be walked inside itself.
    std::array<platform::dir_identity, depth_limit> path_identity;

    // Whether the directory at each depth was entered through a link below
    // data (a symbolic link, a junction), or lies below one that was: its
    // files may lie outside the tree, and a fix in place leaves them alone.
    std::array<bool, depth_limit> through_link{};

    // The directory at each depth of the current path, once held.
    std::array<std::shared_ptr<const platform::held_directory>, depth_limit> held;

    // How often each directory, by its identity, has been walked.
    std::map<std::pair<std::uint64_t, std::uint64_t>, int> times_walked;

    std::string tree_path;    // of the entry being handed over, reused
    std::string listed_path;  // the same, as listed from the start directory: data/act1/wall2.dt1

    // Whether the walk holds each directory of its path, to come back to it
    // exactly; with too few file handles, it holds data alone.
    bool hold_whole_path = true;

    // The directories the run writes into: never entered.
    std::vector<platform::dir_identity> own_directories;

    tree_walk(file_pool& p, platform::handle_budget& h, std::vector<platform::dir_identity> own = {})
        : pool(p), handles(h), own_directories(std::move(own)) {}
};

// The directory the walk starts in: "data", or where the start directory
// has none, one whose name is data in another letter case (a tree copied
// from Windows may hold Data or DATA), as listed. enter_data() enters it:
// its name as listed, or empty when there is none to enter.
// data_candidate() names it without entering it.
std::string enter_data();
std::string data_candidate();

// Walks the working directory, whose listed name is `name`, at `depth`: every
// DT1 entry first, in listing order, then each sub-directory depth first.
// The working directory is the same one again when it returns.
void scan_directory(tree_walk& w, int depth, const char* name);

}  // namespace walk
