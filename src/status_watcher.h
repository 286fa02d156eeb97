// The status line's watcher: a thread of its own that, while a pass runs,
// reads how far the pass has come and redraws the line on standard error.
// The measuring thread only publishes its count (pass_progress); it is never
// signalled, waited on or slowed inside a timed window.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "benchmark_types.h"
#include "pass_progress.h"
#include "status_line.h"

// Draws the status line of each pass between begin() and end(), when it is
// on; otherwise does nothing at all (no thread, no output).
class status_watcher {
public:
    status_watcher(pass_progress& progress, bool on, double max_size_mib)
        : progress_(progress), on_(on), max_size_mib_(max_size_mib) {}
    status_watcher(const status_watcher&) = delete;
    status_watcher& operator=(const status_watcher&) = delete;
    ~status_watcher() { stop(); }

    // Starts watching a pass of `chunks` chunks, before its file is opened.
    void begin(pass_direction direction, std::int32_t chunks);
    // Stops watching, once the pass is over: the thread is joined and the
    // line erased, so that nothing of it lands after the pass's own line.
    // A finished pass's rate goes into the estimate of the rest.
    void end(const pass_outcome& outcome);

private:
    void watch();
    void stop();

    pass_progress& progress_;
    const bool on_;
    const double max_size_mib_;
    run_rates rates_;
    pass_direction direction_ = pass_direction::write;
    std::int32_t chunks_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool drawn_ = false;
    std::thread thread_;
};
