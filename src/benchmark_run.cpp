#include "benchmark_run.h"

#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "console.h"
#include "pass_report.h"
#include "scratch_file.h"
#include "status_line.h"
#include "status_watcher.h"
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

}  // namespace

int run_benchmark(const run_options& options) {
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
    // The status line: only where someone watches a terminal, never in a
    // file or pipe, and then drawn apart from the measuring code.
    status_watcher watcher(options.progress && error_is_terminal(), options.max_size_mib);
    // The pass that found no room, and the room it had.
    std::int32_t refused_chunks = 0;
    std::int64_t room = 0;
    const run_end end = run_passes(
        options.max_size_mib,
        [&](pass_direction direction, std::int32_t chunks) {
            watcher.begin(direction, chunks);
            pass_outcome outcome = timed_pass(direction, chunks, *buffer, lock, watcher.progress());
            watcher.end(outcome);
            if (direction == pass_direction::write &&
                (!failed(outcome.failure) || failed_after_open(outcome.failure))) {
                made_scratch_file = true;
            }
            return outcome;
        },
        [](const pass_result& result) { return report_pass(result); },
        [&](std::int32_t chunks) {
            // Where the system cannot tell, the pass is tried as before.
            if (!room_for_pass(room) || fits_in_room(chunks, room)) return true;
            refused_chunks = chunks;
            return false;
        });

    pass_failure failure = end.failure;
    if (!failed(failure)) {
        if (end.stopped_by == stop_reason::free_space) tell_no_room(options, refused_chunks, room);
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

namespace {

#ifdef _WIN32
constexpr command_forms FORMS = command_forms::windows;
#else
constexpr command_forms FORMS = command_forms::posix;
#endif

// Does what the command line asks; returns the exit status.
int carry_out(const command& asked) {
    switch (asked.action) {
        case command_action::help:
        case command_action::version: {
            const int error = report_text(asked.action == command_action::help ? usage_text(FORMS)
                                                                               : version_text());
            if (error == 0) return 0;
            tell(output_failure(error));
            return 1;
        }
        case command_action::usage_error:
            report_usage_error(asked.problem, asked.argument, asked.detail, usage_text(FORMS));
            return 2;
        case command_action::run:
            break;
    }
    const char* directory = asked.options.directory;
    if (directory != nullptr) {
        // Before the opening lines: a directory that cannot be measured gets
        // no line that looks like the start of its run.
        const int error = enter_directory(directory);
        if (error != 0) {
            report_cannot_measure(directory, system_error_text(error));
            return 1;
        }
    }
    return run_benchmark(asked.options);
}

}  // namespace

// The environment is not read: every figure of the run is fixed. A console
// window made for this program alone (a double click, a folder dropped on
// it) stays until Enter, with whatever was printed on it.
#ifdef _WIN32
// Wide arguments (linked with -municode), so that a folder's name arrives
// whole whatever the code page; the rest of the program takes UTF-8.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> texts;
    for (int i = 1; i < argc; ++i) texts.push_back(utf8_from_wide(argv[i]));
    std::vector<const char*> arguments;
    for (const std::string& text : texts) arguments.push_back(text.c_str());
    const int status = carry_out(parse_command_line(arguments.data(), arguments.size(), FORMS));
    hold_console_window();
    return status;
}
#else
int main(int argc, char** argv) {
    // argv[0] is the program's name, when the caller gave one at all.
    const std::size_t count = argc > 0 ? static_cast<std::size_t>(argc) - 1 : 0;
    const int status = carry_out(parse_command_line(argv + (argc > 0 ? 1 : 0), count, FORMS));
    hold_console_window();
    return status;
}
#endif
