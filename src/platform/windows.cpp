// The platform on Windows, its listing, walking and reading: directories
// held by their absolute wide paths and files opened by the paths built
// from them; the process's limits; the console, its pause and its stop;
// the removal of the temporaries; and the calls common.cpp builds on. The
// writes are in windows_writes.cpp, the fix in place in
// windows_in_place.cpp.
#include "platform/platform.h"
#include "platform/windows_shared.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

namespace platform {

namespace windows {

std::wstring wide_path(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end())).wstring();
}

int open_shared(const std::wstring& path) {
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) CloseHandle(h);
    return fd;
}

}  // namespace windows

using windows::wide_path;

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

namespace os {

// Windows lists files and directories only.
void finish_listing(listing& out) {
    for (listed_entry& e : out.entries) e.is_regular = !e.is_directory;
}

int open_existing(const std::string& path) { return _wopen(wide_path(path).c_str(), _O_RDONLY | _O_BINARY); }

std::int64_t read_some(int fd, char* bytes, unsigned size) { return read(fd, bytes, size); }

std::int64_t read_some_at(int fd, std::int64_t offset, char* bytes, unsigned size) {
    if (_lseeki64(fd, offset, SEEK_SET) != offset) return -1;
    return read(fd, bytes, size);
}

std::int64_t write_some(int fd, const char* bytes, unsigned size) { return write(fd, bytes, size); }

int process_id() { return getpid(); }

}  // namespace os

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

int open_for_reading(const file_place& place) {
    std::wstring path = place.dir->path;
    if (path.empty() || path.back() != L'\\') path += L'\\';
    path += wide(place.name.c_str()).text;
    // Past MAX_PATH only the long form opens; it takes an absolute path as it is.
    if (path.size() >= MAX_PATH && path.rfind(L"\\\\", 0) != 0)
        path.insert(0, L"\\\\?\\");
    else if (path.size() >= MAX_PATH && path.rfind(L"\\\\?\\", 0) != 0)
        path.replace(0, 2, L"\\\\?\\UNC\\");
    return windows::open_shared(path);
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

bool close_file(int fd) { return _close(fd) == 0; }

int usable_cpus() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || !process) return 1;
    int n = 0;
    for (; process; process &= process - 1) ++n;
    return n;
}

std::int64_t prepare_memory(int threads) {
    // A 32-bit process has 2 or 4 GB of address space; a 64-bit one more
    // than any budget. A thread reserves 2 MB for its stack (MinGW's default).
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return -1;
    const auto left = static_cast<std::int64_t>(std::min<DWORDLONG>(status.ullAvailVirtual, INT64_MAX));
    return std::max<std::int64_t>(0, left - std::int64_t(threads) * (std::int64_t(2) << 20));
}

bool enter_directory(const char* name) { return _wchdir(wide(name).text) == 0; }

bool is_link(const char* name) {
    const DWORD attributes = GetFileAttributesW(wide(name).text);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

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

bool rewind_file(int fd) { return _lseeki64(fd, 0, SEEK_SET) == 0; }

bool is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

bool console_is_own() {
    if (GetFileType(GetStdHandle(STD_INPUT_HANDLE)) != FILE_TYPE_CHAR) return false;
    DWORD processes[2];
    DWORD count = GetConsoleProcessList(processes, 2);
    if (const char* seam = std::getenv("DT1CENSUS_TEST_CONSOLE_PROCESSES")) count = static_cast<DWORD>(std::atoi(seam));
    return count == 1;
}

void wait_for_enter() {
    std::fputs("Press Enter to close this window.\n", stdout);
    std::fflush(stdout);
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
    }
}

std::size_t path_length(const std::string& path) { return absolute_path(path).size(); }

namespace {

// The console's Ctrl-C, Ctrl-Break and closing run this on a thread of
// their own, where the run may be stopped in order; the default handler
// after it then ends the process as usual.
BOOL WINAPI on_console_event(DWORD) {
    os::stop_run();
    return FALSE;
}

}  // namespace

namespace os {

// `where` is the wide path of the temporary's directory. The console's
// handler runs on a thread of its own, not in a signal: a stage may go
// the ordinary way.
void remove_temporary(std::intptr_t where, const char* name, bool tree) {
    const std::wstring path =
        windows::long_form(windows::joined(*reinterpret_cast<const std::wstring*>(where), name));
    if (!tree) {
        DeleteFileW(path.c_str());
        return;
    }
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(path), ec);
}

// No signal handler here stops a run (the console's events come on a
// thread of their own), so nothing is ever left for a section's end.
void die_of(int signal) { std::_Exit(128 + signal); }

}  // namespace os

void install_cleanup(stop_taken) {
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit([] { os::remove_temporaries(); });
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool lies_within_on_disk(const std::string& inner, const std::string& outer) { return is_inside(inner, outer); }

}  // namespace platform
