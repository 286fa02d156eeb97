// Every line the benchmark prints: the opening lines, one line per pass, and
// the messages for a failed run.
#pragma once

#include <cstddef>
#include <string>

#include "benchmark_types.h"
#include "command_line.h"
#include "scratch_file.h"

// Room for any message: two quoted names of at most QUOTED_NAME_BYTES, the
// words around them and the system's reason (on Windows up to 1,536 bytes).
inline constexpr std::size_t MESSAGE_BYTES = 4096;

// The line that follows the opening lines in a --no-cache run, so that saved
// output says which kind of run it was.
inline constexpr const char* NO_CACHE_LINE =
    "cache: flushed after each write, dropped before each read\n";

// Writes `value` with `decimals` digits after the point into `out` (at most
// `size` bytes, always terminated when size > 0), rounded to the nearest with
// exact halves away from zero, the same on every platform. Infinity is "inf".
// Returns the length of the full text, as snprintf does.
std::size_t format_fixed(char* out, std::size_t size, double value, int decimals);

// Size of the pass in MiB.
double pass_size_mib(const pass_result& result);

// Rate of the pass in MiB per second; infinite for a pass of 0 ticks.
double pass_rate_mib_s(const pass_result& result);

// The line for one pass, with its line end. Returns the length of the full text.
std::size_t format_pass_line(char* out, std::size_t size, const pass_result& result);

// The message for a failure, without program name or line end. `reason` is the
// system's text for the failure's error code, added when the failure has one;
// `scratch_name` is the scratch file as scratch_path names it, quoted as
// quote_name shows it.
std::size_t format_failure(char* out, std::size_t size, const pass_failure& failure,
                           const char* reason, const char* scratch_name);

// The scratch file as messages name it: SCRATCH_FILE_NAME for the current
// directory (`directory` null), else the directory and the name joined by
// the platform's separator ('/', or '\\' for the Windows forms), which is not
// doubled where the directory already ends with one.
std::string scratch_path(const char* directory, command_forms forms);

// The console side. Each line is handed to the system as soon as it is
// printed. Each print returns 0, or the errno of the failed write to standard
// output (-1 where the C runtime gave none).
int report_opening(bool no_cache);
int report_pass(const pass_result& result);

// The note for a --no-cache run whose reads came from memory all the same, or
// whose check of that failed (`seen.checked` false; `reason` the system's text,
// or null), naming the file `scratch_name` as format_failure does.
std::size_t format_residency_note(char* out, std::size_t size, const residency& seen,
                                  const char* reason, const char* scratch_name);
// Prints that note on standard error, as a message.
void report_residency(const residency& seen, const char* reason, const char* scratch_name);

// The pass a stop signal met: the one under way, or the one that would have
// come next (between passes).
struct pass_at_stop {
    std::int32_t chunks = FIRST_PASS_CHUNKS;
    pass_direction direction = pass_direction::write;
    bool under_way = false;
};

// The note of a run that a stop signal (`signal_name`, "SIGINT") ended:
//   "stopped by SIGINT during the 100.0 MB write: 'deleteme' emptied"
// "before the" a pass that had not begun; the scratch file is named only
// where `emptied` says that this run gave its room back.
std::size_t format_stop_note(char* out, std::size_t size, const char* signal_name,
                             const pass_at_stop& pass, bool emptied, const char* scratch_name);

// Prints "seqbench: <message>" on standard error, after standard output has
// been flushed so that redirected output keeps its order. `reason` is the
// text for the failure's error code, `scratch_name` as for format_failure.
void report_failure(const pass_failure& failure, const char* reason, const char* scratch_name);
// Prints "seqbench: <note>" on standard error, after standard output has
// been flushed: a word on how the run went that is not a failure.
void report_note(const char* note);
// Writes a whole text, such as the usage, to standard output. Returns 0 or
// the errno of the failed write (-1 where the C runtime gave none).
int report_text(const char* text);
// Prints "seqbench: <problem> '<argument>'", then ": <detail>" where there
// is one, and then the usage on standard error.
void report_usage_error(const char* problem, const char* argument, const char* detail,
                        const char* usage);
// Prints "seqbench: cannot measure '<directory>': <reason>" on standard error.
void report_cannot_measure(const char* directory, const char* reason);
// Says on standard error that emptying the scratch file after a failure
// failed too, and why: the file keeps what it held.
void report_left_behind(const pass_failure& cleanup, const char* reason, const char* scratch_name);
// Prints "seqbench: cannot write '<file>': <reason>" on standard error: the
// run's record (--json) could not be written.
void report_record_failure(const char* file, const char* reason);
// The message for a record's file that could not be written: a refusal
// ("refusing to write '<file>': ...", or "cannot write '<file>': a FIFO with
// no reader"), or the system's `reason` for its error code. Returns the
// length of the full text.
std::size_t format_record_failure(char* out, std::size_t size, const char* file,
                                  const record_failure& failure, const char* reason);
// Prints that message on standard error.
void report_record_failure(const char* file, const record_failure& failure, const char* reason);
