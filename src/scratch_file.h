// The scratch file as the platform opens, moves and closes it. Each platform
// implements these functions in a file of its own.
#pragma once

#include <cstdint>
#include <string>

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

// The lock that keeps the scratch file to one run from the first pass's open
// to the run's last act, the final emptying. It is held on a descriptor of
// its own, which moves no data, so that every pass still opens and closes its
// own file and the lock outlives those closes (a close can take long: ext4
// writes back a rewritten file there). Empty until the first open takes it;
// given up when the run lets go of it.
struct run_lock {
    scratch_file holder;
};

// Opens SCRATCH_FILE_NAME as an ordinary cached file. For writing it is
// created if absent and emptied if present; for reading it must exist. Refuses,
// without changing anything, a name that is a symbolic link, anything but a
// regular file, or a file with other hard links. The first open takes `lock`
// for the run, and is refused if another run holds it; a later one is refused
// if the name has come to stand for another file. On success `size` is the
// length the file had when it was opened.
pass_failure open_scratch_file(pass_direction direction, scratch_file& file, run_lock& lock,
                               std::int64_t& size);

// The checks made on the opened file, which hold even if the name changed
// after an earlier look: it must be a regular file on disk with no other
// hard link. On success `size` is its length in bytes.
pass_failure check_opened_file(const scratch_file& file, pass_direction direction,
                               std::int64_t& size);

// One request of CHUNK_BYTES bytes from or into the buffer, handed to the
// system as one call (more only if the system moves less than asked).
pass_failure transfer_chunk(scratch_file& file, pass_direction direction, chunk_buffer& buffer);

// Closes the file and reports what the close said.
pass_failure close_scratch_file(scratch_file& file, pass_direction direction);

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

// The current directory's absolute path (UTF-8 on Windows); empty where the
// system cannot tell.
std::string current_directory();

// Makes `path` (UTF-8 on Windows) the current directory, where the scratch
// file then goes. Returns 0, or the system's error code.
int enter_directory(const char* path);

// The system's text for an error code.
const char* system_error_text(int code);
