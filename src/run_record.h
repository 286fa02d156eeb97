// The JSON record of a run (--json): plain records of the machine, the file
// system and the passes, and the pure formatter that turns them into the
// document's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "benchmark_types.h"
#include "schedule.h"

// The machine the run is on; an empty text or no value where the system
// could not tell.
struct machine_info {
    std::string os;            // "Linux", "Windows"
    std::string os_version;    // the kernel's release, Windows' version number
    std::string architecture;  // as the system names it: uname's machine, "AMD64"
    std::optional<std::int64_t> memory_bytes;
};

// The file system that holds the measured directory; an empty text or no
// value where the system could not tell.
struct file_system_info {
    std::string type;    // as the system names it: "ext4", "tmpfs", "NTFS"
    std::string source;  // what is mounted there: "/dev/sda1", a share, "C:\"
    std::optional<std::int64_t> size_bytes;
    std::optional<std::int64_t> free_bytes;  // for this user, when the run began
};

// Everything the document says of one run, as far as it has gone.
struct run_record {
    std::string started_utc;  // "2026-12-17T14:05:00Z"
    std::string directory;    // the measured directory, absolute
    bool no_cache = false;
    double max_size_mib = 0.0;  // 0 where --max-size was not given
    machine_info machine;
    file_system_info file_system;
    std::vector<pass_result> passes;
    // Set once the run has ended by its rules and given the scratch file back.
    bool complete = false;
    // The rule that ended the passes, once one has.
    std::optional<stop_reason> stopped_by;
    // With stopped_by signal: the signal's name ("SIGINT", "CTRL_C_EVENT").
    std::string stop_signal;
    // The message of the failure that ended the run, as standard error
    // shows it without the program's name; empty while there is none.
    std::string failure;
};

// Appends `text` to `out` as a JSON string, quotes included. Quote,
// backslash and control characters are escaped; every byte that is not part
// of a valid UTF-8 sequence becomes U+FFFD (written as \ufffd), so that the
// document is valid whatever bytes a path holds.
void append_json_string(std::string& out, std::string_view text);

// Appends `value` as a JSON number: its shortest form that reads back as the
// same double, always with a point or an exponent; null for NaN and the
// infinities, which JSON cannot hold.
void append_json_number(std::string& out, double value);

// The document of `record`, with a line end after it, in place of what
// `out` held.
void format_run_json(std::string& out, const run_record& record);

// The date and time of `seconds` since 1970 (UTC) as ISO 8601 in whole
// seconds: "2026-12-17T14:05:00Z".
std::string format_utc(std::int64_t seconds);
