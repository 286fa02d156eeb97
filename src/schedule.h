// The schedule of passes and the rules of a run, as pure policy: which pass
// runs next, which rule ends the run, and whether the scratch file is given
// back after it. Plain values in, decisions out; the run carries them out
// on the real file layer, the tests on scripted ones.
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

// Which rule ended a run that no failure ended.
enum class stop_reason {
    size_limit,  // the next pass would have been SIZE_LIMIT_MIB or more
    time_limit,  // the last read took TIME_LIMIT_S or more
    max_size,    // the next pass would have been larger than --max-size
    free_space,  // the next pass would not have fitted in the free space
    signal,      // a stop signal (Ctrl-C, SIGTERM, SIGHUP) ended the run
};

// How a run of passes ended: the first failure, or (failure of kind none)
// the rule that stopped it.
struct run_end {
    pass_failure failure;
    stop_reason stopped_by = stop_reason::size_limit;
};

// The rule that keeps a pass of `chunks` chunks from running, if any: the
// size rule first, then the largest size asked for (`max_size_mib`, 0 for
// none), then the time rule. A largest size beyond SIZE_LIMIT_MIB takes the
// size rule's place: the doubling goes on up to it, and never beyond
// LARGEST_MAX_SIZE_MIB.
inline std::optional<stop_reason> rule_against_pass(std::int32_t chunks,
                                                    std::optional<double> last_read_seconds,
                                                    double max_size_mib) {
    // chunks / 16.0 is the pass's exact size in MiB.
    const double size_mib = chunks / 16.0;
    const bool past_the_schedule = max_size_mib > static_cast<double>(SIZE_LIMIT_MIB);
    if (!past_the_schedule && !should_run_pass(chunks, std::nullopt)) {
        return stop_reason::size_limit;
    }
    if (max_size_mib > 0.0 && size_mib > max_size_mib) return stop_reason::max_size;
    if (size_mib > LARGEST_MAX_SIZE_MIB) return stop_reason::size_limit;
    // The time rule alone: the size was decided above.
    if (last_read_seconds && !(*last_read_seconds < TIME_LIMIT_S)) return stop_reason::time_limit;
    return std::nullopt;
}

// Whether a write pass of `chunks` chunks fits in `room_bytes`: the free
// space of its file system and what the scratch file holds now, which the
// pass gives back when it empties the file.
inline bool fits_in_room(std::int32_t chunks, std::int64_t room_bytes) {
    return std::int64_t{chunks} * CHUNK_BYTES <= room_bytes;
}

// Runs the schedule of passes up to `max_size_mib` (0 for the whole
// schedule): `pass(direction, chunks)` returns a pass_outcome, `report(result)`
// is handed each finished pass and returns 0 or the error of writing its line,
// and `has_room(chunks)` says, before each write pass, whether a file of that
// many chunks fits (true where nobody can tell). Returns the first failure,
// which ends the run (a failed pass has no line; a line that could not be
// written ends the run after it), or the rule that ended it.
template <class Pass, class Report, class Room>
run_end run_passes(double max_size_mib, Pass&& pass, Report&& report, Room&& has_room) {
    std::optional<double> last_read_seconds;
    for (std::int32_t chunks = FIRST_PASS_CHUNKS;; chunks *= 2) {
        if (const auto rule = rule_against_pass(chunks, last_read_seconds, max_size_mib)) {
            return {{}, *rule};
        }
        if (!has_room(chunks)) return {{}, stop_reason::free_space};
        for (const pass_direction direction : {pass_direction::write, pass_direction::read}) {
            const pass_outcome outcome = pass(direction, chunks);
            if (failed(outcome.failure)) return {outcome.failure};
            // Nobody would see the figures of further passes.
            const int output_error = report(outcome.result);
            if (output_error != 0) return {output_failure(output_error, direction)};
            // Only a finished read takes part in the time rule.
            if (direction == pass_direction::read) {
                last_read_seconds = outcome.result.elapsed_seconds;
            }
        }
    }
}

// Whether a failure came after the file had been opened and checked (a
// pass looks for a stop only once its file is open).
inline bool failed_after_open(const pass_failure& failure) {
    return failure.kind == failure_kind::transfer_failed ||
           failure.kind == failure_kind::end_of_file ||
           failure.kind == failure_kind::close_failed ||
           failure.kind == failure_kind::flush_failed || failure.kind == failure_kind::stopped;
}

// Whether the scratch file is to be emptied after a run that ended by
// `failure`, given whether a write pass of this run had opened it: not when
// another run holds it or has changed it, which is at work on it.
inline bool empty_after(const pass_failure& failure, bool made_scratch_file) {
    return made_scratch_file && failure.kind != failure_kind::in_use &&
           failure.kind != failure_kind::changed;
}
