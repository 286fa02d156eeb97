// What the system says of the machine and of the current directory's file
// system, for the run's record, and where that record is written. Each
// platform implements the queries and the file's writing in a file of its
// own; the reading of the system's texts is pure, here and in
// system_info.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "run_record.h"

// The machine: its system, version, architecture and memory.
machine_info query_machine();

// The file system of the current directory: its type and source, and its
// size and free space (query_volume_space).
file_system_info query_file_system();

// The current directory, absolute (UTF-8 on Windows); empty where the
// system cannot tell.
std::string current_directory();

// Seconds since 1970 (UTC), now.
std::int64_t utc_seconds_now();

// The mount of one file system, as a line of /proc/self/mountinfo gives it.
struct mount_entry {
    std::string type;
    std::string source;
};

// The entry of `mountinfo` (the text of /proc/self/mountinfo) whose device
// number is major:minor: where several have it, the one with the deepest
// mount point that holds `directory` (an absolute path), else the last.
// Empty type where none has it.
mount_entry find_mount(std::string_view mountinfo, unsigned major, unsigned minor,
                       std::string_view directory);

// The machine's memory in bytes from the text of /proc/meminfo (its
// MemTotal line, in kB); no value where it has none.
std::optional<std::int64_t> mem_total_bytes(std::string_view meminfo);

// The name of a file system from statfs's f_type, for a system whose
// mountinfo cannot be read (no /proc); empty for a number not known here.
const char* file_system_name_of_magic(std::uint64_t magic);

// The record's file (--json) made absolute against the current directory,
// before the run enters the one it measures. Returns 0, or the system's
// error code.
int absolute_record_path(const char* file, std::string& absolute);

// Whether `path` (absolute) names the scratch file of the current directory:
// the same file, or, where neither exists yet, the same name in the same
// directory.
bool is_scratch_file(const std::string& path);

// Closes a handle of the record's file, ignoring the result.
void close_record_handle(std::intptr_t handle) noexcept;

// The record's file (--json) as the run holds it from its first save to its
// last. A regular file, or a name not there yet, takes the record at every
// save; anything else (a FIFO, a device) is opened at the first save and
// takes it once, at the last, so that a reader gets one document and the run
// never waits on it in between.
struct record_target {
    std::string path;           // absolute
    bool once = false;          // written once, at the last save, on `handle`
    std::intptr_t handle = -1;  // open from the first save, for `once`

    record_target() = default;
    record_target(record_target&& other) noexcept
        : path(std::move(other.path)), once(other.once), handle(other.handle) {
        other.handle = -1;
    }
    record_target(const record_target&) = delete;
    record_target& operator=(const record_target&) = delete;
    record_target& operator=(record_target&&) = delete;
    ~record_target() {
        if (handle != -1) close_record_handle(handle);
    }
};

// Looks at what `path` (absolute) names before the run's first save, and
// fills `target`. On POSIX, in a folder that others may write (sticky, as
// /tmp is, or writable by all), another user's symbolic link or file is
// refused, as the scratch file's rules refuse it: writing through the link
// or over the file would write where its owner chose, or take the file from
// them. Anything but a regular file is opened here, without blocking: a
// FIFO that nobody reads is refused (no_reader) instead of waited on. On
// Windows, which has neither, every target takes the record at each save.
record_failure open_record_target(const std::string& path, record_target& target);

// Saves `text` to the target: a regular file at every save, under the same
// rules as at the first; a target written once, only at the `last` save.
record_failure save_record(record_target& target, const std::string& text, bool last);

// Writes `text` to `path` (absolute) whole. A path that does not exist yet,
// or is a regular file with no other link, is replaced: the text goes to a
// new file of its own in the same directory, which is then renamed over it,
// so that a reader sees the old document or the new one, never half of one.
// Anything else (a device, a FIFO, a symbolic link, a file with other hard
// links) is written in place, never replaced. Returns 0, or the system's
// error code.
int write_record_file(const std::string& path, const std::string& text);
