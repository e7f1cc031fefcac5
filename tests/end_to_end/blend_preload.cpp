// Loaded into dt1census with LD_PRELOAD by a test: the first large read of
// a DT1 file (the whole file's, or a window's) stops halfway while another
// version (the file named by DT1CENSUS_BLEND_WITH, of the same size) is
// written over it in place, then goes on: the tool gets half of each, as
// it would from a writer running beside it, and the file is left holding
// the other version.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
bool is_dt1(int fd) {
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    return std::strstr(path, ".dt1") != nullptr;
}

void write_other_version(int fd) {
    const char* with = std::getenv("DT1CENSUS_BLEND_WITH");
    if (!with) return;
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return;
    path[n] = '\0';
    std::vector<char> other(1 << 24);
    const int in = open(with, O_RDONLY);
    const ssize_t size = in >= 0 ? pread(in, other.data(), other.size(), 0) : -1;
    if (in >= 0) close(in);
    const int out = open(path, O_WRONLY);
    if (out < 0 || size <= 0) return;
    if (pwrite(out, other.data(), static_cast<size_t>(size), 0) != size) std::perror("pwrite");
    close(out);
}
}  // namespace

namespace {
bool done = false;

// A census's reads; the tool's checks read in smaller chunks.
bool blends(int fd, size_t count) {
    if (done || count <= 65536 || !is_dt1(fd)) return false;
    done = true;
    return true;
}

using pread_fn = ssize_t (*)(int, void*, size_t, off_t);

ssize_t blended_pread(const char* name, int fd, void* buf, size_t count, off_t offset) {
    static const auto real = reinterpret_cast<pread_fn>(dlsym(RTLD_NEXT, name));
    if (!blends(fd, count)) return real(fd, buf, count, offset);
    const ssize_t first = real(fd, buf, count / 2, offset);
    if (first <= 0) return first;
    write_other_version(fd);
    const ssize_t rest = real(fd, static_cast<char*>(buf) + first, count - static_cast<size_t>(first), offset + first);
    return rest < 0 ? rest : first + rest;
}
}  // namespace

extern "C" ssize_t read(int fd, void* buf, size_t count) {
    using read_fn = ssize_t (*)(int, void*, size_t);
    static const auto real = reinterpret_cast<read_fn>(dlsym(RTLD_NEXT, "read"));
    if (!blends(fd, count)) return real(fd, buf, count);
    const ssize_t first = real(fd, buf, count / 2);
    if (first <= 0) return first;
    write_other_version(fd);
    const ssize_t rest = real(fd, static_cast<char*>(buf) + first, count - static_cast<size_t>(first));
    return rest < 0 ? rest : first + rest;
}

extern "C" ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
    return blended_pread("pread", fd, buf, count, offset);
}

extern "C" ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
    return blended_pread("pread64", fd, buf, count, offset);
}
