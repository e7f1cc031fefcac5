#include "fixing/copies.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output/names.h"
#include "platform/text.h"
#include "output/written_list.h"
#include "platform/platform.h"

namespace fixing {

fix_store::~fix_store() {
    // A run that never finished leaves DIR as it found it.
    if (out_ && stage_) out_->remove_stage(std::move(stage_));
}

namespace {

// A list of the form of a temporary would be taken for a run's leftover.
static_assert(std::string_view(output::fixed_list_name).size() != platform::temporary_name_length);

}  // namespace

bool fix_store::holds_files_not_of_a_run(const std::string& dir) {
    // A record of backups does not count: a run of fixed copies would
    // remove the backups it did not write.
    if (!platform::is_directory(dir) || platform::is_regular_file(dir + "/" + output::fixed_list_name)) return false;
    return platform::holds_other_than(dir, "");
}

std::string fix_store::key(std::string_view below) const {
    return platform::names_ignore_case ? platform::folded(below) : std::string(below);
}

bool fix_store::write_list(const std::vector<std::string>& paths, std::string& why) const {
    return out_->write_file(output::fixed_list_name, output::written_list_text(fixed_list_header, paths), why);
}

bool fix_store::create(std::string& problem) {
    out_ = platform::output_dir::open(absolute_, problem);
    if (!out_) return false;
    std::string text, why;  // no list yet: nothing to remove
    if (out_->read_file(output::fixed_list_name, static_cast<std::int64_t>(output::written_list_limit), text, why))
        previous_ = output::written_list_paths(text, fixed_list_header, ".dt1");
    out_->remove_old_stages();
    stage_ = out_->make_stage(problem);
    return stage_ != nullptr;
}

std::string fix_store::path_below(std::string_view listed_path) {
    const std::size_t slash = listed_path.find('/');
    return std::string(slash == std::string_view::npos ? listed_path : listed_path.substr(slash + 1));
}

void fix_store::remember(std::string_view below) {
    std::lock_guard lock(mutex_);
    if (written_keys_.insert(key(below)).second) written_.emplace_back(below);
}

bool fix_store::write(std::string_view below, std::string_view bytes, std::string& problem) {
    // Its directories made in DIR now, so that one that can't be had (a
    // link in the way) is named with its file; the copy itself is staged
    // and put in place with the others when the run is done.
    if (!out_->make_parents(below, problem) || !stage_->write_file(below, bytes, problem)) {
        problem = "\"" + written_as(below) + "\": " + problem;
        failed_ = true;
        return false;
    }
    remember(below);
    return true;
}

bool fix_store::finish(std::string& problem) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> listed = written_;
    std::sort(listed.begin(), listed.end());
    bool ok = true;
    std::string why;
    // The run's files put in place at once, in the order of their names.
    for (const std::string& path : listed)
        if (!out_->move_from(*stage_, path, why)) {
            std::fprintf(stderr, "can't write the fixed file \"%s\": %s\n", written_as(path).c_str(), why.c_str());
            ok = false;
        }
    out_->remove_stage(std::move(stage_));
    // A copy of the last run's that can't be removed stays on the list for the next.
    for (const std::string& path : previous_) {
        if (written_keys_.count(key(path))) continue;
        // Gone already, or no longer a file of ours: off the list.
        if (!platform::is_regular_file(absolute_ + "/" + path)) continue;
        if (!out_->remove_file(path, why)) listed.push_back(path);
    }
    if (!write_list(listed, why)) {
        if (ok) problem = "\"" + written_as(output::fixed_list_name) + "\": " + why;
        ok = false;
    }
    if (!ok) failed_ = true;
    return ok;
}

std::string fix_store::written_as(std::string_view below) const {
    std::string path = platform::printable(dir_);
    if (!path.empty() && path.back() != '/') path += '/';
    platform::append_printable(path, below);
    return path;
}

}  // namespace fixing
