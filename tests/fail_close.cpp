// A library for LD_PRELOAD: the Nth close() of a descriptor of the scratch
// file (N from SEQBENCH_FAIL_CLOSE, counted from 1) closes it and then reports
// EIO, as NFS reports a write-back error at the close. Every other close is
// left alone.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool names_scratch_file(int fd) {
    char link[64];
    char target[4096];
    (void)std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    const char* base = std::strrchr(target, '/');
    return base != nullptr && std::strcmp(base + 1, "deleteme") == 0;
}

int closes_seen = 0;

}  // namespace

extern "C" int close(int fd) {
    using close_function = int (*)(int);
    static const auto real_close = reinterpret_cast<close_function>(dlsym(RTLD_NEXT, "close"));
    const bool scratch = names_scratch_file(fd);
    const int result = real_close(fd);
    const char* failing = std::getenv("SEQBENCH_FAIL_CLOSE");
    if (scratch && result == 0 && failing != nullptr && ++closes_seen == std::atoi(failing)) {
        errno = EIO;
        return -1;
    }
    return result;
}
