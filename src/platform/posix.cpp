// The platform on Linux: directories held by descriptor and their files
// opened relative to them, and the calls common.cpp builds on.
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <signal.h>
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

extern "C" void on_ending_signal(int signal) {
    const int error = errno;
    os::remove_temporaries();
    // Dies of it as it would have, once the handler returns: the exit
    // status shows the signal.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    errno = error;
}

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
// asked, `error` being the failed call's: a link there is in the way.
std::string reason_at(int dir, const std::string& name, int error) {
    struct stat s;
    if (fstatat(dir, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(s.st_mode)) return link_in_the_way;
    return std::strerror(error);
}

// The directory holding the last of `parts`, reached from `root` a part at
// a time and never through a link (O_PATH needs no permission to read it;
// every *at call takes it); created on the way when `create`.
bool reach(int root, const std::vector<std::string_view>& parts, bool create, owned_fd& dir,
           std::string& problem) {
    int at = root;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string part(parts[i]);
        if (create && mkdirat(at, part.c_str(), 0777) != 0 && errno != EEXIST) {
            problem = std::strerror(errno);
            return false;
        }
        const int next = openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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

// Creates a temporary in `dir`, exclusively, and registers it. A
// descriptor for writing, or -1 with `problem` set.
int create_temporary(int dir, char (&name)[temporary_name_length + 1], int& slot, std::string& problem) {
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        os::temporary_name(name);
        fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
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

}  // namespace

void install_cleanup() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit([] { os::remove_temporaries(); });
    struct sigaction action{};
    action.sa_handler = on_ending_signal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, s);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old{};
        // One ignored (nohup's SIGHUP) stays ignored.
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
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
bool write_and_rename(int dir, const char* name, std::string_view bytes, const mode_t* mode, bool durable,
                      std::string& problem) {
    char temporary[temporary_name_length + 1];
    int slot = -1;
    const int fd = create_temporary(dir, temporary, slot, problem);
    if (fd < 0) return false;
    bool ok = !mode || fchmod(fd, *mode) == 0;
    int error = errno;
    if (ok && !os::write_all(fd, bytes)) ok = false, error = errno;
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
    return write_and_rename(dir.fd, name.c_str(), bytes, nullptr, durable, problem);
}

namespace {

bool regular_not_link(const file_place& place, struct stat& s, std::string& problem) {
    if (fstatat(place.dir->fd, place.name.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(s.st_mode)) {
        problem = S_ISLNK(s.st_mode) ? "it is a link" : "not a regular file";
        return false;
    }
    return true;
}

}  // namespace

bool replaceable(const file_place& place, std::string& problem) {
    struct stat s;
    return regular_not_link(place, s, problem);
}

bool replace_listed_file(const file_place& place, std::string_view bytes, std::string& problem) {
    struct stat s;
    if (!regular_not_link(place, s, problem)) return false;
    const mode_t mode = s.st_mode & 07777;
    return write_and_rename(place.dir->fd, place.name.c_str(), bytes, &mode, false, problem);
}

bool output_dir::link_from(const file_place& from, std::string_view below, std::string& problem) const {
    std::vector<std::string_view> parts;
    owned_fd dir;
    if (!os::split_below(below, parts, problem) || !reach(held_->fd, parts, true, dir, problem)) return false;
    const std::string name(parts.back());
    // No flag: a link at the listed name would itself be linked, never followed.
    if (linkat(from.dir->fd, from.name.c_str(), dir.fd, name.c_str(), 0) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    if (flushes_->flush(parts, dir.fd)) return true;
    problem = std::strerror(errno);
    unlinkat(dir.fd, name.c_str(), 0);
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
    const owned_fd fd(openat(dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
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
