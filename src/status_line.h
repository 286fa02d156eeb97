// The status line shown on a terminal during each pass, and the free-space
// note of a run that stopped for want of room: texts from plain figures.
#pragma once

#include <cstddef>
#include <cstdint>

#include "benchmark_types.h"
#include "pass_progress.h"

// A pass that has moved nothing for this long is shown as stalled.
inline constexpr std::int64_t STALL_MS = 5000;
// The status line's longest text: it must never wrap on an 80-column
// terminal, where a carriage return would then redraw only its last row.
inline constexpr std::size_t STATUS_COLUMNS = 79;

// What the status line shows of the pass under way.
struct status_figures {
    pass_direction direction;
    pass_phase phase;
    std::int64_t pass_bytes;   // the whole pass
    std::int64_t done_bytes;   // moved so far
    std::int64_t elapsed_ms;   // since the pass began
    std::int64_t still_ms;     // since the last chunk moved (or the pass began)
    std::int64_t run_rest_ms;  // estimate of the rest of the run; negative: unknown
};

// Writes `ms` as minutes and seconds ("1:30", "12:05"), or hours, minutes
// and seconds from an hour on ("1:02:03"); at most "99:59:59". Whole
// seconds, rounded down. Returns the length of the full text.
std::size_t format_clock(char* out, std::size_t size, std::int64_t ms);

// The status line, at most STATUS_COLUMNS characters, without line end:
//   "800.0 MB write: 45% at 10.0 MB/s, 0:44 left, run about 5:01 left"
// From STALL_MS without movement it says "no progress for 1:30" instead of
// the rate; while the data is flushed, "flushing for 0:12". Returns the
// length of the text written.
std::size_t format_status_line(char* out, std::size_t size, const status_figures& figures);

// The rates of the finished passes the estimate goes by, in bytes per
// millisecond; 0 where no pass of that direction has finished.
struct run_rates {
    double write_bytes_per_ms = 0.0;
    double read_bytes_per_ms = 0.0;
};

// The rate of a finished pass in bytes per millisecond (a pass of 0 ticks
// counts as one of 1 ms).
double rate_of(const pass_result& result);

// An estimate of the milliseconds left in the run: the rest of the pass of
// `chunks` chunks under way (`done_bytes` moved in `elapsed_ms`) at its
// rate so far, then the passes the schedule still holds up to `max_size_mib`
// (0 for none) at the rates of the last finished ones; a read of 300 s or
// more foreseen ends it as the time rule would. Negative when nothing is
// known yet to go by. Free space is not foreseen.
std::int64_t estimate_run_rest_ms(const run_rates& finished, pass_direction direction,
                                  std::int32_t chunks, std::int64_t done_bytes,
                                  std::int64_t elapsed_ms, double max_size_mib);

// The note for a run that stopped before a pass of `chunks` chunks because
// `room_bytes` were all it could have had in `directory`:
//   "stopped before the 3200.0 MB pass: 2.1 GB free in '/media/stick'"
// The room in GB of 10^9 bytes with one decimal, in MB of 10^6 below 1 GB,
// rounded down: it never shows more room than there was. Returns the
// length of the full text.
std::size_t format_free_space_note(char* out, std::size_t size, std::int32_t chunks,
                                   std::int64_t room_bytes, const char* directory);
