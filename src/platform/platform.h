// platform/: the platform at the edge of the tool, below every other
// folder: starting the library, listing a
// directory, moving the working directory, opening what it lists, and the
// files the tool writes beside its reports. Nothing else calls Allegro,
// lists or enters a directory, or opens a file by its name.
//
// One header for every system. Each system's calls are in files of that
// system alone, chosen by the build and split by concern: posix.cpp and
// windows.cpp list, walk and read; posix_writes.cpp and windows_writes.cpp
// hold the confined writes, the stages, the appended record and the
// reports written whole; posix_in_place.cpp and windows_in_place.cpp the
// fix in place, its backups and its undo. What a system's files share is
// in posix_shared.h or windows_shared.h, and what both systems do alike
// in common.cpp. Where the systems differ in what the rest of the tool
// must know, it is a named constant here rather than a test of the system
// there.
//
// A call that fails says why with a `failure`: a reason and the numbers it
// needs, no text. Only text_of() words it, where a message is made.
#pragma once

#include <compare>
#include <condition_variable>
#include <cstddef>
#include <functional>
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

// Why a call of the platform failed.
enum class reason : std::uint8_t {
    none,                  // it did not
    system,                // the system's own: `system_error` is the errno it gave
    described,             // a code its library words itself (std::filesystem's, on Windows): `detail`
    link_in_the_way,       // a part of the path is a link
    mount_in_the_way,      // a part of the path is another file system's
    not_regular,           // not a regular file
    too_large,             // holds `size` bytes, more than `limit`
    wrong_size,            // holds `size` bytes, not `limit`
    too_many_temporaries,  // every slot of the list of temporaries is taken
    not_below,             // the path names no place below the directory
    is_link,               // the file itself is a link
    through_link,          // its directory was reached through a link
    other_contents,        // it holds other contents than it must
    backup_is_file,        // the backup is the file itself
    owner_not_kept,        // its owner `size` and group `limit` could not be set: `system_error`
    // Its permission bits and ACL could not be kept: `detail` is the
    // library's words, if any, and `system_error` the errno it gave with them.
    permissions_not_kept,
    attributes_not_kept,   // its extended attributes: as above
    times_not_kept,        // its times: `system_error`
    // Another version arrived while the file was fixed and could not be put
    // back: it is the temporary `detail` beside it, and `system_error`, when
    // not 0, is why it could not.
    not_put_back_after_fix,
    // The same while a backup was restored: the backup's name holds it.
    not_put_back_after_restore,
    // `system_error` stopped an append, and what it had written could not
    // be cut off again.
    record_not_cut_back,
};

// A failure as a value, passed up as it is and worded by text_of() only
// where a message is made: callers that must tell failures apart compare
// the reason, never text. Ordered, so that a caller can say each once.
struct failure {
    reason code = reason::none;
    int system_error = 0;              // an errno, for the reasons that carry one
    std::int64_t size = 0, limit = 0;  // the numbers a reason carries
    std::string detail;                // the name or the library's words a reason carries

    // Whether there is a failure.
    explicit operator bool() const { return code != reason::none; }
    auto operator<=>(const failure&) const = default;
};

// The failure the errno `error` describes.
inline failure system_failure(int error) { return {reason::system, error}; }

// The failure in words: strerror's for the system's reasons, the tool's
// own for the others.
std::string text_of(const failure& why);

// Room kept in a path for the temporary a file is written to first, in its
// directory, whose name is of fixed length (temporary_name_length below).
inline constexpr std::size_t temporary_room = 17;

// The longest name a written file may have (255 bytes a name on Linux,
// 255 UTF-16 units on Windows, never more than its UTF-8 bytes): the
// temporary's name is not made from it.
inline constexpr std::size_t name_limit = 255;

#ifdef _WIN32
// Whether two names that differ only in letter case name one file.
inline constexpr bool names_ignore_case = true;
// The longest path to a written file, as path_length measures it.
inline constexpr std::size_t path_limit = 259 - temporary_room;  // MAX_PATH, made absolute
// Whether Allegro starts with its system driver (see start_library).
inline constexpr bool search_needs_system_driver = true;
#else
inline constexpr bool names_ignore_case = false;
inline constexpr std::size_t path_limit = 4095 - temporary_room;  // PATH_MAX, as given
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
    // Its directory was entered through a link (a symbolic link or a
    // junction) below data: the file may lie outside the tree.
    bool through_link = false;
};

file_place place_of(std::shared_ptr<const held_directory> dir, const char* name, bool listed_regular,
                    bool through_link = false);

bool enter_directory(const char* name);

// Whether the entry `name` of the working directory is a link (a symbolic
// link, or on Windows any reparse point: a junction too), not followed.
bool is_link(const char* name);

// What makes a directory the same one under another name or through a link:
// device and inode, or on Windows the volume serial number and file index.
struct dir_identity {
    std::uint64_t volume = ~std::uint64_t(0);
    std::uint64_t index = ~std::uint64_t(0);
    bool operator==(const dir_identity&) const = default;
};

// What a fix in place must know of a listed file before it touches it: its
// identity (the same fields as a directory's), its size, and how many names
// it has (a hard link elsewhere is a second name).
struct file_facts {
    dir_identity identity;
    std::int64_t size = 0;
    std::uint64_t links = 1;
};

// The facts of a listed regular file, not followed through a link. False,
// with `why` set (is_link, through_link, not_regular, or the system's
// reason), for anything a fix in place must leave alone: replaced, a link
// would be a link no more; written through, it would change a file that
// may lie outside the tree.
bool facts_of(const file_place& place, file_facts& out, failure& why);

// How a replacement in the tree ended.
enum class replace_outcome {
    replaced,  // the name holds the new bytes
    changed,   // the name held other contents by the time of the swap: left as they were
    failed,    // `why` says why; the name holds what it held
};

// Replaces the listed file by `bytes`, keeping all the user set on it:
// owner and group, permission bits, ACL and extended attributes (Linux), or
// its attributes and security (Windows). The bytes are written first to
// `temporary` in the file's directory (a name of temporary_name's form
// that the caller chose and may have recorded), registered for removal on
// a signal; the two names are then swapped in one step, so that at every
// instant the name holds the old contents or the new, and what comes out
// must be the file `expected` describes holding `original`: a version
// saved over the file in the meantime is put back (`changed`), never lost.
// An attribute that can't be carried fails the replacement.
replace_outcome replace_listed_file(const file_place& place, const file_facts& expected,
                                    std::span<const std::uint8_t> original, std::string_view bytes,
                                    const char* temporary, failure& why);

// A file below a directory the walk holds, reached from it a name at a time
// and never through a link ("act1/wall.dt1" below data): where an undo puts
// a backup back. False, with `why` set, when it can't be reached.
bool place_below(const std::shared_ptr<const held_directory>& root, std::string_view below, file_place& out,
                 failure& why);

// Whether the listed file, read again, holds exactly `bytes`: a second read
// that tells a file changed meanwhile from one still as it was counted.
bool still_holds(const file_place& place, std::span<const std::uint8_t> bytes);

// Reads the whole of a listed regular file, at most `max_bytes` (reasons as
// read_option_file's).
bool read_listed_file(const file_place& place, std::int64_t max_bytes, std::string& bytes, failure& why);

// Removes the listed file when it is a regular file that holds `bytes`
// exactly (a temporary a killed run left); false, with `why` set,
// otherwise.
bool remove_listed_file_holding(const file_place& place, std::string_view bytes, failure& why);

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

// The same from `offset`, where the system allows without the file's
// position (the others move it).
std::int64_t read_fully_at(int fd, std::int64_t offset, std::uint8_t* bytes, std::size_t size);

// Moves the open file's position back to its start; false, with errno set,
// when it can't.
bool rewind_file(int fd);


// Whether the stream is a terminal, where a progress line can be redrawn.
bool is_terminal(std::FILE* stream);

// Whether the console is this process's alone, as when the program was
// started by a double click and its window closes when it ends: then it
// waits for Enter first. Never on Linux, nor when started from a console,
// a script, or with standard input not a console. DT1CENSUS_TEST_CONSOLE_PROCESSES,
// for the tests alone, stands in for the count of the console's processes.
bool console_is_own();

// Says so on standard output and waits for a line on standard input.
void wait_for_enter();

// The CPUs this process may run on.
int usable_cpus();

// Readies the process for `threads` more threads under its limits on its
// address space and data (ulimit -v, -d): with a limit, glibc's allocator
// is held to two arenas, where each thread would otherwise reserve 64 MB
// of address space for its own. Returns the memory left for the run's
// budget: the limit less what the process holds now and what those
// threads will take (their stacks, the arenas); -1 when nothing limits
// it. On Windows, the address space left, less the threads' stacks.
std::int64_t prepare_memory(int threads);

// The path made absolute against the working directory, as it is now.
std::string absolute_path(const std::string& path);

// The text of errno, for messages: text_of(system_failure(error)).
std::string error_text(int error);

// Creates the directory at `path` and any missing parents. False, with
// `why` set, when it can't be had as a directory.
bool make_directories(const std::string& path, failure& why);

// Reads a file an option names (a palette, a colour map), at most
// `max_bytes` of it: only a regular file, opened without blocking, its size
// checked before anything is read, so that a directory, a FIFO, a device or
// a huge file is refused at once; with `exact`, it must hold `max_bytes`
// exactly. False, with `why` set to the reason (the system's, not_regular,
// too_large or wrong_size), when it can't be had.
bool read_option_file(const std::string& path, std::int64_t max_bytes, bool exact, std::string& bytes,
                      failure& why);

// Whether `path`, once links are resolved (and whether or not it exists
// yet), is `dir` or lies below it.
bool is_inside(const std::string& path, const std::string& dir);

// Whether the directory `inner` lies at or below `outer` on the disk,
// whatever mounts lead to either: where a bind mount shows one directory
// under another name, both are taken where they lie on their file system
// (Linux, by libmount's reading of the mount table). Elsewhere as
// is_inside. Neither need exist yet.
bool lies_within_on_disk(const std::string& inner, const std::string& outer);

// Writes confined to what the run owns: its output directories, held by
// handle, and below them nothing but what the run itself creates; its
// reports, each written whole into a temporary beside it and renamed over
// its name. Every temporary either makes is known to a process-wide list
// until it is renamed or removed, so that an interrupted run leaves none.

// The temporaries' names: fixed in length and not derived from the target,
// so that any name the file system takes can be written.
inline constexpr std::string_view temporary_prefix = ".dt1census-";
inline constexpr std::size_t temporary_name_length = temporary_prefix.size() + 6;
static_assert(temporary_name_length == temporary_room);

// A fresh name of a temporary's form, for a caller that records it before
// the file is made (replace_listed_file's).
std::string fresh_temporary_name();

// Stops a run in order on SIGINT, SIGTERM and SIGHUP (on Windows, Ctrl-C,
// Ctrl-Break and the console's closing): no step that changes the tree
// begins any more, those under way (each a stop_section) finish, every
// registered temporary is removed, the stop hooks say what the run had
// done, and the process dies of the signal as it would have. The
// temporaries go at exit too. Once, before anything is written and before
// any other thread starts; a signal the process ignores is left ignored.
//
// POSIX: on a thread of its own, which may wait and lock, or, in a run of
// one thread with no stop hooks, in a handler that lets a section under way
// finish first (a second thread makes each call on a file handle dearer).
enum class stop_taken { on_its_own_thread, in_a_handler };
void install_cleanup(stop_taken how);

// A step that must be finished once begun, or not begun: a file's record,
// backup and replacement. Entering it while the run is stopping waits for
// the end of the process instead, so that no such step begins then.
class stop_section {
public:
    stop_section();
    ~stop_section();
    stop_section(const stop_section&) = delete;
    stop_section& operator=(const stop_section&) = delete;
};

// Whether a stop has begun: the jobs still to come are left alone.
bool stopping();

// Called once when a run is stopped, after the sections have finished and
// the temporaries are gone, on the thread that stops it: what the run had
// done, for standard error. Registered before the walk starts; a number
// to forget it by, which its owner does before it goes.
int on_stop(std::function<void()> say);
void forget_stop_hook(int number);

// A directory a run writes into. Whatever lies below it is reached one name
// at a time from the held directory and never through a link, so that
// nothing placed in it (by the data, or by anyone, while the run goes) can
// lead a write outside it. Its methods may be called from several threads.
class output_dir {
public:
    // Creates `path` and its missing parents (links in `path` itself are
    // followed: the user named it) and holds it. Null, with `why` set to
    // the system's reason, when it can't be had as a directory.
    static std::unique_ptr<output_dir> open(const std::string& path, failure& why);
    ~output_dir();
    output_dir(const output_dir&) = delete;
    output_dir& operator=(const output_dir&) = delete;

    // The held directory's identity, as identify_directory gives it.
    dir_identity identity() const { return identity_; }

    // Writes `bytes` as the file `below` ("act1/wall2.dt1": parts between
    // "/"), creating its directories: into a temporary in its directory,
    // then renamed over the name, replacing a link there rather than
    // following it. A part that is a link fails with link_in_the_way; any
    // failure sets `why` and leaves no temporary. `durable` flushes the
    // file to the disk before it takes the name, and the directory after:
    // once it returns, the file outlives a crash.
    bool write_file(std::string_view below, std::string_view bytes, failure& why,
                    bool durable = false) const;

    // Keeps the listed file `from` (described by `facts`, holding `bytes`)
    // as `below`, its directories created, on the disk before it returns: a
    // second name of the file itself (a hard link, no byte copied, `linked`
    // set) when it has no other name and the volume allows, else a copy
    // that keeps its permission bits, owner (where the run may set it),
    // times, ACL and extended attributes, or on Windows its attributes and
    // times. Never over a name there already. False, with `why` set,
    // when it can't be had.
    bool back_up(const file_place& from, const file_facts& facts, std::string_view below, std::string_view bytes,
                 bool& linked, failure& why) const;

    // Puts the file `below` back in place of the listed file `to`, which
    // must hold `expected` when the two are swapped, as replace_listed_file
    // does: renamed into place where both lie on one file system, keeping
    // all it has (a backup linked is the original itself), else copied
    // there with what the user had set on it; either way `below` is gone
    // once the file is back.
    replace_outcome restore_to(std::string_view below, const file_place& to, std::string_view expected,
                               failure& why) const;

    // Whether `below` is the listed file `of` itself (the same identity):
    // a backup that would be no backup.
    bool is_same_file(std::string_view below, const file_place& of) const;

    // Creates the directory `below`, which must not be there yet. False, with
    // `why` set (and `exists` when it was there), otherwise.
    bool make_new_directory(std::string_view below, bool& exists, failure& why) const;

    // Removes the directory `below` and every empty directory above it up to
    // this one, while each is empty.
    void remove_empty_directories(std::string_view below) const;

    // Removes the regular file `below`; a link (link_in_the_way), a
    // directory or anything else is left, and `why` says why.
    bool remove_file(std::string_view below, failure& why) const;

    // Reads the regular file `below`, reached as write_file reaches it, at
    // most `max_bytes` of it (reasons as read_option_file's).
    bool read_file(std::string_view below, std::int64_t max_bytes, std::string& bytes, failure& why) const;

    // Whether the directory holds any entry but `name` ("." and ".." aside);
    // true too when it can't be listed, so that a caller refuses rather than
    // writes into what it can't see.
    bool holds_anything_but(std::string_view name) const;

    // A run's files are first written into a stage: a directory of a
    // temporary's name inside this one, removed with all it holds on a
    // signal and at exit, so that an interrupted run leaves this directory
    // as it was. Null, with `why` set, when it can't be made.
    std::unique_ptr<output_dir> make_stage(failure& why) const;

    // The directories `below` will be in, made now, never through a link, so
    // that a file that can't be put in place is known before it is staged.
    bool make_parents(std::string_view below, failure& why) const;

    // Moves the file `below` of `stage` to `below` here, its directories made,
    // never through a link, replacing what is there.
    bool move_from(const output_dir& stage, std::string_view below, failure& why) const;

    // Removes the stage, whatever is left in it.
    void remove_stage(std::unique_ptr<output_dir> stage) const;

    // Removes the stages of earlier runs that could not remove their own
    // (killed outright): directories here of a temporary's name.
    void remove_old_stages() const;

    struct held;  // the system's handle

private:
    friend class appended_file;
    output_dir(std::unique_ptr<held> h, dir_identity id);
    std::unique_ptr<held> held_;
    dir_identity identity_;
    int stage_slot_ = -1;  // a stage's place in the list of temporaries
    // The flushes of its directories, shared by the links made at once.
    struct flushes;
    std::unique_ptr<flushes> flushes_;
    std::string stage_name_;
};

// A file of an output directory that runs add lines to, one at a time: the
// record of a backup directory. Each holder takes it with lock(), which
// waits for other threads and other processes (an exclusive lock on the
// file: flock, or LockFileEx on Windows), so that concurrent runs merge
// their lines and none is lost.
class appended_file {
public:
    // Opens `name` in `dir` for reading and appending, never through a link;
    // created (empty) when `create` and missing. Null, with `why` set,
    // otherwise.
    static std::unique_ptr<appended_file> open(const output_dir& dir, std::string_view name, bool create,
                                               failure& why);
    ~appended_file();
    appended_file(const appended_file&) = delete;
    appended_file& operator=(const appended_file&) = delete;

    bool lock(failure& why);
    void unlock();
    // Under the lock: the whole file from its start, at most `max_bytes`.
    bool read_all(std::int64_t max_bytes, std::string& text, failure& why);
    // Under the lock: `text` written at the file's end, whole or not at all
    // (a write cut short by a full disk is taken back).
    bool append(std::string_view text, failure& why);
    // What was appended, on the disk before it returns; needs no lock, so
    // that the threads of a run flush together.
    bool sync(failure& why);

    struct held;

private:
    explicit appended_file(std::unique_ptr<held> h);
    std::unique_ptr<held> held_;
};

// A report written whole: opened as text (CR LF line ends on Windows) into a
// registered temporary beside `name`, and renamed over it by commit(), so
// that a failed or interrupted run leaves the old report as it was. A
// character device (/dev/null) or a FIFO at the name, links followed, is
// opened and written directly instead, never blocking: a FIFO nobody reads
// can't be had. A directory there can't either.
class replaced_file {
public:
    // Null, with `why` set to the system's reason, when it can't be had.
    static std::unique_ptr<replaced_file> open(const std::string& name, failure& why);
    ~replaced_file();  // abandons it unless committed
    replaced_file(const replaced_file&) = delete;
    replaced_file& operator=(const replaced_file&) = delete;

    // The stream to write; its buffer is the caller's to set.
    std::FILE* file() const { return file_; }

    // Flushes and closes the stream and puts the file in place. False, with
    // `why` set, when any of it fails; the temporary is then removed.
    bool commit(failure& why);
    // Closes the stream and removes the temporary; the old file stays.
    void abandon();

    struct held;  // the system's part

private:
    replaced_file(std::unique_ptr<held> h, std::FILE* file);
    std::unique_ptr<held> held_;
    std::FILE* file_;
};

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

// Where a directory lies, whatever names or links lead to it: the identity
// of the directory at `path` and of each one above it, by "..", up to the
// root. A path that does not exist yet starts from the nearest of its
// ancestors that does, where it would be made. Empty when none can be had.
std::vector<dir_identity> identity_chain(const std::string& path);

// Whether the directory at `dir` holds any entry but `name` and the
// temporaries of runs killed outright. False for a directory that does not
// exist or can't be listed.
bool holds_other_than(const std::string& dir, std::string_view name);

// Whether the two paths name one file: by identity where both exist, else
// by their absolute names with links resolved, compared as the file system
// compares names.
bool same_file(const std::string& a, const std::string& b);

// What each system's files give common.cpp to build the functions above
// on; nothing outside src/platform/ calls these. Paths are UTF-8 on
// Windows, and each call sets errno when it fails.
namespace os {

// Finishes a listing Allegro's search made, whose entries it gave as not
// known to be regular.
void finish_listing(listing& out);

// Opens the file for reading in binary, without blocking on a FIFO. A file
// descriptor, or -1.
int open_existing(const std::string& path);

// One read() or write(): the bytes it moved, 0 at the end of the file, or -1.
std::int64_t read_some(int fd, char* bytes, unsigned size);
// One read() from `offset`: pread where there is one, else a seek and a read.
std::int64_t read_some_at(int fd, std::int64_t offset, char* bytes, unsigned size);
std::int64_t write_some(int fd, const char* bytes, unsigned size);

int process_id();

// What output_dir and replaced_file share between the systems.

// Writes all of `bytes`, as many writes as it takes; false, with errno set, when one fails.
bool write_all(int fd, std::string_view bytes);

// Flushes and closes a report's stream, and empties `file`; false, with
// `error` set (0 when the library said no reason), when any of it fails.
bool close_stream(std::FILE*& file, int& error);

// Splits `below` into its parts: false, with `why` set, for an empty
// path, an absolute one or a part that is empty, "." or ".." (or on Windows
// holds "\" or ":"), none of which names a place below a directory.
bool split_below(std::string_view below, std::vector<std::string_view>& parts, failure& why);

// A fresh temporary name (temporary_name_length bytes and a terminator).
void temporary_name(char (&name)[temporary_name_length + 1]);

// Reads the open file whole, as read_option_file does, leaving it open.
bool read_limited(int fd, std::int64_t max_bytes, bool exact, std::string& bytes, failure& why);
// The same of a file just opened, `fd` -1 when its opening failed (errno
// its reason), then closed.
bool read_opened(int fd, std::int64_t max_bytes, bool exact, std::string& bytes, failure& why);

// The list of temporaries. `where` is the system's: the descriptor of the
// temporary's directory, or on Windows a pointer to its wide path; either
// must stay valid while it is registered. A slot, or -1 when all are taken.
int register_temporary(std::intptr_t where, const char* name, bool tree = false);
void unregister_temporary(int slot);
// Removes every registered temporary, from a signal handler too: it
// allocates nothing and calls only remove_temporary.
void remove_temporaries();
// Removes one temporary (async-signal-safe on POSIX).
void remove_temporary(std::intptr_t where, const char* name, bool tree);

// Stops the run (install_cleanup's): marks it stopping, waits for the
// stop_sections under way, removes the temporaries, runs the stop hooks.
// On the thread the stop arrived on; the caller then ends the process.
void stop_run();

// The same from a signal handler, on the one thread of a run: marks it
// stopping and removes the temporaries (async-signal-safe; a run with
// hooks never stops this way). Inside a stop_section, false: the stop is
// made at the section's end.
bool stop_from_handler(int signal);
// The end of a process stopped by `signal` (each system's): it dies of it.
[[noreturn]] void die_of(int signal);


}  // namespace os

}  // namespace platform
