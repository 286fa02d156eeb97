// The status line's watcher: apart from the measuring code, it wakes a few
// times a second while a pass runs, reads how far the pass has come and
// redraws the line on standard error. The measuring loop only publishes its
// count (pass_progress); it is never signalled, waited on or slowed inside
// a timed window.
//
// On POSIX systems the watcher is a child process, forked for each pass and
// reading the count from a page the two share: a second thread would make
// the C library route every read and write of the measuring loop through
// its thread-cancellation wrappers (glibc: some 45 instructions more per
// chunk, as much again as the loop's own work), for as long as the process
// lives. On Windows it is a thread, which costs the loop nothing.
#pragma once

#include <cstdint>

#include "benchmark_types.h"
#include "pass_progress.h"
#include "status_line.h"

#ifdef _WIN32
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

// Draws the status line of each pass between begin() and end(), when it is
// on; otherwise does nothing at all (no process, thread or output).
class status_watcher {
public:
    status_watcher(bool on, double max_size_mib);
    status_watcher(const status_watcher&) = delete;
    status_watcher& operator=(const status_watcher&) = delete;
    ~status_watcher();

    // The record the measuring loop publishes its count in.
    pass_progress& progress() { return *progress_; }
    // Starts watching a pass of `chunks` chunks, before its file is opened.
    void begin(pass_direction direction, std::int32_t chunks);
    // Stops watching, once the pass is over: the watcher has ended and the
    // line is erased, so that nothing of it lands after the pass's own
    // line. A finished pass's rate goes into the estimate of the rest.
    void end(const pass_outcome& outcome);

private:
    // The watcher's loop: draws every REDRAW_EVERY_MS until told to stop.
    // Returns whether it drew anything.
    bool watch();
    // Waits REDRAW_EVERY_MS, or less when told to stop; false when told.
    bool keep_watching();
    // Ends the watcher of the pass, if there is one, and erases its line.
    void stop();

    const bool on_;
    const double max_size_mib_;
    pass_progress own_;
    pass_progress* progress_ = &own_;
    run_rates rates_;
    pass_direction direction_ = pass_direction::write;
    std::int32_t chunks_ = 0;
#ifdef _WIN32
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool drawn_ = false;
    std::thread thread_;
#else
    int child_ = -1;       // the watcher's process id; -1 for none
    int stop_write_ = -1;  // closed by end(): the watcher's signal to stop
    int stop_read_ = -1;   // what the watcher waits on
#endif
};
