#include "fixing/copies.h"

#include "output/names.h"
#include "output/printable.h"
#include "platform/platform.h"

namespace fixing {

bool fix_store::create(std::string& problem) { return platform::make_directories(absolute_, problem); }

std::string fix_store::path_below(std::string_view listed_path) {
    const std::size_t slash = listed_path.find('/');
    return std::string(slash == std::string_view::npos ? listed_path : listed_path.substr(slash + 1));
}

bool fix_store::write(std::string_view below, std::string_view bytes, std::string& problem) {
    const std::string full = absolute_ + "/" + std::string(below);
    const std::size_t slash = full.rfind('/');
    if (!platform::make_directories(full.substr(0, slash), problem) || !platform::replace_file(full, bytes, problem)) {
        problem = "\"" + written_as(below) + "\": " + problem;
        failed_ = true;
        return false;
    }
    return true;
}

bool fix_store::write_map(std::string_view text, std::string& problem) {
    if (platform::replace_file(absolute_ + "/" + output::colour_map_name, text, problem)) return true;
    problem = "\"" + written_as(output::colour_map_name) + "\": " + problem;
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
