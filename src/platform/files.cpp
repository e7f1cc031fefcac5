/*
 * Does the tool's stand-alone file work: replacing a file whole, reading a small one under a size
 * cap, making directories and answering questions about paths. Path strings mostly pass through
 * one conversion first, so that Windows reads them as UTF-8. Failures come back as false or null,
 * with the reason in `problem` or errno, which is why errno is saved before any cleanup call that
 * could overwrite it. Replacement depends on its order: exclusive create, write, close, then
 * rename.
 */
#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace platform {

namespace fs = std::filesystem;

namespace {

fs::path native(const std::string& path) {
#ifdef _WIN32
    return fs::path(std::u8string(path.begin(), path.end()));  // names are UTF-8 there
#else
    return fs::path(path);
#endif
}

// Exclusive creation fails with EEXIST when the name is taken, which replace_file's loop relies on
// to move on to another name. Binary mode keeps Windows from altering line ends.
int open_new(const fs::path& p) {
#ifdef _WIN32
    return _wopen(p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    return open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0666);
#endif
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // One call moves at most 1 GiB, so the count fits the 32-bit one Windows takes; 3 GiB
        // needs at least three rounds.
        const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1u << 30));
        const auto n = write(fd, bytes.data(), chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that moves nothing sets no errno, so one is supplied for the caller's
            // message.
            if (n == 0) errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool rename_over(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    // MoveFileExW reports through GetLastError, while replace_file reads errno.
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
#else
    return rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace

bool replace_file(const std::string& path, std::string_view bytes, std::string& problem) {
    const fs::path target = native(path);
    // Beside the target, so that the rename stays on one file system; a
    // name taken by another run or an old leftover is passed over.
    fs::path temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = target;
        temporary += ".tmp" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        fd = open_new(temporary);
        // Only a taken name is worth another try: for process 1234, "a.png.tmp1234-0" is followed
        // by "a.png.tmp1234-1". Any other error would recur, so it ends the loop and is reported.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        problem = std::strerror(errno);
        return false;
    }
    const bool written = write_all(fd, bytes);
    int error = errno;
    const bool closed = close(fd) == 0;
    // Closing can be what reports a failed write, so it is checked before the rename; after a
    // failed write, the earlier reason is kept.
    if (written && !closed) error = errno;
    if (written && closed && rename_over(temporary, target)) return true;
    if (written && closed) error = errno;
    std::error_code ec;
    // The removal's own error goes to `ec` and is dropped, so that `problem` names the step that
    // failed first.
    fs::remove(temporary, ec);
    problem = std::strerror(error ? error : EIO);
    return false;
}

bool make_directories(const std::string& path, std::string& problem) {
    std::error_code ec;
    fs::create_directories(native(path), ec);
    if (!ec && fs::is_directory(native(path), ec)) return true;
    problem = ec ? ec.message() : std::strerror(ENOTDIR);
    return false;
}

std::size_t path_length(const std::string& path) {
#ifdef _WIN32
    std::error_code ec;
    const fs::path absolute = fs::absolute(native(path), ec);
    return ec ? path.size() : absolute.u8string().size();
#else
    return path.size();
#endif
}

bool is_directory(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(native(path), ec);
}

bool is_regular_file(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(native(path), ec));
}

bool remove_regular_file(const std::string& path, std::string& problem) {
    if (!is_regular_file(path)) {
        problem = "not a regular file";
        return false;
    }
    std::error_code ec;
    if (fs::remove(native(path), ec)) return true;
    // The file can vanish after the check above; remove then returns false with no error set.
    problem = ec ? ec.message() : std::strerror(ENOENT);
    return false;
}

bool is_inside(const std::string& path, const std::string& dir) {
    std::error_code ec;
    const fs::path inner = fs::weakly_canonical(fs::absolute(native(path), ec), ec);
    if (ec) return false;
    const fs::path outer = fs::weakly_canonical(fs::absolute(native(dir), ec), ec);
    if (ec) return false;
    auto i = inner.begin();
    // Compares whole components, not characters: "/a/bc" is not inside "/a/b", but "/a/b/c" is, as
    // is "/a/b" itself.
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

std::FILE* create_text_file(const char* name) {
#ifdef _WIN32
    // Windows names can't be FIFOs; its text mode turns line feeds into CRLF.
    return std::fopen(name, "w");
#else
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    // Written as usual once it is open: a FIFO with a reader may make us wait.
    const int flags = fcntl(fd, F_GETFL);
    // Clears that one flag and keeps the others; left set, a full pipe would fail writes with
    // EAGAIN.
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose closes it; on failure it is still ours
    // to close.
    std::FILE* file = fdopen(fd, "w");
    if (!file) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
#endif
}

bool read_option_file(const std::string& path, std::int64_t max_bytes, bool exact, std::string& bytes,
                      std::string& problem) {
#ifdef _WIN32
    const int fd = _wopen(native(path).c_str(), _O_RDONLY | _O_BINARY);
    struct _stat64 st;
    auto stat_of = [&] { return _fstat64(fd, &st); };
#else
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    auto stat_of = [&] { return fstat(fd, &st); };
#endif
    if (fd < 0) {
        problem = std::strerror(errno);
        return false;
    }
    // `why` is a string built before the close, so strerror's text is taken while errno still
    // holds the reason.
    auto fail = [&](std::string why) {
        close(fd);
        problem = std::move(why);
        return false;
    };
    if (stat_of() != 0) return fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    const std::string limit = (exact ? ", not " : ", more than ") + std::to_string(max_bytes);
    if (st.st_size > max_bytes || (exact && st.st_size != max_bytes))
        return fail("holds " + std::to_string(st.st_size) + " bytes" + limit);
    // One byte more than the size says, to see a file that has grown since.
    bytes.assign(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const auto n = read(fd, bytes.data() + got, static_cast<unsigned>(bytes.size() - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::strerror(errno));
        // The usual way out: a 100-byte file gets a 101-byte buffer, so after 100 bytes the next
        // read returns 0.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    // It changed while it was read.
    if (got > static_cast<std::size_t>(max_bytes) || (exact && got != static_cast<std::size_t>(max_bytes))) {
        problem = "holds " + std::to_string(got) + " bytes" + limit;
        return false;
    }
    // Drops the spare byte, and more if the file shrank. Only a true return makes `bytes` usable,
    // since a failure during or after reading leaves it partly filled.
    bytes.resize(got);
    return true;
}

}  // namespace platform
