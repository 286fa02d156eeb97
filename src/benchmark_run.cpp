#include "benchmark_run.h"

#include <csignal>
#include <cstring>
#include <memory>
#include <string>

#include "command_line.h"
#include "console.h"
#include "pass_report.h"
#include "run_record.h"
#include "schedule.h"
#include "scratch_file.h"
#include "status_line.h"
#include "status_watcher.h"
#include "stop_request.h"
#include "stop_signals.h"
#include "system_info.h"
#include "timed_pass.h"

const char* failure_reason(const pass_failure& failure) {
    if (failure.kind == failure_kind::output_failed) return std::strerror(failure.system_error);
    return system_error_text(failure.system_error);
}

namespace {

// Tells the failure on standard error, with its reason; `scratch_name` is
// the scratch file as messages name it.
void tell(const pass_failure& failure, const std::string& scratch_name) {
    report_failure(failure, failure_reason(failure), scratch_name.c_str());
}

// The record of the run that --json asks for, rewritten whole before the
// first pass, after each one and at the end; all of it between passes.
struct run_log {
    const char* file = nullptr;  // as given, for messages; null for no record
    record_target target;
    run_record record;
    std::string text;
    record_failure error;  // why the record could not be written
};

// The record as it stands before the first pass: the machine, the file
// system and its free space now, no pass yet.
run_log start_log(const run_options& options, const char* record_path) {
    run_log log;
    if (options.json_file == nullptr || record_path == nullptr) return log;
    log.file = options.json_file;
    log.target.path = record_path;
    run_record& record = log.record;
    record.started_utc = format_utc(utc_seconds_now());
    record.directory = current_directory();
    record.no_cache = options.no_cache;
    record.max_size_mib = options.max_size_mib;
    record.machine = query_machine();
    record.file_system = query_file_system();
    record.passes.reserve(20);  // ten sizes, each written and read
    return log;
}

// Tells why the record could not be written.
void tell_record_failure(const run_log& log) {
    report_record_failure(log.file, log.error, system_error_text(log.error.system_error));
}

// Looks at the record's file before the first save, and opens it where it
// is written once. False, told on standard error, where it is refused.
bool open_log(run_log& log) {
    if (log.file == nullptr) return true;
    const std::string path = log.target.path;
    log.error = open_record_target(path, log.target);
    if (!failed(log.error)) return true;
    tell_record_failure(log);
    return false;
}

// Writes the record as it stands; `last` for the run's last save. False,
// told on standard error, where it could not be written; nothing is written
// after that.
bool save(run_log& log, bool last = false) {
    if (log.file == nullptr) return true;
    if (failed(log.error)) return false;
    format_run_json(log.text, log.record);
    log.error = save_record(log.target, log.text, last);
    if (!failed(log.error)) return true;
    tell_record_failure(log);
    return false;
}

// Writes the record's last state: the rule that ended the passes, and
// complete, or the failure that ended the run. False where it could not be
// written.
bool end_log(run_log& log, const pass_failure& failure, std::optional<stop_reason> stopped_by,
             const std::string& scratch_name) {
    log.record.stopped_by = stopped_by;
    if (failed(failure)) {
        char message[MESSAGE_BYTES];
        format_failure(message, sizeof message, failure, failure_reason(failure),
                       scratch_name.c_str());
        log.record.failure = message;
    } else {
        log.record.complete = true;
    }
    return save(log, true);
}

// The room the next write pass would have, in `room`: the free space and
// what the scratch file holds, which the pass gives back. False where the
// system cannot tell.
bool room_for_pass(std::int64_t& room) {
    volume_space space{};
    if (!query_volume_space(space)) return false;
    room = space.free_bytes + scratch_file_bytes();
    return true;
}

// Says on standard error that the run stopped before a pass of `chunks`
// chunks that `room` bytes could not hold, naming the directory as the
// command line gave it, or the current one's path.
void tell_no_room(const run_options& options, std::int32_t chunks, std::int64_t room) {
    const std::string here = options.directory != nullptr ? options.directory : current_directory();
    char note[800];
    (void)format_free_space_note(note, sizeof note, chunks, room,
                                 here.empty() ? "." : here.c_str());
    report_note(note);
}

// Nothing to tell of an ordinary cached file's reads.
void tell_residency(const scratch_system& /*system*/, bool& /*told*/,
                    const std::string& /*scratch_name*/) {}

// Says once, in a --no-cache run, that the reads came from memory all the
// same, or that this could not be checked.
void tell_residency(const uncached_scratch_system& system, bool& told,
                    const std::string& scratch_name) {
    if (told) return;
    if (reads_from_memory(system.most_resident)) {
        report_residency(system.most_resident, nullptr, scratch_name.c_str());
        told = true;
    } else if (system.unchecked.system_error != 0) {
        report_residency(system.unchecked, system_error_text(system.unchecked.system_error),
                         scratch_name.c_str());
        told = true;
    }
}

// What a run's schedule works with besides its file layer.
struct run_context {
    const run_options& options;
    chunk_buffer& buffer;
    run_log& log;
    const std::string& scratch_name;  // the scratch file as messages name it
    status_watcher& watcher;
};

// Ends a run that the stop signal of `stop` ended (`at` the pass it met):
// any further signal ends the program at once, the scratch file is given
// back as after a failure, the note says what happened and the record that
// the run was stopped; then the program ends as the signal ends it.
template <class System>
[[noreturn]] void end_stopped_run(System& system, const run_context& run, const pass_failure& stop,
                                  const pass_at_stop& at, bool made_scratch_file) {
    release_stop_signals();
    const char* const name = stop_signal_name(stop.system_error);
    pass_failure cleanup;
    const bool emptying = empty_after(stop, made_scratch_file);
    if (emptying) cleanup = empty_scratch_file(system.lock);
    char note[MESSAGE_BYTES];
    (void)format_stop_note(note, sizeof note, name, at, emptying && !failed(cleanup),
                           run.scratch_name.c_str());
    report_note(note);
    if (failed(cleanup)) {
        report_left_behind(cleanup, failure_reason(cleanup), run.scratch_name.c_str());
    }
    run.log.record.stopped_by = stop_reason::signal;
    run.log.record.stop_signal = name;
    (void)save(run.log);
    end_by_stop_signal(stop.system_error);
}

// The passes on `system`, then the final emptying of the scratch file under
// the run's lock: each pass watched for the status line and kept in the
// record as it ends, and none started without room for it. Returns the exit
// status.
template <class System>
int run_schedule(System& system, const run_context& run) {
    const run_options& options = run.options;
    run_log& log = run.log;
    const std::string& scratch_name = run.scratch_name;
    bool made_scratch_file = false;
    bool told_residency = false;
    // The pass a stop signal met, if one came.
    pass_at_stop stopped_at;
    // The pass that found no room, and the room it had.
    std::int32_t refused_chunks = 0;
    std::int64_t room = 0;
    const run_end end = run_passes(
        options.max_size_mib,
        [&](pass_direction direction, std::int32_t chunks) {
            // A stop that came between passes: this one does not begin.
            if (const int stop = stop_asked()) {
                stopped_at = {chunks, direction, false};
                return pass_outcome{{direction, chunks, 0, 0.0},
                                    {failure_kind::stopped, direction, stop}};
            }
            run.watcher.begin(direction, chunks);
            pass_outcome outcome = run_timed_pass(system, direction, chunks, run.buffer);
            run.watcher.end(outcome);
            if (outcome.failure.kind == failure_kind::stopped) stopped_at = {chunks, direction, true};
            if (direction == pass_direction::write &&
                (!failed(outcome.failure) || failed_after_open(outcome.failure))) {
                made_scratch_file = true;
            }
            if (direction == pass_direction::read && !failed(outcome.failure)) {
                tell_residency(system, told_residency, scratch_name);
            }
            return outcome;
        },
        [&](const pass_result& result) {
            // The record first: once a pass's line is out, the record holds
            // that pass too. A record that cannot be written ends the run.
            if (log.file != nullptr) {
                log.record.passes.push_back(result);
                if (!save(log)) return -1;
            }
            return report_pass(result);
        },
        [&](std::int32_t chunks) {
            // Where the system cannot tell, the pass is tried as before.
            if (!room_for_pass(room) || fits_in_room(chunks, room)) return true;
            refused_chunks = chunks;
            return false;
        });

    pass_failure failure = end.failure;
    if (failure.kind == failure_kind::stopped) {
        end_stopped_run(system, run, failure, stopped_at, made_scratch_file);
    }
    if (failed(log.error)) {
        // Told already; the file is given back as after any failure.
        if (empty_after(failure, made_scratch_file)) {
            const pass_failure cleanup = empty_scratch_file(system.lock);
            if (failed(cleanup))
                report_left_behind(cleanup, failure_reason(cleanup), scratch_name.c_str());
        }
        return 1;
    }
    if (!failed(failure)) {
        if (end.stopped_by == stop_reason::free_space) tell_no_room(options, refused_chunks, room);
        failure = empty_scratch_file(system.lock);
        if (!failed(failure)) return end_log(log, failure, end.stopped_by, scratch_name) ? 0 : 1;
        tell(failure, scratch_name);
        (void)end_log(log, failure, end.stopped_by, scratch_name);
        return 1;
    }
    // Give the space back. The failure already at hand is the one to tell,
    // then, if the file could not be emptied, that it keeps what it held.
    pass_failure cleanup;
    if (empty_after(failure, made_scratch_file)) cleanup = empty_scratch_file(system.lock);
    tell(failure, scratch_name);
    if (failed(cleanup)) report_left_behind(cleanup, failure_reason(cleanup), scratch_name.c_str());
    (void)end_log(log, failure, std::nullopt, scratch_name);
    return 1;
}

}  // namespace

int run_benchmark(const run_options& options, const char* record_path) {
#ifdef SIGPIPE
    // A closed pipe then fails the write like a full disk, and the run ends
    // through its own failure path (scratch file emptied, message, status 1)
    // instead of being killed with the file full.
    (void)std::signal(SIGPIPE, SIG_IGN);
#endif
    // Ctrl-C and its kin stop the run at the next chunk, which then cleans up.
    catch_stop_signals();
    const auto buffer = std::make_unique<chunk_buffer>();
    fill_chunk_pattern(*buffer);
    // Named by the directory given, so that a message says which file it means.
    const std::string scratch_name = scratch_path(options.directory, NATIVE_FORMS);

    // Before the opening lines: a record that cannot be written stops the
    // run before anything is measured.
    run_log log = start_log(options, record_path);
    if (!open_log(log) || !save(log)) return 1;

    const int opening_error = report_opening(options.no_cache);
    if (opening_error != 0) {
        // Nothing has touched the scratch file yet.
        tell(output_failure(opening_error), scratch_name);
        return 1;
    }

    // Held from the first pass to the end of the run, the final emptying
    // included: a second run started at any moment in between is refused.
    run_lock lock;
    // The status line: only where someone watches a terminal, never in a
    // file or pipe, and then drawn apart from the measuring code.
    status_watcher watcher(options.progress && error_is_terminal(), options.max_size_mib);
    const run_context context{options, *buffer, log, scratch_name, watcher};
    int status;
    if (options.no_cache) {
        uncached_scratch_system system{{lock, watcher.progress()}};
        status = run_schedule(system, context);
    } else {
        scratch_system system{lock, watcher.progress()};
        status = run_schedule(system, context);
    }
    // A stop signal that came after the last pass, during the emptying:
    // the run is done, and ends as the signal asked.
    if (const int stop = stop_asked()) end_by_stop_signal(stop);
    return status;
}
