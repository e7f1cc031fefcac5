// The platform on Windows, its confined writes. Windows has no call to
// open a name relative to a directory handle: every name below the held
// directory is built on its final path, and each directory on the way is
// checked not to be a reparse point (a symbolic link or a junction) before
// the next is taken from it. The held handle, which shares no deletion,
// keeps the directory from being renamed or removed while the run writes
// into it. The output directories and their stages, the appended record,
// and the reports written whole.
#include "platform/platform.h"
#include "platform/windows_shared.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <io.h>

namespace platform {

namespace windows {

// Several Windows codes share one errno, so a caller that must tell them apart tests
// GetLastError() before converting, as make_new_directory does. A file another program holds open
// (ERROR_SHARING_VIOLATION) comes out as EACCES, the same as a refused permission, and a code
// without a case becomes EIO.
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

// Safe to apply twice, since a path that already has the prefix comes back unchanged. Windows does
// not normalise a prefixed path, so it must be absolute, with backslashes and without "." or ".."
// parts.
std::wstring long_form(std::wstring path) {
    // MAX_PATH is 260, so 247 characters stay as they are and 248 get the prefix. The prefix test
    // has to come before the next line's, because "\\?\" begins with two backslashes as well.
    if (path.size() < MAX_PATH - 12 || path.rfind(L"\\\\?\\", 0) == 0) return path;
    // The two leading backslashes of a network path are replaced, not kept: \\server\share\x
    // becomes \\?\UNC\server\share\x.
    if (path.rfind(L"\\\\", 0) == 0) return path.replace(0, 2, L"\\\\?\\UNC\\");
    return path.insert(0, L"\\\\?\\");
}

std::wstring joined(const std::wstring& dir, std::string_view name) {
    std::wstring path = dir;
    // A drive root already ends in a backslash: "C:\" and "a" give "C:\a", while "C:\b" and "a"
    // give "C:\b\a".
    if (path.empty() || path.back() != L'\\') path += L'\\';
    // Going through u8string makes the path class read the bytes as UTF-8; a plain char string
    // would be read in the process's code page.
    return path += std::filesystem::path(std::u8string(name.begin(), name.end())).wstring();
}

namespace {

// The attributes of what `path` names, unless it can't be had or is a
// reparse point (a link, a junction): false with `why` set.
bool attributes_of(const std::wstring& path, DWORD& attributes, failure& why) {
    // GetFileAttributesW describes a link itself rather than what it points to, which is what lets
    // the reparse test below see it.
    attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        why = last_failure();
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        why = {reason::link_in_the_way};
        return false;
    }
    return true;
}

}  // namespace

// Walks down from `root`, which is itself taken unchecked, and leaves the last part alone: for the
// parts a, b, c.txt it checks root\a and root\a\b and sets `dir` to root\a\b. A single part gives
// `root` itself. On failure `dir` holds the path reached so far, and directories already created
// stay.
bool reach(const std::wstring& root, const std::vector<std::string_view>& parts, bool create, std::wstring& dir,
           failure& why) {
    dir = root;
    // Written as i + 1 < size() because size() - 1 would wrap round to a huge number for an empty
    // list.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        dir = joined(dir, parts[i]);
        const std::wstring path = long_form(dir);
        // ERROR_ALREADY_EXISTS is also what a plain file or a link of that name gives, so it
        // proves nothing about a directory; the checks below decide that, whether or not the part
        // was just created.
        if (create && !CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            why = last_failure();
            return false;
        }
        DWORD attributes;
        if (!attributes_of(path, attributes, why)) return false;
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            why = system_failure(ENOTDIR);
            return false;
        }
    }
    return true;
}

}  // namespace windows

using windows::attributes_of;
using windows::errno_of;
using windows::joined;
using windows::last_failure;
using windows::long_form;
using windows::reach;
using windows::wide_path;

namespace {

// The reverse of the conversion in `joined`, so that names found by a directory search can be
// compared with the program's UTF-8 ones.
std::string utf8_of(const wchar_t* name) {
    const std::u8string text = std::filesystem::path(name).u8string();
    return std::string(text.begin(), text.end());
}

// Creates a temporary in `dir` exclusively, shared for deletion so that the
// console's handler can remove it while another thread still writes it, and
// registers it. A descriptor, or -1 with `why` set.
int create_temporary(const std::wstring& dir, char (&name)[temporary_name_length + 1], int mode, int& slot,
                     failure& why) {
    // On success the caller owns both the descriptor and the slot: it closes the one, renames or
    // deletes the file, then unregisters the other. On failure nothing is left behind, neither
    // file nor registration.
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; h == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
        os::temporary_name(name);
        h = CreateFileW(long_form(joined(dir, name)).c_str(), GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        // Another name is tried just when this one is taken. Any other error, such as a missing
        // directory or a full disk, would meet the next name too.
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        why = last_failure();
        return -1;
    }
    // From here the descriptor owns the handle, so later paths call _close and not CloseHandle. If
    // the conversion fails, the handle is still ours to close.
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), mode);
    if (fd < 0) {
        CloseHandle(h);
        DeleteFileW(long_form(joined(dir, name)).c_str());
        why = system_failure(EMFILE);
        return -1;
    }
    // The directory is registered as the address of the caller's string, not as a copy of its
    // text, so that string must stay alive and in place until the slot is unregistered.
    slot = os::register_temporary(reinterpret_cast<std::intptr_t>(&dir), name);
    if (slot < 0) {
        _close(fd);
        DeleteFileW(long_form(joined(dir, name)).c_str());
        why = {reason::too_many_temporaries};
        return -1;
    }
    return fd;
}

// `durable`: the rename is on the disk once it returns.
bool rename_over(const std::wstring& from, const std::wstring& to, int& error, bool durable = false) {
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy,
    // which could be seen half done. `error` is set on failure alone.
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0);
    if (MoveFileExW(long_form(from).c_str(), long_form(to).c_str(), flags)) return true;
    error = errno_of(GetLastError());
    return false;
}

}  // namespace

// Windows links nothing (link_from), so it flushes no directory.
struct output_dir::flushes {};

output_dir::output_dir(std::unique_ptr<held> h, dir_identity id) : held_(std::move(h)), identity_(id) {}
output_dir::~output_dir() = default;

// Links in the given path are followed here, once: the handle is opened through them and its final
// path becomes the base for the names below, where `reach` refuses links.
std::unique_ptr<output_dir> output_dir::open(const std::string& path, failure& why) {
    if (!make_directories(path, why)) return nullptr;
    auto h = std::make_unique<held>();
    const std::wstring given = long_form(wide_path(absolute_path(path)));
    // No FILE_SHARE_DELETE: the directory can't be renamed away while held.
    h->handle = CreateFileW(given.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    if (h->handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h->handle, &info)) {
        why = last_failure();
        return nullptr;
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        why = system_failure(ENOTDIR);
        return nullptr;
    }
    // The path it has with the links in the given one resolved (\\?\...),
    // or where that can't be had, the path as given.
    std::wstring final_path(32768, L'\0');
    // Returns the length without the terminator when the path fits, but the size needed when it
    // does not, so a result below the buffer's size is what marks success. Zero is failure.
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
    // Widened before the shift, as shifting a 32-bit value by 32 is undefined. High 1 and low 2
    // give 0x100000002.
    id.index = std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return std::unique_ptr<output_dir>(new output_dir(std::move(h), id));
}

namespace {

// Writes `bytes` to a temporary in `dir` and renames it over `target`
// (replacing a symbolic link there, never following it); durable, the
// file is flushed to the disk first and the rename written through.
// Leaves no temporary.
bool write_and_rename(const std::wstring& dir, const std::wstring& target, std::string_view bytes, bool durable,
                      failure& why) {
    const stop_section section;
    char temporary[temporary_name_length + 1];
    int slot = -1;
    // The temporary lies in the target's own directory, so the rename stays on one volume and
    // readers see the old contents or the new, not a part of them.
    const int fd = create_temporary(dir, temporary, _O_WRONLY | _O_BINARY, slot, why);
    if (fd < 0) return false;
    bool ok = os::write_all(fd, bytes);
    // Saved at once, since the calls below may change errno. After a successful write the value
    // means nothing, but each later step that fails puts its own in its place.
    int error = errno;
    // The contents go to the disk before the rename; otherwise a power cut could leave the new
    // name on data that was not yet written.
    if (ok && durable && _commit(fd) != 0) ok = false, error = errno;
    // Closed even after a failure, but then `ok` is already false and the first error is the one
    // kept.
    if (_close(fd) != 0 && ok) ok = false, error = errno;
    if (ok && !rename_over(joined(dir, temporary), target, error, durable)) ok = false;
    if (!ok) DeleteFileW(long_form(joined(dir, temporary)).c_str());
    // Unregistered last, once the temporary has been renamed or deleted, so that it stays known
    // for as long as it exists.
    os::unregister_temporary(slot);
    if (!ok) why = system_failure(error ? error : EIO);
    return ok;
}

}  // namespace

// Creates the missing directories on the way. The contents replace an existing file as a whole,
// and a failed write leaves that file as it was.
bool output_dir::write_file(std::string_view below, std::string_view bytes, failure& why,
                            bool durable) const {
    std::vector<std::string_view> parts;
    std::wstring dir;
    if (!os::split_below(below, parts, why) || !reach(held_->path, parts, true, dir, why)) return false;
    const std::wstring target = joined(dir, parts.back());
    // MoveFileExW would refuse it only as "access denied", once it is written.
    const DWORD attributes = GetFileAttributesW(long_form(target).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        why = system_failure(EISDIR);
        return false;
    }
    return write_and_rename(dir, target, bytes, durable, why);
}

namespace {

// The attributes of the last part, reached as `reach` does; false with
// `why` set when it can't be had or is a link.
bool final_part(const std::wstring& root, std::string_view below, std::wstring& path, DWORD& attributes,
                failure& why) {
    // What remove_file and read_file share. `path` comes back in the long form, ready for a
    // Windows call; a missing file is a failure here, as its attributes can't be had.
    std::vector<std::string_view> parts;
    std::wstring dir;
    if (!os::split_below(below, parts, why) || !reach(root, parts, false, dir, why)) return false;
    path = long_form(joined(dir, parts.back()));
    if (!attributes_of(path, attributes, why)) return false;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        why = {reason::not_regular};
        return false;
    }
    return true;
}

}  // namespace

// The parents may exist already, but the last part must be new: of two runs asking for the same
// name, one gets true. `exists` lets the caller tell a taken name, be it a directory's or a
// file's, from other failures, and `why` is set in both cases.
bool output_dir::make_new_directory(std::string_view below, bool& exists, failure& why) const {
    exists = false;
    std::vector<std::string_view> parts;
    std::wstring dir;
    if (!os::split_below(below, parts, why) || !reach(held_->path, parts, true, dir, why)) return false;
    if (CreateDirectoryW(long_form(joined(dir, parts.back())).c_str(), nullptr)) return true;
    exists = GetLastError() == ERROR_ALREADY_EXISTS;
    why = last_failure();
    return false;
}

void output_dir::remove_empty_directories(std::string_view below) const {
    std::vector<std::string_view> parts;
    failure why;
    if (!os::split_below(below, parts, why)) return;
    // From the deepest up: a/b/c is tried, then a/b, then a. RemoveDirectoryW refuses a directory
    // that still holds something, which ends the walk, and the held directory itself is not tried,
    // as the loop stops when no parts remain.
    for (; !parts.empty(); parts.pop_back()) {
        std::wstring dir;
        if (!reach(held_->path, parts, false, dir, why)) return;
        if (!RemoveDirectoryW(long_form(joined(dir, parts.back())).c_str())) return;
    }
}

bool output_dir::remove_file(std::string_view below, failure& why) const {
    std::wstring path;
    DWORD attributes;
    if (!final_part(held_->path, below, path, attributes, why)) return false;
    // A read-only file is refused here, with EACCES in `why`; its attribute is not cleared first,
    // as delete_file does for a fix in place.
    if (DeleteFileW(path.c_str())) return true;
    why = last_failure();
    return false;
}

bool output_dir::read_file(std::string_view below, std::int64_t max_bytes, std::string& bytes,
                           failure& why) const {
    std::wstring path;
    DWORD attributes;
    if (!final_part(held_->path, below, path, attributes, why)) return false;
    // Binary, so the bytes come as stored: text mode would turn CR LF into LF and take a Ctrl-Z
    // for the end of the file.
    return os::read_opened(_wopen(path.c_str(), _O_RDONLY | _O_BINARY), max_bytes, false, bytes, why);
}

bool output_dir::holds_anything_but(std::string_view name) const {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(long_form(joined(held_->path, "*")).c_str(), &found);
    // A directory that can't be searched counts as holding something, so a caller does not take it
    // for empty.
    if (search == INVALID_HANDLE_VALUE) return true;
    bool other = false;
    do {
        const std::wstring_view n = found.cFileName;
        if (n != L"." && n != L".." && utf8_of(found.cFileName) != name) other = true;
    } while (!other && FindNextFileW(search, &found));
    FindClose(search);
    return other;
}

// Makes a directory under a temporary name and wraps it in an output_dir of its own, so the same
// methods write into it. The stage registers the address of this object's path, so this object
// must outlive it.
std::unique_ptr<output_dir> output_dir::make_stage(failure& why) const {
    char name[temporary_name_length + 1];
    bool made = false;
    for (int attempt = 0; !made && attempt < 100; ++attempt) {
        os::temporary_name(name);
        made = CreateDirectoryW(long_form(joined(held_->path, name)).c_str(), nullptr) != 0;
        // A taken name leads to another try, up to 100; other errors end the loop at once.
        if (!made && GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    if (!made) {
        why = last_failure();
        return nullptr;
    }
    // Held by its path alone: a handle on it would keep it from being removed.
    auto h = std::make_unique<held>();
    h->path = joined(held_->path, name);
    const int slot = os::register_temporary(reinterpret_cast<std::intptr_t>(&held_->path), name, true);
    if (slot < 0) {
        why = {reason::too_many_temporaries};
        os::remove_temporary(reinterpret_cast<std::intptr_t>(&held_->path), name, true);
        return nullptr;
    }
    // The stage carries the identity of the directory it lies in, not one of its own.
    std::unique_ptr<output_dir> stage(new output_dir(std::move(h), identity_));
    stage->stage_slot_ = slot;
    stage->stage_name_ = name;
    return stage;
}

// Creates what lies above the last part and not that part: a/b/c makes a and a/b.
bool output_dir::make_parents(std::string_view below, failure& why) const {
    std::vector<std::string_view> parts;
    std::wstring dir;
    return os::split_below(below, parts, why) && reach(held_->path, parts, true, dir, why);
}

// The file has the same relative path on both sides. In the stage the directories must exist
// already, while here they are created. A file already at the destination is replaced.
bool output_dir::move_from(const output_dir& stage, std::string_view below, failure& why) const {
    std::vector<std::string_view> parts;
    std::wstring from, to;
    if (!os::split_below(below, parts, why) || !reach(stage.held_->path, parts, false, from, why) ||
        !reach(held_->path, parts, true, to, why))
        return false;
    int error = 0;
    if (rename_over(joined(from, parts.back()), joined(to, parts.back()), error)) return true;
    why = system_failure(error ? error : EIO);
    return false;
}

void output_dir::remove_stage(std::unique_ptr<output_dir> stage) const {
    if (!stage) return;
    // Works while `stage` is still alive because a stage has no open handle. The name is read from
    // it, so the object may go only after these two calls.
    os::remove_temporary(reinterpret_cast<std::intptr_t>(&held_->path), stage->stage_name_.c_str(), true);
    os::unregister_temporary(stage->stage_slot_);
}

// Goes by name and kind alone: a directory with the temporary prefix and the exact length. A stage
// still in use matches as well, so this belongs before make_stage.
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
    // Removed after the search is closed, so the listing does not change while it is being read.
    for (const std::string& n : old) os::remove_temporary(reinterpret_cast<std::intptr_t>(&held_->path), n.c_str(), true);
}

// The mutex is held from lock() to unlock(), not just within them, so the thread that locked must
// also be the one to unlock. `locked` tells unlock() and the destructor whether there is anything
// to release.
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
    // Has to come before `held_` goes, since destroying a locked mutex is undefined.
    if (held_->locked) unlock();
}

std::unique_ptr<appended_file> appended_file::open(const output_dir& dir, std::string_view name, bool create,
                                                   failure& why) {
    std::vector<std::string_view> parts;
    std::wstring at;
    if (!os::split_below(name, parts, why) || !reach(dir.held_->path, parts, create, at, why)) return nullptr;
    const std::wstring path = long_form(joined(at, parts.back()));
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // CreateFileW would follow a link, so it is refused beforehand. A junction carries both
    // attributes and is reported as a link.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        why = {(attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? reason::link_in_the_way : reason::not_regular};
        return nullptr;
    }
    auto h = std::make_unique<held>();
    // Reading and writing are shared, so several processes can have the record open and take turns
    // by lock(). Deletion is not, so the file can't be removed or renamed while it is open.
    h->handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h->handle == INVALID_HANDLE_VALUE) {
        why = last_failure();
        return nullptr;
    }
    return std::unique_ptr<appended_file>(new appended_file(std::move(h)));
}

// Waits for the other threads first, then for other processes. It can't be nested: a second call
// by the same thread would meet its own mutex. read_all and append take no lock themselves, so a
// caller that needs them to act as one step locks around both.
bool appended_file::lock(failure& why) {
    held_->mutex.lock();
    OVERLAPPED whole{};
    // Offset 0 and a length of 2^64 - 1 cover bytes past the present end too, so what append adds
    // lies inside the lock. Without LOCKFILE_FAIL_IMMEDIATELY the call waits.
    if (!LockFileEx(held_->handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        why = last_failure();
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
    // The range must be the very one that was locked. The file's lock goes before the mutex, so
    // the next thread to get the mutex does not find this thread's file lock still in place.
    UnlockFileEx(held_->handle, 0, MAXDWORD, MAXDWORD, &whole);
    held_->mutex.unlock();
}

bool appended_file::read_all(std::int64_t max_bytes, std::string& text, failure& why) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(held_->handle, &size)) {
        why = last_failure();
        return false;
    }
    // Checked before the buffer is allocated, so an oversized record costs no memory; the failure
    // carries both the size found and the limit.
    if (size.QuadPart > max_bytes) {
        why = {reason::too_large, 0, static_cast<std::int64_t>(size.QuadPart), max_bytes};
        return false;
    }
    text.assign(static_cast<std::size_t>(size.QuadPart), '\0');
    LARGE_INTEGER start{};
    // The handle has one file position, which append also moves, so reading starts by going back
    // to 0.
    SetFilePointerEx(held_->handle, start, nullptr, FILE_BEGIN);
    std::size_t got = 0;
    while (got < text.size()) {
        DWORD n = 0;
        // At most 1 GiB a call, as ReadFile counts in 32 bits: 2.5 GiB is read in pieces of 1, 1
        // and 0.5.
        if (!ReadFile(held_->handle, text.data() + got, static_cast<DWORD>(std::min<std::size_t>(text.size() - got, 1u << 30)),
                      &n, nullptr)) {
            why = last_failure();
            return false;
        }
        // The end came sooner than the size promised; the text is then cut to what was read,
        // leaving no zero bytes at its tail.
        if (n == 0) break;
        got += n;
    }
    text.resize(got);
    return true;
}

bool appended_file::append(std::string_view text, failure& why) {
    LARGE_INTEGER zero{}, end{};
    // `end` receives the length before the append, the point a failed write is cut back to. With
    // 100 bytes there and 25 of a 40-byte line written, the file returns to 100. Bytes another
    // process added meanwhile would be cut as well, hence the need to hold lock().
    if (!SetFilePointerEx(held_->handle, zero, &end, FILE_END)) {
        why = last_failure();
        return false;
    }
    for (std::string_view rest = text; !rest.empty();) {
        DWORD wrote = 0;
        if (!WriteFile(held_->handle, rest.data(), static_cast<DWORD>(rest.size()), &wrote, nullptr) || wrote == 0) {
            // Taken before the clean-up below, whose calls would replace the last error. Writing
            // zero bytes counts as failure too, as the loop would otherwise not end.
            why = last_failure();
            // Half a line would make the rest of the record unreadable.
            SetFilePointerEx(held_->handle, end, nullptr, FILE_BEGIN);
            SetEndOfFile(held_->handle);
            return false;
        }
        rest.remove_prefix(wrote);
    }
    return true;
}

// append leaves its bytes in the system's cache; they are sure to be on the disk only after this
// returns true.
bool appended_file::sync(failure& why) {
    if (FlushFileBuffers(held_->handle)) return true;
    why = last_failure();
    return false;
}

// A slot of 0 or more means there is a temporary still to be renamed or deleted. It is -1 for a
// device, and again after commit or abandon, which keeps either from touching the file twice.
struct replaced_file::held {
    std::wstring dir;     // the name's directory, absolute; empty when written directly
    std::wstring target;  // absolute
    char temporary[temporary_name_length + 1] = {};
    int slot = -1;
};

replaced_file::replaced_file(std::unique_ptr<held> h, std::FILE* file) : held_(std::move(h)), file_(file) {}

replaced_file::~replaced_file() {
    // Without a commit the new contents are dropped and the target stays as it was.
    if (file_) abandon();
}

std::unique_ptr<replaced_file> replaced_file::open(const std::string& name, failure& why) {
    auto h = std::make_unique<held>();
    const std::wstring given = wide_path(name);
    // A device (NUL, CON) is written as it is, in text mode as ever.
    const HANDLE existing = CreateFileW(given.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        // The name is opened as given, not made absolute, and the kind of the handle decides: a
        // character device can't be replaced by a rename. If nothing could be opened, the name is
        // treated as an ordinary file's.
        const bool device = GetFileType(existing) == FILE_TYPE_CHAR;
        CloseHandle(existing);
        if (device) {
            std::FILE* file = _wfopen(given.c_str(), L"w");
            if (!file) {
                why = system_failure(errno);
                return nullptr;
            }
            return std::unique_ptr<replaced_file>(new replaced_file(std::move(h), file));
        }
    }
    const DWORD attributes = GetFileAttributesW(long_form(wide_path(absolute_path(name))).c_str());
    // Found out now, before a whole report is written, rather than by the rename in commit.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        why = system_failure(EISDIR);
        return nullptr;
    }
    const std::filesystem::path target = wide_path(absolute_path(name));
    h->target = target.wstring();
    h->dir = target.parent_path().wstring();
    // A path that ends in a separator has no filename, and a root has no name to replace, so both
    // are reported as directories.
    if (!target.has_filename() || h->dir.empty()) {
        why = system_failure(EISDIR);
        return nullptr;
    }
    // Text mode: "\n" is written CR LF, as the reports always were.
    const int fd = create_temporary(h->dir, h->temporary, _O_WRONLY | _O_TEXT, h->slot, why);
    if (fd < 0) return nullptr;
    std::FILE* file = _wfdopen(fd, L"w");
    // Until the stream exists the descriptor has to be closed by hand; afterwards closing the
    // stream closes it as well.
    if (!file) {
        why = system_failure(errno);
        _close(fd);
        DeleteFileW(long_form(joined(h->dir, h->temporary)).c_str());
        os::unregister_temporary(h->slot);
        return nullptr;
    }
    // Moving the pointer leaves the held object where it is, so the registered address of its
    // `dir` stays good.
    return std::unique_ptr<replaced_file>(new replaced_file(std::move(h), file));
}

bool replaced_file::commit(failure& why) {
    if (!file_) {
        why = system_failure(EBADF);
        return false;
    }
    int error = 0;
    // Closing writes out what the stream still buffers, so a full disk may show only here, and it
    // must show before the old file is replaced. Windows would also refuse some work on a file
    // still open.
    bool ok = os::close_stream(file_, error);
    if (held_->slot >= 0) {
        if (ok && !rename_over(joined(held_->dir, held_->temporary), held_->target, error)) ok = false;
        if (!ok) DeleteFileW(long_form(joined(held_->dir, held_->temporary)).c_str());
        os::unregister_temporary(held_->slot);
        held_->slot = -1;
    }
    // `error` holds the close's failure or, if that went well, the rename's; EIO stands in when
    // neither gave a code.
    if (!ok) why = system_failure(error ? error : EIO);
    return ok;
}

// Can be called again without effect, as the stream and the slot are both reset. The result of
// fclose is ignored because the contents are thrown away, but it has to come first so that the
// delete finds the file closed.
void replaced_file::abandon() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (held_->slot < 0) return;
    DeleteFileW(long_form(joined(held_->dir, held_->temporary)).c_str());
    os::unregister_temporary(held_->slot);
    held_->slot = -1;
}

}  // namespace platform
