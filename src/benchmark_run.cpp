#include "benchmark_run.h"

#include <memory>

#include "pass_report.h"
#include "timed_pass.h"

int run_benchmark() {
    const auto buffer = std::make_unique<chunk_buffer>();
    fill_chunk_pattern(*buffer);

    int output_error = report_opening();
    const auto note_output = [&output_error](int code) {
        if (output_error == 0) output_error = code;
    };

    bool made_scratch_file = false;
    pass_failure failure = run_passes(
        [&](pass_direction direction, std::int32_t chunks) {
            pass_outcome outcome = timed_pass(direction, chunks, *buffer);
            if (direction == pass_direction::write &&
                (!failed(outcome.failure) || failed_after_open(outcome.failure))) {
                made_scratch_file = true;
            }
            return outcome;
        },
        [&](const pass_result& result) { note_output(report_pass(result)); });

    if (!failed(failure)) {
        failure = empty_scratch_file();
    } else if (made_scratch_file) {
        // Give the space back. The failure already at hand is the one to tell.
        (void)empty_scratch_file();
    }
    note_output(finish_report());
    if (failed(failure)) {
        report_failure(failure);
        return 1;
    }
    if (output_error != 0) {
        report_output_error(output_error);
        return 1;
    }
    return 0;
}

// Arguments and environment are not read: every figure of the run is fixed.
int main() { return run_benchmark(); }
