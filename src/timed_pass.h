// Timed write and read passes over the scratch file, and the clock they read.
#pragma once

#include <cstdint>

#include "benchmark_types.h"
#include "scratch_file.h"

// Whole milliseconds of real time since the program started, on a steady clock.
std::int32_t now_ms();

// The result of a pass of `chunks` requests between two clock readings.
pass_result make_pass_result(pass_direction direction, std::int32_t chunks, std::int32_t start_ms,
                             std::int32_t end_ms);

// Fills the buffer with a fixed pattern that does not compress: zeros could
// turn into holes or nothing on compressing file systems and inflate the rate.
void fill_chunk_pattern(chunk_buffer& buffer);

// The file layer and clock a pass runs on: the platform's scratch file and
// now_ms(). Tests hand run_timed_pass a scripted one with the same members.
struct scratch_system {
    using file = scratch_file;
    static pass_failure open(pass_direction direction, file& f) {
        return open_scratch_file(direction, f);
    }
    static pass_failure transfer(file& f, pass_direction direction, chunk_buffer& buffer) {
        return transfer_chunk(f, direction, buffer);
    }
    static pass_failure close(file& f, pass_direction direction) {
        return close_scratch_file(f, direction);
    }
    static std::int32_t clock_ms() { return now_ms(); }
};

// One pass on `system`: opens the file, reads the clock, makes `chunks`
// requests, closes the file and reads the clock again. Stops at the first
// failure; a file that failed to open is neither used nor closed.
template <class System>
pass_outcome run_timed_pass(System& system, pass_direction direction, std::int32_t chunks,
                            chunk_buffer& buffer) {
    pass_outcome outcome{{direction, chunks, 0, 0.0}, {}};
    typename System::file file{};
    outcome.failure = system.open(direction, file);
    if (failed(outcome.failure)) return outcome;

    // The window takes in every request and the close, which hands the
    // system whatever is still pending; the open stays outside it.
    const std::int32_t start = system.clock_ms();
    for (std::int32_t i = 0; i < chunks; ++i) {
        outcome.failure = system.transfer(file, direction, buffer);
        if (failed(outcome.failure)) return outcome;
    }
    outcome.failure = system.close(file, direction);
    const std::int32_t end = system.clock_ms();
    if (!failed(outcome.failure)) outcome.result = make_pass_result(direction, chunks, start, end);
    return outcome;
}

// Writes `chunks` copies of the buffer to the scratch file (creating or
// emptying it first), or reads `chunks` chunks of it into the buffer, and times
// the transfers and the close. Stops at the first failure.
pass_outcome timed_pass(pass_direction direction, std::int32_t chunks, chunk_buffer& buffer);

// Truncates the scratch file to zero length (creating it if absent), opened
// exactly as a write pass opens it.
pass_failure empty_scratch_file();
