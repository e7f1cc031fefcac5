// The platform on Linux, its fix in place: the facts of a listed file,
// its replacement by a swap of two names that loses nothing saved
// meanwhile, its backup (a second name, or a copy that keeps what the user
// set on it), and the undo that puts a backup back.
#include "platform/platform.h"
#include "platform/posix_shared.h"

#include <cerrno>
#include <cstring>

#include <acl/libacl.h>
#include <attr/error_context.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

using posix::owned_fd;
using posix::reach;

namespace {

// What libacl and libattr say went wrong first, in their words (their
// error callback is printf's form), and the errno then.
struct copy_errors {
    error_context context{};
    std::string first;
    int error = 0;
    copy_errors() { context.error = &copy_errors::say; }
    static void say(error_context* c, const char* format, ...) {
        auto* self = reinterpret_cast<copy_errors*>(c);
        if (!self->first.empty()) return;
        const int error = errno;
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        self->first = text;
        self->error = error;
    }
    failure as(reason code) const { return {code, error, 0, 0, first}; }
};

// Gives `to` what the user set on `from` (described by `st`): its owner
// and group, where they differ and the run may set them; its permission
// bits and ACL (libacl's perm_copy_fd); its extended attributes but those
// the system keeps to itself (libattr's attr_copy_fd, as configured in
// /etc/xattr.conf); with `times`, its times of access and modification.
// Without `owner_required`, an owner that can't be set is left to the run.
// False, with `why` set, when any of it can't be carried.
bool carry_attributes(int from, int to, const struct stat& st, bool owner_required, bool times, failure& why) {
    struct stat now;
    if (fstat(to, &now) != 0) {
        why = system_failure(errno);
        return false;
    }
    if ((now.st_uid != st.st_uid || now.st_gid != st.st_gid) && fchown(to, st.st_uid, st.st_gid) != 0 &&
        owner_required) {
        why = {reason::owner_not_kept, errno, static_cast<std::int64_t>(st.st_uid),
               static_cast<std::int64_t>(st.st_gid)};
        return false;
    }
    copy_errors errors;
    errno = 0;
    if (perm_copy_fd(nullptr, from, nullptr, to, &errors.context) != 0) {
        why = errors.as(reason::permissions_not_kept);
        return false;
    }
    copy_errors attribute_errors;
    errno = 0;
    if (attr_copy_fd(nullptr, from, nullptr, to, nullptr, &attribute_errors.context) != 0) {
        why = attribute_errors.as(reason::attributes_not_kept);
        return false;
    }
    if (times) {
        const struct timespec stamps[2] = {st.st_atim, st.st_mtim};
        if (futimens(to, stamps) != 0) {
            why = {reason::times_not_kept, errno};
            return false;
        }
    }
    return true;
}

// Whether the regular file `name` in `dir` holds exactly `bytes`, read
// without following a link.
bool holds_exactly(int dir, const char* name, std::string_view bytes) {
    const owned_fd fd(openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.fd < 0) return false;
    std::string there;
    failure why;
    return os::read_limited(fd.fd, static_cast<std::int64_t>(bytes.size()), false, there, why) && there == bytes;
}

// Swaps two names of one directory or two in one step (renameat2's
// RENAME_EXCHANGE). False, with errno set, when the system or the file
// system can't (EINVAL, ENOSYS), or the names can't be had.
bool exchange(int from_dir, const char* from, int to_dir, const char* to) {
    return renameat2(from_dir, from, to_dir, to, RENAME_EXCHANGE) == 0;
}

bool same_identity(const struct stat& s, const dir_identity& id) { return posix::identity_of(s) == id; }

bool regular_not_link(int dir, const char* name, struct stat& s, failure& why) {
    if (fstatat(dir, name, &s, AT_SYMLINK_NOFOLLOW) != 0) {
        why = system_failure(errno);
        return false;
    }
    if (!S_ISREG(s.st_mode)) {
        why = {S_ISLNK(s.st_mode) ? reason::is_link : reason::not_regular};
        return false;
    }
    return true;
}

// The listed file itself, for reading what the user set on it.
int open_listed(const file_place& place) {
    return openat(place.dir->fd, place.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// Writes `bytes` to the temporary `name` in `dir` (its slot registered),
// gives it what the user set on the file `from` (described by `st`), and
// puts it on the disk: the copy a name is swapped with, or a backup.
bool write_copy_of(int dir, char (&name)[temporary_name_length + 1], const char* given, int& slot, int from,
                   const struct stat& st, bool owner_required, bool times, std::string_view bytes,
                   failure& why) {
    const int fd = posix::create_temporary(dir, name, slot, why, given, 0600);
    if (fd < 0) return false;
    bool ok = os::write_all(fd, bytes);
    if (!ok) why = system_failure(errno);
    // The times after the bytes: writing them would set them anew.
    if (ok) ok = carry_attributes(from, fd, st, owner_required, times, why);
    if (ok && fdatasync(fd) != 0) ok = false, why = system_failure(errno);
    if (close(fd) != 0 && ok) ok = false, why = system_failure(errno);
    if (!ok) {
        unlinkat(dir, name, 0);
        os::unregister_temporary(slot);
        slot = -1;
    }
    return ok;
}

// After `a` and `b` of their directories were swapped: whether what is now
// at `b` is the file `expected` describes (when given) holding `bytes`.
bool came_out_as(int dir, const char* name, const dir_identity* expected, std::string_view bytes) {
    struct stat s;
    if (fstatat(dir, name, &s, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(s.st_mode)) return false;
    if (expected && !same_identity(s, *expected)) return false;
    return holds_exactly(dir, name, bytes);
}

// Puts the temporary `temporary` of `temp_dir` (holding what is wanted) in
// place of `name` in `dir`, which must hold `before` (and be the file
// `expected` describes, when given) at the moment of the swap; then the
// name the file was swapped out to goes. Where the file system can't swap
// two names, the current file is kept under a second temporary name while
// the new one takes its place, and checked there; the moment between the
// two renames, the only one in which a save of another program could fall,
// is as short as two renames.
replace_outcome swap_in(int temp_dir, const char* temporary, int dir, const char* name, const dir_identity* expected,
                        std::string_view before, failure& why) {
    if (exchange(temp_dir, temporary, dir, name)) {
        if (came_out_as(temp_dir, temporary, expected, before)) {
            unlinkat(temp_dir, temporary, 0);
            return replace_outcome::replaced;
        }
        // Another version arrived at the name: it goes back, ours goes.
        if (exchange(temp_dir, temporary, dir, name)) {
            unlinkat(temp_dir, temporary, 0);
            return replace_outcome::changed;
        }
        why = {reason::not_put_back_after_fix, errno, 0, 0, temporary};
        return replace_outcome::failed;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        why = system_failure(errno);
        return replace_outcome::failed;
    }
    char kept[temporary_name_length + 1];
    os::temporary_name(kept);
    if (linkat(dir, name, dir, kept, 0) != 0) {
        // No second name to be had either (a file system without links):
        // the last check is made just before the rename.
        if (!came_out_as(dir, name, expected, before)) return replace_outcome::changed;
        if (renameat(temp_dir, temporary, dir, name) != 0) {
            why = system_failure(errno);
            return replace_outcome::failed;
        }
        return replace_outcome::replaced;
    }
    const int slot = os::register_temporary(dir, kept);
    replace_outcome outcome = replace_outcome::replaced;
    if (!came_out_as(dir, kept, expected, before)) {
        outcome = replace_outcome::changed;
    } else if (renameat(temp_dir, temporary, dir, name) != 0) {
        why = system_failure(errno);
        outcome = replace_outcome::failed;
    } else if (!came_out_as(dir, kept, expected, before)) {
        // Saved over between the two: that version is put back.
        renameat(dir, kept, dir, name);
        outcome = replace_outcome::changed;
    }
    unlinkat(dir, kept, 0);
    os::unregister_temporary(slot);
    return outcome;
}

}  // namespace

bool facts_of(const file_place& place, file_facts& out, failure& why) {
    if (place.through_link) {
        why = {reason::through_link};
        return false;
    }
    struct stat s;
    if (!regular_not_link(place.dir->fd, place.name.c_str(), s, why)) return false;
    out.identity = posix::identity_of(s);
    out.size = s.st_size;
    out.links = static_cast<std::uint64_t>(s.st_nlink);
    return true;
}

replace_outcome replace_listed_file(const file_place& place, const file_facts& expected,
                                    std::span<const std::uint8_t> original, std::string_view bytes,
                                    const char* temporary, failure& why) {
    const std::string_view before(reinterpret_cast<const char*>(original.data()), original.size());
    const int dir = place.dir->fd;
    struct stat st;
    if (!regular_not_link(dir, place.name.c_str(), st, why)) return replace_outcome::failed;
    if (!same_identity(st, expected.identity)) return replace_outcome::changed;
    // What the user set on it is read from the file itself.
    const owned_fd from(open_listed(place));
    if (from.fd < 0 || fstat(from.fd, &st) != 0) {
        why = system_failure(errno);
        return replace_outcome::failed;
    }
    char name[temporary_name_length + 1];
    int slot = -1;
    if (!write_copy_of(dir, name, temporary, slot, from.fd, st, true, false, bytes, why))
        return replace_outcome::failed;
    const replace_outcome outcome = swap_in(dir, name, dir, place.name.c_str(), &expected.identity, before, why);
    if (outcome == replace_outcome::failed) unlinkat(dir, name, 0);
    os::unregister_temporary(slot);
    return outcome;
}

bool output_dir::back_up(const file_place& from, const file_facts& facts, std::string_view below,
                         std::string_view bytes, bool& linked, failure& why) const {
    linked = false;
    std::vector<std::string_view> parts;
    owned_fd dir;
    if (!os::split_below(below, parts, why) || !reach(held_->fd, parts, true, dir, why)) return false;
    const std::string name(parts.back());
    // A second name of a file that has others would change with them.
    if (facts.links == 1 && linkat(from.dir->fd, from.name.c_str(), dir.fd, name.c_str(), 0) == 0) {
        struct stat s;
        // Should the name have been given another file since it was read,
        // that file is no backup of what was read: a copy is made instead.
        if (fstatat(dir.fd, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0 && same_identity(s, facts.identity)) {
            if (flushes_->flush(parts, dir.fd)) {
                linked = true;
                return true;
            }
            why = system_failure(errno);
            unlinkat(dir.fd, name.c_str(), 0);
            return false;
        }
        unlinkat(dir.fd, name.c_str(), 0);
    } else if (facts.links == 1 && errno == EEXIST) {
        why = system_failure(EEXIST);
        return false;
    }
    const stop_section section;
    const owned_fd source(open_listed(from));
    struct stat st;
    if (source.fd < 0 || fstat(source.fd, &st) != 0) {
        why = system_failure(errno);
        return false;
    }
    char temporary[temporary_name_length + 1];
    int slot = -1;
    if (!write_copy_of(dir.fd, temporary, nullptr, slot, source.fd, st, false, true, bytes, why)) return false;
    // Never over a name there already: that may be another run's backup.
    bool ok = renameat2(dir.fd, temporary, dir.fd, name.c_str(), RENAME_NOREPLACE) == 0;
    if (!ok && (errno == EINVAL || errno == ENOSYS)) ok = linkat(dir.fd, temporary, dir.fd, name.c_str(), 0) == 0;
    if (!ok) why = system_failure(errno);
    unlinkat(dir.fd, temporary, 0);
    os::unregister_temporary(slot);
    if (ok && !flushes_->flush(parts, dir.fd)) {
        why = system_failure(errno);
        unlinkat(dir.fd, name.c_str(), 0);
        ok = false;
    }
    return ok;
}

replace_outcome output_dir::restore_to(std::string_view below, const file_place& to, std::string_view expected,
                                       failure& why) const {
    std::vector<std::string_view> parts;
    owned_fd dir;
    if (!os::split_below(below, parts, why) || !reach(held_->fd, parts, false, dir, why))
        return replace_outcome::failed;
    const std::string name(parts.back());
    struct stat backup, now;
    if (!regular_not_link(dir.fd, name.c_str(), backup, why) ||
        !regular_not_link(to.dir->fd, to.name.c_str(), now, why))
        return replace_outcome::failed;
    if (backup.st_dev == now.st_dev && backup.st_ino == now.st_ino) {
        why = {reason::backup_is_file};
        return replace_outcome::failed;
    }
    // On one file system the backup itself goes back, all it has with it.
    const stop_section section;
    if (exchange(dir.fd, name.c_str(), to.dir->fd, to.name.c_str())) {
        if (came_out_as(dir.fd, name.c_str(), nullptr, expected)) {
            unlinkat(dir.fd, name.c_str(), 0);
            return replace_outcome::replaced;
        }
        if (exchange(dir.fd, name.c_str(), to.dir->fd, to.name.c_str())) return replace_outcome::changed;
        why = {reason::not_put_back_after_restore, errno};
        return replace_outcome::failed;
    }
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS) {
        why = system_failure(errno);
        return replace_outcome::failed;
    }
    // Elsewhere a copy of it, with what the user had set on the original.
    const owned_fd source(openat(dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    std::string bytes;
    if (source.fd < 0 || fstat(source.fd, &backup) != 0) {
        why = system_failure(errno);
        return replace_outcome::failed;
    }
    if (!os::read_limited(source.fd, std::int64_t(1) << 30, false, bytes, why)) return replace_outcome::failed;
    char temporary[temporary_name_length + 1];
    int slot = -1;
    if (!write_copy_of(to.dir->fd, temporary, nullptr, slot, source.fd, backup, true, true, bytes, why))
        return replace_outcome::failed;
    const replace_outcome outcome =
        swap_in(to.dir->fd, temporary, to.dir->fd, to.name.c_str(), nullptr, expected, why);
    if (outcome == replace_outcome::failed) unlinkat(to.dir->fd, temporary, 0);
    os::unregister_temporary(slot);
    if (outcome == replace_outcome::replaced) unlinkat(dir.fd, name.c_str(), 0);
    return outcome;
}

bool output_dir::is_same_file(std::string_view below, const file_place& of) const {
    std::vector<std::string_view> parts;
    owned_fd dir;
    failure why;
    if (!os::split_below(below, parts, why) || !reach(held_->fd, parts, false, dir, why)) return false;
    struct stat a, b;
    return fstatat(dir.fd, std::string(parts.back()).c_str(), &a, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstatat(of.dir->fd, of.name.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

bool place_below(const std::shared_ptr<const held_directory>& root, std::string_view below, file_place& out,
                 failure& why) {
    std::vector<std::string_view> parts;
    if (!os::split_below(below, parts, why)) return false;
    // Mounts inside the tree were walked, so may be crossed; links never.
    int at = root->fd;
    owned_fd dir;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        open_how how{};
        how.flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
        const std::string part(parts[i]);
        long next = syscall(SYS_openat2, at, part.c_str(), &how, sizeof how);
        if (next < 0 && errno == ENOSYS) next = openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            why = posix::reason_at(at, part, errno);
            return false;
        }
        dir.reset(static_cast<int>(next));
        at = dir.fd;
    }
    auto held = std::make_shared<held_directory>();
    held->fd = fcntl(at, F_DUPFD_CLOEXEC, 0);
    if (held->fd < 0) {
        why = system_failure(errno);
        return false;
    }
    out = place_of(std::move(held), std::string(parts.back()).c_str(), false);
    return true;
}

bool read_listed_file(const file_place& place, std::int64_t max_bytes, std::string& bytes, failure& why) {
    struct stat s;
    if (!regular_not_link(place.dir->fd, place.name.c_str(), s, why)) return false;
    const owned_fd fd(open_listed(place));
    if (fd.fd < 0) {
        why = system_failure(errno);
        return false;
    }
    return os::read_limited(fd.fd, max_bytes, false, bytes, why);
}

bool remove_listed_file_holding(const file_place& place, std::string_view bytes, failure& why) {
    struct stat s;
    if (!regular_not_link(place.dir->fd, place.name.c_str(), s, why)) return false;
    if (!holds_exactly(place.dir->fd, place.name.c_str(), bytes)) {
        why = {reason::other_contents};
        return false;
    }
    if (unlinkat(place.dir->fd, place.name.c_str(), 0) == 0) return true;
    why = system_failure(errno);
    return false;
}

}  // namespace platform
