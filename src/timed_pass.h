// Timed write and read passes over the scratch file, and the clock they read.
#pragma once

#include <cstdint>

#include "benchmark_types.h"
#include "pass_progress.h"
#include "scratch_file.h"
#include "stop_request.h"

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
    // An ordinary cached file: nothing happens between the open and the
    // window...
    static void before_window(file& /*f*/, pass_direction /*direction*/, std::int64_t /*size*/) {}
    pass_failure transfer(file& f, pass_direction direction, chunk_buffer& buffer) {
        const pass_failure failure = transfer_chunk(f, direction, buffer);
        // The pass found the file whole at its open: one that ends early was
        // cut by someone, whatever its attributes say now (a client of a
        // network share may show the size it cached), and is theirs.
        if (failure.kind == failure_kind::end_of_file) return {failure_kind::changed, direction, 0};
        return failure;
    }
    // ...nor between the last request and the close.
    static pass_failure finish_transfers(file& /*f*/, pass_direction /*direction*/) { return {}; }
    static pass_failure close(file& f, pass_direction direction) {
        return close_scratch_file(f, direction);
    }
    pass_failure check_left(pass_direction direction, std::int64_t expected_size) {
        return check_file_left(direction, expected_size, lock);
    }
    static std::int32_t clock_ms() { return now_ms(); }
    // The code of the stop signal that has come, or 0: one relaxed load.
    static int stop_asked() { return ::stop_asked(); }
    // Publishes that `chunks` requests of the pass are done.
    void advance(std::int32_t chunks) {
        progress.chunks_done.store(chunks, std::memory_order_relaxed);
    }
    // Publishes what the pass is doing now, for a step such as a flush.
    void enter_phase(pass_phase phase) { progress.phase.store(phase, std::memory_order_relaxed); }
};

// The share of the file that was in memory, from 0 to 1.
inline double resident_share(const residency& seen) {
    if (seen.file_bytes <= 0) return 0.0;
    return static_cast<double>(seen.resident_bytes) / static_cast<double>(seen.file_bytes);
}

// Whether the reads of a --no-cache run came from memory all the same: more
// than a tenth of the file stayed there after its pages were dropped (tmpfs
// and ramfs have no other place for it; some file systems ignore the drop).
inline bool reads_from_memory(const residency& seen) {
    return seen.checked && resident_share(seen) > 0.1;
}

// The file layer of a --no-cache run: each write pass ends with its data on
// the medium, and each read pass starts with none of the file in memory.
// The flush is the one thing it adds inside the timed window: a write's
// figure is then what the medium took. The drop of the cached pages and the
// look at what stayed in memory come before the window.
struct uncached_scratch_system : scratch_system {
    // The most of the file found in memory at the start of a read pass.
    residency most_resident{};
    // A check that could not be made (checked false, with its reason).
    residency unchecked{};

    pass_failure open(pass_direction direction, file& f, std::int64_t& size) {
        return open_scratch_file(direction, f, lock, size, file_access::uncached);
    }
    void before_window(file& f, pass_direction direction, std::int64_t size) {
        if (direction != pass_direction::read) return;
        drop_cached_pages(f);
        const residency seen = measure_residency(f, size);
        if (!seen.checked) {
            unchecked = seen;
        } else if (!most_resident.checked || resident_share(seen) > resident_share(most_resident)) {
            most_resident = seen;
        }
    }
    pass_failure finish_transfers(file& f, pass_direction direction) {
        if (direction != pass_direction::write) return {};
        // The status line then says what the pass waits for.
        enter_phase(pass_phase::flushing);
        return flush_scratch_file(f, direction);
    }
};

// One pass on `system`: opens the file, prepares it, reads the clock, makes
// `chunks` requests, finishes them (a flush, for --no-cache writes), closes
// the file and reads the clock again. Stops at the first failure; a file
// that failed to open is neither used nor closed. A read uses
// the file only if it holds exactly the bytes of its write, `chunks` chunks:
// where locks do not reach (two machines on one network share), another run
// may have rewritten it, and it is left alone as changed. After the second
// clock reading, outside the window, the pass has the system check that the
// file is as it leaves it (`check_left`); one that is not has no figure. After each request the
// count of requests done goes to `system.advance`, for the status line.
// Before each request, after the flush and after the close, the pass looks
// whether a stop signal has come (`system.stop_asked`): then it ends as
// stopped, with no figure, its file closed but not emptied.
template <class System>
pass_outcome run_timed_pass(System& system, pass_direction direction, std::int32_t chunks,
                            chunk_buffer& buffer) {
    pass_outcome outcome{{direction, chunks, 0, 0.0}, {}};
    typename System::file file{};
    std::int64_t size = 0;
    outcome.failure = system.open(direction, file, size);
    if (failed(outcome.failure)) return outcome;
    if (direction == pass_direction::read && size != bytes_of(chunks)) {
        outcome.failure = {failure_kind::changed, direction, 0};
        return outcome;
    }

    system.before_window(file, direction, size);
    // The window takes in every request and the close, which hands the
    // system whatever is still pending; the open stays outside it.
    const std::int32_t start = system.clock_ms();
    for (std::int32_t i = 0; i < chunks; ++i) {
        // One load, no call: the measuring path stays as it was.
        if (const int stop = system.stop_asked()) {
            outcome.failure = {failure_kind::stopped, direction, stop};
            return outcome;
        }
        outcome.failure = system.transfer(file, direction, buffer);
        if (failed(outcome.failure)) return outcome;
        system.advance(i + 1);
    }
    outcome.failure = system.finish_transfers(file, direction);
    if (failed(outcome.failure)) return outcome;
    // A flush can take minutes: a stop asked meanwhile ends the pass here.
    if (const int stop = system.stop_asked()) {
        outcome.failure = {failure_kind::stopped, direction, stop};
        return outcome;
    }
    outcome.failure = system.close(file, direction);
    const std::int32_t end = system.clock_ms();
    // After the window: a stop during the close leaves the pass unfinished too.
    if (!failed(outcome.failure)) {
        if (const int stop = system.stop_asked()) {
            outcome.failure = {failure_kind::stopped, direction, stop};
        }
    }
    if (!failed(outcome.failure)) outcome.failure = system.check_left(direction, bytes_of(chunks));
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
