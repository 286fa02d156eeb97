// Timed write and read passes over the scratch file, and the clock they read.
#pragma once

#include <cstdint>

#include "benchmark_types.h"
#include "pass_progress.h"
#include "scratch_file.h"

// Whole milliseconds of real time since the program started, on a steady clock.
std::int32_t now_ms();

// The result of a pass of `chunks` requests between two clock readings.
pass_result make_pass_result(pass_direction direction, std::int32_t chunks, std::int32_t start_ms,
                             std::int32_t end_ms);

// Fills the buffer with a fixed pattern that does not compress: zeros could
// turn into holes or nothing on compressing file systems and inflate the rate.
void fill_chunk_pattern(chunk_buffer& buffer);

// The file layer and clock a pass runs on: the platform's scratch file, with
// the run's lock, and now_ms(); and the record the status line reads. Tests
// hand run_timed_pass a scripted one with the same members.
struct scratch_system {
    using file = scratch_file;
    run_lock& lock;
    pass_progress& progress;
    pass_failure open(pass_direction direction, file& f, std::int64_t& size) {
        return open_scratch_file(direction, f, lock, size);
    }
    static pass_failure transfer(file& f, pass_direction direction, chunk_buffer& buffer) {
        return transfer_chunk(f, direction, buffer);
    }
    static pass_failure close(file& f, pass_direction direction) {
        return close_scratch_file(f, direction);
    }
    static std::int32_t clock_ms() { return now_ms(); }
    // Publishes that `chunks` requests of the pass are done.
    void advance(std::int32_t chunks) {
        progress.chunks_done.store(chunks, std::memory_order_relaxed);
    }
    // Publishes what the pass is doing now, for a step such as a flush.
    void enter_phase(pass_phase phase) { progress.phase.store(phase, std::memory_order_relaxed); }
};

// Bytes in a file of `chunks` chunks; 64-bit, as the last pass is beyond 2 GiB.
inline std::int64_t bytes_of(std::int32_t chunks) { return std::int64_t{chunks} * CHUNK_BYTES; }

// One pass on `system`: opens the file, reads the clock, makes `chunks`
// requests, closes the file and reads the clock again. Stops at the first
// failure; a file that failed to open is neither used nor closed. A read uses
// the file only if it holds exactly the bytes of its write, `chunks` chunks:
// where locks do not reach (two machines on one network share), another run
// may have rewritten it, and it is left alone. After each request the count
// of requests done goes to `system.advance`, for the status line.
template <class System>
pass_outcome run_timed_pass(System& system, pass_direction direction, std::int32_t chunks,
                            chunk_buffer& buffer) {
    pass_outcome outcome{{direction, chunks, 0, 0.0}, {}};
    typename System::file file{};
    std::int64_t size = 0;
    outcome.failure = system.open(direction, file, size);
    if (failed(outcome.failure)) return outcome;
    if (direction == pass_direction::read && size != bytes_of(chunks)) {
        outcome.failure = {failure_kind::in_use, direction, 0};
        return outcome;
    }

    // The window takes in every request and the close, which hands the
    // system whatever is still pending; the open stays outside it.
    const std::int32_t start = system.clock_ms();
    for (std::int32_t i = 0; i < chunks; ++i) {
        outcome.failure = system.transfer(file, direction, buffer);
        if (failed(outcome.failure)) return outcome;
        system.advance(i + 1);
    }
    outcome.failure = system.close(file, direction);
    const std::int32_t end = system.clock_ms();
    if (!failed(outcome.failure)) outcome.result = make_pass_result(direction, chunks, start, end);
    return outcome;
}

// Writes `chunks` copies of the buffer to the scratch file (creating or
// emptying it first), or reads `chunks` chunks of it into the buffer, and times
// the transfers and the close. Stops at the first failure. The first pass of
// a run takes `lock`; the others open the file under it. The requests done
// go to `progress` as they are made.
pass_outcome timed_pass(pass_direction direction, std::int32_t chunks, chunk_buffer& buffer,
                        run_lock& lock, pass_progress& progress);

// The same, for a caller that watches nothing.
pass_outcome timed_pass(pass_direction direction, std::int32_t chunks, chunk_buffer& buffer,
                        run_lock& lock);

// Truncates the scratch file to zero length (creating it if absent), opened
// exactly as a write pass opens it, under the run's lock.
pass_failure empty_scratch_file(run_lock& lock);
