// The status line's watcher on Windows: a thread for each pass.
#include <chrono>

#include "console.h"
#include "status_watcher.h"

namespace {

// Four redraws a second: often enough to look alive, at least once a second
// as the line promises, and rare enough to cost nothing.
constexpr std::chrono::milliseconds REDRAW_EVERY{250};

}  // namespace

status_watcher::status_watcher(bool on, double max_size_mib)
    : on_(on), max_size_mib_(max_size_mib) {}

status_watcher::~status_watcher() { stop(); }

void status_watcher::begin(pass_direction direction, std::int32_t chunks) {
    if (!on_) return;
    stop();
    direction_ = direction;
    chunks_ = chunks;
    // Before the thread starts, which makes these stores visible to it.
    progress_->chunks_done.store(0, std::memory_order_relaxed);
    progress_->phase.store(pass_phase::transferring, std::memory_order_relaxed);
    stopping_ = false;
    drawn_ = false;
    thread_ = std::thread([this] { drawn_ = watch(); });
}

bool status_watcher::keep_watching() {
    std::unique_lock<std::mutex> hold(mutex_);
    return !wake_.wait_for(hold, REDRAW_EVERY, [this] { return stopping_; });
}

void status_watcher::stop() {
    if (!thread_.joinable()) return;
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    // After the join: drawn_ was last written by the thread.
    if (drawn_) erase_status_line();
}
