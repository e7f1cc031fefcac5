// The platform on Linux, its listing, walking and reading: directories
// held by descriptor and their files opened relative to them; the
// process's limits; the stop by a signal and the removal of the
// temporaries; where a directory lies on the disk; and the calls common.cpp
// builds on. The writes are in posix_writes.cpp, the fix in place in
// posix_in_place.cpp.
#include "platform/platform.h"
#include "platform/posix_shared.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <libmount/libmount.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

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

void die_of(int signal) {
    // As it would have: the exit status shows the signal.
    std::signal(signal, SIG_DFL);
    sigset_t one{};
    sigemptyset(&one);
    sigaddset(&one, signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(signal);
    _exit(128 + signal);
}

}  // namespace os

namespace {

void on_stop_signal(int signal) {
    const int saved = errno;  // a stop left for a section's end returns to it
    if (os::stop_from_handler(signal)) os::die_of(signal);
    errno = saved;
}

}  // namespace

void install_cleanup(stop_taken how) {
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit([] { os::remove_temporaries(); });
    sigset_t stopping{};
    sigemptyset(&stopping);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old{};
        // One ignored (nohup's SIGHUP) stays ignored.
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaddset(&stopping, s);
    }
    if (how == stop_taken::in_a_handler) {
        struct sigaction act{};
        act.sa_handler = on_stop_signal;
        act.sa_mask = stopping;  // one stop at a time
        act.sa_flags = SA_RESTART;
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            if (sigismember(&stopping, s)) sigaction(s, &act, nullptr);
        return;
    }
    // Blocked here, before any other thread starts, so that every thread
    // inherits the mask and the signals reach only the one that waits for
    // them: it may stop the run in order, which a handler could not (it
    // may neither lock nor wait).
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    std::thread([stopping] {
        int signal = 0;
        while (sigwait(&stopping, &signal) != 0) {
        }
        os::stop_run();
        os::die_of(signal);
    }).detach();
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

}  // namespace platform
