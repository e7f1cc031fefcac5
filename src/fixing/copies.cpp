#include "fixing/copies.h"

#include <algorithm>
#include <cerrno>

#include "output/names.h"
#include "output/printable.h"
#include "output/written_list.h"
#include "platform/platform.h"

namespace fixing {

fix_store::~fix_store() {
    if (list_) std::fclose(list_);
}

bool fix_store::holds_files_not_of_a_run(const std::string& dir) {
    if (!platform::is_directory(dir) || platform::is_regular_file(dir + "/" + output::fixed_list_name)) return false;
    return platform::holds_other_than(dir, "");
}

std::string fix_store::key(std::string_view below) const {
    std::string k(below);
    if (platform::names_ignore_case)
        for (char& c : k)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return k;
}

bool fix_store::create(std::string& problem) {
    out_ = platform::output_dir::open(absolute_, problem);
    if (!out_) return false;
    std::string text, why;  // no list yet: nothing to remove
    if (out_->read_file(output::fixed_list_name, static_cast<std::int64_t>(output::written_list_limit), text, why))
        previous_ = output::written_list_paths(text, fixed_list_header, ".dt1");
    if (!out_->write_file(output::fixed_list_name, output::written_list_text(fixed_list_header, previous_), problem))
        return false;
    list_ = platform::append_to_file(absolute_ + "/" + output::fixed_list_name);
    if (!list_) {
        problem = platform::error_text(errno);
        return false;
    }
    return true;
}

std::string fix_store::path_below(std::string_view listed_path) {
    const std::size_t slash = listed_path.find('/');
    return std::string(slash == std::string_view::npos ? listed_path : listed_path.substr(slash + 1));
}

bool fix_store::write(std::string_view below, std::string_view bytes, std::string& problem) {
    {
        // Listed before it is written: the list holds all a run may have left.
        std::lock_guard lock(mutex_);
        const std::string line = output::written_list_line(below);
        if (!list_ || std::fputs(line.c_str(), list_) < 0 || std::fflush(list_) != 0) {
            problem = "\"" + written_as(below) + "\": can't add it to the list \"" + written_as(output::fixed_list_name) + "\"";
            failed_ = true;
            return false;
        }
        if (written_keys_.insert(key(below)).second) written_.emplace_back(below);
    }
    if (!out_->write_file(below, bytes, problem)) {
        problem = "\"" + written_as(below) + "\": " + problem;
        failed_ = true;
        return false;
    }
    return true;
}

bool fix_store::write_map(std::string_view text, std::string& problem) {
    if (out_->write_file(output::colour_map_name, text, problem)) return true;
    problem = "\"" + written_as(output::colour_map_name) + "\": " + problem;
    failed_ = true;
    return false;
}

bool fix_store::finish(std::string& problem) {
    std::lock_guard lock(mutex_);
    if (list_) std::fclose(list_);
    list_ = nullptr;
    // A copy of the last run's that can't be removed stays on the list for
    // the next. In the order of their names, whatever order jobs wrote them in.
    std::vector<std::string> listed = written_;
    std::sort(listed.begin(), listed.end());
    for (const std::string& path : previous_) {
        if (written_keys_.count(key(path))) continue;
        // Gone already, or no longer a file of ours: off the list.
        if (!platform::is_regular_file(absolute_ + "/" + path)) continue;
        std::string why;
        if (!out_->remove_file(path, why)) listed.push_back(path);
    }
    if (out_->write_file(output::fixed_list_name, output::written_list_text(fixed_list_header, listed), problem))
        return true;
    problem = "\"" + written_as(output::fixed_list_name) + "\": " + problem;
    failed_ = true;
    return false;
}

std::string fix_store::written_as(std::string_view below) const {
    std::string path = output::printable(dir_);
    if (!path.empty() && path.back() != '/') path += '/';
    output::append_printable(path, below);
    return path;
}

}  // namespace fixing
