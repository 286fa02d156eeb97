// The run: passes of growing size, each a timed write then a timed read of the
// scratch file, until the size rule or the time rule stops it.
#pragma once

#include <cstdint>
#include <optional>

#include "benchmark_types.h"

// Whether a pass of `chunks` chunks runs: its size must be below
// SIZE_LIMIT_MIB, and the previous read (if any) must have taken less than
// TIME_LIMIT_S.
inline bool should_run_pass(std::int32_t chunks, std::optional<double> last_read_seconds) {
    // 64-bit: chunks * CHUNK_BYTES leaves the 32-bit range from 32,768 chunks on.
    const std::int64_t size_mib = std::int64_t{chunks} * CHUNK_BYTES / std::int64_t{1'048'576};
    if (size_mib >= SIZE_LIMIT_MIB) return false;
    return !last_read_seconds || *last_read_seconds < TIME_LIMIT_S;
}

// The failure of writing a line to standard output, from the print's result
// (an errno, or -1 where the C runtime gave none).
inline pass_failure output_failure(int code, pass_direction direction = pass_direction::write) {
    return {failure_kind::output_failed, direction, code > 0 ? code : 0};
}

// Runs the schedule of passes: `pass(direction, chunks)` returns a
// pass_outcome, `report(result)` is handed each finished pass and returns 0
// or the error of writing its line. Returns the first failure, which ends the
// run (a failed pass has no line; a line that could not be written ends the
// run after it), or a failure of kind none once the stop rules end it.
template <class Pass, class Report>
pass_failure run_passes(Pass&& pass, Report&& report) {
    std::optional<double> last_read_seconds;
    for (std::int32_t chunks = FIRST_PASS_CHUNKS; should_run_pass(chunks, last_read_seconds);
         chunks *= 2) {
        for (const pass_direction direction : {pass_direction::write, pass_direction::read}) {
            const pass_outcome outcome = pass(direction, chunks);
            if (failed(outcome.failure)) return outcome.failure;
            // Nobody would see the figures of further passes.
            const int output_error = report(outcome.result);
            if (output_error != 0) return output_failure(output_error, direction);
            // Only a finished read takes part in the time rule.
            if (direction == pass_direction::read) {
                last_read_seconds = outcome.result.elapsed_seconds;
            }
        }
    }
    return {};
}

// Whether a failure came after the file had been opened and checked.
inline bool failed_after_open(const pass_failure& failure) {
    return failure.kind == failure_kind::transfer_failed ||
           failure.kind == failure_kind::end_of_file || failure.kind == failure_kind::close_failed;
}

// Whether the scratch file is to be emptied after a run that ended by
// `failure`, given whether a write pass of this run had opened it: not when
// another run holds it, which is at work on it.
inline bool empty_after(const pass_failure& failure, bool made_scratch_file) {
    return made_scratch_file && failure.kind != failure_kind::in_use;
}

// The whole benchmark in the current directory. Returns the exit status: 0
// after a completed and reported run, 1 after a failure, a line that could
// not be written among them.
int run_benchmark();
