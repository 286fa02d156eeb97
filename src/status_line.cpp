/*
 * Turns plain figures into short terminal texts and forecasts how long a run still has to go. The
 * texts are built piece by piece in the caller's buffer through one small appender, which cuts
 * what does not fit and terminates the result. A finished pass's rate feeds the forecast, whose
 * result, negative when unknown, comes back in as one of the figures of the status line. Nothing
 * is kept between calls, so each result depends on its arguments alone.
 */
#include "status_line.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>

#include "command_line.h"
#include "pass_report.h"
#include "schedule.h"

namespace {

// Appends to a caller's buffer, snprintf style: counts what does not fit.
struct appender {
    char* out;
    std::size_t size;
    // Length of the full text so far, without terminator; it may pass `size`, and from then on
    // put() copies nothing more.
    std::size_t length = 0;

    void put(const char* text) {
        const std::size_t n = std::strlen(text);
        // Also keeps `size - 1 - length` from wrapping below zero, and a buffer of size 0
        // untouched.
        if (length < size) {
            const std::size_t room = size - 1 - length;
            std::memcpy(out + length, text, n < room ? n : room);
        }
        length += n;
    }
    void put_fixed(double value, int decimals) {
        char digits[64];
        // Rates and sizes here stay far below what 64 bytes would cut.
        (void)format_fixed(digits, sizeof digits, value, decimals);
        put(digits);
    }
    void put_clock(std::int64_t ms) {
        // Holds the longest clock, "99:59:59", with room to spare.
        char clock[16];
        (void)format_clock(clock, sizeof clock, ms);
        put(clock);
    }
    std::size_t finish() {
        if (size > 0) out[length < size ? length : size - 1] = '\0';
        return length;
    }
};

// Pass sizes and rates are divided by this although labelled MB; the room in the free-space note
// goes by powers of ten instead.
constexpr double BYTES_PER_MIB = 1'048'576.0;
// The longest time a clock shows: 99:59:59.
constexpr std::int64_t CLOCK_LIMIT_MS = (100LL * 3600 - 1) * 1000;

// Milliseconds rounded up to the next whole second, so that a pass with
// anything left never shows "0:00 left".
std::int64_t up_to_second(double ms) {
    // Compared as a double first, since converting a value too large for 64 bits would be
    // undefined.
    if (ms >= static_cast<double>(CLOCK_LIMIT_MS)) return CLOCK_LIMIT_MS;
    const auto whole = static_cast<std::int64_t>(ms);
    // 44,001 ms becomes 45,000, while 44,000 stays as it is.
    return (whole + 999) / 1000 * 1000;
}

}  // namespace

std::size_t format_clock(char* out, std::size_t size, std::int64_t ms) {
    if (ms < 0) ms = 0;
    if (ms > CLOCK_LIMIT_MS) ms = CLOCK_LIMIT_MS;
    const std::int64_t seconds = ms / 1000;
    const std::int64_t hours = seconds / 3600;
    // Minutes within the hour: 3723 s are 62 full minutes, so 2 beside 1 hour, giving "1:02:03".
    const std::int64_t minutes = seconds / 60 % 60;
    int n;
    if (hours > 0) {
        n = std::snprintf(out, size, "%" PRId64 ":%02" PRId64 ":%02" PRId64, hours, minutes,
                          seconds % 60);
    } else {
        n = std::snprintf(out, size, "%" PRId64 ":%02" PRId64, minutes, seconds % 60);
    }
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t format_status_line(char* out, std::size_t size, const status_figures& figures) {
    // Never longer than STATUS_COLUMNS, whatever the caller's buffer.
    const std::size_t limit = size < STATUS_COLUMNS + 1 ? size : STATUS_COLUMNS + 1;
    appender a{out, limit};
    a.put_fixed(static_cast<double>(figures.pass_bytes) / BYTES_PER_MIB, 1);
    a.put(figures.direction == pass_direction::write ? " MB write: " : " MB read: ");
    // Rounded down: 100% only once every byte has moved.
    const std::int64_t percent =
        figures.pass_bytes > 0 ? figures.done_bytes * 100 / figures.pass_bytes : 0;
    char number[24];
    (void)std::snprintf(number, sizeof number, "%" PRId64 "%%", percent);
    a.put(number);
    // Tested before the stall, because no chunk moves during a flush and a long one would
    // otherwise read as "no progress".
    if (figures.phase == pass_phase::flushing) {
        a.put(", flushing for ");
        a.put_clock(figures.still_ms);
        return a.finish();
    }
    if (figures.still_ms >= STALL_MS) {
        a.put(", no progress for ");
        a.put_clock(figures.still_ms);
        return a.finish();
    }
    // Without both figures there is no rate to divide by, so this part is left out. With 360 of
    // 800 MiB moved in 36 s, the rate is 10.0 and the other 440 MiB take 44 s: "0:44 left".
    if (figures.done_bytes > 0 && figures.elapsed_ms > 0) {
        const double bytes_per_ms =
            static_cast<double>(figures.done_bytes) / static_cast<double>(figures.elapsed_ms);
        a.put(" at ");
        a.put_fixed(bytes_per_ms * 1000.0 / BYTES_PER_MIB, 1);
        a.put(" MB/s, ");
        a.put_clock(up_to_second(static_cast<double>(figures.pass_bytes - figures.done_bytes) /
                                 bytes_per_ms));
        a.put(" left");
    }
    // Can appear without a rate before it: until the first chunk moves, the estimate may rest on
    // earlier passes.
    if (figures.run_rest_ms >= 0) {
        a.put(", run about ");
        a.put_clock(up_to_second(static_cast<double>(figures.run_rest_ms)));
        a.put(" left");
    }
    return a.finish();
}

double rate_of(const pass_result& result) {
    const std::int32_t ticks = result.elapsed_ticks > 0 ? result.elapsed_ticks : 1;
    return static_cast<double>(bytes_of(result.chunks)) / ticks;
}

std::int64_t estimate_run_rest_ms(const run_rates& finished, pass_direction direction,
                                  std::int32_t chunks, std::int64_t done_bytes,
                                  std::int64_t elapsed_ms, double max_size_mib) {
    const bool writing = direction == pass_direction::write;
    // The last finished pass of this direction stands in until the pass under way has a rate of
    // its own.
    double current = writing ? finished.write_bytes_per_ms : finished.read_bytes_per_ms;
    if (done_bytes > 0 && elapsed_ms > 0) {
        current = static_cast<double>(done_bytes) / static_cast<double>(elapsed_ms);
    }
    // Leaves before any division by a zero rate.
    if (current <= 0.0) return -1;
    // The last finished pass of each direction speaks for the passes to
    // come; before the first read has finished, reading is taken to be as
    // fast as writing.
    double write_rate = finished.write_bytes_per_ms > 0.0 ? finished.write_bytes_per_ms : current;
    double read_rate = finished.read_bytes_per_ms > 0.0 ? finished.read_bytes_per_ms
                       : writing                        ? write_rate
                                                        : current;
    // A read with no finished write behind it: writes to come are taken to be as fast as reads.
    if (!writing && finished.write_bytes_per_ms <= 0.0) write_rate = read_rate;

    const double this_rest = static_cast<double>(bytes_of(chunks) - done_bytes) / current;
    double rest = this_rest;
    std::optional<double> last_read_seconds;
    // A write under way still has the read of the same size to come. For a read, the time already
    // spent counts too, as the schedule's rule is given the length of the whole read.
    if (writing) {
        const double read_ms = static_cast<double>(bytes_of(chunks)) / read_rate;
        rest += read_ms;
        last_read_seconds = read_ms / 1000.0;
    } else {
        last_read_seconds = (static_cast<double>(elapsed_ms) + this_rest) / 1000.0;
    }
    // Plays the schedule forward, doubling the size and adding a write and a read each time, until
    // the rule objects. The foreseen read time of one size decides whether the next is counted: at
    // 10 MiB/s both ways, 1600 MiB adds 320 s and passes 160 s on.
    for (std::int32_t next = chunks * 2;; next *= 2) {
        if (rule_against_pass(next, last_read_seconds, max_size_mib)) break;
        const auto bytes = static_cast<double>(bytes_of(next));
        const double read_ms = bytes / read_rate;
        rest += bytes / write_rate + read_ms;
        last_read_seconds = read_ms / 1000.0;
    }
    // Capped while still a double, so that the conversion below stays in range.
    if (rest >= static_cast<double>(CLOCK_LIMIT_MS)) return CLOCK_LIMIT_MS;
    return static_cast<std::int64_t>(rest);
}

std::size_t format_free_space_note(char* out, std::size_t size, std::int32_t chunks,
                                   std::int64_t room_bytes, const char* directory) {
    appender a{out, size};
    a.put("stopped before the ");
    a.put_fixed(chunks / 16.0, 1);  // the pass's size in MiB, as its lines show it
    a.put(" MB pass: ");
    if (room_bytes < 0) room_bytes = 0;
    // Tenths of a GB or an MB in whole numbers, cut, not rounded: 999.96 MB
    // stays 999.9 MB, and 3.36 GB needed never shows beside "3.4 GB free".
    const bool gigabytes = room_bytes >= 1'000'000'000;
    // Whole tenths of the unit: 2,150,000,000 bytes give 21, shown as "2.1 GB".
    const std::int64_t tenths = room_bytes / (gigabytes ? 100'000'000 : 100'000);
    char number[32];
    (void)std::snprintf(number, sizeof number, "%" PRId64 ".%" PRId64 " %s free in ", tenths / 10,
                        tenths % 10, gigabytes ? "GB" : "MB");
    a.put(number);
    char quoted[600];
    (void)quote_name(quoted, sizeof quoted, directory);
    a.put(quoted);
    return a.finish();
}
