// Files the tool writes beside its reports (pictures, pages, fixed copies):
// each written whole or not at all, never through a name that could block.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Writes `bytes` as the file at `path` (UTF-8 on Windows): into a temporary
// file beside it, created exclusively and without blocking, then renamed
// over it, so that a reader or an interrupted run sees the old file or the
// new one, never part of one. False, with `problem` set to the system's
// reason, when it can't; no temporary file is then left behind.
bool replace_file(const std::string& path, std::string_view bytes, std::string& problem);

// Creates the directory at `path` and any missing parents. False, with
// `problem` set, when it can't be had as a directory.
bool make_directories(const std::string& path, std::string& problem);

}  // namespace platform
