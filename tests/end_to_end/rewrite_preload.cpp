// Loaded into dt1census with LD_PRELOAD by a test: every DT1 file the tool
// reads, whole or in parts, is written over in place right after,
// with the same bytes in the same size, as another program copying a file
// over it would.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {
using pread_fn = ssize_t (*)(int, void*, size_t, off_t);
ssize_t real_pread(int fd, void* buf, size_t count, off_t offset) {
    static const auto real = reinterpret_cast<pread_fn>(dlsym(RTLD_NEXT, "pread"));
    return real(fd, buf, count, offset);
}

void rewrite(int fd) {
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return;
    path[n] = '\0';
    if (!std::strstr(path, ".dt1")) return;
    // Past the file system's clock tick, so that the rewrite leaves a new time.
    const timespec pause{0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    const int out = open(path, O_WRONLY);
    if (out < 0) return;
    char first = 0;
    if (real_pread(fd, &first, 1, 0) == 1 && pwrite(out, &first, 1, 0) != 1) std::perror("pwrite");
    close(out);
}
}  // namespace

extern "C" ssize_t read(int fd, void* buf, size_t count) {
    using read_fn = ssize_t (*)(int, void*, size_t);
    static const auto real = reinterpret_cast<read_fn>(dlsym(RTLD_NEXT, "read"));
    const ssize_t got = real(fd, buf, count);
    if (got > 0) rewrite(fd);
    return got;
}

// Reads of a file in parts, from where they ask.
extern "C" ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
    const ssize_t got = real_pread(fd, buf, count, offset);
    if (got > 0) rewrite(fd);
    return got;
}

extern "C" ssize_t pread64(int fd, void* buf, size_t count, off_t offset) { return pread(fd, buf, count, offset); }
