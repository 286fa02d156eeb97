// The run: the schedule's passes (schedule.h) on the platform's scratch file,
// each watched for the status line, printed and kept in the run's record as
// it ends, then the scratch file emptied; and what the run tells on the way.
#pragma once

#include "benchmark_types.h"
#include "run_options.h"

// The text for a failure's code: output errors are C runtime errnos, the
// others the system's own codes (GetLastError() values on Windows).
const char* failure_reason(const pass_failure& failure);

// The whole benchmark in the current directory, as `options` ask, with the
// record of the run (--json) written to `record_path`, the absolute form of
// options.json_file. Returns the exit status: 0 after a completed and
// reported run, 1 after a failure, a line or a record that could not be
// written among them.
int run_benchmark(const run_options& options, const char* record_path = nullptr);
