// The scratch file on POSIX systems, through plain system calls.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <type_traits>
#include <utility>

#include "scratch_file.h"

// The last pass moves 3,355,443,200 bytes: without 64-bit file offsets a
// 32-bit build would fail at 2 GiB.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");

namespace {

int as_fd(const scratch_file& file) { return static_cast<int>(file.handle()); }

pass_failure failure_of(failure_kind kind, pass_direction direction, int code = 0) {
    return {kind, direction, code};
}

// The user this run writes as, asked once.
uid_t run_user() {
    static const uid_t user = ::geteuid();
    return user;
}

// Refuses, before anything opens it, a name that lstat shows to be a link,
// anything but a regular file, or a file of another user: opening a FIFO
// would end its reader's input, opening a device can have effects of its
// own, and a file another user made in a folder both may write (a sticky
// /tmp, a group's share) is theirs even where its mode lets this run write
// it. A name that does not exist is left to the open.
pass_failure look_before_opening(pass_direction direction) {
    struct stat st {};
    if (::lstat(SCRATCH_FILE_NAME, &st) != 0) return {};
    if (S_ISLNK(st.st_mode)) return failure_of(failure_kind::symbolic_link, direction);
    if (!S_ISREG(st.st_mode)) return failure_of(failure_kind::not_regular, direction);
    if (st.st_uid != run_user()) return failure_of(failure_kind::other_owner, direction);
    return {};
}

// Names the refusal for a name that could not be opened, where a second look
// shows it is not a regular file (it changed after the first); otherwise the
// open simply failed.
pass_failure open_failure(pass_direction direction, int code) {
    const pass_failure looked = look_before_opening(direction);
    if (failed(looked)) return looked;
    return failure_of(failure_kind::open_failed, direction, code);
}

// Whether two descriptors are of one file.
bool same_file(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Opens the name once more, without creating it, following a link or
// blocking, for the run's lock.
int open_again(int access) {
    int fd;
    do {
        fd = ::open(SCRATCH_FILE_NAME, access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Takes the run's lock on the file the pass has just opened (`pass_fd`): an
// exclusive advisory flock on a descriptor of its own. It denies no other
// program anything. Where the file system has no locks, the run goes on
// without one. The descriptor is read-only where it can be: a second writer
// of the file would change what the file system does at a pass's close (ext4
// keeps a file's preallocated blocks while another writer has it open). NFS
// turns flock into a POSIX lock, whose exclusive form needs a descriptor open
// for writing: there the lock is taken on one. A file open to its owner for
// writing only is opened for writing too.
pass_failure take_run_lock(int pass_fd, pass_direction direction, run_lock& lock) {
    // The name is looked at again: it may have changed after the pass's open.
    const pass_failure looked = look_before_opening(direction);
    if (failed(looked)) return looked;
    for (const int access : {O_RDONLY, O_WRONLY}) {
        const int fd = open_again(access);
        if (fd < 0) {
            if (errno == EACCES && access == O_RDONLY) continue;
            return open_failure(direction, errno);
        }
        scratch_file holder(fd);
        // The name was given to another file between the two opens: whoever
        // did that is at work on it.
        if (!same_file(fd, pass_fd)) return failure_of(failure_kind::in_use, direction);
        int result;
        do {
            result = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (result != 0 && errno == EINTR);
        if (result == 0) {
            lock.holder = std::move(holder);
            return {};
        }
        if (errno == EWOULDBLOCK) return failure_of(failure_kind::in_use, direction);
        if (!(errno == EBADF && access == O_RDONLY)) break;
    }
    return {};
}

// Takes the run's lock at the first open; at every later one, makes sure the
// name still stands for the locked file. If it does not, the file was removed
// and another run may have made the new one: it is not this run's to use.
pass_failure hold_run_lock(int pass_fd, pass_direction direction, run_lock& lock) {
    if (!lock.holder.is_open()) return take_run_lock(pass_fd, direction, lock);
    if (!same_file(pass_fd, as_fd(lock.holder))) return failure_of(failure_kind::in_use, direction);
    return {};
}

// The file_state of what a stat call saw.
file_state state_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The file_state of an open descriptor; false where the system cannot tell.
bool read_file_state(int fd, file_state& state) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    state = state_of(st);
    return true;
}

// Whether the file system of `fd` lets a client keep a file's attributes for
// a while, by statfs's type (the numbers of <linux/magic.h>): FUSE, which
// sshfs and every other FUSE file system mount as, NFS and SMB (cifs, smb3,
// the old smbfs). A size or time seen there may be seconds old: sshfs, as
// mounted by default, answers a look by name from a cache of its own for
// 20 s, NFS keeps attributes for 3 to 60 s. Elsewhere a look is the file's
// state now.
bool attributes_may_be_cached(int fd) {
#ifdef __linux__
    constexpr std::uint64_t FUSE = 0x65735546U;
    constexpr std::uint64_t NFS = 0x6969U;
    constexpr std::uint64_t CIFS = 0xFF534D42U;
    constexpr std::uint64_t SMB2 = 0xFE534D42U;
    constexpr std::uint64_t SMB = 0x517BU;
    struct statfs st {};
    if (::fstatfs(fd, &st) != 0) return false;
    // Unsigned first: a 32-bit system's f_type is a signed int, and CIFS's
    // number would widen to a negative one.
    using magic_type = std::make_unsigned_t<decltype(st.f_type)>;
    const std::uint64_t type = static_cast<magic_type>(st.f_type);
    return type == FUSE || type == NFS || type == CIFS || type == SMB2 || type == SMB;
#else
    (void)fd;
    return false;
#endif
}

// How much of the file a look at its end reads: the last page's worth of
// bytes before the end and one past it.
constexpr std::size_t END_BYTES = 4096;

// What a look at the file's end found: the bytes that came back from the
// last END_BYTES before the size seen and one past it, how many, and the
// file's state after that read.
struct end_look {
    std::size_t count = 0;
    std::array<unsigned char, END_BYTES + 1> bytes{};
    file_state state;
};

// Whether two looks at the end found the same bytes of the same file.
bool same_end(const end_look& a, const end_look& b) {
    return a.count == b.count &&
           std::equal(a.bytes.begin(), a.bytes.begin() + a.count, b.bytes.begin()) &&
           same_state(a.state, b.state);
}

// Whether a look found the end where `size` puts it: no byte past it, all of
// those before it.
bool ends_at(const end_look& look, std::int64_t size) {
    return static_cast<std::int64_t>(look.count) == std::min<std::int64_t>(size, END_BYTES) &&
           look.state.size == size;
}

// Reads the end of the file that `size` bytes would have, afresh, through a
// descriptor of its own: a new open makes a network file system's client ask
// the server (FUSE drops the pages it kept, NFS checks the attributes it
// holds), the bytes come from the file as it is, and a read that asks past
// the end makes FUSE ask the size with the open file's handle, past any
// cache of attributes by name; the state is taken after that read. False
// where the file cannot be opened for reading or read.
bool look_at_end(std::int64_t size, end_look& look) {
    int fd;
    do {
        fd = ::open(SCRATCH_FILE_NAME, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    const scratch_file reader(fd);
    const std::int64_t start =
        std::max<std::int64_t>(0, size - static_cast<std::int64_t>(END_BYTES));
    look.count = 0;
    while (look.count < look.bytes.size()) {
        const ssize_t n =
            ::pread(fd, look.bytes.data() + look.count, look.bytes.size() - look.count,
                    static_cast<off_t>(start + static_cast<std::int64_t>(look.count)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        look.count += static_cast<std::size_t>(n);
    }
    return read_file_state(fd, look.state);
}

// Sleeps `seconds`, the whole time even if a signal comes.
void wait_seconds(time_t seconds) {
    timespec left{seconds, 0};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Whether the file found at a run's first open with data in it is still
// being written: looked at again a second later, it must be the same file
// under the name, of the same size and time. A file left full by a run that
// was killed does not change, and is this run's to take; one that grows, or
// whose name went to a new file, belongs to a run that no lock keeps apart
// from this one. Where a client may cache attributes the second look comes
// three seconds later, past FUSE's and SMB's default of one second, and
// each look reads the file's end: a cache of attributes by name that keeps
// them longer (sshfs's, 20 s) would hide the growth, but not from a read.
bool still_changing(int fd, const file_state& seen, bool attributes_cached) {
    end_look before;
    const bool looked = attributes_cached && look_at_end(seen.size, before);
    wait_seconds(attributes_cached ? 3 : 1);
    if (looked) {
        end_look after;
        if (!look_at_end(seen.size, after) || !same_end(before, after)) return true;
    }
    file_state again;
    struct stat named {};
    return !read_file_state(fd, again) || !same_state(again, seen) ||
           ::lstat(SCRATCH_FILE_NAME, &named) != 0 || !same_state(state_of(named), seen);
}

// Compares the opened file with what this run knows of it. Where a client
// may cache attributes, a write pass, which empties the file, and the final
// emptying look at the file's end afresh too: the attributes this descriptor
// shows may be those of the file as this run left it, while another run on
// another computer has cut it and is writing it anew.
pass_failure compare_with_what_was_left(int fd, pass_direction direction, run_lock& lock) {
    file_state seen;
    if (!read_file_state(fd, seen)) {
        return failure_of(failure_kind::open_failed, direction, errno);
    }
    if (!lock.opened) lock.attributes_cached = attributes_may_be_cached(fd);
    const bool cached = lock.attributes_cached;
    if (changed_under_the_run(lock, seen, [&] { return still_changing(fd, seen, cached); })) {
        return failure_of(failure_kind::changed, direction);
    }
    // A file this run cannot read is judged by its attributes alone.
    end_look now;
    if (direction == pass_direction::write && cached && lock.left_known &&
        look_at_end(lock.left.size, now) &&
        (!ends_at(now, lock.left.size) || !same_state(now.state, lock.left))) {
        return failure_of(failure_kind::changed, direction);
    }
    return {};
}

}  // namespace

void close_handle_quietly(std::intptr_t handle) noexcept { ::close(static_cast<int>(handle)); }

pass_failure open_scratch_file(pass_direction direction, scratch_file& file, run_lock& lock,
                               std::int64_t& size, file_access /*access*/) {
    // No O_TRUNC: the file is emptied only once it has been checked. O_NOFOLLOW
    // refuses a planted symbolic link, O_NONBLOCK keeps a FIFO from blocking
    // the open. No O_DIRECT, O_SYNC or access hints: an ordinary cached file.
    const pass_failure looked = look_before_opening(direction);
    if (failed(looked)) return looked;
    const int access = direction == pass_direction::write ? O_WRONLY | O_CREAT : O_RDONLY;
    int fd;
    do {
        fd = ::open(SCRATCH_FILE_NAME, access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return open_failure(direction, errno);
    scratch_file opened(fd);

    const pass_failure refused = check_opened_file(opened, direction, size);
    if (failed(refused)) return refused;
    // Before anything is changed: a run refused here leaves the file as it was.
    const pass_failure locked = hold_run_lock(fd, direction, lock);
    if (failed(locked)) return locked;
    const pass_failure changed = compare_with_what_was_left(fd, direction, lock);
    if (failed(changed)) return changed;

    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return failure_of(failure_kind::open_failed, direction, errno);
    }
    if (direction == pass_direction::write) {
        // From here on the file is this pass's to change.
        lock.left_known = false;
        if (size != 0 && ::ftruncate(fd, 0) != 0) {
            return failure_of(failure_kind::truncate_failed, direction, errno);
        }
    }
    file = std::move(opened);
    return {};
}

pass_failure check_opened_file(const scratch_file& file, pass_direction direction,
                               std::int64_t& size) {
    struct stat st {};
    if (::fstat(as_fd(file), &st) != 0) {
        return failure_of(failure_kind::open_failed, direction, errno);
    }
    if (!S_ISREG(st.st_mode)) return failure_of(failure_kind::not_regular, direction);
    // Another name for the same file would lose its content with ours.
    if (st.st_nlink > 1) return failure_of(failure_kind::extra_links, direction);
    // Looked at again: the name may have gone to another user's file since.
    if (st.st_uid != run_user()) return failure_of(failure_kind::other_owner, direction);
    size = st.st_size;
    return {};
}

pass_failure transfer_chunk(scratch_file& file, pass_direction direction, chunk_buffer& buffer) {
    const int fd = as_fd(file);
    std::size_t done = 0;
    while (done < buffer.size()) {
        const std::size_t left = buffer.size() - done;
        const ssize_t moved = direction == pass_direction::write
                                  ? ::write(fd, buffer.data() + done, left)
                                  : ::read(fd, buffer.data() + done, left);
        if (moved < 0) {
            if (errno == EINTR) continue;
            return failure_of(failure_kind::transfer_failed, direction, errno);
        }
        if (moved == 0) {
            // A write that moves nothing gives no reason; a read has met the end.
            return failure_of(direction == pass_direction::write ? failure_kind::transfer_failed
                                                                 : failure_kind::end_of_file,
                              direction);
        }
        done += static_cast<std::size_t>(moved);
    }
    return {};
}

pass_failure flush_scratch_file(scratch_file& file, pass_direction direction) {
    int result;
    do {
        result = ::fdatasync(as_fd(file));
    } while (result != 0 && errno == EINTR);
    if (result != 0) return failure_of(failure_kind::flush_failed, direction, errno);
    return {};
}

void drop_cached_pages(const scratch_file& file) {
#ifdef POSIX_FADV_DONTNEED
    // Offset 0 and length 0: the whole file.
    (void)::posix_fadvise(as_fd(file), 0, 0, POSIX_FADV_DONTNEED);
#else
    (void)file;
#endif
}

namespace {

// The name of a file system that keeps its files in memory alone, or null.
const char* memory_file_system_of(int fd) {
#ifdef __linux__
    // The kernel's magic numbers of tmpfs and ramfs (<linux/magic.h>).
    constexpr unsigned long TMPFS = 0x01021994UL;
    constexpr unsigned long RAMFS = 0x858458f6UL;
    struct statfs st {};
    if (::fstatfs(fd, &st) != 0) return nullptr;
    const auto type = static_cast<unsigned long>(st.f_type);
    if (type == TMPFS) return "tmpfs";
    if (type == RAMFS) return "ramfs";
#else
    (void)fd;
#endif
    return nullptr;
}

}  // namespace

residency measure_residency(const scratch_file& file, std::int64_t size) {
    residency seen;
    seen.file_bytes = size;
    seen.memory_file_system = memory_file_system_of(as_fd(file));
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (page_size <= 0) return seen;
    const auto page = static_cast<std::int64_t>(page_size);
    // One byte per page, on the stack: nothing is allocated for the check.
    // A slice of at most 64 MiB keeps the mapping small on 32-bit systems.
    std::array<unsigned char, 16384> pages{};
    const std::int64_t slice_pages = std::min<std::int64_t>(static_cast<std::int64_t>(pages.size()),
                                                            std::int64_t{64} * 1024 * 1024 / page);
    const std::int64_t slice_bytes = slice_pages * page;
    for (std::int64_t offset = 0; offset < size; offset += slice_bytes) {
        const auto length = static_cast<std::size_t>(std::min(slice_bytes, size - offset));
        void* const mapped =
            ::mmap(nullptr, length, PROT_READ, MAP_SHARED, as_fd(file), static_cast<off_t>(offset));
        if (mapped == MAP_FAILED) {
            seen.system_error = errno;
            return seen;
        }
        const int result = ::mincore(mapped, length, pages.data());
        const int error = errno;
        (void)::munmap(mapped, length);
        if (result != 0) {
            seen.system_error = error;
            return seen;
        }
        const std::int64_t count = (static_cast<std::int64_t>(length) + page - 1) / page;
        for (std::int64_t i = 0; i < count; ++i) {
            if ((pages[static_cast<std::size_t>(i)] & 1U) != 0) {
                // The last page counts only for the bytes of the file it holds.
                seen.resident_bytes += std::min(page, static_cast<std::int64_t>(length) - i * page);
            }
        }
    }
    seen.checked = true;
    return seen;
}

pass_failure close_scratch_file(scratch_file& file, pass_direction direction) {
    // The descriptor is released before the call: after close, even a failed
    // one, it must not be closed again.
    if (::close(static_cast<int>(file.release())) != 0 && errno != EINTR) {
        return failure_of(failure_kind::close_failed, direction, errno);
    }
    return {};
}

pass_failure check_file_left(pass_direction direction, std::int64_t expected_size, run_lock& lock) {
    // By the name, as the next open will find it: a file removed, or made
    // anew by another run, is not the one this pass used.
    struct stat st {};
    if (::lstat(SCRATCH_FILE_NAME, &st) != 0 ||
        !left_as_expected(lock.at_open, state_of(st), direction, expected_size)) {
        return failure_of(failure_kind::changed, direction);
    }
    lock.left = state_of(st);
    lock.left_known = true;
    return {};
}

bool query_volume_space(volume_space& space) {
    struct statvfs st {};
    if (::statvfs(".", &st) != 0 || st.f_frsize == 0) return false;
    // f_bavail, not f_bfree: the blocks kept for root are not this run's.
    space.size_bytes = static_cast<std::int64_t>(st.f_blocks * st.f_frsize);
    space.free_bytes = static_cast<std::int64_t>(st.f_bavail * st.f_frsize);
    return true;
}

std::int64_t scratch_file_bytes() {
    struct stat st {};
    if (::lstat(SCRATCH_FILE_NAME, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<std::int64_t>(st.st_size);
}
int enter_directory(const char* path) { return ::chdir(path) == 0 ? 0 : errno; }

const char* system_error_text(int code) { return std::strerror(code); }
