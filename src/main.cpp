// The program's entry: the arguments read into a command, and the command
// carried out: the usage or the version, a usage error, or the run in the
// directory asked for.
#include <cstddef>
#include <string>
#include <vector>

#include "benchmark_run.h"
#include "benchmark_types.h"
#include "command_line.h"
#include "console.h"
#include "pass_report.h"
#include "scratch_file.h"
#include "system_info.h"

namespace {

// Does what the command line asks; returns the exit status.
int carry_out(const command& asked) {
    switch (asked.action) {
        case command_action::help:
        case command_action::version: {
            const int error = report_text(
                asked.action == command_action::help ? usage_text(NATIVE_FORMS) : version_text());
            if (error == 0) return 0;
            const pass_failure failure = output_failure(error);
            report_failure(failure, failure_reason(failure), SCRATCH_FILE_NAME);
            return 1;
        }
        case command_action::usage_error:
            report_usage_error(asked.problem, asked.argument, asked.detail,
                               usage_text(NATIVE_FORMS));
            return 2;
        case command_action::run:
            break;
    }
    // A relative record file is relative to where the program started, not
    // to the directory it measures.
    const char* json_file = asked.options.json_file;
    std::string record_path;
    if (json_file != nullptr) {
        const int error = absolute_record_path(json_file, record_path);
        if (error != 0) {
            report_record_failure(json_file, system_error_text(error));
            return 1;
        }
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
    // Each pass would overwrite the record, and each record the pass.
    if (json_file != nullptr && is_scratch_file(record_path)) {
        report_usage_error("invalid --json", json_file, "the run's scratch file",
                           usage_text(NATIVE_FORMS));
        return 2;
    }
    return run_benchmark(asked.options, json_file != nullptr ? record_path.c_str() : nullptr);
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
    const int status =
        carry_out(parse_command_line(arguments.data(), arguments.size(), NATIVE_FORMS));
    hold_console_window();
    return status;
}
#else
int main(int argc, char** argv) {
    // argv[0] is the program's name, when the caller gave one at all.
    const std::size_t count = argc > 0 ? static_cast<std::size_t>(argc) - 1 : 0;
    const int status =
        carry_out(parse_command_line(argv + (argc > 0 ? 1 : 0), count, NATIVE_FORMS));
    hold_console_window();
    return status;
}
#endif
