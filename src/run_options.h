// What the command line asks of a run. The defaults are the run without
// options; the run reads this record, never the arguments.
#pragma once

// The options of one run.
struct run_options {
    // The directory to measure (UTF-8 on Windows); null for the current one.
    const char* directory = nullptr;
    // --no-cache: each write pass ends with its data on the medium, and each
    // read pass starts with none of the file in memory.
    bool no_cache = false;
    // --max-size: no pass larger than this many MiB runs; 0 for no limit.
    double max_size_mib = 0.0;
    // The status line on a terminal's standard error; --no-progress turns it off.
    bool progress = true;
    // --json: where the record of the run goes; null for none.
    const char* json_file = nullptr;
};
