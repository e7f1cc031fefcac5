// Loaded into dt1census with LD_PRELOAD by a test: every rename waits a
// while first, so that a signal sent during a run finds its temporaries
// in place.
#include <dlfcn.h>
#include <stdio.h>
#include <time.h>

namespace {
void pause() {
    const timespec wait{0, 150 * 1000 * 1000};
    nanosleep(&wait, nullptr);
}
}  // namespace

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    using fn = int (*)(int, const char*, int, const char*);
    static const auto real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "renameat"));
    pause();
    return real(from_dir, from, to_dir, to);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    using fn = int (*)(int, const char*, int, const char*, unsigned);
    static const auto real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "renameat2"));
    pause();
    return real(from_dir, from, to_dir, to, flags);
}

extern "C" int rename(const char* from, const char* to) {
    using fn = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "rename"));
    pause();
    return real(from, to);
}
