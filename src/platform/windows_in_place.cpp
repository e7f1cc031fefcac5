// The platform on Windows, its fix in place: the facts of a listed file,
// its replacement by ReplaceFileW, which keeps its attributes and security
// and loses nothing saved meanwhile, its backup (a copy that keeps its
// attributes and times), and the undo that puts a backup back.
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

using windows::joined;
using windows::last_failure;
using windows::long_form;
using windows::open_shared;
using windows::reach;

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
bool read_whole(const std::wstring& path, std::int64_t max_bytes, std::string& bytes, failure& why) {
    return os::read_opened(open_shared(path), max_bytes, false, bytes, why);
}

bool holds_exactly(const std::wstring& path, std::string_view bytes) {
    std::string there;
    failure why;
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
               std::string_view bytes, HANDLE times_from, failure& why) {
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
        why = last_failure();
        return false;
    }
    slot = os::register_temporary(reinterpret_cast<std::intptr_t>(&dir), name);
    bool ok = slot >= 0;
    if (!ok) why = {reason::too_many_temporaries};
    for (std::string_view rest = bytes; ok && !rest.empty();) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 30));
        if (!WriteFile(h, rest.data(), chunk, &wrote, nullptr) || wrote == 0) {
            why = last_failure();
            ok = false;
        }
        rest.remove_prefix(wrote);
    }
    FILETIME created, accessed, written;
    if (ok && times_from != INVALID_HANDLE_VALUE && GetFileTime(times_from, &created, &accessed, &written) &&
        !SetFileTime(h, &created, &accessed, &written)) {
        why = {reason::times_not_kept, windows::errno_of(GetLastError())};
        ok = false;
    }
    if (ok && !FlushFileBuffers(h)) {
        why = last_failure();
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
                        failure& why) {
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
        why = last_failure();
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
                why = {reason::not_put_back_after_fix, 0, 0, 0, out_name};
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

bool facts_of(const file_place& place, file_facts& out, failure& why) {
    if (place.through_link) {
        why = {reason::through_link};
        return false;
    }
    const std::wstring path = listed_path(place);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        why = last_failure();
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        why = {reason::is_link};
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        why = {reason::not_regular};
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!information_of(path, info)) {
        why = last_failure();
        return false;
    }
    out.identity = identity_of(info);
    out.size = static_cast<std::int64_t>(std::uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
    out.links = info.nNumberOfLinks;
    return true;
}

replace_outcome replace_listed_file(const file_place& place, const file_facts& expected,
                                    std::span<const std::uint8_t> original, std::string_view bytes,
                                    const char* temporary, failure& why) {
    const std::string_view before(reinterpret_cast<const char*>(original.data()), original.size());
    const std::wstring target = listed_path(place);
    file_facts now;
    if (!facts_of(place, now, why)) return replace_outcome::failed;
    if (!(now.identity == expected.identity)) return replace_outcome::changed;
    const DWORD attributes = GetFileAttributesW(target.c_str());
    char name[temporary_name_length + 1];
    int slot = -1;
    if (!write_new(place.dir->path, name, temporary, slot, bytes, INVALID_HANDLE_VALUE, why))
        return replace_outcome::failed;
    const replace_outcome outcome =
        swap_in(place.dir->path, name, target, &expected.identity, before, attributes, why);
    DeleteFileW(long_form(joined(place.dir->path, name)).c_str());
    os::unregister_temporary(slot);
    return outcome;
}

bool place_below(const std::shared_ptr<const held_directory>& root, std::string_view below, file_place& out,
                 failure& why) {
    std::vector<std::string_view> parts;
    std::wstring dir;
    if (!os::split_below(below, parts, why) || !reach(root->path, parts, false, dir, why)) return false;
    auto held = std::make_shared<held_directory>();
    held->path = dir;
    out = place_of(std::move(held), std::string(parts.back()).c_str(), false);
    return true;
}

bool read_listed_file(const file_place& place, std::int64_t max_bytes, std::string& bytes, failure& why) {
    file_facts facts;
    return facts_of(place, facts, why) && read_whole(listed_path(place), max_bytes, bytes, why);
}

bool remove_listed_file_holding(const file_place& place, std::string_view bytes, failure& why) {
    file_facts facts;
    if (!facts_of(place, facts, why)) return false;
    if (!holds_exactly(listed_path(place), bytes)) {
        why = {reason::other_contents};
        return false;
    }
    delete_file(listed_path(place));
    return true;
}

bool output_dir::back_up(const file_place& from, const file_facts&, std::string_view below, std::string_view bytes,
                         bool& linked, failure& why) const {
    // A copy: its attributes and times are the original's.
    linked = false;
    std::vector<std::string_view> parts;
    std::wstring dir;
    if (!os::split_below(below, parts, why) || !reach(held_->path, parts, true, dir, why)) return false;
    const stop_section section;
    const std::wstring source = listed_path(from);
    const owned_handle original(open_to_read(source));
    const DWORD attributes = GetFileAttributesW(source.c_str());
    char temporary[temporary_name_length + 1];
    int slot = -1;
    if (!write_new(dir, temporary, nullptr, slot, bytes, original.h, why)) return false;
    const std::wstring target = long_form(joined(dir, parts.back()));
    // Never over a name there already: that may be another run's backup.
    bool ok = MoveFileExW(long_form(joined(dir, temporary)).c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) {
        why = last_failure();
        DeleteFileW(long_form(joined(dir, temporary)).c_str());
    } else if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kept_attributes)) {
        SetFileAttributesW(target.c_str(), attributes & kept_attributes);
    }
    os::unregister_temporary(slot);
    return ok;
}

replace_outcome output_dir::restore_to(std::string_view below, const file_place& to, std::string_view expected,
                                       failure& why) const {
    std::vector<std::string_view> parts;
    std::wstring dir;
    if (!os::split_below(below, parts, why) || !reach(held_->path, parts, false, dir, why))
        return replace_outcome::failed;
    const std::wstring backup = long_form(joined(dir, parts.back()));
    std::string bytes;
    if (!read_whole(backup, std::int64_t(1) << 30, bytes, why)) return replace_outcome::failed;
    const stop_section section;
    const owned_handle original(open_to_read(backup));
    const DWORD attributes = GetFileAttributesW(backup.c_str());
    char temporary[temporary_name_length + 1];
    int slot = -1;
    if (!write_new(to.dir->path, temporary, nullptr, slot, bytes, original.h, why)) return replace_outcome::failed;
    const std::wstring target = listed_path(to);
    const DWORD now = GetFileAttributesW(target.c_str());
    // The file as it was before the fix: its attributes are the backup's.
    replace_outcome outcome = swap_in(to.dir->path, temporary, target, nullptr, expected,
                                      (now & FILE_ATTRIBUTE_READONLY) | (attributes & kept_attributes), why);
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
    failure why;
    if (!os::split_below(below, parts, why) || !reach(held_->path, parts, false, dir, why)) return false;
    BY_HANDLE_FILE_INFORMATION a, b;
    return information_of(long_form(joined(dir, parts.back())), a) && information_of(listed_path(of), b) &&
           identity_of(a) == identity_of(b);
}

}  // namespace platform
