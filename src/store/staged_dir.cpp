#include "store/staged_dir.h"

#include <algorithm>

#include "platform/text.h"
#include "store/written_list.h"

namespace store {

staged_dir::staged_dir(std::string path, std::string list_name, std::string header, std::string suffix, bool whole)
    : path_(std::move(path)),
      list_name_(std::move(list_name)),
      header_(std::move(header)),
      suffix_(std::move(suffix)),
      whole_(whole) {}

staged_dir::~staged_dir() { abandon(); }

void staged_dir::abandon() {
    if (out_ && stage_) out_->remove_stage(std::move(stage_));
}

bool staged_dir::holds_files_not_of_a_run(const std::string& dir, std::string_view list_name) {
    if (!platform::is_directory(dir) || platform::is_regular_file(dir + "/" + std::string(list_name))) return false;
    return platform::holds_other_than(dir, "");
}

std::string staged_dir::key(std::string_view below) const {
    return platform::names_ignore_case ? platform::folded(below) : std::string(below);
}

std::string staged_dir::list_text(const std::vector<std::string>& paths) const {
    return written_list_text(header_, paths);
}

bool staged_dir::open(platform::failure& why) {
    out_ = platform::output_dir::open(path_, why);
    if (!out_) return false;
    std::string text;
    platform::failure no_list;  // no list, or none a run wrote: nothing to remove
    if (out_->read_file(list_name_, static_cast<std::int64_t>(written_list_limit), text, no_list))
        previous_ = written_list_paths(text, header_, suffix_);
    out_->remove_old_stages();
    stage_ = out_->make_stage(why);
    return stage_ != nullptr;
}

bool staged_dir::make_parents(std::string_view below, platform::failure& why) const {
    return out_->make_parents(below, why);
}

bool staged_dir::stage(std::string_view below, std::string_view bytes, platform::failure& why) {
    {
        std::lock_guard lock(mutex_);
        if (broken_) {
            why = broken_;
            return false;
        }
    }
    if (!stage_->write_file(below, bytes, why)) {
        std::lock_guard lock(mutex_);
        if (whole_ && !broken_) broken_ = why;
        return false;
    }
    std::lock_guard lock(mutex_);
    if (keys_.insert(key(below)).second) staged_.emplace_back(below);
    return true;
}

bool staged_dir::taken(std::string_view below) const {
    std::lock_guard lock(mutex_);
    return keys_.count(key(below)) != 0;
}

bool staged_dir::finish(const std::vector<std::pair<std::string, std::string>>& last,
                        const std::function<void(const std::string&, const platform::failure&)>& say) {
    std::lock_guard lock(mutex_);
    // In the order of their names, whatever order the threads staged them in.
    std::sort(staged_.begin(), staged_.end());
    std::vector<std::string> listed = staged_;
    std::vector<std::string> stale;  // the last run's, that this one did not write
    for (const std::string& path : previous_) {
        if (keys_.count(key(path))) continue;
        // Gone already, or no file of ours (a link, a directory): off the
        // list, and left as it is; what is removed is reached without a link.
        if (platform::is_regular_file(path_ + "/" + path)) stale.push_back(path);
    }
    // Until they are removed the stale files stay on the list, so that a
    // run cut short after the others are in place still removes them next time.
    std::vector<std::string> until_removed = listed;
    until_removed.insert(until_removed.end(), stale.begin(), stale.end());
    platform::failure why;
    // Broken first, then said: `say` can tell a file not staged (the stage
    // broken) from one not put in place.
    if (!broken_ && !stage_->write_file(list_name_, list_text(until_removed), why)) {
        broken_ = why;
        say(list_name_, why);
    }
    for (const auto& [name, bytes] : last) {
        if (broken_) break;
        if (stage_->write_file(name, bytes, why)) continue;
        broken_ = why;
        say(name, why);
    }
    if (broken_) {
        abandon();
        return false;
    }
    bool ok = true;
    // The run's files put in place at once, then the list, then the last.
    auto put = [&](const std::string& path) {
        if (out_->move_from(*stage_, path, why)) return;
        say(path, why);
        ok = false;
    };
    for (const std::string& path : staged_) put(path);
    put(list_name_);
    for (const auto& [name, bytes] : last) put(name);
    abandon();
    // The last run's files this one did not write; one that can't be
    // removed stays on the list for the next run.
    bool removed_all = true;
    for (const std::string& path : stale) {
        if (out_->remove_file(path, why)) continue;
        listed.push_back(path);
        removed_all = false;
    }
    // The list without them; should it not be written, the one in place
    // still names them, and the next run removes them.
    if (!stale.empty() || !removed_all) out_->write_file(list_name_, list_text(listed), why);
    return ok;
}

}  // namespace store
