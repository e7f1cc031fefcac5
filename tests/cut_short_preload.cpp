// Loaded into dt1census with LD_PRELOAD by a test: every DT1 file it maps is
// cut to nothing right after the mapping is made, as another program might
// cut it short while the tool reads it.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

extern "C" void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    using mmap_fn = void* (*)(void*, size_t, int, int, int, off_t);
    static const auto real = reinterpret_cast<mmap_fn>(dlsym(RTLD_NEXT, "mmap"));
    void* map = real(addr, length, prot, flags, fd, offset);
    if (map != MAP_FAILED && fd >= 0) {
        char link[64], path[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, path, sizeof path - 1);
        if (n > 0) {
            path[n] = '\0';
            if (std::strstr(path, ".dt1") && truncate(path, 0) != 0) std::perror("truncate");
        }
    }
    return map;
}
