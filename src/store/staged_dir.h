// store/: the directories a run writes its files into as a whole (the
// pictures and their page, the fixed copies), and the list each keeps of
// what a run wrote there. Below the outputs that use them, above the
// platform's confined writes.
//
// A staged directory: opened (made when missing), the last run's list
// read; each file of the run staged into a stage, a directory of a
// temporary's name inside it, as the run goes; at the end everything
// staged (the list among it) put in place together, the files the last
// run listed and this one did not write removed, or, when anything could
// not be staged (a full disk), nothing put in place and the directory left
// as the last run left it. As git's lock file is a temporary file with
// helpers, this is a stage with helpers.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace store {

class staged_dir {
public:
    // `path`, absolute; its list `list_name` begins with `header`, and a
    // run there writes files ending in `suffix` (a list line that does not
    // is no file of a run's, and is never removed). `whole`: a file that
    // can't be staged breaks the stage (the pictures and their page go
    // together or not at all); else the others still go in place (each
    // fixed copy stands alone).
    staged_dir(std::string path, std::string list_name, std::string header, std::string suffix, bool whole);
    ~staged_dir();  // a run that never finished leaves the directory as it found it
    staged_dir(const staged_dir&) = delete;
    staged_dir& operator=(const staged_dir&) = delete;

    // Whether `dir` holds files but no such list: a directory of the
    // user's, whose files a run must neither mix its own with nor remove.
    static bool holds_files_not_of_a_run(const std::string& dir, std::string_view list_name);

    // Creates the directory when missing, reads the last run's list, removes
    // the stages of runs killed outright, and makes this run's stage.
    bool open(platform::failure& why);

    // The directories `below` will be in, made now, never through a link,
    // so that a file whose place can't be had is known before it is staged.
    bool make_parents(std::string_view below, platform::failure& why) const;

    // Stages one file of the run, whole or not at all; any thread. Staged
    // again, a file takes the place of what was staged under its name. In
    // a `whole` directory, once a file could not be staged the stage is
    // broken: nothing more is staged, and finish() puts nothing in place.
    // False, with `why` set (to what broke the stage, when it is), when
    // the file can't be staged.
    bool stage(std::string_view below, std::string_view bytes, platform::failure& why);

    // Whether `below` was staged already, as the file system compares names.
    bool taken(std::string_view below) const;
    // The last run's list.
    const std::vector<std::string>& previous() const { return previous_; }
    bool broken() const { return static_cast<bool>(broken_); }
    const platform::failure& broken_because() const { return broken_; }

    // Puts in place what was staged: the files in the order they were
    // staged, then the list and the `last` files (a page), staged after
    // them; then removes the stale files (the last run's, not written now),
    // regular files only and never through a link, and rewrites the list
    // without them. The list or a last file that can't be staged (the
    // stage is then broken) and a file that can't be put in place go to
    // `say` (its path below, and why). False when the stage was broken
    // (nothing is put in place) or anything failed.
    bool finish(const std::vector<std::pair<std::string, std::string>>& last,
                const std::function<void(const std::string&, const platform::failure&)>& say);

    // Abandons the stage: nothing the run staged is put in place.
    void abandon();

private:
    std::string key(std::string_view below) const;
    std::string list_text(const std::vector<std::string>& paths) const;

    std::string path_, list_name_, header_, suffix_;
    bool whole_;
    std::unique_ptr<platform::output_dir> out_;    // once open
    std::unique_ptr<platform::output_dir> stage_;  // until finished
    mutable std::mutex mutex_;  // what was staged, by the threads that stage
    std::vector<std::string> previous_, staged_;
    std::set<std::string> keys_;
    platform::failure broken_;  // what broke the stage, once it is
};

}  // namespace store
