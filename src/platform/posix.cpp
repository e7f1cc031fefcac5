// The platform on Linux: directories held by descriptor and their files
// opened relative to them, and the calls common.cpp builds on.
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

int create_new(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0666);
}

int open_existing(const std::string& path) { return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }

std::int64_t read_some(int fd, char* bytes, unsigned size) { return read(fd, bytes, size); }

std::int64_t write_some(int fd, const char* bytes, unsigned size) { return write(fd, bytes, size); }

bool rename_over(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }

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

bool enter_directory(const char* name) { return chdir(name) == 0; }

bool identify_directory(const char* name, dir_identity& out) {
    struct stat s;
    if (stat(name, &s) != 0) return false;
    out.volume = static_cast<std::uint64_t>(s.st_dev);
    out.index = static_cast<std::uint64_t>(s.st_ino);
    return true;
}

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

std::size_t path_length(const std::string& path) { return path.size(); }

std::FILE* create_text_file(const char* name) {
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    // Written as usual once it is open: a FIFO with a reader may make us wait.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "w");
    if (!file) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

std::FILE* append_to_file(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "a");
    if (!file) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

namespace {

// A mapped file that another program cuts short raises SIGBUS on the thread
// that touches its lost pages. That thread then jumps back to its own
// guard, and the file is reported as unreadable.
thread_local sigjmp_buf cut_short_jump;
thread_local volatile std::sig_atomic_t guarding_map = 0;

extern "C" void on_bus_error(int signal) {
    if (guarding_map) siglongjmp(cut_short_jump, 1);
    std::signal(signal, SIG_DFL);  // not ours: die of it as usual
    std::raise(signal);
}

bool install_bus_handler() {
    struct sigaction action{};
    action.sa_handler = on_bus_error;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, nullptr) == 0;
}

}  // namespace

mapped_run run_over_mapping(int fd, std::int64_t size, void (*run)(std::span<const std::uint8_t>, void*),
                            void* context) {
    static const bool handler_installed = install_bus_handler();  // once, thread-safe
    if (!handler_installed || size < 0 || static_cast<std::uint64_t>(size) > SIZE_MAX) return mapped_run::not_mapped;
    const auto length = static_cast<std::size_t>(size);
    if (length == 0) return mapped_run::not_mapped;
    void* map = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) return mapped_run::not_mapped;
    mapped_run result = mapped_run::ran;
    if (sigsetjmp(cut_short_jump, 1) == 0) {
        guarding_map = 1;
        run({static_cast<const std::uint8_t*>(map), length}, context);
        guarding_map = 0;
    } else {
        guarding_map = 0;
        result = mapped_run::cut_short;
    }
    munmap(map, length);
    return result;
}

}  // namespace platform
