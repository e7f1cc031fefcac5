// The platform on Windows: directories held by their absolute wide paths,
// files opened by the paths built from them, and the calls common.cpp
// builds on.
#include "platform/platform.h"

#include <allegro.h>
#include <winalleg.h>  // windows.h, made to live with allegro.h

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

namespace {

// Opens for reading, sharing everything, deletion and renaming included: a
// file this run (or another) reads must not keep a fix in place from
// replacing it. A descriptor, or -1 with errno set.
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

}  // namespace

int open_for_reading(const file_place& place) {
    std::wstring path = place.dir->path;
    if (path.empty() || path.back() != L'\\') path += L'\\';
    path += wide(place.name.c_str()).text;
    // Past MAX_PATH only the long form opens; it takes an absolute path as it is.
    if (path.size() >= MAX_PATH && path.rfind(L"\\\\", 0) != 0)
        path.insert(0, L"\\\\?\\");
    else if (path.size() >= MAX_PATH && path.rfind(L"\\\\?\\", 0) != 0)
        path.replace(0, 2, L"\\\\?\\UNC\\");
    return open_shared(path);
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


// Writes confined to what the run owns. Windows has no call to open a name
// relative to a directory handle: every name below the held directory is
// built on its final path, and each directory on the way is checked not to
// be a reparse point (a symbolic link or a junction) before the next is
// taken from it. The held handle, which shares no deletion, keeps the
// directory from being renamed or removed while the run writes into it.

namespace {

constexpr const char* link_in_the_way = "a link is in the way";

// The errno of a failed Windows call, for the messages the POSIX build gives.
int errno_of(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_INVALID_NAME: return EINVAL;
    default: return EIO;
    }
}

std::string last_reason() { return std::strerror(errno_of(GetLastError())); }

// Past MAX_PATH (less the room CreateDirectoryW keeps for a file name) only
// the long form works; it takes an absolute path as it is.
std::wstring long_form(std::wstring path) {
    if (path.size() < MAX_PATH - 12 || path.rfind(L"\\\\?\\", 0) == 0) return path;
    if (path.rfind(L"\\\\", 0) == 0) return path.replace(0, 2, L"\\\\?\\UNC\\");
    return path.insert(0, L"\\\\?\\");
}

std::wstring joined(const std::wstring& dir, std::string_view name) {
    std::wstring path = dir;
    if (path.empty() || path.back() != L'\\') path += L'\\';
    return path += std::filesystem::path(std::u8string(name.begin(), name.end())).wstring();
}

std::string utf8_of(const wchar_t* name) {
    const std::u8string text = std::filesystem::path(name).u8string();
    return std::string(text.begin(), text.end());
}

// The attributes of what `path` names, unless it can't be had or is a
// reparse point (a link, a junction): false with `problem` set.
bool attributes_of(const std::wstring& path, DWORD& attributes, std::string& problem) {
    attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        problem = last_reason();
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        problem = link_in_the_way;
        return false;
    }
    return true;
}

// The directory holding the last of `parts`, below `root`, each part
// checked to be a directory and no reparse point; created on the way when
// `create`.
bool reach(const std::wstring& root, const std::vector<std::string_view>& parts, bool create, std::wstring& dir,
           std::string& problem) {
    dir = root;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        dir = joined(dir, parts[i]);
        const std::wstring path = long_form(dir);
        if (create && !CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            problem = last_reason();
            return false;
        }
        DWORD attributes;
        if (!attributes_of(path, attributes, problem)) return false;
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            problem = std::strerror(ENOTDIR);
            return false;
        }
    }
    return true;
}

// Creates a temporary in `dir` exclusively, shared for deletion so that the
// console's handler can remove it while another thread still writes it, and
// registers it. A descriptor, or -1 with `problem` set.
int create_temporary(const std::wstring& dir, char (&name)[temporary_name_length + 1], int mode, int& slot,
                     std::string& problem) {
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; h == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
        os::temporary_name(name);
        h = CreateFileW(long_form(joined(dir, name)).c_str(), GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        problem = last_reason();
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), mode);
    if (fd < 0) {
        CloseHandle(h);
        DeleteFileW(long_form(joined(dir, name)).c_str());
        problem = std::strerror(EMFILE);
        return -1;
    }
    slot = os::register_temporary(reinterpret_cast<std::intptr_t>(&dir), name);
    if (slot < 0) {
        _close(fd);
        DeleteFileW(long_form(joined(dir, name)).c_str());
        problem = "too many files written at once";
        return -1;
    }
    return fd;
}

// `durable`: the rename is on the disk once it returns.
bool rename_over(const std::wstring& from, const std::wstring& to, int& error, bool durable = false) {
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0);
    if (MoveFileExW(long_form(from).c_str(), long_form(to).c_str(), flags)) return true;
    error = errno_of(GetLastError());
    return false;
}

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
    const std::wstring path = long_form(joined(*reinterpret_cast<const std::wstring*>(where), name));
    if (!tree) {
        DeleteFileW(path.c_str());
        return;
    }
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(path), ec);
}

}  // namespace os

void install_cleanup() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit([] { os::remove_temporaries(); });
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

struct output_dir::held {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring path;  // final: no link in it
    ~held() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

// Windows links nothing (link_from), so it flushes no directory.
struct output_dir::flushes {};

output_dir::output_dir(std::unique_ptr<held> h, dir_identity id) : held_(std::move(h)), identity_(id) {}
output_dir::~output_dir() = default;

std::unique_ptr<output_dir> output_dir::open(const std::string& path, std::string& problem) {
    if (!make_directories(path, problem)) return nullptr;
    auto h = std::make_unique<held>();
    const std::wstring given = long_form(wide_path(absolute_path(path)));
    // No FILE_SHARE_DELETE: the directory can't be renamed away while held.
    h->handle = CreateFileW(given.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    if (h->handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h->handle, &info)) {
        problem = last_reason();
        return nullptr;
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        problem = std::strerror(ENOTDIR);
        return nullptr;
    }
    // The path it has with the links in the given one resolved (\\?\...),
    // or where that can't be had, the path as given.
    std::wstring final_path(32768, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(h->handle, final_path.data(), static_cast<DWORD>(final_path.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n > 0 && n < final_path.size()) {
        final_path.resize(n);
        h->path = final_path;
    } else {
        h->path = given;
    }
    dir_identity id;
    id.volume = info.dwVolumeSerialNumber;
    id.index = std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return std::unique_ptr<output_dir>(new output_dir(std::move(h), id));
}

namespace {

// Writes `bytes` to a temporary in `dir` and renames it over `target`
// (replacing a symbolic link there, never following it); durable, the
// file is flushed to the disk first and the rename written through.
// Leaves no temporary.
bool write_and_rename(const std::wstring& dir, const std::wstring& target, std::string_view bytes, bool durable,
                      std::string& problem) {
    const stop_section section;
    char temporary[temporary_name_length + 1];
    int slot = -1;
    const int fd = create_temporary(dir, temporary, _O_WRONLY | _O_BINARY, slot, problem);
    if (fd < 0) return false;
    bool ok = os::write_all(fd, bytes);
    int error = errno;
    if (ok && durable && _commit(fd) != 0) ok = false, error = errno;
    if (_close(fd) != 0 && ok) ok = false, error = errno;
    if (ok && !rename_over(joined(dir, temporary), target, error, durable)) ok = false;
    if (!ok) DeleteFileW(long_form(joined(dir, temporary)).c_str());
    os::unregister_temporary(slot);
    if (!ok) problem = std::strerror(error ? error : EIO);
    return ok;
}

}  // namespace

bool output_dir::write_file(std::string_view below, std::string_view bytes, std::string& problem,
                            bool durable) const {
    std::vector<std::string_view> parts;
    std::wstring dir;
    if (!os::split_below(below, parts, problem) || !reach(held_->path, parts, true, dir, problem)) return false;
    const std::wstring target = joined(dir, parts.back());
    // MoveFileExW would refuse it only as "access denied", once it is written.
    const DWORD attributes = GetFileAttributesW(long_form(target).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        problem = std::strerror(EISDIR);
        return false;
    }
    return write_and_rename(dir, target, bytes, durable, problem);
}

namespace {

std::wstring listed_path(const file_place& place) { return long_form(joined(place.dir->path, place.name)); }

// An open handle that closes itself.
struct owned_handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit owned_handle(HANDLE handle = INVALID_HANDLE_VALUE) : h(handle) {}
    owned_handle(const owned_handle&) = delete;
    owned_handle& operator=(const owned_handle&) = delete;
    ~owned_handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

HANDLE open_to_read(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool information_of(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
    const owned_handle h(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return h.ok() && GetFileInformationByHandle(h.h, &info);
}

dir_identity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber, std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

// The whole of a regular file, at most `max_bytes`.
bool read_whole(const std::wstring& path, std::int64_t max_bytes, std::string& bytes, std::string& problem) {
    const int fd = open_shared(path);
    if (fd < 0) {
        problem = std::strerror(errno);
        return false;
    }
    const bool read = os::read_limited(fd, max_bytes, false, bytes, problem);
    _close(fd);
    return read;
}

bool holds_exactly(const std::wstring& path, std::string_view bytes) {
    std::string there, why;
    return read_whole(path, static_cast<std::int64_t>(bytes.size()), there, why) && there == bytes;
}

// What a user sets on a file that Windows keeps as attributes; the others
// (directory, compressed, ...) are the system's.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Writes `bytes` to a new file at `path` (registered under `name` in `dir`
// until the caller unregisters it) and flushes it; with `times`, it gets
// those of the file `from`.
bool write_new(const std::wstring& dir, char (&name)[temporary_name_length + 1], const char* given, int& slot,
               std::string_view bytes, HANDLE times_from, std::string& problem) {
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; h == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
        if (given) {
            std::strncpy(name, given, temporary_name_length);
            name[temporary_name_length] = '\0';
        } else {
            os::temporary_name(name);
        }
        h = CreateFileW(long_form(joined(dir, name)).c_str(), GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || given)) break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        problem = last_reason();
        return false;
    }
    slot = os::register_temporary(reinterpret_cast<std::intptr_t>(&dir), name);
    bool ok = slot >= 0;
    if (!ok) problem = "too many files written at once";
    for (std::string_view rest = bytes; ok && !rest.empty();) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 30));
        if (!WriteFile(h, rest.data(), chunk, &wrote, nullptr) || wrote == 0) {
            problem = last_reason();
            ok = false;
        }
        rest.remove_prefix(wrote);
    }
    FILETIME created, accessed, written;
    if (ok && times_from != INVALID_HANDLE_VALUE && GetFileTime(times_from, &created, &accessed, &written) &&
        !SetFileTime(h, &created, &accessed, &written)) {
        problem = "can't keep its times: " + last_reason();
        ok = false;
    }
    if (ok && !FlushFileBuffers(h)) {
        problem = last_reason();
        ok = false;
    }
    CloseHandle(h);
    if (!ok) {
        DeleteFileW(long_form(joined(dir, name)).c_str());
        os::unregister_temporary(slot);
        slot = -1;
    }
    return ok;
}

// Deletes a file whatever its read-only attribute says.
void delete_file(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    DeleteFileW(path.c_str());
}

// Puts the temporary `temporary` of `dir` (holding what is wanted) in place
// of the file at `target`, which must hold `before` (and be the file
// `expected` describes, when given) once they are swapped. ReplaceFileW
// swaps them and keeps the replaced file's attributes and security on the
// new contents; the replaced file comes out under a second temporary name
// and is checked there. A read-only file is made writable for the swap and
// read-only again after it.
replace_outcome swap_in(const std::wstring& dir, const char* temporary, const std::wstring& target,
                        const dir_identity* expected, std::string_view before, DWORD attributes,
                        std::string& problem) {
    char out_name[temporary_name_length + 1];
    os::temporary_name(out_name);
    const std::wstring replacement = long_form(joined(dir, temporary)), out = long_form(joined(dir, out_name));
    const int slot = os::register_temporary(reinterpret_cast<std::intptr_t>(&dir), out_name);
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    replace_outcome outcome = replace_outcome::replaced;
    bool stuck = false;
    // A file another program holds open without sharing its deletion (a
    // virus scanner, an indexer) can't be replaced for that moment: tried
    // again a few times.
    bool swapped = false;
    for (int attempt = 0; !swapped && attempt < 20; ++attempt) {
        swapped = ReplaceFileW(target.c_str(), replacement.c_str(), out.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS,
                               nullptr, nullptr) != 0;
        const DWORD error = swapped ? 0 : GetLastError();
        if (swapped || (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED &&
                        error != ERROR_UNABLE_TO_REMOVE_REPLACED && error != ERROR_LOCK_VIOLATION))
            break;
        Sleep(50);
    }
    if (!swapped) {
        problem = last_reason();
        outcome = replace_outcome::failed;
    } else {
        BY_HANDLE_FILE_INFORMATION info;
        const bool same = (!expected || (information_of(out, info) && identity_of(info) == *expected)) &&
                          holds_exactly(out, before);
        if (!same) {
            // Another version arrived at the name: it goes back.
            outcome = ReplaceFileW(target.c_str(), out.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                                   nullptr)
                          ? replace_outcome::changed
                          : replace_outcome::failed;
            if (outcome == replace_outcome::failed) {
                problem = std::string("the file changed while it was fixed, and could not be put back: it is \"") +
                          out_name + "\" beside it now";
                stuck = true;
            }
        }
    }
    // What the user set stays set, whatever ReplaceFileW gave the file.
    SetFileAttributesW(target.c_str(), attributes & kept_attributes ? attributes & kept_attributes
                                                                    : FILE_ATTRIBUTE_NORMAL);
    // The other version, where it could not be put back, is kept where it is.
    if (!stuck) delete_file(out);
    os::unregister_temporary(slot);
    return outcome;
}

}  // namespace

bool facts_of(const file_place& place, file_facts& out, std::string& problem) {
    if (place.through_link) {
        problem = "it is reached through a link";
        return false;
    }
    const std::wstring path = listed_path(place);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        problem = last_reason();
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        problem = "it is a link";
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        problem = "not a regular file";
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!information_of(path, info)) {
        problem = last_reason();
        return false;
    }
    out.identity = identity_of(info);
    out.size = static_cast<std::int64_t>(std::uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
    out.links = info.nNumberOfLinks;
    return true;
}

replace_outcome replace_listed_file(const file_place& place, const file_facts& expected,
                                    std::span<const std::uint8_t> original, std::string_view bytes,
                                    const char* temporary, std::string& problem) {
    const std::string_view before(reinterpret_cast<const char*>(original.data()), original.size());
    const std::wstring target = listed_path(place);
    file_facts now;
    if (!facts_of(place, now, problem)) return replace_outcome::failed;
    if (!(now.identity == expected.identity)) return replace_outcome::changed;
    const DWORD attributes = GetFileAttributesW(target.c_str());
    char name[temporary_name_length + 1];
    int slot = -1;
    if (!write_new(place.dir->path, name, temporary, slot, bytes, INVALID_HANDLE_VALUE, problem))
        return replace_outcome::failed;
    const replace_outcome outcome =
        swap_in(place.dir->path, name, target, &expected.identity, before, attributes, problem);
    DeleteFileW(long_form(joined(place.dir->path, name)).c_str());
    os::unregister_temporary(slot);
    return outcome;
}

bool place_below(const std::shared_ptr<const held_directory>& root, std::string_view below, file_place& out,
                 std::string& problem) {
    std::vector<std::string_view> parts;
    std::wstring dir;
    if (!os::split_below(below, parts, problem) || !reach(root->path, parts, false, dir, problem)) return false;
    auto held = std::make_shared<held_directory>();
    held->path = dir;
    out = place_of(std::move(held), std::string(parts.back()).c_str(), false);
    return true;
}

bool read_listed_file(const file_place& place, std::int64_t max_bytes, std::string& bytes, std::string& problem) {
    file_facts facts;
    return facts_of(place, facts, problem) && read_whole(listed_path(place), max_bytes, bytes, problem);
}

bool remove_listed_file_holding(const file_place& place, std::string_view bytes, std::string& problem) {
    file_facts facts;
    if (!facts_of(place, facts, problem)) return false;
    if (!holds_exactly(listed_path(place), bytes)) {
        problem = "it holds other contents";
        return false;
    }
    delete_file(listed_path(place));
    return true;
}

bool lies_within_on_disk(const std::string& inner, const std::string& outer) { return is_inside(inner, outer); }

namespace {

// The attributes of the last part, reached as `reach` does; false with
// `problem` set when it can't be had or is a link.
bool final_part(const std::wstring& root, std::string_view below, std::wstring& path, DWORD& attributes,
                std::string& problem) {
    std::vector<std::string_view> parts;
    std::wstring dir;
    if (!os::split_below(below, parts, problem) || !reach(root, parts, false, dir, problem)) return false;
    path = long_form(joined(dir, parts.back()));
    if (!attributes_of(path, attributes, problem)) return false;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        problem = "not a regular file";
        return false;
    }
    return true;
}

}  // namespace

bool output_dir::back_up(const file_place& from, const file_facts&, std::string_view below, std::string_view bytes,
                         bool& linked, std::string& problem) const {
    // A copy: its attributes and times are the original's.
    linked = false;
    std::vector<std::string_view> parts;
    std::wstring dir;
    if (!os::split_below(below, parts, problem) || !reach(held_->path, parts, true, dir, problem)) return false;
    const stop_section section;
    const std::wstring source = listed_path(from);
    const owned_handle original(open_to_read(source));
    const DWORD attributes = GetFileAttributesW(source.c_str());
    char temporary[temporary_name_length + 1];
    int slot = -1;
    if (!write_new(dir, temporary, nullptr, slot, bytes, original.h, problem)) return false;
    const std::wstring target = long_form(joined(dir, parts.back()));
    // Never over a name there already: that may be another run's backup.
    bool ok = MoveFileExW(long_form(joined(dir, temporary)).c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) {
        problem = last_reason();
        DeleteFileW(long_form(joined(dir, temporary)).c_str());
    } else if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kept_attributes)) {
        SetFileAttributesW(target.c_str(), attributes & kept_attributes);
    }
    os::unregister_temporary(slot);
    return ok;
}

replace_outcome output_dir::restore_to(std::string_view below, const file_place& to, std::string_view expected,
                                       std::string& problem) const {
    std::vector<std::string_view> parts;
    std::wstring dir;
    if (!os::split_below(below, parts, problem) || !reach(held_->path, parts, false, dir, problem))
        return replace_outcome::failed;
    const std::wstring backup = long_form(joined(dir, parts.back()));
    std::string bytes;
    if (!read_whole(backup, std::int64_t(1) << 30, bytes, problem)) return replace_outcome::failed;
    const stop_section section;
    const owned_handle original(open_to_read(backup));
    const DWORD attributes = GetFileAttributesW(backup.c_str());
    char temporary[temporary_name_length + 1];
    int slot = -1;
    if (!write_new(to.dir->path, temporary, nullptr, slot, bytes, original.h, problem)) return replace_outcome::failed;
    const std::wstring target = listed_path(to);
    const DWORD now = GetFileAttributesW(target.c_str());
    // The file as it was before the fix: its attributes are the backup's.
    replace_outcome outcome = swap_in(to.dir->path, temporary, target, nullptr, expected,
                                      (now & FILE_ATTRIBUTE_READONLY) | (attributes & kept_attributes), problem);
    if (outcome == replace_outcome::replaced && attributes != INVALID_FILE_ATTRIBUTES)
        SetFileAttributesW(target.c_str(), attributes & kept_attributes ? attributes & kept_attributes
                                                                        : FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(long_form(joined(to.dir->path, temporary)).c_str());
    os::unregister_temporary(slot);
    if (outcome == replace_outcome::replaced) {
        // Its times too: ReplaceFileW kept the fixed file's.
        const owned_handle restored(CreateFileW(target.c_str(), FILE_WRITE_ATTRIBUTES,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, 0, nullptr));
        FILETIME created, accessed, written;
        if (restored.ok() && original.ok() && GetFileTime(original.h, &created, &accessed, &written))
            SetFileTime(restored.h, &created, &accessed, &written);
        delete_file(backup);
    }
    return outcome;
}

bool output_dir::is_same_file(std::string_view below, const file_place& of) const {
    std::vector<std::string_view> parts;
    std::wstring dir;
    std::string problem;
    if (!os::split_below(below, parts, problem) || !reach(held_->path, parts, false, dir, problem)) return false;
    BY_HANDLE_FILE_INFORMATION a, b;
    return information_of(long_form(joined(dir, parts.back())), a) && information_of(listed_path(of), b) &&
           identity_of(a) == identity_of(b);
}

bool output_dir::make_new_directory(std::string_view below, bool& exists, std::string& problem) const {
    exists = false;
    std::vector<std::string_view> parts;
    std::wstring dir;
    if (!os::split_below(below, parts, problem) || !reach(held_->path, parts, true, dir, problem)) return false;
    if (CreateDirectoryW(long_form(joined(dir, parts.back())).c_str(), nullptr)) return true;
    exists = GetLastError() == ERROR_ALREADY_EXISTS;
    problem = last_reason();
    return false;
}

void output_dir::remove_empty_directories(std::string_view below) const {
    std::vector<std::string_view> parts;
    std::string problem;
    if (!os::split_below(below, parts, problem)) return;
    for (; !parts.empty(); parts.pop_back()) {
        std::wstring dir;
        if (!reach(held_->path, parts, false, dir, problem)) return;
        if (!RemoveDirectoryW(long_form(joined(dir, parts.back())).c_str())) return;
    }
}

bool output_dir::remove_file(std::string_view below, std::string& problem) const {
    std::wstring path;
    DWORD attributes;
    if (!final_part(held_->path, below, path, attributes, problem)) return false;
    if (DeleteFileW(path.c_str())) return true;
    problem = last_reason();
    return false;
}

bool output_dir::read_file(std::string_view below, std::int64_t max_bytes, std::string& bytes,
                           std::string& problem) const {
    std::wstring path;
    DWORD attributes;
    if (!final_part(held_->path, below, path, attributes, problem)) return false;
    const int fd = _wopen(path.c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        problem = std::strerror(errno);
        return false;
    }
    const bool read = os::read_limited(fd, max_bytes, false, bytes, problem);
    _close(fd);
    return read;
}

bool output_dir::holds_anything_but(std::string_view name) const {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(long_form(joined(held_->path, "*")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return true;
    bool other = false;
    do {
        const std::wstring_view n = found.cFileName;
        if (n != L"." && n != L".." && utf8_of(found.cFileName) != name) other = true;
    } while (!other && FindNextFileW(search, &found));
    FindClose(search);
    return other;
}

std::unique_ptr<output_dir> output_dir::make_stage(std::string& problem) const {
    char name[temporary_name_length + 1];
    bool made = false;
    for (int attempt = 0; !made && attempt < 100; ++attempt) {
        os::temporary_name(name);
        made = CreateDirectoryW(long_form(joined(held_->path, name)).c_str(), nullptr) != 0;
        if (!made && GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    if (!made) {
        problem = last_reason();
        return nullptr;
    }
    // Held by its path alone: a handle on it would keep it from being removed.
    auto h = std::make_unique<held>();
    h->path = joined(held_->path, name);
    const int slot = os::register_temporary(reinterpret_cast<std::intptr_t>(&held_->path), name, true);
    if (slot < 0) {
        problem = "too many files written at once";
        os::remove_temporary(reinterpret_cast<std::intptr_t>(&held_->path), name, true);
        return nullptr;
    }
    std::unique_ptr<output_dir> stage(new output_dir(std::move(h), identity_));
    stage->stage_slot_ = slot;
    stage->stage_name_ = name;
    return stage;
}

bool output_dir::make_parents(std::string_view below, std::string& problem) const {
    std::vector<std::string_view> parts;
    std::wstring dir;
    return os::split_below(below, parts, problem) && reach(held_->path, parts, true, dir, problem);
}

bool output_dir::move_from(const output_dir& stage, std::string_view below, std::string& problem) const {
    std::vector<std::string_view> parts;
    std::wstring from, to;
    if (!os::split_below(below, parts, problem) || !reach(stage.held_->path, parts, false, from, problem) ||
        !reach(held_->path, parts, true, to, problem))
        return false;
    int error = 0;
    if (rename_over(joined(from, parts.back()), joined(to, parts.back()), error)) return true;
    problem = std::strerror(error ? error : EIO);
    return false;
}

void output_dir::remove_stage(std::unique_ptr<output_dir> stage) const {
    if (!stage) return;
    os::remove_temporary(reinterpret_cast<std::intptr_t>(&held_->path), stage->stage_name_.c_str(), true);
    os::unregister_temporary(stage->stage_slot_);
}

void output_dir::remove_old_stages() const {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(long_form(joined(held_->path, "*")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    std::vector<std::string> old;
    do {
        const std::string n = utf8_of(found.cFileName);
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && n.size() == temporary_name_length &&
            n.starts_with(temporary_prefix))
            old.push_back(n);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    for (const std::string& n : old) os::remove_temporary(reinterpret_cast<std::intptr_t>(&held_->path), n.c_str(), true);
}

struct appended_file::held {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::mutex mutex;  // between this process's threads; LockFileEx is between processes
    bool locked = false;
    ~held() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

appended_file::appended_file(std::unique_ptr<held> h) : held_(std::move(h)) {}
appended_file::~appended_file() {
    if (held_->locked) unlock();
}

std::unique_ptr<appended_file> appended_file::open(const output_dir& dir, std::string_view name, bool create,
                                                   std::string& problem) {
    std::vector<std::string_view> parts;
    std::wstring at;
    if (!os::split_below(name, parts, problem) || !reach(dir.held_->path, parts, create, at, problem)) return nullptr;
    const std::wstring path = long_form(joined(at, parts.back()));
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        problem = attributes & FILE_ATTRIBUTE_REPARSE_POINT ? link_in_the_way : "not a regular file";
        return nullptr;
    }
    auto h = std::make_unique<held>();
    h->handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h->handle == INVALID_HANDLE_VALUE) {
        problem = last_reason();
        return nullptr;
    }
    return std::unique_ptr<appended_file>(new appended_file(std::move(h)));
}

bool appended_file::lock(std::string& problem) {
    held_->mutex.lock();
    OVERLAPPED whole{};
    if (!LockFileEx(held_->handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        problem = last_reason();
        held_->mutex.unlock();
        return false;
    }
    held_->locked = true;
    return true;
}

void appended_file::unlock() {
    if (!held_->locked) return;
    held_->locked = false;
    OVERLAPPED whole{};
    UnlockFileEx(held_->handle, 0, MAXDWORD, MAXDWORD, &whole);
    held_->mutex.unlock();
}

bool appended_file::read_all(std::int64_t max_bytes, std::string& text, std::string& problem) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(held_->handle, &size)) {
        problem = last_reason();
        return false;
    }
    if (size.QuadPart > max_bytes) {
        problem = "holds " + std::to_string(size.QuadPart) + " bytes, more than " + std::to_string(max_bytes);
        return false;
    }
    text.assign(static_cast<std::size_t>(size.QuadPart), '\0');
    LARGE_INTEGER start{};
    SetFilePointerEx(held_->handle, start, nullptr, FILE_BEGIN);
    std::size_t got = 0;
    while (got < text.size()) {
        DWORD n = 0;
        if (!ReadFile(held_->handle, text.data() + got, static_cast<DWORD>(std::min<std::size_t>(text.size() - got, 1u << 30)),
                      &n, nullptr)) {
            problem = last_reason();
            return false;
        }
        if (n == 0) break;
        got += n;
    }
    text.resize(got);
    return true;
}

bool appended_file::append(std::string_view text, std::string& problem) {
    LARGE_INTEGER zero{}, end{};
    if (!SetFilePointerEx(held_->handle, zero, &end, FILE_END)) {
        problem = last_reason();
        return false;
    }
    for (std::string_view rest = text; !rest.empty();) {
        DWORD wrote = 0;
        if (!WriteFile(held_->handle, rest.data(), static_cast<DWORD>(rest.size()), &wrote, nullptr) || wrote == 0) {
            problem = last_reason();
            // Half a line would make the rest of the record unreadable.
            SetFilePointerEx(held_->handle, end, nullptr, FILE_BEGIN);
            SetEndOfFile(held_->handle);
            return false;
        }
        rest.remove_prefix(wrote);
    }
    return true;
}

bool appended_file::sync(std::string& problem) {
    if (FlushFileBuffers(held_->handle)) return true;
    problem = last_reason();
    return false;
}

struct replaced_file::held {
    std::wstring dir;     // the name's directory, absolute; empty when written directly
    std::wstring target;  // absolute
    char temporary[temporary_name_length + 1] = {};
    int slot = -1;
};

replaced_file::replaced_file(std::unique_ptr<held> h, std::FILE* file) : held_(std::move(h)), file_(file) {}

replaced_file::~replaced_file() {
    if (file_) abandon();
}

std::unique_ptr<replaced_file> replaced_file::open(const std::string& name, std::string& problem) {
    auto h = std::make_unique<held>();
    const std::wstring given = wide_path(name);
    // A device (NUL, CON) is written as it is, in text mode as ever.
    const HANDLE existing = CreateFileW(given.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        const bool device = GetFileType(existing) == FILE_TYPE_CHAR;
        CloseHandle(existing);
        if (device) {
            std::FILE* file = _wfopen(given.c_str(), L"w");
            if (!file) {
                problem = std::strerror(errno);
                return nullptr;
            }
            return std::unique_ptr<replaced_file>(new replaced_file(std::move(h), file));
        }
    }
    const DWORD attributes = GetFileAttributesW(long_form(wide_path(absolute_path(name))).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        problem = std::strerror(EISDIR);
        return nullptr;
    }
    const std::filesystem::path target = wide_path(absolute_path(name));
    h->target = target.wstring();
    h->dir = target.parent_path().wstring();
    if (!target.has_filename() || h->dir.empty()) {
        problem = std::strerror(EISDIR);
        return nullptr;
    }
    // Text mode: "\n" is written CR LF, as the reports always were.
    const int fd = create_temporary(h->dir, h->temporary, _O_WRONLY | _O_TEXT, h->slot, problem);
    if (fd < 0) return nullptr;
    std::FILE* file = _wfdopen(fd, L"w");
    if (!file) {
        problem = std::strerror(errno);
        _close(fd);
        DeleteFileW(long_form(joined(h->dir, h->temporary)).c_str());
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
    if (held_->slot >= 0) {
        if (ok && !rename_over(joined(held_->dir, held_->temporary), held_->target, error)) ok = false;
        if (!ok) DeleteFileW(long_form(joined(held_->dir, held_->temporary)).c_str());
        os::unregister_temporary(held_->slot);
        held_->slot = -1;
    }
    if (!ok) problem = std::strerror(error ? error : EIO);
    return ok;
}

void replaced_file::abandon() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (held_->slot < 0) return;
    DeleteFileW(long_form(joined(held_->dir, held_->temporary)).c_str());
    os::unregister_temporary(held_->slot);
    held_->slot = -1;
}

}  // namespace platform
