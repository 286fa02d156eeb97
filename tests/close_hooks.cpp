// A library for LD_PRELOAD that acts on the scratch file at chosen calls, so
// that a test can change the file at the moment it wants. At the Nth close()
// of a descriptor of the scratch file (counted from 1, every descriptor of
// it counting), after the real close:
//   SEQBENCH_FAIL_CLOSE=N   reports EIO, as NFS reports a write-back error at
//                           the close;
//   SEQBENCH_HOLD_CLOSE=N   with SEQBENCH_HOLD_FDS="W,R": writes one byte to
//                           descriptor W and waits for one byte on R, so that
//                           a test can act while the close is held, as a
//                           close that writes back a large file is.
// Before the Nth write() of a descriptor of the scratch file (counted only
// while SEQBENCH_HOLD_WRITE is set):
//   SEQBENCH_HOLD_WRITE=N   with SEQBENCH_HOLD_FDS="W,R": holds the write as
//                           the close above, before it is made, as a write
//                           to a stalled network share is held in the kernel.
//                           (N may be a list, "3,4", here as for every N.)
//   SEQBENCH_HOLD_WRITE_TO=TEXT  counts instead the writes of descriptors
//                           whose file's name (its last part) holds TEXT,
//                           such as the record's and its temporary file's.
// Before the Nth read() of a descriptor of the scratch file:
//   SEQBENCH_HOLD_READ=N    with SEQBENCH_HOLD_FDS="W,R": holds the read as
//                           the close above, before it is made.
//   SEQBENCH_SHORTEN_AT_READ=N  with SEQBENCH_SHORTEN_TO=BYTES: cuts the file
//                           to BYTES, as another program could after the
//                           pass had looked at its size.
//   SEQBENCH_HIDE_SHORTEN=1 with it: from the cut on, every stat, lstat and
//                           fstat of the file shows the size and time it had
//                           before, as a share's client that caches
//                           attributes would.
//   SEQBENCH_HOLD_READ=N    with SEQBENCH_HOLD_FDS="W,R": holds the read as a
//                           close is held, before it is made.
// Before the Nth open of the name "deleteme" (open or open64, in any
// directory, whatever the open then does):
//   SEQBENCH_SWAP_AT_OPEN=N  with SEQBENCH_SWAP_NAMES="A,B": renames deleteme
//                           to A and B to deleteme (names in the current
//                           directory), so that the name stands for another
//                           file from that open on.
// At the Nth fdatasync() or fsync() of a descriptor of the scratch file:
//   SEQBENCH_FAIL_FLUSH=N   reports EIO instead of flushing, as a medium
//                           that fails its write-back does.
//   SEQBENCH_HOLD_FLUSH=N   with SEQBENCH_HOLD_FDS="W,R": holds the flush as
//                           the close above, before it is made, as a flush
//                           to a slow stick takes its time in the kernel.
// At each read() of a descriptor of the scratch file at offset 0, the first
// of a pass:
//   SEQBENCH_RESIDENCY_LOG=PATH  appends "RESIDENT TOTAL" (pages of the file
//                           in memory, pages of the file) to PATH, measured
//                           with mincore just before the read.
// At each mincore() of the program:
//   SEQBENCH_RESIDENT_SHARE=P  reports the first P per cent of the pages it
//                           covers (rounded down) as in memory and the rest
//                           as not, whatever is there: a file that stayed
//                           partly in memory after its pages were dropped.
// For the whole run:
//   SEQBENCH_NO_FLOCK=1     flock() on a descriptor of the scratch file fails
//                           with EOPNOTSUPP, as on a share that carries no
//                           locks between its clients.
// Before the Nth nanosleep() (counted from 1):
//   SEQBENCH_HOLD_SLEEP=N   with SEQBENCH_HOLD_FDS="W,R": holds as a close is
//                           held, then sleeps, so that a test can act at the
//                           moment the program starts to wait.
// Every other call is left alone.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Whether the path's last part is the scratch file's name.
bool is_scratch_path(const char* path) {
    if (path == nullptr) return false;
    const char* base = std::strrchr(path, '/');
    return std::strcmp(base != nullptr ? base + 1 : path, "deleteme") == 0;
}

// The path the descriptor was opened by, empty if the system does not say.
std::string path_of(int fd) {
    char link[64];
    char target[4096];
    (void)std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return {};
    target[n] = '\0';
    return target;
}

bool names_scratch_file(int fd) {
    const std::string path = path_of(fd);
    return !path.empty() && is_scratch_path(path.c_str());
}

// Whether a write to the descriptor counts for SEQBENCH_HOLD_WRITE: one of
// the scratch file, or with SEQBENCH_HOLD_WRITE_TO one of a file whose name
// holds that text.
bool write_counts(int fd) {
    const char* text = std::getenv("SEQBENCH_HOLD_WRITE_TO");
    if (text == nullptr) return names_scratch_file(fd);
    const std::string path = path_of(fd);
    const std::size_t slash = path.rfind('/');
    return slash != std::string::npos && path.find(text, slash + 1) != std::string::npos;
}

// Whether the variable names this call (its number among its kind, or one
// of a list of numbers: "3,4").
bool is_this_call(const char* variable, int number) {
    const char* value = std::getenv(variable);
    while (value != nullptr && *value != '\0') {
        if (std::atoi(value) == number) return true;
        value = std::strchr(value, ',');
        if (value != nullptr) ++value;
    }
    return false;
}

// Tells the test the call is held, then waits until it lets go.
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

// The file as it was before SEQBENCH_SHORTEN_AT_READ cut it, for
// SEQBENCH_HIDE_SHORTEN: which file, its size and its time.
bool hiding = false;
dev_t hidden_device = 0;
ino_t hidden_inode = 0;
off_t hidden_size = 0;
struct timespec hidden_time {};

// Shows the file as it was before the cut, where `st` is of the cut file.
template <class Stat>
void hide_cut(int result, Stat* st) {
    if (result != 0 || !hiding || st->st_dev != hidden_device || st->st_ino != hidden_inode) return;
    st->st_size = hidden_size;
    st->st_mtim = hidden_time;
}

int closes_seen = 0;
int flushes_seen = 0;
int reads_seen = 0;
int writes_seen = 0;
int opens_seen = 0;
int sleeps_seen = 0;

// Counts an open of the scratch file's name; before the chosen one, gives
// the name to the other file.
void before_open(const char* path) {
    if (!is_scratch_path(path)) return;
    ++opens_seen;
    if (!is_this_call("SEQBENCH_SWAP_AT_OPEN", opens_seen)) return;
    const char* names = std::getenv("SEQBENCH_SWAP_NAMES");
    const char* comma = names != nullptr ? std::strchr(names, ',') : nullptr;
    if (comma == nullptr) std::abort();
    const std::string moved_to(names, comma);
    const int saved = errno;
    if (std::rename("deleteme", moved_to.c_str()) != 0 || std::rename(comma + 1, "deleteme") != 0) {
        std::abort();
    }
    errno = saved;
}

// Forwards an open to the next library's `name` (open or open64), with the
// mode where the flags call for one.
int forward_open(const char* name, const char* path, int flags, va_list args) {
    using open_function = int (*)(const char*, int, ...);
    const auto real_open = reinterpret_cast<open_function>(dlsym(RTLD_NEXT, name));
    before_open(path);
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        const auto mode = static_cast<mode_t>(va_arg(args, int));
        return real_open(path, flags, mode);
    }
    return real_open(path, flags);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = forward_open("open", path, flags, args);
    va_end(args);
    return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = forward_open("open64", path, flags, args);
    va_end(args);
    return fd;
}

namespace {

using mincore_function = int (*)(void*, size_t, unsigned char*);

// The system's mincore, for the log's own look as well as the program's.
mincore_function real_mincore() {
    static const auto real = reinterpret_cast<mincore_function>(dlsym(RTLD_NEXT, "mincore"));
    return real;
}

// Appends to SEQBENCH_RESIDENCY_LOG how many of the file's pages are in
// memory, where the descriptor is at the start of the file.
void log_residency(int fd) {
    const char* log = std::getenv("SEQBENCH_RESIDENCY_LOG");
    if (log == nullptr || ::lseek(fd, 0, SEEK_CUR) != 0) return;
    const int saved = errno;
    struct stat st {};
    const long page = ::sysconf(_SC_PAGESIZE);
    if (::fstat(fd, &st) != 0 || page <= 0) std::abort();
    const auto length = static_cast<std::size_t>(st.st_size);
    const std::size_t pages =
        (length + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page);
    std::size_t resident = 0;
    if (length > 0) {
        void* const mapped = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
        if (mapped == MAP_FAILED) std::abort();
        std::string vector(pages, '\0');
        if (real_mincore()(mapped, length, reinterpret_cast<unsigned char*>(&vector[0])) != 0) {
            std::abort();
        }
        for (const char byte : vector) resident += static_cast<std::size_t>(byte & 1);
        ::munmap(mapped, length);
    }
    FILE* out = std::fopen(log, "a");
    if (out == nullptr) std::abort();
    if (std::fprintf(out, "%zu %zu\n", resident, pages) < 0 || std::fclose(out) != 0) std::abort();
    errno = saved;
}

// Counts a flush of the scratch file, holding the chosen one; true where it
// is to fail.
bool flush_fails(int fd) {
    if (!names_scratch_file(fd)) return false;
    ++flushes_seen;
    if (is_this_call("SEQBENCH_HOLD_FLUSH", flushes_seen)) hold();
    if (!is_this_call("SEQBENCH_FAIL_FLUSH", flushes_seen)) return false;
    errno = EIO;
    return true;
}

}  // namespace

extern "C" int fdatasync(int fd) {
    using flush_function = int (*)(int);
    static const auto real_fdatasync =
        reinterpret_cast<flush_function>(dlsym(RTLD_NEXT, "fdatasync"));
    return flush_fails(fd) ? -1 : real_fdatasync(fd);
}

extern "C" int fsync(int fd) {
    using flush_function = int (*)(int);
    static const auto real_fsync = reinterpret_cast<flush_function>(dlsym(RTLD_NEXT, "fsync"));
    return flush_fails(fd) ? -1 : real_fsync(fd);
}

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
    using read_function = ssize_t (*)(int, void*, size_t);
    static const auto real_read = reinterpret_cast<read_function>(dlsym(RTLD_NEXT, "read"));
    if (names_scratch_file(fd)) {
        log_residency(fd);
        ++reads_seen;
        if (is_this_call("SEQBENCH_HOLD_READ", reads_seen)) hold();
        if (is_this_call("SEQBENCH_SHORTEN_AT_READ", reads_seen)) {
            const char* to = std::getenv("SEQBENCH_SHORTEN_TO");
            const int saved = errno;
            struct stat before {};
            if (to == nullptr || ::fstat(fd, &before) != 0 ||
                ::truncate(path_of(fd).c_str(), static_cast<off_t>(std::atoll(to))) != 0)
                std::abort();
            if (is_this_call("SEQBENCH_HIDE_SHORTEN", 1)) {
                hidden_device = before.st_dev;
                hidden_inode = before.st_ino;
                hidden_size = before.st_size;
                hidden_time = before.st_mtim;
                hiding = true;
            }
            errno = saved;
        }
    }
    return real_read(fd, buffer, size);
}

extern "C" ssize_t write(int fd, const void* buffer, size_t size) {
    using write_function = ssize_t (*)(int, const void*, size_t);
    static const auto real_write = reinterpret_cast<write_function>(dlsym(RTLD_NEXT, "write"));
    // Looked at only when asked for: every line the program prints is a
    // write too, and a whole run makes 102,400 more.
    static const bool counting = std::getenv("SEQBENCH_HOLD_WRITE") != nullptr;
    if (counting && write_counts(fd)) {
        ++writes_seen;
        if (is_this_call("SEQBENCH_HOLD_WRITE", writes_seen)) hold();
    }
    return real_write(fd, buffer, size);
}

extern "C" int close(int fd) {
    using close_function = int (*)(int);
    static const auto real_close = reinterpret_cast<close_function>(dlsym(RTLD_NEXT, "close"));
    const bool scratch = names_scratch_file(fd);
    const int result = real_close(fd);
    if (!scratch || result != 0) return result;
    ++closes_seen;
    if (is_this_call("SEQBENCH_HOLD_CLOSE", closes_seen)) hold();
    if (is_this_call("SEQBENCH_FAIL_CLOSE", closes_seen)) {
        errno = EIO;
        return -1;
    }
    return result;
}

extern "C" int mincore(void* start, size_t length, unsigned char* pages) {
    const int result = real_mincore()(start, length, pages);
    const char* share = std::getenv("SEQBENCH_RESIDENT_SHARE");
    const long page = ::sysconf(_SC_PAGESIZE);
    if (result != 0 || share == nullptr || page <= 0) return result;
    const std::size_t count =
        (length + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page);
    const std::size_t resident = count * static_cast<std::size_t>(std::atoi(share)) / 100;
    for (std::size_t i = 0; i < count; ++i) pages[i] = i < resident ? 1 : 0;
    return result;
}

extern "C" int flock(int fd, int operation) {
    using flock_function = int (*)(int, int);
    static const auto real_flock = reinterpret_cast<flock_function>(dlsym(RTLD_NEXT, "flock"));
    if (is_this_call("SEQBENCH_NO_FLOCK", 1) && names_scratch_file(fd)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return real_flock(fd, operation);
}

extern "C" int nanosleep(const struct timespec* duration, struct timespec* left) {
    using sleep_function = int (*)(const struct timespec*, struct timespec*);
    static const auto real_sleep = reinterpret_cast<sleep_function>(dlsym(RTLD_NEXT, "nanosleep"));
    ++sleeps_seen;
    if (is_this_call("SEQBENCH_HOLD_SLEEP", sleeps_seen)) hold();
    return real_sleep(duration, left);
}

// The stat calls, for SEQBENCH_HIDE_SHORTEN: each as the C library names it,
// with or without the 64-bit suffix.
namespace {

template <class Function>
Function next_function(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fstat(int fd, struct stat* st) {
    static const auto real = next_function<int (*)(int, struct stat*)>("fstat");
    const int result = real(fd, st);
    hide_cut(result, st);
    return result;
}

extern "C" int fstat64(int fd, struct stat64* st) {
    static const auto real = next_function<int (*)(int, struct stat64*)>("fstat64");
    const int result = real(fd, st);
    hide_cut(result, st);
    return result;
}

extern "C" int lstat(const char* path, struct stat* st) {
    static const auto real = next_function<int (*)(const char*, struct stat*)>("lstat");
    const int result = real(path, st);
    hide_cut(result, st);
    return result;
}

extern "C" int lstat64(const char* path, struct stat64* st) {
    static const auto real = next_function<int (*)(const char*, struct stat64*)>("lstat64");
    const int result = real(path, st);
    hide_cut(result, st);
    return result;
}

extern "C" int stat(const char* path, struct stat* st) {
    static const auto real = next_function<int (*)(const char*, struct stat*)>("stat");
    const int result = real(path, st);
    hide_cut(result, st);
    return result;
}

extern "C" int stat64(const char* path, struct stat64* st) {
    static const auto real = next_function<int (*)(const char*, struct stat64*)>("stat64");
    const int result = real(path, st);
    hide_cut(result, st);
    return result;
}
