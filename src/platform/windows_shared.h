// What the platform's Windows files share (windows.cpp, windows_writes.cpp,
// windows_in_place.cpp): the directories held by their paths, the wide
// form of a name, and the reach below an output directory a name at a
// time. Included by those files alone.
#pragma once

#include "platform/platform.h"

#include <allegro.h>
#include <winalleg.h>  // windows.h, made to live with allegro.h

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Windows has no handle to open files relative to, nor to return through;
// ".." is exact there, as a junction's parent is the directory it was
// entered from.
struct held_directory {
    std::wstring path;  // absolute
};

struct output_dir::held {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring path;  // final: no link in it
    ~held() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

namespace windows {

// A path the tool was given or made (UTF-8), in the wide form.
std::wstring wide_path(const std::string& path);

// Opens for reading, sharing everything, deletion and renaming included: a
// file this run (or another) reads must not keep a fix in place from
// replacing it. A descriptor, or -1 with errno set.
int open_shared(const std::wstring& path);

// The errno of a failed Windows call, for the messages the POSIX build gives.
int errno_of(DWORD error);

// The failure of the Windows call that failed last, as such an errno.
inline failure last_failure() { return system_failure(errno_of(GetLastError())); }

// Past MAX_PATH (less the room CreateDirectoryW keeps for a file name) only
// the long form works; it takes an absolute path as it is.
std::wstring long_form(std::wstring path);

// `name` (UTF-8) below the directory `dir`.
std::wstring joined(const std::wstring& dir, std::string_view name);

// The directory holding the last of `parts`, below `root`, each part
// checked to be a directory and no reparse point; created on the way when
// `create`.
bool reach(const std::wstring& root, const std::vector<std::string_view>& parts, bool create, std::wstring& dir,
           failure& why);

}  // namespace windows

}  // namespace platform
