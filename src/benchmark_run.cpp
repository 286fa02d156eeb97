#include "benchmark_run.h"

#include <csignal>
#include <cstring>
#include <memory>

#include "console.h"
#include "pass_report.h"
#include "scratch_file.h"
#include "timed_pass.h"

namespace {

// The text for a failure's code: output errors are C runtime errnos, the
// others the system's own codes (GetLastError() values on Windows).
const char* reason_of(const pass_failure& failure) {
    if (failure.kind == failure_kind::output_failed) return std::strerror(failure.system_error);
    return system_error_text(failure.system_error);
}

// Tells the failure on standard error, with its reason.
void tell(const pass_failure& failure) { report_failure(failure, reason_of(failure)); }

}  // namespace

int run_benchmark() {
#ifdef SIGPIPE
    // A closed pipe then fails the write like a full disk, and the run ends
    // through its own failure path (scratch file emptied, message, status 1)
    // instead of being killed with the file full.
    (void)std::signal(SIGPIPE, SIG_IGN);
#endif
    const auto buffer = std::make_unique<chunk_buffer>();
    fill_chunk_pattern(*buffer);

    const int opening_error = report_opening();
    if (opening_error != 0) {
        // Nothing has touched the scratch file yet.
        tell(output_failure(opening_error));
        return 1;
    }

    // Held from the first pass to the end of the run, the final emptying
    // included: a second run started at any moment in between is refused.
    run_lock lock;
    bool made_scratch_file = false;
    pass_failure failure = run_passes(
        [&](pass_direction direction, std::int32_t chunks) {
            pass_outcome outcome = timed_pass(direction, chunks, *buffer, lock);
            if (direction == pass_direction::write &&
                (!failed(outcome.failure) || failed_after_open(outcome.failure))) {
                made_scratch_file = true;
            }
            return outcome;
        },
        [](const pass_result& result) { return report_pass(result); });

    if (!failed(failure)) {
        failure = empty_scratch_file(lock);
        if (!failed(failure)) return 0;
        tell(failure);
        return 1;
    }
    // Give the space back. The failure already at hand is the one to tell,
    // then, if the file could not be emptied, that it keeps what it held.
    pass_failure cleanup;
    if (empty_after(failure, made_scratch_file)) cleanup = empty_scratch_file(lock);
    tell(failure);
    if (failed(cleanup)) report_left_behind(cleanup, reason_of(cleanup));
    return 1;
}

// Arguments and environment are not read: every figure of the run is fixed.
// A console window made for this run alone stays until Enter, results on it.
int main() {
    const int status = run_benchmark();
    hold_console_window();
    return status;
}
