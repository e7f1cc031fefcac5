// What the picture store asks of the file system beyond writing files: the
// limits on names and paths, and a few queries of what lies in its
// directory.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Room kept for the temporary name replace_file writes beside a file first
// (".tmp", a process id of up to 10 digits, "-" and 2 digits of attempt).
inline constexpr std::size_t temporary_suffix_room = 18;

// The longest name a written file may have (255 bytes a name on Linux,
// 255 UTF-16 units on Windows, never more than its UTF-8 bytes).
inline constexpr std::size_t name_limit = 255 - temporary_suffix_room;

// The longest path to a written file, as path_length measures it.
#ifdef _WIN32
inline constexpr std::size_t path_limit = 259 - temporary_suffix_room;  // MAX_PATH, made absolute
#else
inline constexpr std::size_t path_limit = 4095 - temporary_suffix_room;  // PATH_MAX, as given
#endif

// The length of `path` (UTF-8 on Windows) as the system holds it against
// path_limit: as given on Linux, made absolute on Windows.
std::size_t path_length(const std::string& path);

// True when `path` is a directory (or a link to one).
bool is_directory(const std::string& path);

// True when `path` is a regular file, not followed through a link.
bool is_regular_file(const std::string& path);

// Removes the regular file at `path`. False, with `problem` set, when it
// can't; anything else at `path` is left alone.
bool remove_regular_file(const std::string& path, std::string& problem);

// Reads the whole regular file at `path` into `out` when it holds at most
// `limit` bytes. False when it can't be read, or is larger.
bool read_small_file(const std::string& path, std::size_t limit, std::string& out);

}  // namespace platform
