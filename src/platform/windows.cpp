// The platform on Windows: directories held by their absolute wide paths,
// files opened by the paths built from them, and the calls common.cpp
// builds on.
#include "platform/platform.h"

#include <allegro.h>
#include <winalleg.h>  // windows.h, made to live with allegro.h

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

namespace platform {

// Windows has no handle to open files relative to, nor to return through;
// ".." is exact there, as a junction's parent is the directory it was
// entered from.
struct held_directory {
    std::wstring path;  // absolute
};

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

// A path the tool was given or made (UTF-8), in the wide form.
std::wstring wide_path(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end())).wstring();
}

}  // namespace

namespace os {

// Windows lists files and directories only.
void finish_listing(listing& out) {
    for (listed_entry& e : out.entries) e.is_regular = !e.is_directory;
}

// Windows names can't be FIFOs: nothing to block on.
int create_new(const std::string& path) {
    return _wopen(wide_path(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}

int open_existing(const std::string& path) { return _wopen(wide_path(path).c_str(), _O_RDONLY | _O_BINARY); }

std::int64_t read_some(int fd, char* bytes, unsigned size) { return read(fd, bytes, size); }

std::int64_t write_some(int fd, const char* bytes, unsigned size) { return write(fd, bytes, size); }

bool rename_over(const std::string& from, const std::string& to) {
    if (MoveFileExW(wide_path(from).c_str(), wide_path(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
}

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
    return _wopen(path.c_str(), _O_RDONLY | _O_BINARY);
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

bool is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

std::size_t path_length(const std::string& path) { return absolute_path(path).size(); }

// Windows names can't be FIFOs; its text mode turns line feeds into CRLF.
std::FILE* create_text_file(const char* name) { return std::fopen(name, "w"); }

// Binary: the list's lines are the same bytes on every system.
std::FILE* append_to_file(const std::string& path) {
    return _wfopen(std::filesystem::path(std::u8string(path.begin(), path.end())).c_str(), L"ab");
}

// Reading measured as fast as mapping here, and needs no guard.
mapped_run run_over_mapping(int, std::int64_t, void (*)(std::span<const std::uint8_t>, void*), void*) {
    return mapped_run::not_mapped;
}

}  // namespace platform
