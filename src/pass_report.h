// Every line the benchmark prints: the opening lines, one line per pass, and
// the messages for a failed run.
#pragma once

#include <cstddef>

#include "benchmark_types.h"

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
// system's text for the failure's error code, added when the failure has one.
std::size_t format_failure(char* out, std::size_t size, const pass_failure& failure,
                           const char* reason);

// The console side. Each line is handed to the system as soon as it is
// printed. Each print returns 0, or the errno of the failed write to standard
// output (-1 where the C runtime gave none).
int report_opening();
int report_pass(const pass_result& result);

// Prints "seqbench: <message>" on standard error, after standard output has
// been flushed so that redirected output keeps its order. `reason` is the
// text for the failure's error code.
void report_failure(const pass_failure& failure, const char* reason);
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
void report_left_behind(const pass_failure& cleanup, const char* reason);
