// The platform on Linux, its confined writes: every name below a held
// directory is taken from the descriptor of the one above it, never
// through a link nor across a mount. The output directories and their
// stages, the appended record, and the reports written whole.
#include "platform/platform.h"
#include "platform/posix_shared.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace posix {

// The error arrives as an argument because the fstatat here may overwrite errno. Past EXDEV, a
// link found at the name outranks the error given, since opening a link can fail as ELOOP or, when
// O_DIRECTORY is asked for too, as ENOTDIR.
failure reason_at(int dir, const std::string& name, int error) {
    if (error == EXDEV) return {reason::mount_in_the_way};
    struct stat s;
    if (fstatat(dir, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(s.st_mode))
        return {reason::link_in_the_way};
    return system_failure(error);
}

namespace {

// The mount a descriptor's file lies on, where the system says (statx,
// Linux 5.8); 0 when it can't.
std::uint64_t mount_of(int fd) {
    struct statx x{};
    // The empty path with AT_EMPTY_PATH asks about the descriptor itself. A kernel can succeed
    // without filling in the mount's number, which shows in stx_mask alone, so both are checked.
    if (statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &x) != 0 || !(x.stx_mask & STATX_MNT_ID)) return 0;
    return x.stx_mnt_id;
}

// Opens the single name `name` in `at`, neither through a link nor across
// a mount (a bind mount included): openat2 with RESOLVE_NO_XDEV, or where
// the system has none, openat and a comparison of the two mounts. -1 with
// errno set (ELOOP for a link, EXDEV for a mount).
int open_beneath(int at, const char* name, int flags, mode_t mode = 0) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
    // openat2 refuses a mode without O_CREAT with EINVAL, where openat ignores it.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    const long fd = syscall(SYS_openat2, at, name, &how, sizeof how);
    // A missing system call is the one failure that leads to the fallback; another error, such as
    // ELOOP or EXDEV, is the answer itself.
    if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
    const int plain = openat(at, name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (plain < 0) return -1;
    // Device numbers would not do here: a bind mount of the same file system has the same one on
    // both sides. A mount number of 0 is unknown and decides nothing.
    const std::uint64_t here = mount_of(at), there = mount_of(plain);
    if (here && there && here != there) {
        close(plain);
        // Set after close, which may change errno itself.
        errno = EXDEV;
        return -1;
    }
    return plain;
}

}  // namespace

// The last part is neither opened nor checked; callers act on it by name in `dir`. For the parts
// a, b, c, it opens a from the root and b from a, and `dir` ends as b.
bool reach(int root, const std::vector<std::string_view>& parts, bool create, owned_fd& dir, failure& why) {
    int at = root;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string part(parts[i]);
        // EEXIST passes whatever stands at the name, so jobs creating the same directory at once
        // don't fail each other. The open below then refuses what is not a directory.
        if (create && mkdirat(at, part.c_str(), 0777) != 0 && errno != EEXIST) {
            why = system_failure(errno);
            return false;
        }
        const int next = open_beneath(at, part.c_str(), O_PATH | O_DIRECTORY);
        if (next < 0) {
            why = reason_at(at, part, errno);
            return false;
        }
        // Closes the directory before this one, which must stay open until `next` has been opened
        // from it. The root is not owned by `dir` and stays open.
        dir.reset(next);
        at = next;
    }
    // With a single part the loop does nothing. The root is duplicated, since the caller's
    // owned_fd closes what it gets and the root must outlive it.
    if (at == root) dir.reset(fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (dir.fd < 0) {
        why = system_failure(errno);
        return false;
    }
    return true;
}

int create_temporary(int dir, char (&name)[temporary_name_length + 1], int& slot, failure& why, const char* given,
                     mode_t mode) {
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        if (given) {
            std::strncpy(name, given, temporary_name_length);
            name[temporary_name_length] = '\0';
        } else {
            os::temporary_name(name);
        }
        fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // A fresh name that is taken is tried again under another, up to 100 times. A given name
        // has one try, as a second would meet the same file.
        if (fd < 0 && (errno != EEXIST || given)) break;
    }
    if (fd < 0) {
        why = system_failure(errno);
        return -1;
    }
    // The file exists before it is registered, so when no slot is free it has to be closed and
    // unlinked here: nobody else knows of it.
    slot = os::register_temporary(dir, name);
    if (slot < 0) {
        close(fd);
        unlinkat(dir, name, 0);
        why = {reason::too_many_temporaries};
        return -1;
    }
    return fd;
}

bool sync_directory(int dir) {
    // Opening "." relative to `dir` gives a readable descriptor of the same directory, even if its
    // path has been renamed meanwhile.
    const int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

}  // namespace posix

using posix::open_beneath;
using posix::owned_fd;
using posix::reach;

// Flushes of one directory are numbered, and a caller waits for the first that begins after its
// call. Say flush 3 is running: begun is 3, finished 2. Callers arriving now need 4, since 3 may
// have missed their links. When 3 ends, the first of them to take the lock runs 4 and the others
// wait for that one.
bool output_dir::flushes::flush(const std::vector<std::string_view>& parts, int dir) {
    std::string key;
    // The last part is the file's own name, so it stays out of the key: a/b/x and a/b/y share the
    // group "a/b/".
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) key.append(parts[i]).push_back('/');
    std::unique_lock lock(mutex);
    // The reference stays good while the lock is released below: inserting into a std::map moves
    // no other element.
    group& g = groups[key];
    const std::uint64_t needed = g.begun + 1;
    while (g.finished < needed) {
        if (g.running) {
            g.done.wait(lock);
            continue;
        }
        // `running` keeps a second flush of this directory from starting while the mutex is free,
        // so numbers finish in the order they began. Other directories can flush meanwhile.
        g.running = true;
        const std::uint64_t mine = ++g.begun;
        lock.unlock();
        // errno is copied before the mutex is taken again, which could change it.
        const int error = posix::sync_directory(dir) ? 0 : errno;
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

output_dir::output_dir(std::unique_ptr<held> h, dir_identity id)
    : held_(std::move(h)), identity_(id), flushes_(std::make_unique<flushes>()) {}
output_dir::~output_dir() = default;

std::unique_ptr<output_dir> output_dir::open(const std::string& path, failure& why) {
    // Missing directories are created first, so a path that doesn't exist yet is no failure.
    if (!make_directories(path, why)) return nullptr;
    // Readable, to list it; the path is followed as given, once.
    auto h = std::make_unique<held>(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat s;
    if (h->fd < 0 || fstat(h->fd, &s) != 0) {
        why = system_failure(errno);
        return nullptr;
    }
    return std::unique_ptr<output_dir>(new output_dir(std::move(h), posix::identity_of(s)));
}

namespace {

// Writes `bytes` to a temporary in `dir` and renames it over `name`
// (replacing a link there, never what it points to). With a mode, the
// temporary takes it; durable, the file is on the disk before it takes
// the name, and the name after. Leaves no temporary.
bool write_and_rename(int dir, const char* name, std::string_view bytes, bool durable, failure& why) {
    // Held to the end of the function, so it spans the temporary's whole life, from its creation
    // to its leaving the register.
    const stop_section section;
    char temporary[temporary_name_length + 1];
    int slot = -1;
    const int fd = posix::create_temporary(dir, temporary, slot, why);
    if (fd < 0) return false;
    bool ok = os::write_all(fd, bytes);
    // Has a meaning only if the write failed. The steps below replace it only while `ok` still
    // holds, so the first failure is the one reported.
    int error = errno;
    if (ok && durable && fsync(fd) != 0) ok = false, error = errno;
    // close can report a write error that write_all didn't see, so it counts as a failure and
    // comes before the rename.
    if (close(fd) != 0 && ok) ok = false, error = errno;
    if (ok && renameat(dir, temporary, dir, name) != 0) ok = false, error = errno;
    // The temporary goes before its slot does, so that a stop between the two still finds it
    // registered.
    if (!ok) unlinkat(dir, temporary, 0);
    os::unregister_temporary(slot);
    // The rename has already happened: a failure here returns false although `name` holds the new
    // bytes, because their name may not outlast a power cut.
    if (ok && durable && !posix::sync_directory(dir)) ok = false, error = errno;
    if (!ok) why = system_failure(error ? error : EIO);
    return ok;
}

}  // namespace

bool output_dir::write_file(std::string_view below, std::string_view bytes, failure& why,
                            bool durable) const {
    std::vector<std::string_view> parts;
    owned_fd dir;
    if (!os::split_below(below, parts, why) || !reach(held_->fd, parts, true, dir, why)) return false;
    // The parts are views into `below` and need not end in a zero byte, so the name is copied for
    // the system calls.
    const std::string name(parts.back());
    return write_and_rename(dir.fd, name.c_str(), bytes, durable, why);
}

// The parents may exist already, but the last directory must not. `exists` is set for anything at
// that name, a file or a link included, and the call still returns false.
bool output_dir::make_new_directory(std::string_view below, bool& exists, failure& why) const {
    exists = false;
    std::vector<std::string_view> parts;
    owned_fd dir;
    if (!os::split_below(below, parts, why) || !reach(held_->fd, parts, true, dir, why)) return false;
    if (mkdirat(dir.fd, std::string(parts.back()).c_str(), 0777) == 0) return true;
    exists = errno == EEXIST;
    why = system_failure(errno);
    return false;
}

void output_dir::remove_empty_directories(std::string_view below) const {
    std::vector<std::string_view> parts;
    failure why;
    if (!os::split_below(below, parts, why)) return;
    // Works upward from the deepest: for a/b/c it removes c, then b, then a. rmdir refuses a
    // directory that isn't empty, which ends the climb. The held directory itself is not among the
    // parts, so it stays.
    for (; !parts.empty(); parts.pop_back()) {
        owned_fd dir;
        if (!reach(held_->fd, parts, false, dir, why)) return;
        if (unlinkat(dir.fd, std::string(parts.back()).c_str(), AT_REMOVEDIR) != 0) return;
    }
}

bool output_dir::remove_file(std::string_view below, failure& why) const {
    std::vector<std::string_view> parts;
    owned_fd dir;
    if (!os::split_below(below, parts, why) || !reach(held_->fd, parts, false, dir, why)) return false;
    const std::string name(parts.back());
    struct stat s;
    if (fstatat(dir.fd, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) {
        why = system_failure(errno);
        return false;
    }
    if (!S_ISREG(s.st_mode)) {
        why = {S_ISLNK(s.st_mode) ? reason::link_in_the_way : reason::not_regular};
        return false;
    }
    // A file mounted at the name is another file system's: left as it is.
    const owned_fd file(open_beneath(dir.fd, name.c_str(), O_PATH));
    if (file.fd < 0) {
        why = posix::reason_at(dir.fd, name, errno);
        return false;
    }
    // Should it have become something else since, only its name goes.
    if (unlinkat(dir.fd, name.c_str(), 0) == 0) return true;
    why = system_failure(errno);
    return false;
}

bool output_dir::read_file(std::string_view below, std::int64_t max_bytes, std::string& bytes,
                           failure& why) const {
    std::vector<std::string_view> parts;
    owned_fd dir;
    if (!os::split_below(below, parts, why) || !reach(held_->fd, parts, false, dir, why)) return false;
    const std::string name(parts.back());
    // O_NONBLOCK keeps the open from waiting for a writer when the name turns out to be a FIFO.
    const owned_fd fd(open_beneath(dir.fd, name.c_str(), O_RDONLY | O_NONBLOCK));
    if (fd.fd < 0) {
        why = posix::reason_at(dir.fd, name, errno);
        return false;
    }
    return os::read_limited(fd.fd, max_bytes, false, bytes, why);
}

bool output_dir::holds_anything_but(std::string_view name) const {
    // Its own description, so that the held descriptor's offset is untouched.
    const int fd = openat(held_->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // What can't be listed counts as holding something, so a caller never takes an unreadable
    // directory for an empty one.
    if (fd < 0) return true;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return true;
    }
    bool other = false;
    // readdir returns null both at the end and on an error; errno, cleared beforehand, tells the
    // two apart.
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

// A stage is a temporary directory inside this one, so files written there can later be renamed
// into place by move_from without copying. It is registered as a tree and ends with remove_stage.
std::unique_ptr<output_dir> output_dir::make_stage(failure& why) const {
    char name[temporary_name_length + 1];
    int made = -1;
    for (int attempt = 0; made != 0 && attempt < 100; ++attempt) {
        os::temporary_name(name);
        made = mkdirat(held_->fd, name, 0777);
        if (made != 0 && errno != EEXIST) break;
    }
    if (made != 0) {
        why = system_failure(errno);
        return nullptr;
    }
    const int slot = os::register_temporary(held_->fd, name, true);
    auto h = std::make_unique<held>(openat(held_->fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat s;
    if (slot < 0 || h->fd < 0 || fstat(h->fd, &s) != 0) {
        why = slot < 0 ? failure{reason::too_many_temporaries} : system_failure(errno);
        os::remove_temporary(held_->fd, name, true);
        os::unregister_temporary(slot);
        return nullptr;
    }
    std::unique_ptr<output_dir> stage(new output_dir(std::move(h), posix::identity_of(s)));
    // Both are kept for remove_stage, which finds the directory by its name and then frees the
    // slot.
    stage->stage_slot_ = slot;
    stage->stage_name_ = name;
    return stage;
}

bool output_dir::make_parents(std::string_view below, failure& why) const {
    std::vector<std::string_view> parts;
    owned_fd dir;
    return os::split_below(below, parts, why) && reach(held_->fd, parts, true, dir, why);
}

// The file keeps its relative path: a/b/x in the stage becomes a/b/x here. Parents are created on
// this side only; in the stage a missing one is a failure.
bool output_dir::move_from(const output_dir& stage, std::string_view below, failure& why) const {
    std::vector<std::string_view> parts;
    owned_fd from, to;
    if (!os::split_below(below, parts, why) || !reach(stage.held_->fd, parts, false, from, why) ||
        !reach(held_->fd, parts, true, to, why))
        return false;
    const std::string name(parts.back());
    // A link at the name is replaced, never followed.
    if (renameat(from.fd, name.c_str(), to.fd, name.c_str()) == 0) return true;
    why = system_failure(errno);
    return false;
}

// Must be called on the directory that made the stage, since the name is looked up below this one.
// The stage's own descriptor closes on return, when the parameter is destroyed.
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
    // Names are gathered first and removed after the listing is closed, so that the directory
    // doesn't change under readdir. The match is by length, prefix and type, so nothing here tells
    // a leftover from a stage in use.
    std::vector<std::string> old;
    while (const dirent* e = readdir(dir)) {
        const std::string_view n = e->d_name;
        if (n.size() == temporary_name_length && n.starts_with(temporary_prefix) && e->d_type == DT_DIR)
            old.emplace_back(n);
    }
    closedir(dir);
    for (const std::string& n : old) os::remove_temporary(held_->fd, n.c_str(), true);
}

struct appended_file::held {
    owned_fd fd;
    std::mutex mutex;  // the lock between this process's threads; flock is between processes
    bool locked = false;
};

appended_file::appended_file(std::unique_ptr<held> h) : held_(std::move(h)) {}
appended_file::~appended_file() {
    if (held_->locked) unlock();
}

std::unique_ptr<appended_file> appended_file::open(const output_dir& dir, std::string_view name, bool create,
                                                   failure& why) {
    std::vector<std::string_view> parts;
    owned_fd at;
    if (!os::split_below(name, parts, why) || !reach(dir.held_->fd, parts, create, at, why)) return nullptr;
    const std::string last(parts.back());
    auto h = std::make_unique<held>();
    // O_APPEND puts each write at the file's current end, wherever read_all has left the offset.
    h->fd.reset(open_beneath(at.fd, last.c_str(), O_RDWR | O_APPEND | (create ? O_CREAT : 0), 0666));
    if (h->fd.fd < 0) {
        why = posix::reason_at(at.fd, last, errno);
        return nullptr;
    }
    struct stat s;
    if (fstat(h->fd.fd, &s) != 0 || !S_ISREG(s.st_mode)) {
        why = {reason::not_regular};
        return nullptr;
    }
    return std::unique_ptr<appended_file>(new appended_file(std::move(h)));
}

// The mutex comes first because flock belongs to the open file: two threads sharing this
// descriptor would both be granted it. The thread that locks must also unlock, as std::mutex
// demands.
bool appended_file::lock(failure& why) {
    held_->mutex.lock();
    while (flock(held_->fd.fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        why = system_failure(errno);
        held_->mutex.unlock();
        return false;
    }
    held_->locked = true;
    return true;
}

void appended_file::unlock() {
    if (!held_->locked) return;
    // Cleared while the mutex is still held, and the flock is dropped before the mutex, the
    // reverse of the order in lock.
    held_->locked = false;
    flock(held_->fd.fd, LOCK_UN);
    held_->mutex.unlock();
}

bool appended_file::read_all(std::int64_t max_bytes, std::string& text, failure& why) {
    if (lseek(held_->fd.fd, 0, SEEK_SET) != 0) {
        why = system_failure(errno);
        return false;
    }
    return os::read_limited(held_->fd.fd, max_bytes, false, text, why);
}

// Call it with the lock held. The size taken first is what a failed write is cut back to: at 500
// bytes, with 20 of 50 written, the file returns to 500. Another writer's text added in between
// would be cut off too.
bool appended_file::append(std::string_view text, failure& why) {
    struct stat s;
    if (fstat(held_->fd.fd, &s) != 0) {
        why = system_failure(errno);
        return false;
    }
    if (os::write_all(held_->fd.fd, text)) return true;
    why = system_failure(errno);
    // Half a line would make the rest of the record unreadable.
    if (ftruncate(held_->fd.fd, s.st_size) != 0) why.code = reason::record_not_cut_back;
    return false;
}

bool appended_file::sync(failure& why) {
    if (fdatasync(held_->fd.fd) == 0) return true;
    why = system_failure(errno);
    return false;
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
    // Without O_TRUNC, a regular file that has taken the name since is opened but not emptied.
    // O_NOCTTY keeps a terminal from becoming the process's controlling one.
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

// A device or FIFO is written directly, as renaming over it would replace it with a file.
// Everything else, a name not there yet included, goes through a temporary beside it. stat follows
// links, so a link to a device is written through, while a link to a regular file is itself
// replaced.
std::unique_ptr<replaced_file> replaced_file::open(const std::string& name, failure& why) {
    auto h = std::make_unique<held>();
    struct stat s;
    if (stat(name.c_str(), &s) == 0) {
        if (S_ISDIR(s.st_mode)) {
            why = system_failure(EISDIR);
            return nullptr;
        }
        if (S_ISCHR(s.st_mode) || S_ISFIFO(s.st_mode)) {
            const int fd = open_directly(name);
            if (fd == -1) {
                why = system_failure(errno);
                return nullptr;
            }
            // On -2 nothing is returned here: the name is now handled like a regular file's,
            // through a temporary.
            if (fd >= 0) {
                std::FILE* file = fdopen(fd, "w");
                if (!file) {
                    why = system_failure(errno);
                    close(fd);
                    return nullptr;
                }
                return std::unique_ptr<replaced_file>(new replaced_file(std::move(h), file));
            }
        }
    }
    const std::size_t slash = name.rfind('/');
    // "out/r.txt" gives "out" and "r.txt", "r.txt" gives "." and itself, "/r.txt" gives "/" and
    // "r.txt". "out/" leaves an empty name and is refused as a directory.
    const std::string dir_path = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    h->name = slash == std::string::npos ? name : name.substr(slash + 1);
    if (h->name.empty()) {
        why = system_failure(EISDIR);
        return nullptr;
    }
    h->dir = ::open(dir_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (h->dir < 0) {
        why = system_failure(errno);
        return nullptr;
    }
    const int fd = posix::create_temporary(h->dir, h->temporary, h->slot, why);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "w");
    if (!file) {
        why = system_failure(errno);
        // A failed fdopen leaves the descriptor ours to close; after a success the stream owns it.
        close(fd);
        unlinkat(h->dir, h->temporary, 0);
        os::unregister_temporary(h->slot);
        return nullptr;
    }
    return std::unique_ptr<replaced_file>(new replaced_file(std::move(h), file));
}

bool replaced_file::commit(failure& why) {
    if (!file_) {
        why = system_failure(EBADF);
        return false;
    }
    int error = 0;
    // Closing writes out what is still buffered, so it comes before the rename: if it fails, say
    // on a full disk, the old file keeps its name.
    bool ok = os::close_stream(file_, error);
    if (held_->dir >= 0) {
        if (ok && renameat(held_->dir, held_->temporary, held_->dir, held_->name.c_str()) != 0)
            ok = false, error = errno;
        if (!ok) unlinkat(held_->dir, held_->temporary, 0);
        os::unregister_temporary(held_->slot);
        // Tells abandon that no temporary is left to remove.
        held_->slot = -1;
    }
    if (!ok) why = system_failure(error ? error : EIO);
    return ok;
}

void replaced_file::abandon() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    // Written directly there is no temporary, and bytes already sent can't be taken back. After a
    // commit the slot is -1, so nothing is removed twice.
    if (held_->dir < 0 || held_->slot < 0) return;
    unlinkat(held_->dir, held_->temporary, 0);
    os::unregister_temporary(held_->slot);
    held_->slot = -1;
}

}  // namespace platform
