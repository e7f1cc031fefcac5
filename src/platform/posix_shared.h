// What the platform's Linux files share (posix.cpp, posix_writes.cpp,
// posix_in_place.cpp): the descriptors that hold directories, and the
// reach below an output directory a name at a time. Included by those
// files alone.
#pragma once

#include "platform/platform.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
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

struct output_dir::held {
    int fd = -1;
    explicit held(int f) : fd(f) {}
    ~held() {
        if (fd >= 0) close(fd);
    }
};

namespace posix {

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

inline dir_identity identity_of(const struct stat& s) {
    return {static_cast<std::uint64_t>(s.st_dev), static_cast<std::uint64_t>(s.st_ino)};
}

// Why `name` in `dir` could not be had as it was asked, `error` being the
// failed call's: a link or a mount there is in the way, or the system's reason.
failure reason_at(int dir, const std::string& name, int error);

// The directory holding the last of `parts`, reached from `root` a part at
// a time, never through a link nor across a mount (O_PATH needs no
// permission to read it; every *at call takes it); created on the way when
// `create`.
bool reach(int root, const std::vector<std::string_view>& parts, bool create, owned_fd& dir, failure& why);

// Creates a temporary in `dir`, exclusively, and registers it: under
// `given` when the caller chose the name, else a fresh one into `name`.
// The copy of a user's file is made with `mode` 0600, so that a private
// file is never readable by others, even for a moment. A descriptor for
// writing, or -1 with `why` set.
int create_temporary(int dir, char (&name)[temporary_name_length + 1], int& slot, failure& why,
                     const char* given = nullptr, mode_t mode = 0666);

// Flushes a directory's entries to the disk; `dir` may be an O_PATH
// handle, which fsync refuses, so the directory is opened for it. False,
// with errno set, when it can't.
bool sync_directory(int dir);

}  // namespace posix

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
    bool flush(const std::vector<std::string_view>& parts, int dir);
};

}  // namespace platform
