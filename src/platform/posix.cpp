// The platform on Linux: directories held by descriptor and their files
// opened relative to them, and the calls common.cpp builds on.
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>

#include <thread>

#include <acl/libacl.h>
#include <attr/error_context.h>
#include <attr/libattr.h>
#include <dirent.h>
#include <fcntl.h>
#include <libmount/libmount.h>
#include <linux/openat2.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

// A descriptor of the directory: openat and fchdir take it, whatever the
// working directory is by then, and however long its path.
struct held_directory {
    int fd = -1;
    handle_budget* budget = nullptr;  // given back to when it closes
    held_directory() = default;
    held_directory(const held_directory&) = delete;
    held_directory& operator=(const held_directory&) = delete;
    ~held_directory() {
        if (fd < 0) return;
        close(fd);
        if (budget) budget->release();
    }
};

namespace os {

// Allegro hands names over after a round trip through its UTF-8 decoder,
// which turns bytes that are not UTF-8 into other characters, so such a name
// no longer opens. Its search keeps the order and the entries of readdir
// (less those that stat refuses), so a second readdir pass gives the bytes
// back position by position. The pass costs one more read of the directory
// and is almost always a plain comparison. It also gives each entry's type,
// which the search does not: a regular file can then be opened without a
// check of its own.
void finish_listing(listing& out) {
    DIR* dir = opendir(".");
    if (!dir) return;
    // The first pass only compares; names are copied only when one differs.
    for (bool copy : {false, true}) {
        listing raw;
        std::size_t i = 0;  // entries of the search matched so far
        bool same = true;
        while (const dirent* e = readdir(dir)) {
            const bool matches =
                i < out.entries.size() && std::strcmp(e->d_name, out.name(out.entries[i])) == 0;
            const bool regular = e->d_type == DT_REG;
            if (matches && !copy) out.entries[i].is_regular = regular;
            if (!matches) {
                struct stat s;
                if (stat(e->d_name, &s) != 0) continue;  // left out by the search too
                same = false;
            }
            if (copy) raw.add(e->d_name, i < out.entries.size() && out.entries[i].is_directory, regular);
            ++i;
        }
        // A directory that changed between the passes is left as the search gave it.
        if (same || i != out.entries.size()) break;
        if (copy) {
            out.names.swap(raw.names);
            out.entries.swap(raw.entries);
        }
        rewinddir(dir);
    }
    closedir(dir);
}

int open_existing(const std::string& path) { return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }

std::int64_t read_some(int fd, char* bytes, unsigned size) { return read(fd, bytes, size); }

std::int64_t read_some_at(int fd, std::int64_t offset, char* bytes, unsigned size) {
    return pread(fd, bytes, size, static_cast<off_t>(offset));
}

std::int64_t write_some(int fd, const char* bytes, unsigned size) { return write(fd, bytes, size); }

int process_id() { return getpid(); }

}  // namespace os

namespace {
// The descriptors open now, from /proc where there is one.
std::int64_t open_descriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return 3;
    std::int64_t n = 0;
    while (const dirent* e = readdir(dir))
        if (e->d_name[0] != '.') ++n;
    closedir(dir);
    return n > 0 ? n - 1 : 3;  // less the one that lists them
}
}  // namespace

std::int64_t prepare_process() {
    signal(SIGPIPE, SIG_IGN);
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // An unlimited hard limit can't be the soft one: the kernel's cap is tried instead.
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0 ||
            (raised.rlim_cur = 1 << 20, setrlimit(RLIMIT_NOFILE, &raised) == 0))
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY) return -1;
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(limit.rlim_cur) - open_descriptors());
}

std::shared_ptr<const held_directory> hold_working_directory(const held_directory*, const char*,
                                                             handle_budget& budget,
                                                             std::int64_t path_holds) {
    if (!budget.acquire(path_holds)) {
        errno = EMFILE;
        return nullptr;
    }
    auto dir = std::make_shared<held_directory>();
    // O_PATH needs no read permission on the directory, and openat takes it.
    dir->fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir->fd < 0) {
        const int error = errno;
        budget.release();
        errno = error;
        return nullptr;
    }
    dir->budget = &budget;
    return dir;
}

bool return_to(const held_directory& dir) { return fchdir(dir.fd) == 0; }

// O_NONBLOCK: a regular file ignores it; should the entry have become a FIFO
// since it was checked, it opens at once instead of waiting for a writer,
// and is then refused as not a regular file.
int open_for_reading(const file_place& place) {
    if (!place.listed_regular) {
        struct stat s;
        if (fstatat(place.dir->fd, place.name.c_str(), &s, 0) != 0) return -1;
        if (!S_ISREG(s.st_mode)) {
            errno = EINVAL;
            return -1;
        }
    }
    return openat(place.dir->fd, place.name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

bool stamp_of(int fd, file_stamp& out) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    out.size = st.st_size;
    out.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    out.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    out.regular = S_ISREG(st.st_mode);
    return true;
}

bool close_file(int fd) { return close(fd) == 0; }

int usable_cpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

std::int64_t prepare_memory(int threads) {
    std::int64_t limit = -1;
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit l{};
        if (getrlimit(resource, &l) != 0 || l.rlim_cur == RLIM_INFINITY) continue;
        const auto bytes = static_cast<std::int64_t>(std::min<rlim_t>(l.rlim_cur, INT64_MAX));
        if (limit < 0 || bytes < limit) limit = bytes;
    }
    if (limit < 0) return -1;
    constexpr std::int64_t arenas = 2, arena_room = std::int64_t(64) << 20;
#ifdef M_ARENA_MAX
    if (threads > 0) mallopt(M_ARENA_MAX, static_cast<int>(arenas));
#endif
    // What the process holds now: the first field of statm, in pages.
    std::int64_t held = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        long long pages = 0;
        if (std::fscanf(statm, "%lld", &pages) == 1) held = pages * sysconf(_SC_PAGESIZE);
        std::fclose(statm);
    }
    rlimit stack{};
    std::int64_t stack_room = std::int64_t(8) << 20;
    if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY)
        stack_room = static_cast<std::int64_t>(stack.rlim_cur);
    const std::int64_t taken = held + (threads > 0 ? threads * stack_room + arenas * arena_room : 0);
    return std::max<std::int64_t>(0, limit - taken);
}

bool enter_directory(const char* name) { return chdir(name) == 0; }

bool is_link(const char* name) {
    struct stat s;
    return lstat(name, &s) == 0 && S_ISLNK(s.st_mode);
}

bool identify_directory(const char* name, dir_identity& out) {
    struct stat s;
    if (stat(name, &s) != 0) return false;
    out.volume = static_cast<std::uint64_t>(s.st_dev);
    out.index = static_cast<std::uint64_t>(s.st_ino);
    return true;
}

bool rewind_file(int fd) { return lseek(fd, 0, SEEK_SET) == 0; }

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

// A terminal's window stays when a program in it ends.
bool console_is_own() { return false; }
void wait_for_enter() {}

std::size_t path_length(const std::string& path) { return path.size(); }


// Writes confined to what the run owns: every name below a held directory
// is taken from the descriptor of the one above it, never through a link.

namespace os {

namespace {

// What getdents64 hands back: readdir is not safe in a signal handler.
struct linux_dirent64 {
    std::uint64_t d_ino;
    std::int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

bool is_dot_or_dots(const char* n) { return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')); }

// Removes `name` in `parent` and, when it is a directory, all it holds,
// never through a link, with calls that are safe in a signal handler: no
// allocation, a fixed buffer a level, as deep as a stage can be.
void remove_tree_at(int parent, const char* name, int depth) {
    if (unlinkat(parent, name, 0) == 0 || errno != EISDIR) return;
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && depth < 64) {
        alignas(8) char buffer[2048];
        // Over again until a pass finds nothing: removing entries while
        // reading the directory may make the reading pass some over.
        for (bool found = true; found;) {
            found = false;
            lseek(fd, 0, SEEK_SET);
            for (;;) {
                const long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
                if (n <= 0) break;
                for (long at = 0; at < n;) {
                    const auto* e = reinterpret_cast<const linux_dirent64*>(buffer + at);
                    at += e->d_reclen;
                    if (is_dot_or_dots(e->d_name)) continue;
                    found = true;
                    remove_tree_at(fd, e->d_name, depth + 1);
                }
            }
        }
    }
    if (fd >= 0) close(fd);
    unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

void remove_temporary(std::intptr_t where, const char* name, bool tree) {
    if (tree)
        remove_tree_at(static_cast<int>(where), name, 0);
    else
        unlinkat(static_cast<int>(where), name, 0);
}

}  // namespace os

namespace {

constexpr const char* link_in_the_way = "a link is in the way";
constexpr const char* mount_in_the_way = "a mount is in the way";

// A descriptor that closes itself.
struct owned_fd {
    int fd = -1;
    explicit owned_fd(int f = -1) : fd(f) {}
    owned_fd(const owned_fd&) = delete;
    owned_fd& operator=(const owned_fd&) = delete;
    ~owned_fd() { reset(-1); }
    void reset(int f) {
        if (fd >= 0) close(fd);
        fd = f;
    }
};

// The system's reason why `name` in `dir` could not be had as it was
// asked, `error` being the failed call's: a link or a mount there is in
// the way.
std::string reason_at(int dir, const std::string& name, int error) {
    if (error == EXDEV) return mount_in_the_way;
    struct stat s;
    if (fstatat(dir, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(s.st_mode)) return link_in_the_way;
    return std::strerror(error);
}

// The mount a descriptor's file lies on, where the system says (statx,
// Linux 5.8); 0 when it can't.
std::uint64_t mount_of(int fd) {
    struct statx x{};
    if (statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &x) != 0 || !(x.stx_mask & STATX_MNT_ID)) return 0;
    return x.stx_mnt_id;
}

// Opens the single name `name` in `at`, neither through a link nor across
// a mount (a bind mount included): openat2 with RESOLVE_NO_XDEV, or where
// the system has none, openat and a comparison of the two mounts. -1 with
// errno set (ELOOP for a link, EXDEV for a mount).
int open_beneath(int at, const char* name, int flags, mode_t mode = 0) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    const long fd = syscall(SYS_openat2, at, name, &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
    const int plain = openat(at, name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (plain < 0) return -1;
    const std::uint64_t here = mount_of(at), there = mount_of(plain);
    if (here && there && here != there) {
        close(plain);
        errno = EXDEV;
        return -1;
    }
    return plain;
}

// The directory holding the last of `parts`, reached from `root` a part at
// a time, never through a link nor across a mount (O_PATH needs no
// permission to read it; every *at call takes it); created on the way when
// `create`.
bool reach(int root, const std::vector<std::string_view>& parts, bool create, owned_fd& dir,
           std::string& problem) {
    int at = root;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string part(parts[i]);
        if (create && mkdirat(at, part.c_str(), 0777) != 0 && errno != EEXIST) {
            problem = std::strerror(errno);
            return false;
        }
        const int next = open_beneath(at, part.c_str(), O_PATH | O_DIRECTORY);
        if (next < 0) {
            problem = reason_at(at, part, errno);
            return false;
        }
        dir.reset(next);
        at = next;
    }
    if (at == root) dir.reset(fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (dir.fd < 0) {
        problem = std::strerror(errno);
        return false;
    }
    return true;
}

// Creates a temporary in `dir`, exclusively, and registers it: under
// `given` when the caller chose the name, else a fresh one into `name`.
// The copy of a user's file is made with `mode` 0600, so that a private
// file is never readable by others, even for a moment. A descriptor for writing, or -1 with
// `problem` set.
int create_temporary(int dir, char (&name)[temporary_name_length + 1], int& slot, std::string& problem,
                     const char* given = nullptr, mode_t mode = 0666) {
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        if (given) {
            std::strncpy(name, given, temporary_name_length);
            name[temporary_name_length] = '\0';
        } else {
            os::temporary_name(name);
        }
        fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && (errno != EEXIST || given)) break;
    }
    if (fd < 0) {
        problem = std::strerror(errno);
        return -1;
    }
    slot = os::register_temporary(dir, name);
    if (slot < 0) {
        close(fd);
        unlinkat(dir, name, 0);
        problem = "too many files written at once";
        return -1;
    }
    return fd;
}

// What libacl and libattr say went wrong, kept for the message: their
// error callback is printf's form.
struct copy_errors {
    error_context context{};
    std::string first;
    copy_errors() { context.error = &copy_errors::say; }
    static void say(error_context* c, const char* format, ...) {
        auto* self = reinterpret_cast<copy_errors*>(c);
        if (!self->first.empty()) return;
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        self->first = text;
        const int error = errno;
        if (error) self->first += std::string(": ") + std::strerror(error);
    }
};

// Gives `to` what the user set on `from` (described by `st`): its owner
// and group, where they differ and the run may set them; its permission
// bits and ACL (libacl's perm_copy_fd); its extended attributes but those
// the system keeps to itself (libattr's attr_copy_fd, as configured in
// /etc/xattr.conf); with `times`, its times of access and modification.
// Without `owner_required`, an owner that can't be set is left to the run.
// False, with `problem` set, when any of it can't be carried.
bool carry_attributes(int from, int to, const struct stat& st, bool owner_required, bool times,
                      std::string& problem) {
    struct stat now;
    if (fstat(to, &now) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    if ((now.st_uid != st.st_uid || now.st_gid != st.st_gid) && fchown(to, st.st_uid, st.st_gid) != 0 &&
        owner_required) {
        problem = "can't keep its owner and group (" + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) +
                  "): " + std::strerror(errno);
        return false;
    }
    copy_errors errors;
    errno = 0;
    if (perm_copy_fd(nullptr, from, nullptr, to, &errors.context) != 0) {
        problem = "can't keep its permissions and ACL" + (errors.first.empty() ? "" : ": " + errors.first);
        return false;
    }
    copy_errors attribute_errors;
    errno = 0;
    if (attr_copy_fd(nullptr, from, nullptr, to, nullptr, &attribute_errors.context) != 0) {
        problem = "can't keep its extended attributes" +
                  (attribute_errors.first.empty() ? "" : ": " + attribute_errors.first);
        return false;
    }
    if (times) {
        const struct timespec stamps[2] = {st.st_atim, st.st_mtim};
        if (futimens(to, stamps) != 0) {
            problem = std::string("can't keep its times: ") + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// Whether the regular file `name` in `dir` holds exactly `bytes`, read
// without following a link.
bool holds_exactly(int dir, const char* name, std::string_view bytes) {
    const owned_fd fd(openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.fd < 0) return false;
    std::string there, why;
    return os::read_limited(fd.fd, static_cast<std::int64_t>(bytes.size()), false, there, why) && there == bytes;
}

// Swaps two names of one directory or two in one step (renameat2's
// RENAME_EXCHANGE). False, with errno set, when the system or the file
// system can't (EINVAL, ENOSYS), or the names can't be had.
bool exchange(int from_dir, const char* from, int to_dir, const char* to) {
    return renameat2(from_dir, from, to_dir, to, RENAME_EXCHANGE) == 0;
}

bool same_identity(const struct stat& s, const dir_identity& id) {
    return static_cast<std::uint64_t>(s.st_dev) == id.volume && static_cast<std::uint64_t>(s.st_ino) == id.index;
}

}  // namespace

void install_cleanup() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit([] { os::remove_temporaries(); });
    // Blocked here, before any other thread starts, so that every thread
    // inherits the mask and the signals reach only the one that waits for
    // them: it may stop the run in order, which a handler could not (it
    // may neither lock nor wait).
    sigset_t stopping{};
    sigemptyset(&stopping);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old{};
        // One ignored (nohup's SIGHUP) stays ignored.
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaddset(&stopping, s);
    }
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    std::thread([stopping] {
        int signal = 0;
        while (sigwait(&stopping, &signal) != 0) {
        }
        os::stop_run();
        // Dies of it as it would have: the exit status shows the signal.
        std::signal(signal, SIG_DFL);
        sigset_t one{};
        sigemptyset(&one);
        sigaddset(&one, signal);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        raise(signal);
        _exit(128 + signal);
    }).detach();
}

namespace {
bool sync_directory(int dir);
}  // namespace

// A group commit of directories: one fsync of a directory serves every
// link made in it before that fsync began, so that the jobs backing up the
// files of one directory at once wait for one flush of it together rather
// than for one each.
struct output_dir::flushes {
    struct group {
        std::condition_variable done;
        std::uint64_t begun = 0, finished = 0;
        bool running = false;
        int error = 0;  // of the flush numbered `finished`
    };
    std::mutex mutex;
    std::map<std::string, group> groups;  // by the directory's path below the held one

    // Returns after a flush of `dir` that began after the call: false,
    // with errno set, when that flush failed.
    bool flush(const std::vector<std::string_view>& parts, int dir) {
        std::string key;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) key.append(parts[i]).push_back('/');
        std::unique_lock lock(mutex);
        group& g = groups[key];
        const std::uint64_t needed = g.begun + 1;
        while (g.finished < needed) {
            if (g.running) {
                g.done.wait(lock);
                continue;
            }
            g.running = true;
            const std::uint64_t mine = ++g.begun;
            lock.unlock();
            const int error = sync_directory(dir) ? 0 : errno;
            lock.lock();
            g.running = false;
            g.finished = mine;
            g.error = error;
            g.done.notify_all();
        }
        if (g.error == 0) return true;
        errno = g.error;
        return false;
    }
};

struct output_dir::held {
    int fd = -1;
    explicit held(int f) : fd(f) {}
    ~held() {
        if (fd >= 0) close(fd);
    }
};

output_dir::output_dir(std::unique_ptr<held> h, dir_identity id)
    : held_(std::move(h)), identity_(id), flushes_(std::make_unique<flushes>()) {}
output_dir::~output_dir() = default;

std::unique_ptr<output_dir> output_dir::open(const std::string& path, std::string& problem) {
    if (!make_directories(path, problem)) return nullptr;
    // Readable, to list it; the path is followed as given, once.
    auto h = std::make_unique<held>(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat s;
    if (h->fd < 0 || fstat(h->fd, &s) != 0) {
        problem = std::strerror(errno);
        return nullptr;
    }
    dir_identity id;
    id.volume = static_cast<std::uint64_t>(s.st_dev);
    id.index = static_cast<std::uint64_t>(s.st_ino);
    return std::unique_ptr<output_dir>(new output_dir(std::move(h), id));
}

namespace {

// Flushes a directory's entries to the disk; `dir` may be an O_PATH
// handle, which fsync refuses, so the directory is opened for it.
bool sync_directory(int dir) {
    const int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// Writes `bytes` to a temporary in `dir` and renames it over `name`
// (replacing a link there, never what it points to). With a mode, the
// temporary takes it; durable, the file is on the disk before it takes
// the name, and the name after. Leaves no temporary.
bool write_and_rename(int dir, const char* name, std::string_view bytes, bool durable, std::string& problem) {
    const stop_section section;
    char temporary[temporary_name_length + 1];
    int slot = -1;
    const int fd = create_temporary(dir, temporary, slot, problem);
    if (fd < 0) return false;
    bool ok = os::write_all(fd, bytes);
    int error = errno;
    if (ok && durable && fsync(fd) != 0) ok = false, error = errno;
    if (close(fd) != 0 && ok) ok = false, error = errno;
    if (ok && renameat(dir, temporary, dir, name) != 0) ok = false, error = errno;
    if (!ok) unlinkat(dir, temporary, 0);
    os::unregister_temporary(slot);
    if (ok && durable && !sync_directory(dir)) ok = false, error = errno;
    if (!ok) problem = std::strerror(error ? error : EIO);
    return ok;
}

}  // namespace

bool output_dir::write_file(std::string_view below, std::string_view bytes, std::string& problem,
                            bool durable) const {
    std::vector<std::string_view> parts;
    owned_fd dir;
    if (!os::split_below(below, parts, problem) || !reach(held_->fd, parts, true, dir, problem)) return false;
    const std::string name(parts.back());
    return write_and_rename(dir.fd, name.c_str(), bytes, durable, problem);
}

namespace {

bool regular_not_link(int dir, const char* name, struct stat& s, std::string& problem) {
    if (fstatat(dir, name, &s, AT_SYMLINK_NOFOLLOW) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(s.st_mode)) {
        problem = S_ISLNK(s.st_mode) ? "it is a link" : "not a regular file";
        return false;
    }
    return true;
}

// The listed file itself, for reading what the user set on it.
int open_listed(const file_place& place) {
    return openat(place.dir->fd, place.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// Writes `bytes` to the temporary `name` in `dir` (its slot registered),
// gives it what the user set on the file `from` (described by `st`), and
// puts it on the disk: the copy a name is swapped with, or a backup.
bool write_copy_of(int dir, char (&name)[temporary_name_length + 1], const char* given, int& slot, int from,
                   const struct stat& st, bool owner_required, bool times, std::string_view bytes,
                   std::string& problem) {
    const int fd = create_temporary(dir, name, slot, problem, given, 0600);
    if (fd < 0) return false;
    bool ok = os::write_all(fd, bytes);
    if (!ok) problem = std::strerror(errno);
    // The times after the bytes: writing them would set them anew.
    if (ok) ok = carry_attributes(from, fd, st, owner_required, times, problem);
    if (ok && fdatasync(fd) != 0) ok = false, problem = std::strerror(errno);
    if (close(fd) != 0 && ok) ok = false, problem = std::strerror(errno);
    if (!ok) {
        unlinkat(dir, name, 0);
        os::unregister_temporary(slot);
        slot = -1;
    }
    return ok;
}

// After `a` and `b` of their directories were swapped: whether what is now
// at `b` is the file `expected` describes (when given) holding `bytes`.
bool came_out_as(int dir, const char* name, const dir_identity* expected, std::string_view bytes) {
    struct stat s;
    if (fstatat(dir, name, &s, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(s.st_mode)) return false;
    if (expected && !same_identity(s, *expected)) return false;
    return holds_exactly(dir, name, bytes);
}

// Puts the temporary `temporary` of `temp_dir` (holding what is wanted) in
// place of `name` in `dir`, which must hold `before` (and be the file
// `expected` describes, when given) at the moment of the swap; then the
// name the file was swapped out to goes. Where the file system can't swap
// two names, the current file is kept under a second temporary name while
// the new one takes its place, and checked there; the moment between the
// two renames, the only one in which a save of another program could fall,
// is as short as two renames.
replace_outcome swap_in(int temp_dir, const char* temporary, int dir, const char* name, const dir_identity* expected,
                        std::string_view before, std::string& problem) {
    if (exchange(temp_dir, temporary, dir, name)) {
        if (came_out_as(temp_dir, temporary, expected, before)) {
            unlinkat(temp_dir, temporary, 0);
            return replace_outcome::replaced;
        }
        // Another version arrived at the name: it goes back, ours goes.
        if (exchange(temp_dir, temporary, dir, name)) {
            unlinkat(temp_dir, temporary, 0);
            return replace_outcome::changed;
        }
        problem = std::string("the file changed while it was fixed, and could not be put back: it is \"") +
                  temporary + "\" beside it now (" + std::strerror(errno) + ")";
        return replace_outcome::failed;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        problem = std::strerror(errno);
        return replace_outcome::failed;
    }
    char kept[temporary_name_length + 1];
    os::temporary_name(kept);
    if (linkat(dir, name, dir, kept, 0) != 0) {
        // No second name to be had either (a file system without links):
        // the last check is made just before the rename.
        if (!came_out_as(dir, name, expected, before)) return replace_outcome::changed;
        if (renameat(temp_dir, temporary, dir, name) != 0) {
            problem = std::strerror(errno);
            return replace_outcome::failed;
        }
        return replace_outcome::replaced;
    }
    const int slot = os::register_temporary(dir, kept);
    replace_outcome outcome = replace_outcome::replaced;
    if (!came_out_as(dir, kept, expected, before)) {
        outcome = replace_outcome::changed;
    } else if (renameat(temp_dir, temporary, dir, name) != 0) {
        problem = std::strerror(errno);
        outcome = replace_outcome::failed;
    } else if (!came_out_as(dir, kept, expected, before)) {
        // Saved over between the two: that version is put back.
        renameat(dir, kept, dir, name);
        outcome = replace_outcome::changed;
    }
    unlinkat(dir, kept, 0);
    os::unregister_temporary(slot);
    return outcome;
}

}  // namespace

bool facts_of(const file_place& place, file_facts& out, std::string& problem) {
    if (place.through_link) {
        problem = "it is reached through a link";
        return false;
    }
    struct stat s;
    if (!regular_not_link(place.dir->fd, place.name.c_str(), s, problem)) return false;
    out.identity.volume = static_cast<std::uint64_t>(s.st_dev);
    out.identity.index = static_cast<std::uint64_t>(s.st_ino);
    out.size = s.st_size;
    out.links = static_cast<std::uint64_t>(s.st_nlink);
    return true;
}

replace_outcome replace_listed_file(const file_place& place, const file_facts& expected,
                                    std::span<const std::uint8_t> original, std::string_view bytes,
                                    const char* temporary, std::string& problem) {
    const std::string_view before(reinterpret_cast<const char*>(original.data()), original.size());
    const int dir = place.dir->fd;
    struct stat st;
    if (!regular_not_link(dir, place.name.c_str(), st, problem)) return replace_outcome::failed;
    if (!same_identity(st, expected.identity)) return replace_outcome::changed;
    // What the user set on it is read from the file itself.
    const owned_fd from(open_listed(place));
    if (from.fd < 0 || fstat(from.fd, &st) != 0) {
        problem = std::strerror(errno);
        return replace_outcome::failed;
    }
    char name[temporary_name_length + 1];
    int slot = -1;
    if (!write_copy_of(dir, name, temporary, slot, from.fd, st, true, false, bytes, problem))
        return replace_outcome::failed;
    const replace_outcome outcome = swap_in(dir, name, dir, place.name.c_str(), &expected.identity, before, problem);
    if (outcome == replace_outcome::failed) unlinkat(dir, name, 0);
    os::unregister_temporary(slot);
    return outcome;
}

bool output_dir::back_up(const file_place& from, const file_facts& facts, std::string_view below,
                         std::string_view bytes, bool& linked, std::string& problem) const {
    linked = false;
    std::vector<std::string_view> parts;
    owned_fd dir;
    if (!os::split_below(below, parts, problem) || !reach(held_->fd, parts, true, dir, problem)) return false;
    const std::string name(parts.back());
    // A second name of a file that has others would change with them.
    if (facts.links == 1 && linkat(from.dir->fd, from.name.c_str(), dir.fd, name.c_str(), 0) == 0) {
        struct stat s;
        // Should the name have been given another file since it was read,
        // that file is no backup of what was read: a copy is made instead.
        if (fstatat(dir.fd, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0 && same_identity(s, facts.identity)) {
            if (flushes_->flush(parts, dir.fd)) {
                linked = true;
                return true;
            }
            problem = std::strerror(errno);
            unlinkat(dir.fd, name.c_str(), 0);
            return false;
        }
        unlinkat(dir.fd, name.c_str(), 0);
    } else if (facts.links == 1 && errno == EEXIST) {
        problem = std::strerror(EEXIST);
        return false;
    }
    const stop_section section;
    const owned_fd source(open_listed(from));
    struct stat st;
    if (source.fd < 0 || fstat(source.fd, &st) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    char temporary[temporary_name_length + 1];
    int slot = -1;
    if (!write_copy_of(dir.fd, temporary, nullptr, slot, source.fd, st, false, true, bytes, problem)) return false;
    // Never over a name there already: that may be another run's backup.
    bool ok = renameat2(dir.fd, temporary, dir.fd, name.c_str(), RENAME_NOREPLACE) == 0;
    if (!ok && (errno == EINVAL || errno == ENOSYS)) ok = linkat(dir.fd, temporary, dir.fd, name.c_str(), 0) == 0;
    if (!ok) problem = std::strerror(errno);
    unlinkat(dir.fd, temporary, 0);
    os::unregister_temporary(slot);
    if (ok && !flushes_->flush(parts, dir.fd)) {
        problem = std::strerror(errno);
        unlinkat(dir.fd, name.c_str(), 0);
        ok = false;
    }
    return ok;
}

replace_outcome output_dir::restore_to(std::string_view below, const file_place& to, std::string_view expected,
                                       std::string& problem) const {
    std::vector<std::string_view> parts;
    owned_fd dir;
    if (!os::split_below(below, parts, problem) || !reach(held_->fd, parts, false, dir, problem))
        return replace_outcome::failed;
    const std::string name(parts.back());
    struct stat backup, now;
    if (!regular_not_link(dir.fd, name.c_str(), backup, problem) ||
        !regular_not_link(to.dir->fd, to.name.c_str(), now, problem))
        return replace_outcome::failed;
    if (backup.st_dev == now.st_dev && backup.st_ino == now.st_ino) {
        problem = "its backup is the file itself";
        return replace_outcome::failed;
    }
    // On one file system the backup itself goes back, all it has with it.
    const stop_section section;
    if (exchange(dir.fd, name.c_str(), to.dir->fd, to.name.c_str())) {
        if (came_out_as(dir.fd, name.c_str(), nullptr, expected)) {
            unlinkat(dir.fd, name.c_str(), 0);
            return replace_outcome::replaced;
        }
        if (exchange(dir.fd, name.c_str(), to.dir->fd, to.name.c_str())) return replace_outcome::changed;
        problem = std::string("the file changed while it was restored, and could not be put back: its backup's "
                              "name holds it now (") +
                  std::strerror(errno) + ")";
        return replace_outcome::failed;
    }
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS) {
        problem = std::strerror(errno);
        return replace_outcome::failed;
    }
    // Elsewhere a copy of it, with what the user had set on the original.
    const owned_fd source(openat(dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    std::string bytes;
    if (source.fd < 0 || fstat(source.fd, &backup) != 0 ||
        !os::read_limited(source.fd, std::int64_t(1) << 30, false, bytes, problem)) {
        if (problem.empty()) problem = std::strerror(errno);
        return replace_outcome::failed;
    }
    char temporary[temporary_name_length + 1];
    int slot = -1;
    if (!write_copy_of(to.dir->fd, temporary, nullptr, slot, source.fd, backup, true, true, bytes, problem))
        return replace_outcome::failed;
    const replace_outcome outcome =
        swap_in(to.dir->fd, temporary, to.dir->fd, to.name.c_str(), nullptr, expected, problem);
    if (outcome == replace_outcome::failed) unlinkat(to.dir->fd, temporary, 0);
    os::unregister_temporary(slot);
    if (outcome == replace_outcome::replaced) unlinkat(dir.fd, name.c_str(), 0);
    return outcome;
}

bool output_dir::is_same_file(std::string_view below, const file_place& of) const {
    std::vector<std::string_view> parts;
    owned_fd dir;
    std::string problem;
    if (!os::split_below(below, parts, problem) || !reach(held_->fd, parts, false, dir, problem)) return false;
    struct stat a, b;
    return fstatat(dir.fd, std::string(parts.back()).c_str(), &a, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstatat(of.dir->fd, of.name.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

bool output_dir::make_new_directory(std::string_view below, bool& exists, std::string& problem) const {
    exists = false;
    std::vector<std::string_view> parts;
    owned_fd dir;
    if (!os::split_below(below, parts, problem) || !reach(held_->fd, parts, true, dir, problem)) return false;
    if (mkdirat(dir.fd, std::string(parts.back()).c_str(), 0777) == 0) return true;
    exists = errno == EEXIST;
    problem = std::strerror(errno);
    return false;
}

void output_dir::remove_empty_directories(std::string_view below) const {
    std::vector<std::string_view> parts;
    std::string problem;
    if (!os::split_below(below, parts, problem)) return;
    for (; !parts.empty(); parts.pop_back()) {
        owned_fd dir;
        if (!reach(held_->fd, parts, false, dir, problem)) return;
        if (unlinkat(dir.fd, std::string(parts.back()).c_str(), AT_REMOVEDIR) != 0) return;
    }
}

bool place_below(const std::shared_ptr<const held_directory>& root, std::string_view below, file_place& out,
                 std::string& problem) {
    std::vector<std::string_view> parts;
    if (!os::split_below(below, parts, problem)) return false;
    // Mounts inside the tree were walked, so may be crossed; links never.
    int at = root->fd;
    owned_fd dir;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        open_how how{};
        how.flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
        const std::string part(parts[i]);
        long next = syscall(SYS_openat2, at, part.c_str(), &how, sizeof how);
        if (next < 0 && errno == ENOSYS) next = openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            problem = reason_at(at, part, errno);
            return false;
        }
        dir.reset(static_cast<int>(next));
        at = dir.fd;
    }
    auto held = std::make_shared<held_directory>();
    held->fd = fcntl(at, F_DUPFD_CLOEXEC, 0);
    if (held->fd < 0) {
        problem = std::strerror(errno);
        return false;
    }
    out = place_of(std::move(held), std::string(parts.back()).c_str(), false);
    return true;
}

bool read_listed_file(const file_place& place, std::int64_t max_bytes, std::string& bytes, std::string& problem) {
    struct stat s;
    if (!regular_not_link(place.dir->fd, place.name.c_str(), s, problem)) return false;
    const owned_fd fd(open_listed(place));
    if (fd.fd < 0) {
        problem = std::strerror(errno);
        return false;
    }
    return os::read_limited(fd.fd, max_bytes, false, bytes, problem);
}

bool remove_listed_file_holding(const file_place& place, std::string_view bytes, std::string& problem) {
    struct stat s;
    if (!regular_not_link(place.dir->fd, place.name.c_str(), s, problem)) return false;
    if (!holds_exactly(place.dir->fd, place.name.c_str(), bytes)) {
        problem = "it holds other contents";
        return false;
    }
    if (unlinkat(place.dir->fd, place.name.c_str(), 0) == 0) return true;
    problem = std::strerror(errno);
    return false;
}

bool output_dir::remove_file(std::string_view below, std::string& problem) const {
    std::vector<std::string_view> parts;
    owned_fd dir;
    if (!os::split_below(below, parts, problem) || !reach(held_->fd, parts, false, dir, problem)) return false;
    const std::string name(parts.back());
    struct stat s;
    if (fstatat(dir.fd, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(s.st_mode)) {
        problem = S_ISLNK(s.st_mode) ? link_in_the_way : "not a regular file";
        return false;
    }
    // A file mounted at the name is another file system's: left as it is.
    const owned_fd file(open_beneath(dir.fd, name.c_str(), O_PATH));
    if (file.fd < 0) {
        problem = reason_at(dir.fd, name, errno);
        return false;
    }
    // Should it have become something else since, only its name goes.
    if (unlinkat(dir.fd, name.c_str(), 0) == 0) return true;
    problem = std::strerror(errno);
    return false;
}

bool output_dir::read_file(std::string_view below, std::int64_t max_bytes, std::string& bytes,
                           std::string& problem) const {
    std::vector<std::string_view> parts;
    owned_fd dir;
    if (!os::split_below(below, parts, problem) || !reach(held_->fd, parts, false, dir, problem)) return false;
    const std::string name(parts.back());
    const owned_fd fd(open_beneath(dir.fd, name.c_str(), O_RDONLY | O_NONBLOCK));
    if (fd.fd < 0) {
        problem = reason_at(dir.fd, name, errno);
        return false;
    }
    return os::read_limited(fd.fd, max_bytes, false, bytes, problem);
}

bool output_dir::holds_anything_but(std::string_view name) const {
    // Its own description, so that the held descriptor's offset is untouched.
    const int fd = openat(held_->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return true;
    }
    bool other = false;
    errno = 0;
    while (const dirent* e = readdir(dir)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != ".." && n != name) {
            other = true;
            break;
        }
    }
    if (errno != 0) other = true;
    closedir(dir);
    return other;
}

std::unique_ptr<output_dir> output_dir::make_stage(std::string& problem) const {
    char name[temporary_name_length + 1];
    int made = -1;
    for (int attempt = 0; made != 0 && attempt < 100; ++attempt) {
        os::temporary_name(name);
        made = mkdirat(held_->fd, name, 0777);
        if (made != 0 && errno != EEXIST) break;
    }
    if (made != 0) {
        problem = std::strerror(errno);
        return nullptr;
    }
    const int slot = os::register_temporary(held_->fd, name, true);
    auto h = std::make_unique<held>(openat(held_->fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat s;
    if (slot < 0 || h->fd < 0 || fstat(h->fd, &s) != 0) {
        problem = slot < 0 ? "too many files written at once" : std::strerror(errno);
        os::remove_temporary(held_->fd, name, true);
        os::unregister_temporary(slot);
        return nullptr;
    }
    dir_identity id;
    id.volume = static_cast<std::uint64_t>(s.st_dev);
    id.index = static_cast<std::uint64_t>(s.st_ino);
    std::unique_ptr<output_dir> stage(new output_dir(std::move(h), id));
    stage->stage_slot_ = slot;
    stage->stage_name_ = name;
    return stage;
}

bool output_dir::make_parents(std::string_view below, std::string& problem) const {
    std::vector<std::string_view> parts;
    owned_fd dir;
    return os::split_below(below, parts, problem) && reach(held_->fd, parts, true, dir, problem);
}

bool output_dir::move_from(const output_dir& stage, std::string_view below, std::string& problem) const {
    std::vector<std::string_view> parts;
    owned_fd from, to;
    if (!os::split_below(below, parts, problem) || !reach(stage.held_->fd, parts, false, from, problem) ||
        !reach(held_->fd, parts, true, to, problem))
        return false;
    const std::string name(parts.back());
    // A link at the name is replaced, never followed.
    if (renameat(from.fd, name.c_str(), to.fd, name.c_str()) == 0) return true;
    problem = std::strerror(errno);
    return false;
}

void output_dir::remove_stage(std::unique_ptr<output_dir> stage) const {
    if (!stage) return;
    os::remove_temporary(held_->fd, stage->stage_name_.c_str(), true);
    os::unregister_temporary(stage->stage_slot_);
}

void output_dir::remove_old_stages() const {
    const int fd = openat(held_->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    std::vector<std::string> old;
    while (const dirent* e = readdir(dir)) {
        const std::string_view n = e->d_name;
        if (n.size() == temporary_name_length && n.starts_with(temporary_prefix) && e->d_type == DT_DIR)
            old.emplace_back(n);
    }
    closedir(dir);
    for (const std::string& n : old) os::remove_temporary(held_->fd, n.c_str(), true);
}

struct appended_file::held {
    owned_fd fd;
    std::mutex mutex;  // the lock between this process's threads; flock is between processes
    bool locked = false;
};

appended_file::appended_file(std::unique_ptr<held> h) : held_(std::move(h)) {}
appended_file::~appended_file() {
    if (held_->locked) unlock();
}

std::unique_ptr<appended_file> appended_file::open(const output_dir& dir, std::string_view name, bool create,
                                                   std::string& problem) {
    std::vector<std::string_view> parts;
    owned_fd at;
    if (!os::split_below(name, parts, problem) || !reach(dir.held_->fd, parts, create, at, problem)) return nullptr;
    const std::string last(parts.back());
    auto h = std::make_unique<held>();
    h->fd.reset(open_beneath(at.fd, last.c_str(), O_RDWR | O_APPEND | (create ? O_CREAT : 0), 0666));
    if (h->fd.fd < 0) {
        problem = reason_at(at.fd, last, errno);
        return nullptr;
    }
    struct stat s;
    if (fstat(h->fd.fd, &s) != 0 || !S_ISREG(s.st_mode)) {
        problem = "not a regular file";
        return nullptr;
    }
    return std::unique_ptr<appended_file>(new appended_file(std::move(h)));
}

bool appended_file::lock(std::string& problem) {
    held_->mutex.lock();
    while (flock(held_->fd.fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        problem = std::strerror(errno);
        held_->mutex.unlock();
        return false;
    }
    held_->locked = true;
    return true;
}

void appended_file::unlock() {
    if (!held_->locked) return;
    held_->locked = false;
    flock(held_->fd.fd, LOCK_UN);
    held_->mutex.unlock();
}

bool appended_file::read_all(std::int64_t max_bytes, std::string& text, std::string& problem) {
    if (lseek(held_->fd.fd, 0, SEEK_SET) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    return os::read_limited(held_->fd.fd, max_bytes, false, text, problem);
}

bool appended_file::append(std::string_view text, std::string& problem) {
    struct stat s;
    if (fstat(held_->fd.fd, &s) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    if (os::write_all(held_->fd.fd, text)) return true;
    problem = std::strerror(errno);
    // Half a line would make the rest of the record unreadable.
    if (ftruncate(held_->fd.fd, s.st_size) != 0) problem += " (and the record could not be cut back)";
    return false;
}

bool appended_file::sync(std::string& problem) {
    if (fdatasync(held_->fd.fd) == 0) return true;
    problem = std::strerror(errno);
    return false;
}

namespace {

// Where a directory lies on its file system: the device of the file system
// as the mount table gives it, and the directory's path from that file
// system's root. A bind mount of a directory is a mount whose root is that
// directory, so two names of one directory give the same place. Of a path
// not made yet, its nearest ancestor that is there, and the rest.
struct place_on_disk {
    dev_t device = 0;
    std::string path;
};

bool where_on_disk(const std::string& given, place_on_disk& out) {
    std::string rest;
    std::string at = absolute_path(given);
    char* real = nullptr;
    while (!(real = realpath(at.c_str(), nullptr))) {
        const std::size_t slash = at.find_last_of('/');
        if (slash == std::string::npos || at.size() <= 1) return false;
        rest = at.substr(slash) + rest;
        at = slash == 0 ? "/" : at.substr(0, slash);
    }
    std::string path = real;
    std::free(real);
    libmnt_table* table = mnt_new_table_from_file("/proc/self/mountinfo");
    if (!table) return false;
    libmnt_fs* fs = mnt_table_find_mountpoint(table, path.c_str(), MNT_ITER_BACKWARD);
    bool found = false;
    if (fs && mnt_fs_get_target(fs) && mnt_fs_get_root(fs)) {
        const std::string target = mnt_fs_get_target(fs), root = mnt_fs_get_root(fs);
        std::string below = target == "/" ? path : path.substr(std::min(path.size(), target.size()));
        out.device = mnt_fs_get_devno(fs);
        out.path = (root == "/" ? "" : root) + below + rest;
        if (out.path.empty()) out.path = "/";
        found = true;
    }
    mnt_unref_table(table);
    return found;
}

}  // namespace

bool lies_within_on_disk(const std::string& inner, const std::string& outer) {
    place_on_disk i, o;
    if (!where_on_disk(inner, i) || !where_on_disk(outer, o)) return is_inside(inner, outer);
    if (i.device != o.device) return false;
    if (o.path == "/") return true;
    return i.path == o.path || (i.path.size() > o.path.size() && i.path.starts_with(o.path) && i.path[o.path.size()] == '/');
}

struct replaced_file::held {
    int dir = -1;  // the name's directory, held while its temporary is registered; -1 when written directly
    std::string name;
    char temporary[temporary_name_length + 1] = {};
    int slot = -1;
    ~held() {
        if (dir >= 0) close(dir);
    }
};

replaced_file::replaced_file(std::unique_ptr<held> h, std::FILE* file) : held_(std::move(h)), file_(file) {}

replaced_file::~replaced_file() {
    if (file_) abandon();
}

namespace {

// Opens a device or a FIFO at `name` for writing without blocking, then
// blocking as usual: a FIFO with a reader may make us wait, one without
// can't be opened. -1 with errno set, or -2 when it has turned out a
// regular file since it was looked at.
int open_directly(const std::string& name) {
    const int fd = open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat s;
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &s) != 0 || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    if (S_ISCHR(s.st_mode) || S_ISFIFO(s.st_mode)) return fd;
    close(fd);
    return -2;
}

}  // namespace

std::unique_ptr<replaced_file> replaced_file::open(const std::string& name, std::string& problem) {
    auto h = std::make_unique<held>();
    struct stat s;
    if (stat(name.c_str(), &s) == 0) {
        if (S_ISDIR(s.st_mode)) {
            problem = std::strerror(EISDIR);
            return nullptr;
        }
        if (S_ISCHR(s.st_mode) || S_ISFIFO(s.st_mode)) {
            const int fd = open_directly(name);
            if (fd == -1) {
                problem = std::strerror(errno);
                return nullptr;
            }
            if (fd >= 0) {
                std::FILE* file = fdopen(fd, "w");
                if (!file) {
                    problem = std::strerror(errno);
                    close(fd);
                    return nullptr;
                }
                return std::unique_ptr<replaced_file>(new replaced_file(std::move(h), file));
            }
        }
    }
    const std::size_t slash = name.rfind('/');
    const std::string dir_path = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    h->name = slash == std::string::npos ? name : name.substr(slash + 1);
    if (h->name.empty()) {
        problem = std::strerror(EISDIR);
        return nullptr;
    }
    h->dir = ::open(dir_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (h->dir < 0) {
        problem = std::strerror(errno);
        return nullptr;
    }
    const int fd = create_temporary(h->dir, h->temporary, h->slot, problem);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "w");
    if (!file) {
        problem = std::strerror(errno);
        close(fd);
        unlinkat(h->dir, h->temporary, 0);
        os::unregister_temporary(h->slot);
        return nullptr;
    }
    return std::unique_ptr<replaced_file>(new replaced_file(std::move(h), file));
}

bool replaced_file::commit(std::string& problem) {
    if (!file_) {
        problem = std::strerror(EBADF);
        return false;
    }
    int error = 0;
    bool ok = os::close_stream(file_, error);
    if (held_->dir >= 0) {
        if (ok && renameat(held_->dir, held_->temporary, held_->dir, held_->name.c_str()) != 0)
            ok = false, error = errno;
        if (!ok) unlinkat(held_->dir, held_->temporary, 0);
        os::unregister_temporary(held_->slot);
        held_->slot = -1;
    }
    if (!ok) problem = std::strerror(error ? error : EIO);
    return ok;
}

void replaced_file::abandon() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (held_->dir < 0 || held_->slot < 0) return;
    unlinkat(held_->dir, held_->temporary, 0);
    os::unregister_temporary(held_->slot);
    held_->slot = -1;
}

}  // namespace platform
