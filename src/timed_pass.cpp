/*
 * Joins the scratch file, the run's lock and a progress record into one system on which the
 * run_timed_pass template makes a pass. That template takes two clock readings, which become
 * elapsed ticks and seconds here.
 */
#include "timed_pass.h"

#include <chrono>

namespace {

using steady = std::chrono::steady_clock;

// The clock's starting point, taken when the program starts.
const steady::time_point program_start = steady::now();

}  // namespace

std::int32_t now_ms() {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - program_start);
    // Milliseconds fit in 32 signed bits for about 24.8 days after the start.
    return static_cast<std::int32_t>(elapsed.count());
}

pass_result make_pass_result(pass_direction direction, std::int32_t chunks, std::int32_t start_ms,
                             std::int32_t end_ms) {
    // Readings of 1500 and 4000 give 2500 ticks.
    const std::int32_t ticks = end_ms - start_ms;
    return {direction, chunks, ticks, ticks / TICKS_PER_SECOND};
}

void fill_chunk_pattern(chunk_buffer& buffer) {
    // xorshift32 with a fixed seed: the same bytes on every run and platform.
    std::uint32_t state = 0x9E3779B9u;
    for (unsigned char& byte : buffer) {
        // These steps never turn a nonzero state into zero; a zero seed would fill the buffer with
        // zeros.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<unsigned char>(state >> 24);
    }
}

pass_outcome timed_pass(pass_direction direction, std::int32_t chunks, chunk_buffer& buffer,
                        run_lock& lock, pass_progress& progress) {
    scratch_system system{lock, progress};
    return run_timed_pass(system, direction, chunks, buffer);
}

pass_outcome timed_pass(pass_direction direction, std::int32_t chunks, chunk_buffer& buffer,
                        run_lock& lock) {
    // Takes the pass's progress updates and is dropped on return.
    pass_progress unwatched;
    return timed_pass(direction, chunks, buffer, lock, unwatched);
}

pass_failure empty_scratch_file(run_lock& lock) {
    scratch_file file;
    std::int64_t size = 0;
    pass_failure failure = open_scratch_file(pass_direction::write, file, lock, size);
    // A failed open leaves nothing to close here.
    if (failed(failure)) return failure;
    return close_scratch_file(file, pass_direction::write);
}
