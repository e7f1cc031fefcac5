// The platform at the edge of the tool: starting the library, listing a
// directory, and moving the working directory. Nothing else calls Allegro or
// the directory functions of the operating system.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Starts Allegro in its automatic system mode. Its result does not matter:
// the tool needs only its file search, which works either way.
void start_library();

struct listed_entry {
    std::uint32_t name_at;
    std::uint32_t name_length;
    bool is_directory;
};

// The entries of one directory in the order the search returns them. The
// names live in one string so that a listing reused from level to level
// allocates nothing once it has grown.
struct listing {
    std::string names;
    std::vector<listed_entry> entries;

    const char* name(const listed_entry& e) const { return names.c_str() + e.name_at; }
};

// Lists every entry of the working directory ("*.*" with every attribute bit
// allowed). False, with errno set, when the directory can't be listed.
bool list_directory(listing& out);

// The working directory held open, to come back to it exactly (a step back
// with ".." out of a directory reached through a symbolic link lands
// somewhere else), and to open its files from any thread while the walk
// has moved on. Closed when the last holder lets go.
struct held_directory {
#ifdef _WIN32
    std::wstring path;  // absolute; Windows has no handle to open files relative to
#else
    int fd = -1;
#endif
    held_directory() = default;
    held_directory(const held_directory&) = delete;
    held_directory& operator=(const held_directory&) = delete;
    ~held_directory();
};

// Null, with errno set, when the working directory can't be held. `parent`
// is the held directory it was entered from by `name`, or null for the
// first; Windows builds the directory's path from them, since its current
// directory can't say a path longer than MAX_PATH.
std::shared_ptr<const held_directory> hold_working_directory(const held_directory* parent,
                                                             const char* name);
bool return_to(const held_directory& dir);

// A listed file of a held directory, in the form that opens it from any
// thread, whatever the working directory is by then.
struct file_place {
    std::shared_ptr<const held_directory> dir;
#ifdef _WIN32
    std::wstring path;  // the long form (\\?\) when it is long
#else
    std::string name;
#endif
};

file_place place_of(std::shared_ptr<const held_directory> dir, const char* name);

bool enter_directory(const char* name);

// What makes a directory the same one under another name or through a link:
// device and inode, or on Windows the volume serial number and file index.
struct dir_identity {
    std::uint64_t volume = ~std::uint64_t(0);
    std::uint64_t index = ~std::uint64_t(0);
    bool operator==(const dir_identity&) const = default;
};

// The identity of the named directory (links followed). False when it can't
// be had; the identity is then left as it was.
bool identify_directory(const char* name, dir_identity& out);

// Opens a listed file for binary reading without blocking, so that a FIFO
// or a device does not hang the run; a file descriptor, or -1.
int open_for_reading(const file_place& place);

// The CPUs this process may run on.
int usable_cpus();

// The path made absolute against the working directory, as it is now.
std::string absolute_path(const std::string& path);

// The text of errno, for messages.
std::string error_text(int error);

}  // namespace platform
