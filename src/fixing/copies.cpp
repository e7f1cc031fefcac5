#include "fixing/copies.h"

#include "platform/platform.h"
#include "platform/text.h"

namespace fixing {

// A list of the form of a temporary would be taken for a run's leftover.
static_assert(std::string_view(fixed_list_name).size() != platform::temporary_name_length);

fix_store::fix_store(std::string dir, std::string absolute_dir)
    : dir_(std::move(dir)), staged_(std::move(absolute_dir), fixed_list_name, std::string(fixed_list_header), ".dt1",
                                    false) {}

bool fix_store::holds_files_not_of_a_run(const std::string& dir) {
    // A record of backups does not count: a run of fixed copies would
    // remove the backups it did not write.
    return store::staged_dir::holds_files_not_of_a_run(dir, fixed_list_name);
}

bool fix_store::create(platform::failure& why) { return staged_.open(why); }

std::string fix_store::path_below(std::string_view listed_path) {
    const std::size_t slash = listed_path.find('/');
    return std::string(slash == std::string_view::npos ? listed_path : listed_path.substr(slash + 1));
}

bool fix_store::write(std::string_view below, std::string_view bytes, platform::failure& why) {
    // Its directories made in DIR now, so that one that can't be had (a
    // link in the way) is named with its file; the copy itself is staged
    // and put in place with the others when the run is done.
    if (!staged_.make_parents(below, why) || !staged_.stage(below, bytes, why)) {
        failed_ = true;
        return false;
    }
    return true;
}

bool fix_store::finish(const std::function<void(const std::string&, const platform::failure&)>& say) {
    const bool ok = staged_.finish(
        {}, [&](const std::string& path, const platform::failure& why) { say(written_as(path), why); });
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
