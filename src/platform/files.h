// Files the tool writes beside its reports (pictures, pages, fixed copies):
// each written whole or not at all, never through a name that could block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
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

// Creates or empties the named file for writing as text, without blocking:
// a FIFO that nobody reads can't be created, rather than hanging the run; a
// character device such as /dev/null is written as usual. Null, with errno
// set, when it can't be had.
std::FILE* create_text_file(const char* name);

// Reads a file an option names (a palette, a colour map), at most
// `max_bytes` of it: only a regular file, opened without blocking, its size
// checked before anything is read, so that a directory, a FIFO, a device or
// a huge file is refused at once; with `exact`, it must hold `max_bytes`
// exactly. False, with `problem` set to the reason ("No such file or
// directory", "not a regular file", "holds N bytes, more than M" or "...,
// not M"), when it can't be had.
bool read_option_file(const std::string& path, std::int64_t max_bytes, bool exact, std::string& bytes,
                      std::string& problem);

// Whether `path`, once links are resolved (and whether or not it exists
// yet), is `dir` or lies below it.
bool is_inside(const std::string& path, const std::string& dir);

// What the picture store asks of the file system beyond writing files: the
// limits on names and paths, and a few queries of what lies in its directory.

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

}  // namespace platform
