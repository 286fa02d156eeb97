// A library for LD_PRELOAD that acts at the Nth close() of a descriptor of
// the scratch file (counted from 1, every descriptor of it counting), after
// the real close:
//   SEQBENCH_FAIL_CLOSE=N   reports EIO, as NFS reports a write-back error at
//                           the close;
//   SEQBENCH_HOLD_CLOSE=N   with SEQBENCH_HOLD_FDS="W,R": writes one byte to
//                           descriptor W and waits for one byte on R, so that
//                           a test can act while the close is held, as a
//                           close that writes back a large file is.
// Every other close is left alone.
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

// Whether the variable names this close.
bool is_this_close(const char* variable, int close_number) {
    const char* value = std::getenv(variable);
    return value != nullptr && std::atoi(value) == close_number;
}

// Tells the test the close is held, then waits until it lets go.
void hold() {
    int tell = -1;
    int wait = -1;
    const char* fds = std::getenv("SEQBENCH_HOLD_FDS");
    if (fds == nullptr || std::sscanf(fds, "%d,%d", &tell, &wait) != 2) std::abort();
    const int saved = errno;
    char byte = 'h';
    if (::write(tell, &byte, 1) != 1) std::abort();
    ssize_t got;
    do {
        got = ::read(wait, &byte, 1);
    } while (got < 0 && errno == EINTR);
    errno = saved;
}

int closes_seen = 0;

}  // namespace

extern "C" int close(int fd) {
    using close_function = int (*)(int);
    static const auto real_close = reinterpret_cast<close_function>(dlsym(RTLD_NEXT, "close"));
    const bool scratch = names_scratch_file(fd);
    const int result = real_close(fd);
    if (!scratch || result != 0) return result;
    ++closes_seen;
    if (is_this_close("SEQBENCH_HOLD_CLOSE", closes_seen)) hold();
    if (is_this_close("SEQBENCH_FAIL_CLOSE", closes_seen)) {
        errno = EIO;
        return -1;
    }
    return result;
}
