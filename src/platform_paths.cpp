/*
 * Queries and small file operations on paths, made through the error_code overloads of
 * std::filesystem so that a file system error comes back as a result, not an exception. Removing
 * and reading first ask is_regular_file, so links and directories are turned away.
 */
#include "platform_paths.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace platform {

namespace fs = std::filesystem;

namespace {

fs::path native(const std::string& path) {
#ifdef _WIN32
    return fs::path(std::u8string(path.begin(), path.end()));  // names are UTF-8 there
#else
    return fs::path(path);
#endif
}

}  // namespace

std::size_t path_length(const std::string& path) {
#ifdef _WIN32
    std::error_code ec;
    const fs::path absolute = fs::absolute(native(path), ec);
    return ec ? path.size() : absolute.u8string().size();
#else
    return path.size();
#endif
}

bool is_directory(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(native(path), ec);
}

bool is_regular_file(const std::string& path) {
    std::error_code ec;
    // symlink_status looks at a link itself; after an error the status isn't regular, so ec needs
    // no check.
    return fs::is_regular_file(fs::symlink_status(native(path), ec));
}

bool remove_regular_file(const std::string& path, std::string& problem) {
    if (!is_regular_file(path)) {
        problem = "not a regular file";
        return false;
    }
    std::error_code ec;
    if (fs::remove(native(path), ec)) return true;
    // remove returns false without an error when the file vanished after the check above.
    problem = ec ? ec.message() : std::strerror(ENOENT);
    return false;
}

bool read_small_file(const std::string& path, std::size_t limit, std::string& out) {
    if (!is_regular_file(path)) return false;
    std::error_code ec;
    const auto size = fs::file_size(native(path), ec);
    if (ec || size > limit) return false;
    std::ifstream in(native(path), std::ios::binary);
    out.assign(static_cast<std::size_t>(size), '\0');
    in.read(out.data(), static_cast<std::streamsize>(size));
    // The count is short when the file couldn't be opened or has shrunk; out is overwritten by
    // then.
    return in.gcount() == static_cast<std::streamsize>(size);
}

}  // namespace platform
