#include "status_watcher.h"

#include <chrono>

#include "console.h"
#include "timed_pass.h"

namespace {

// Four redraws a second: often enough to look alive, at least once a second
// as the line promises, and rare enough to cost nothing.
constexpr std::chrono::milliseconds REDRAW_EVERY{250};

}  // namespace

void status_watcher::begin(pass_direction direction, std::int32_t chunks) {
    if (!on_) return;
    stop();
    direction_ = direction;
    chunks_ = chunks;
    // Before the thread starts, which makes these stores visible to it.
    progress_.chunks_done.store(0, std::memory_order_relaxed);
    progress_.phase.store(pass_phase::transferring, std::memory_order_relaxed);
    stopping_ = false;
    drawn_ = false;
    thread_ = std::thread([this] { watch(); });
}

void status_watcher::end(const pass_outcome& outcome) {
    if (!on_) return;
    stop();
    if (failed(outcome.failure)) return;
    double& rate = outcome.result.direction == pass_direction::write ? rates_.write_bytes_per_ms
                                                                     : rates_.read_bytes_per_ms;
    rate = rate_of(outcome.result);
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

// The thread: wakes every REDRAW_EVERY until stopped, and draws. The first
// line comes only after the first wait: a pass shorter than that shows none.
void status_watcher::watch() {
    const std::int32_t start = now_ms();
    std::int32_t last_move = start;
    std::int32_t last_chunks = 0;
    std::unique_lock<std::mutex> hold(mutex_);
    while (!wake_.wait_for(hold, REDRAW_EVERY, [this] { return stopping_; })) {
        hold.unlock();
        const std::int32_t now = now_ms();
        const std::int32_t chunks = progress_.chunks_done.load(std::memory_order_relaxed);
        if (chunks != last_chunks) {
            last_chunks = chunks;
            last_move = now;
        }
        const std::int64_t done = bytes_of(chunks);
        const std::int64_t elapsed = now - start;
        const status_figures figures{
            direction_,
            progress_.phase.load(std::memory_order_relaxed),
            bytes_of(chunks_),
            done,
            elapsed,
            now - last_move,
            estimate_run_rest_ms(rates_, direction_, chunks_, done, elapsed, max_size_mib_)};
        char line[STATUS_COLUMNS + 1];
        (void)format_status_line(line, sizeof line, figures);
        show_status_line(line);
        drawn_ = true;
        hold.lock();
    }
}
