// The platform at the edge of the tool: starting the library, listing a
// directory, and moving the working directory. Nothing else calls Allegro or
// the directory functions of the operating system.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Starts Allegro. The tool needs only its file search: on Unix with no
// system driver, since the autodetected one connects to whatever display
// the environment names (and hangs on one that never answers). Windows
// keeps its own driver, which reads no display from the environment, and
// without which the search can't list a directory past MAX_PATH.
void start_library();

// Readies the process for a run: SIGPIPE ignored, so that a closed pipe is a
// failed write rather than death, and the soft limit of open files raised to
// the hard one. The file handles the run may open beyond those it has now,
// or -1 where no such limit binds it.
std::int64_t prepare_process();

struct listed_entry {
    std::uint32_t name_at;
    std::uint32_t name_length;
    bool is_directory;
    bool is_regular;  // the listing showed a regular file; otherwise it must be checked before opening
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

// The handles that held directories may take, shared by the walk and the
// threads that let them go. A walk that would need more waits until files
// in flight give some back.
class handle_budget {
public:
    explicit handle_budget(std::int64_t handles) : free_(handles), unlimited_(handles < 0) {}
    handle_budget(const handle_budget&) = delete;
    handle_budget& operator=(const handle_budget&) = delete;

    // Takes one, waiting while all are taken but some by directories other
    // than the walk's own `path_holds`, which files in flight will give back.
    // False when the walk's own path holds them all: waiting would be for ever.
    bool acquire(std::int64_t path_holds);
    void release();

private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::int64_t free_;
    std::int64_t taken_ = 0;
    bool unlimited_;
};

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
    handle_budget* budget = nullptr;  // given back to when it closes
    held_directory() = default;
    held_directory(const held_directory&) = delete;
    held_directory& operator=(const held_directory&) = delete;
    ~held_directory();
};

// Null, with errno set, when the working directory can't be held. `parent`
// is the held directory it was entered from by `name`, or null for the
// first; Windows builds the directory's path from them, since its current
// directory can't say a path longer than MAX_PATH. The handle comes out of
// `budget`, whose acquire() is given `path_holds`.
std::shared_ptr<const held_directory> hold_working_directory(const held_directory* parent,
                                                             const char* name, handle_budget& budget,
                                                             std::int64_t path_holds);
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
    bool listed_regular = false;  // opened at once; anything else is checked first
};

file_place place_of(std::shared_ptr<const held_directory> dir, const char* name, bool listed_regular);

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

// Opens a listed file for binary reading without blocking; only a regular
// file is ever opened: one the listing did not show as such is checked
// first, since opening a device can do things (a tape rewinds, a terminal
// is made). A file descriptor, or -1.
int open_for_reading(const file_place& place);

// What tells an open file's contents changed: its size and its times of
// modification and of change.
struct file_stamp {
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool regular = false;
    bool operator==(const file_stamp&) const = default;
};

bool stamp_of(int fd, file_stamp& out);
void close_file(int fd);

// Whether the stream is a terminal, where a progress line can be redrawn.
bool is_terminal(std::FILE* stream);

// The CPUs this process may run on.
int usable_cpus();

// The path made absolute against the working directory, as it is now.
std::string absolute_path(const std::string& path);

// The text of errno, for messages.
std::string error_text(int error);

}  // namespace platform
