// Loaded into dt1census with LD_PRELOAD by a test: every DT1 file it reads
// in parts is cut to nothing right after the first part is read, as another
// program might cut it short while the tool reads it.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {
void cut_if_dt1(int fd) {
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n > 0) {
        path[n] = '\0';
        if (std::strstr(path, ".dt1") && truncate(path, 0) != 0) std::perror("truncate");
    }
}
}  // namespace

extern "C" ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
    using pread_fn = ssize_t (*)(int, void*, size_t, off_t);
    static const auto real = reinterpret_cast<pread_fn>(dlsym(RTLD_NEXT, "pread"));
    const ssize_t got = real(fd, buf, count, offset);
    if (got > 0) cut_if_dt1(fd);
    return got;
}

extern "C" ssize_t pread64(int fd, void* buf, size_t count, off_t offset) { return pread(fd, buf, count, offset); }
