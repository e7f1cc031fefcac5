// Loaded into dt1census with LD_PRELOAD by a test: just before the tool
// swaps a fixed file into place, another program saves a new version of
// that file the way editors do, by writing a temporary and renaming it
// over the name. The new version is the file DT1CENSUS_SAVE_MEANWHILE
// names; each DT1 name is saved over once. With DT1CENSUS_NO_EXCHANGE set
// instead, the file system can't swap two names (EINVAL), as some can't.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

std::mutex mutex;
std::set<std::string> saved;

void save_over(int dir, const char* name) {
    const char* with = std::getenv("DT1CENSUS_SAVE_MEANWHILE");
    const std::size_t n = std::strlen(name);
    if (!with || n < 4 || strcasecmp(name + n - 4, ".dt1") != 0) return;
    {
        std::lock_guard lock(mutex);
        if (!saved.insert(name).second) return;
    }
    std::vector<char> bytes(1 << 22);
    const int in = open(with, O_RDONLY);
    const ssize_t size = in >= 0 ? read(in, bytes.data(), bytes.size()) : -1;
    if (in >= 0) close(in);
    if (size <= 0) return;
    const std::string temporary = std::string(name) + ".editor-save";
    const int out = openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) return;
    if (write(out, bytes.data(), static_cast<size_t>(size)) != size) perror("write");
    close(out);
    renameat(dir, temporary.c_str(), dir, name);
}

}  // namespace

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    using fn = int (*)(int, const char*, int, const char*, unsigned);
    static const auto real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "renameat2"));
    if ((flags & RENAME_EXCHANGE) && std::getenv("DT1CENSUS_NO_EXCHANGE")) {
        errno = EINVAL;
        return -1;
    }
    if (flags & RENAME_EXCHANGE) save_over(to_dir, to);
    return real(from_dir, from, to_dir, to, flags);
}
