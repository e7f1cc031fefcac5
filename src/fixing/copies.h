// The fixed copies of a run, written below one directory at the paths of
// their originals below data, with every name as listed on disk:
// data/act1/wall2.dt1 is fixed into DIR/act1/wall2.dt1. Beside them, the
// list of the copies the run wrote: the next run into DIR removes those it
// does not write again, so that copying DIR back over data never puts back
// an old copy over a newer file. The copies are staged as the run goes and
// put in place at its end (store/staged_dir.h); one that can't be written
// leaves the others to go in place. (A fix in place keeps its originals in
// fixing/backups.h's store.)
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "store/staged_dir.h"

namespace fixing {

// In DIR, beside the copies: the list of the copies the run wrote.
inline constexpr const char* fixed_list_name = ".dt1census-fixed";
inline constexpr std::string_view fixed_list_header = "dt1census fixed files\n";

class fix_store {
public:
    // `dir` as the user gave it, for the paths the report names, and made
    // absolute, for writing after the walk has moved the working directory.
    fix_store(std::string dir, std::string absolute_dir);
    fix_store(const fix_store&) = delete;
    fix_store& operator=(const fix_store&) = delete;

    // Whether `dir` holds files but no list of a run's: a directory of the
    // user's, whose files a run must not mix with its copies or remove.
    static bool holds_files_not_of_a_run(const std::string& dir);

    // Creates DIR when missing, reads the list an earlier run left there, and
    // makes the stage the copies are written into until finish() puts them
    // in place. False, with `why` set, when DIR or its stage can't be had.
    bool create(platform::failure& why);

    // The copy's path below DIR for a file listed as `listed_path`
    // (data/act1/wall2.dt1 gives act1/wall2.dt1).
    static std::string path_below(std::string_view listed_path);

    // Writes one copy, whole or not at all; any thread, each copy to a path
    // of its own. False, with `why` set, when it can't be written; the
    // store remembers the failure.
    bool write(std::string_view below, std::string_view bytes, platform::failure& why);

    // Puts the staged copies in place, removes the copies the earlier run
    // listed and this one did not write (regular files only), and lists this
    // run's. False when any of it could not be done; each copy that could
    // not is given to `say`, as written_as names it, with why.
    bool finish(const std::function<void(const std::string&, const platform::failure&)>& say);

    // The path the report names: DIR as given, then the path below it, each
    // control character a "?".
    std::string written_as(std::string_view below) const;

    bool failed() const { return failed_; }

private:
    std::string dir_;
    store::staged_dir staged_;
    std::atomic<bool> failed_ = false;
};

}  // namespace fixing
