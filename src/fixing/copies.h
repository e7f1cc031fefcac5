// The fixed copies of a run, written below one directory at the paths of
// their originals below data, with every name as listed on disk:
// data/act1/wall2.dt1 is fixed into DIR/act1/wall2.dt1. Beside them, the
// list of the copies the run wrote: the next run into
// DIR removes those it does not write again, so that copying DIR back over
// data never puts back an old copy over a newer file. A run's files are
// put in place at its end, all at once, or not at all. (A fix in place
// keeps its originals in fixing/backups.h's store.)
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace fixing {

inline constexpr std::string_view fixed_list_header = "dt1census fixed files\n";

class fix_store {
public:
    // `dir` as the user gave it, for the paths the report names, and made
    // absolute, for writing after the walk has moved the working directory.
    fix_store(std::string dir, std::string absolute_dir) : dir_(std::move(dir)), absolute_(std::move(absolute_dir)) {}
    ~fix_store();
    fix_store(const fix_store&) = delete;
    fix_store& operator=(const fix_store&) = delete;

    // Whether `dir` holds files but no list of a run's: a directory of the
    // user's, whose files a run must not mix with its copies or remove.
    static bool holds_files_not_of_a_run(const std::string& dir);

    // Creates DIR when missing, reads the list an earlier run left there, and
    // makes the stage the run's files are written into until finish() puts
    // them in place at once: a run cut short leaves DIR as it was. False,
    // with `problem` set, when DIR or its stage can't be had.
    bool create(std::string& problem);

    // The copy's path below DIR for a file listed as `listed_path`
    // (data/act1/wall2.dt1 gives act1/wall2.dt1).
    static std::string path_below(std::string_view listed_path);

    // Writes one copy, whole or not at all; any thread, each copy to a path
    // of its own. False, with `problem` set (the path as the report names
    // it, and the reason), when it can't be written; the store remembers the failure.
    bool write(std::string_view below, std::string_view bytes, std::string& problem);

    // Puts the staged copies in place, removes the copies the earlier run
    // listed and this one did not write (regular files only), and lists this
    // run's. False, with `problem` set, when the list can't be written; a
    // copy that can't be put in place is named on standard error.
    bool finish(std::string& problem);

    // The path the report names: DIR as given, then the path below it, each
    // control character a "?".
    std::string written_as(std::string_view below) const;

    bool failed() const { return failed_; }

private:
    std::string key(std::string_view below) const;
    void remember(std::string_view below);
    bool write_list(const std::vector<std::string>& paths, std::string& why) const;

    std::string dir_, absolute_;
    std::unique_ptr<platform::output_dir> out_;    // once created
    std::unique_ptr<platform::output_dir> stage_;  // until finished
    std::atomic<bool> failed_ = false;
    std::mutex mutex_;  // what was written, by the jobs that write copies
    std::vector<std::string> previous_;
    std::vector<std::string> written_;
    std::set<std::string> written_keys_;
};

}  // namespace fixing
