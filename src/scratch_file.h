// The scratch file as the platform opens, moves and closes it. Each platform
// implements these functions in a file of its own.
#pragma once

#include <cstdint>

#include "benchmark_types.h"

// Closes a native handle, ignoring the result: the safety net for early exits.
void close_handle_quietly(std::intptr_t handle) noexcept;

// Owns an open scratch file: move-only, closed once. A handle that never
// opened is never closed.
class scratch_file {
public:
    static constexpr std::intptr_t no_handle = -1;

    scratch_file() = default;
    explicit scratch_file(std::intptr_t handle) noexcept : handle_(handle) {}
    scratch_file(scratch_file&& other) noexcept : handle_(other.release()) {}
    scratch_file& operator=(scratch_file&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = other.release();
        }
        return *this;
    }
    scratch_file(const scratch_file&) = delete;
    scratch_file& operator=(const scratch_file&) = delete;
    ~scratch_file() { reset(); }

    bool is_open() const noexcept { return handle_ != no_handle; }
    std::intptr_t handle() const noexcept { return handle_; }
    // Gives up ownership without closing.
    std::intptr_t release() noexcept {
        std::intptr_t h = handle_;
        handle_ = no_handle;
        return h;
    }

private:
    void reset() noexcept {
        if (is_open()) close_handle_quietly(release());
    }
    std::intptr_t handle_ = no_handle;
};

// What the scratch file is and holds, as the system shows it: which file
// (device and inode, on Windows left 0: see read_file_state), its size and
// its modification time. Where locks do not reach (two computers on one
// network share), a file that is not as this run last saw it was changed by
// someone else.
struct file_state {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0;  // in the system's own units
};

// Whether two looks at the file saw the same file, size and time.
inline bool same_state(const file_state& a, const file_state& b) {
    return a.device == b.device && a.index == b.index && a.size == b.size &&
           a.modified == b.modified;
}

// Whether the file seen after a pass's close (`now`) is as that pass leaves
// it: the file it opened (`at_open`), `expected_size` bytes long, and after a
// read not written since the open. A write's own time cannot be foretold.
inline bool left_as_expected(const file_state& at_open, const file_state& now,
                             pass_direction direction, std::int64_t expected_size) {
    return now.device == at_open.device && now.index == at_open.index &&
           now.size == expected_size &&
           (direction == pass_direction::write || now.modified == at_open.modified);
}

// The lock that keeps the scratch file to one run from the first pass's open
// to the run's last act, the final emptying. It is held on a descriptor of
// its own, which moves no data, so that every pass still opens and closes its
// own file and the lock outlives those closes (a close can take long: ext4
// writes back a rewritten file there). Empty until the first open takes it;
// given up when the run lets go of it. Beside it, what the run knows of the
// file, for the file systems that carry no lock between computers: every
// open compares the file with what the run left at its last close.
struct run_lock {
    scratch_file holder;
    // Whether a pass of this run has opened the file.
    bool opened = false;
    // The file as the last close left it; unknown while a write pass has it.
    bool left_known = false;
    file_state left;
    // The file as the last open found it, before anything changed it.
    file_state at_open;
    // Whether the file system lets a client keep the file's attributes for
    // a while (FUSE, sshfs among them, NFS, SMB): told by its type at the
    // run's first open. There a look at the file reads its end as well.
    bool attributes_cached = false;
};

// Whether the file a pass has just opened, before anything changes it, is
// another's: it differs from what this run's last close left, or, at the
// run's first open of a file that holds data, `still_changing()` says that a
// second look finds it changed (a file left full by a run that was killed does
// not change, and is this run's to take). Where a client may cache attributes
// an empty file is looked at again too: the size it shows may be one that
// another computer's run has long written past. Otherwise the open is noted
// in `lock` for the pass. `seen` is the opened file as the system shows it.
template <class SecondLook>
bool changed_under_the_run(run_lock& lock, const file_state& seen, SecondLook still_changing) {
    if (lock.left_known && !same_state(seen, lock.left)) return true;
    if (!lock.opened && (seen.size != 0 || lock.attributes_cached) && still_changing()) return true;
    lock.opened = true;
    lock.at_open = seen;
    return false;
}

// How a pass's file is opened: as an ordinary cached file, or for a
// --no-cache run, whose reads on Windows bypass the system's cache (POSIX
// opens both the same way: there the pages are dropped before a read).
enum class file_access { cached, uncached };

// Opens SCRATCH_FILE_NAME as an ordinary cached file. For writing it is
// created if absent and emptied if present; for reading it must exist. Refuses,
// without changing anything, a name that is a symbolic link, anything but a
// regular file, a file with other hard links, or (where the system tells
// owners) a file that belongs to another user. The first open takes `lock`
// for the run, and is refused if another run holds it; a later one is refused
// if the name has come to stand for another file, or (as changed) if the file
// is not as this run's last close left it. The first open of a run that finds
// a file with data in it looks again a second later, and refuses it (as
// changed) if it grew or changed meanwhile: another run is writing it. Where
// a client may cache attributes (`attributes_cached`), that look comes three
// seconds later, and each look reads the file's end as well; and a write
// pass, or the final emptying, changes the file only once a fresh read of its
// end shows it as the last close left it. On success `size` is the length
// the file had when it was opened.
pass_failure open_scratch_file(pass_direction direction, scratch_file& file, run_lock& lock,
                               std::int64_t& size, file_access access = file_access::cached);

// The checks made on the opened file, which hold even if the name changed
// after an earlier look: it must be a regular file on disk with no other
// hard link, and this user's (on POSIX). On success `size` is its length in
// bytes.
pass_failure check_opened_file(const scratch_file& file, pass_direction direction,
                               std::int64_t& size);

// One request of CHUNK_BYTES bytes from or into the buffer, handed to the
// system as one call (more only if the system moves less than asked).
pass_failure transfer_chunk(scratch_file& file, pass_direction direction, chunk_buffer& buffer);

// Forces the file's data onto the medium (fdatasync; FlushFileBuffers on
// Windows) and reports what the system said.
pass_failure flush_scratch_file(scratch_file& file, pass_direction direction);

// How much of a file was found in memory, in bytes, and what kind of file
// system holds it where that keeps files in memory alone.
struct residency {
    bool checked = false;                      // false where it could not be measured
    int system_error = 0;                      // why not, where the system said
    std::int64_t resident_bytes = 0;           // bytes of the file in memory
    std::int64_t file_bytes = 0;               // bytes of the file
    const char* memory_file_system = nullptr;  // "tmpfs" or "ramfs", else null
};

// Asks the system to drop the opened file's cached pages, which a flush has
// made clean. Where the system has no such request (Windows: the read is
// unbuffered instead), does nothing. Failures are not reported: what stays
// in memory is measured after it.
void drop_cached_pages(const scratch_file& file);

// Measures how much of the opened file, `size` bytes, is in memory (POSIX:
// mincore over the file mapped read-only, a slice at a time, so that a
// 3,200 MiB file fits a 32-bit address space). Windows has no such query:
// `checked` stays false with no error.
residency measure_residency(const scratch_file& file, std::int64_t size);

// Closes the file and reports what the close said.
pass_failure close_scratch_file(scratch_file& file, pass_direction direction);

// Looks at the file after a pass's close: unless left_as_expected says it
// is as the pass leaves it (`expected_size` bytes), it is refused as changed;
// otherwise what was seen is kept in `lock` for the next open to compare.
pass_failure check_file_left(pass_direction direction, std::int64_t expected_size, run_lock& lock);

// The size of the file system that holds the current directory, and the
// room in it for this user (what the system would let this program write).
struct volume_space {
    std::int64_t size_bytes;
    std::int64_t free_bytes;
};

// Asks the system for the volume_space of the current directory. False
// where the system cannot tell.
bool query_volume_space(volume_space& space);

// The length of the regular file SCRATCH_FILE_NAME now, as a look at the name
// shows it without following a link; 0 if there is none: the room a write
// pass gets back when it empties the file.
std::int64_t scratch_file_bytes();

// Makes `path` (UTF-8 on Windows) the current directory, where the scratch
// file then goes. Returns 0, or the system's error code.
int enter_directory(const char* path);

// The system's text for an error code.
const char* system_error_text(int code);
