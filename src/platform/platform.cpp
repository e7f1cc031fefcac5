#include "platform/platform.h"

#include <allegro.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#ifdef _WIN32
#include <winalleg.h>  // windows.h, made to live with allegro.h
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <dirent.h>
#include <sched.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

constexpr int directory_bit = 16;  // FA_DIREC
constexpr int any_attribute = -1;

void add_entry(listing& out, const char* name, bool is_directory, bool is_regular) {
    const std::size_t length = std::strlen(name);
    out.entries.push_back({static_cast<std::uint32_t>(out.names.size()),
                           static_cast<std::uint32_t>(length), is_directory, is_regular});
    out.names.append(name, length + 1);  // keep the terminator: names are handed on as C strings
}

#ifndef _WIN32
// Allegro hands names over after a round trip through its UTF-8 decoder,
// which turns bytes that are not UTF-8 into other characters, so such a name
// no longer opens. Its search keeps the order and the entries of readdir
// (less those that stat refuses), so a second readdir pass gives the bytes
// back position by position. The pass costs one more read of the directory
// and is almost always a plain comparison. It also gives each entry's type,
// which the search does not: a regular file can then be opened without a
// check of its own.
void restore_raw_names(listing& out) {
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
            if (copy)
                add_entry(raw, e->d_name, i < out.entries.size() && out.entries[i].is_directory, regular);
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
#endif

}  // namespace

void start_library() {
#ifdef _WIN32
    install_allegro(SYSTEM_AUTODETECT, &errno, atexit);
#else
    install_allegro(SYSTEM_NONE, &errno, atexit);
#endif
}

bool handle_budget::acquire(std::int64_t path_holds) {
    if (unlimited_) return true;
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return free_ > 0 || taken_ <= path_holds; });
    if (free_ <= 0) return false;
    --free_;
    ++taken_;
    return true;
}

void handle_budget::release() {
    if (unlimited_) return;
    {
        std::lock_guard lock(mutex_);
        ++free_;
        --taken_;
    }
    released_.notify_all();
}

bool list_directory(listing& out) {
    out.names.clear();
    out.entries.clear();
    al_ffblk search;
    errno = 0;
    // "*.*" lists every entry, "." and ".." among them, so a search that
    // finds nothing at all could not read the directory.
    if (al_findfirst("*.*", &search, any_attribute) != 0) {
        const int error = errno ? errno : ENOENT;
        al_findclose(&search);
        errno = error;
        return false;
    }
    do {
        const bool is_directory = (search.attrib & directory_bit) != 0;
        // Windows lists files and directories only; elsewhere the raw pass says.
#ifdef _WIN32
        add_entry(out, search.name, is_directory, !is_directory);
#else
        add_entry(out, search.name, is_directory, false);
#endif
    } while (al_findnext(&search) == 0);
    al_findclose(&search);
#ifndef _WIN32
    restore_raw_names(out);
#endif
    return true;
}

#ifdef _WIN32
namespace {
// Allegro lists names in its own encoding (UTF-8 unless set otherwise), and
// converts them to the wide form for its own calls; so do we, since the
// narrow calls would take them as the ANSI code page.
struct wide_name {
    wchar_t text[1024];
};

wide_name wide(const char* name) {
    wide_name w;
    do_uconvert(name, U_CURRENT, reinterpret_cast<char*>(w.text), U_UNICODE, sizeof w.text);
    return w;
}
}  // namespace

// Windows has no handle to return through; ".." is exact there, as a
// junction's parent is the directory it was entered from.
held_directory::~held_directory() = default;

std::int64_t prepare_process() { return -1; }

std::shared_ptr<const held_directory> hold_working_directory(const held_directory* parent,
                                                             const char* name, handle_budget&,
                                                             std::int64_t) {
    auto dir = std::make_shared<held_directory>();
    if (parent) {
        dir->path = parent->path;
        if (dir->path.empty() || dir->path.back() != L'\\') dir->path += L'\\';
        dir->path += wide(name).text;
        return dir;
    }
    wchar_t* cwd = _wgetcwd(nullptr, 0);
    if (!cwd) return nullptr;
    dir->path = cwd;
    std::free(cwd);
    return dir;
}

bool return_to(const held_directory&) { return _chdir("..") == 0; }

file_place place_of(std::shared_ptr<const held_directory> dir, const char* name, bool listed_regular) {
    std::wstring path = dir->path;
    if (path.empty() || path.back() != L'\\') path += L'\\';
    path += wide(name).text;
    // Past MAX_PATH only the long form opens; it takes an absolute path as it is.
    if (path.size() >= MAX_PATH && path.rfind(L"\\\\", 0) != 0)
        path.insert(0, L"\\\\?\\");
    else if (path.size() >= MAX_PATH && path.rfind(L"\\\\?\\", 0) != 0)
        path.replace(0, 2, L"\\\\?\\UNC\\");
    return {std::move(dir), std::move(path), listed_regular};
}

int open_for_reading(const file_place& place) {
    return _wopen(place.path.c_str(), _O_RDONLY | _O_BINARY);
}

bool stamp_of(int fd, file_stamp& out) {
    struct _stat64 st;
    if (_fstat64(fd, &st) != 0) return false;
    out.size = st.st_size;
    out.modified_ns = static_cast<std::int64_t>(st.st_mtime) * 1000000000;
    out.changed_ns = static_cast<std::int64_t>(st.st_ctime) * 1000000000;
    out.regular = (st.st_mode & _S_IFMT) == _S_IFREG;
    return true;
}

void close_file(int fd) { _close(fd); }

int usable_cpus() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || !process) return 1;
    int n = 0;
    for (; process; process &= process - 1) ++n;
    return n;
}

bool enter_directory(const char* name) { return _wchdir(wide(name).text) == 0; }

bool identify_directory(const char* name, dir_identity& out) {
    const HANDLE h = CreateFileW(wide(name).text, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok) return false;
    out.volume = info.dwVolumeSerialNumber;
    out.index = std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return true;
}
#else
held_directory::~held_directory() {
    if (fd < 0) return;
    close(fd);
    if (budget) budget->release();
}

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
#ifdef O_PATH
    // O_PATH needs no read permission on the directory, and openat takes it.
    dir->fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
    dir->fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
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

file_place place_of(std::shared_ptr<const held_directory> dir, const char* name, bool listed_regular) {
    return {std::move(dir), name, listed_regular};
}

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

void close_file(int fd) { close(fd); }

int usable_cpus() {
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#endif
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

#endif

std::string error_text(int error) { return std::strerror(error); }

bool is_terminal(std::FILE* stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

std::string absolute_path(const std::string& path) {
    std::error_code ec;
#ifdef _WIN32
    // Names are UTF-8 here, as Allegro gives them.
    const std::filesystem::path p = std::filesystem::absolute(std::u8string(path.begin(), path.end()), ec);
    if (ec) return path;
    const std::u8string text = p.u8string();
    return std::string(text.begin(), text.end());
#else
    const std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p.string();
#endif
}

}  // namespace platform
