// The platform at the edge of the tool: starting the library, listing a
// directory, moving the working directory, opening what it lists, and the
// files the tool writes beside its reports. Nothing else calls Allegro,
// lists or enters a directory, or opens a file by its name.
//
// One header for every system. Each system has one file (posix.cpp,
// windows.cpp), chosen by the build; what both do alike is in common.cpp.
// Where the systems differ in what the rest of the tool must know, it is a
// named constant here rather than a test of the system there.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Room kept for the temporary name replace_file writes beside a file first
// (".tmp", a process id of up to 10 digits, "-" and 2 digits of attempt).
inline constexpr std::size_t temporary_suffix_room = 18;

// The longest name a written file may have (255 bytes a name on Linux,
// 255 UTF-16 units on Windows, never more than its UTF-8 bytes).
inline constexpr std::size_t name_limit = 255 - temporary_suffix_room;

#ifdef _WIN32
// The end of a line in a text file the tool writes whole itself (the
// colour map); the reports get theirs from the C library's text mode.
inline constexpr std::string_view line_end = "\r\n";
// Whether two names that differ only in letter case name one file.
inline constexpr bool names_ignore_case = true;
// The longest path to a written file, as path_length measures it.
inline constexpr std::size_t path_limit = 259 - temporary_suffix_room;  // MAX_PATH, made absolute
// Whether Allegro starts with its system driver (see start_library).
inline constexpr bool search_needs_system_driver = true;
#else
inline constexpr std::string_view line_end = "\n";
inline constexpr bool names_ignore_case = false;
inline constexpr std::size_t path_limit = 4095 - temporary_suffix_room;  // PATH_MAX, as given
inline constexpr bool search_needs_system_driver = false;
#endif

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

    void add(const char* name, bool is_directory, bool is_regular) {
        const std::size_t length = std::strlen(name);
        entries.push_back({static_cast<std::uint32_t>(names.size()), static_cast<std::uint32_t>(length),
                           is_directory, is_regular});
        names.append(name, length + 1);  // keep the terminator: names are handed on as C strings
    }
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
// has moved on. Closed when the last holder lets go. What holds it is the
// system's own: a directory handle, or on Windows, which has none to open
// files relative to, its absolute path.
struct held_directory;

// Null, with errno set, when the working directory can't be held. `parent`
// is the held directory it was entered from by `name`, or null for the
// first; Windows builds the directory's path from them, since its current
// directory can't say a path longer than MAX_PATH. The handle comes out of
// `budget`, whose acquire() is given `path_holds`.
std::shared_ptr<const held_directory> hold_working_directory(const held_directory* parent,
                                                             const char* name, handle_budget& budget,
                                                             std::int64_t path_holds);
bool return_to(const held_directory& dir);

// A listed file of a held directory, which opens it from any thread,
// whatever the working directory is by then.
struct file_place {
    std::shared_ptr<const held_directory> dir;
    std::string name;             // as listed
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
// is made). A file descriptor, or -1. Paths past MAX_PATH open on Windows
// in their long form (\\?\).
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
// False, with errno set, when the close reports a failure (for a written
// file, that its last bytes may be lost).
bool close_file(int fd);

// Reads up to `size` bytes from the open file into `bytes`, as many reads
// as it takes: the bytes read, fewer at the end of the file, or -1 with
// errno set.
std::int64_t read_fully(int fd, std::uint8_t* bytes, std::size_t size);

enum class mapped_run {
    ran,        // `run` went over the whole mapping
    cut_short,  // the file was cut short under it: `run` was abandoned midway
    not_mapped, // the system can't map it: nothing ran
};

// Maps `size` bytes of the open file and runs `run` over them, on the
// calling thread, under a guard: a file cut short under its mapping makes
// the thread that touches the lost pages jump back here rather than die.
// `run` must hold nothing that needs destroying, since it may be abandoned
// midway. Windows maps nothing.
mapped_run run_over_mapping(int fd, std::int64_t size, void (*run)(std::span<const std::uint8_t>, void*),
                            void* context);

// Whether the stream is a terminal, where a progress line can be redrawn.
bool is_terminal(std::FILE* stream);

// The CPUs this process may run on.
int usable_cpus();

// The path made absolute against the working directory, as it is now.
std::string absolute_path(const std::string& path);

// The text of errno, for messages.
std::string error_text(int error);

// Files the tool writes beside its reports (pictures, pages, fixed copies):
// each written whole or not at all, never through a name that could block.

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
// limits on names and paths (above), and a few queries of what lies in its
// directory.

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

// Where a directory lies, whatever names or links lead to it: the identity
// of the directory at `path` and of each one above it, by "..", up to the
// root. A path that does not exist yet starts from the nearest of its
// ancestors that does, where it would be made. Empty when none can be had.
std::vector<dir_identity> identity_chain(const std::string& path);

// Opens an existing file to add lines at its end, never through a link,
// without blocking. Null, with errno set, when it can't.
std::FILE* append_to_file(const std::string& path);

// Whether the directory at `dir` holds any entry but `name`. False for a
// directory that does not exist or can't be listed.
bool holds_other_than(const std::string& dir, std::string_view name);

// Whether the two paths name one file: by identity where both exist, else
// by their absolute names with links resolved, compared as the file system
// compares names.
bool same_file(const std::string& a, const std::string& b);

// What each system's file gives common.cpp to build the functions above
// on; nothing outside src/platform/ calls these. Paths are UTF-8 on
// Windows, and each call sets errno when it fails.
namespace os {

// Finishes a listing Allegro's search made, whose entries it gave as not
// known to be regular.
void finish_listing(listing& out);

// Creates the file for writing in binary, only if it doesn't exist yet, and
// without blocking on a FIFO. A file descriptor, or -1.
int create_new(const std::string& path);

// Opens the file for reading in binary, without blocking on a FIFO. A file
// descriptor, or -1.
int open_existing(const std::string& path);

// One read() or write(): the bytes it moved, 0 at the end of the file, or -1.
std::int64_t read_some(int fd, char* bytes, unsigned size);
std::int64_t write_some(int fd, const char* bytes, unsigned size);

// Renames `from` to `to`, replacing what `to` names.
bool rename_over(const std::string& from, const std::string& to);

int process_id();

}  // namespace os

}  // namespace platform
