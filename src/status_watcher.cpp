// What every platform's watcher does: the loop that draws, and the rates
// the estimate goes by.
#include "status_watcher.h"

#include "console.h"
#include "timed_pass.h"

void status_watcher::end(const pass_outcome& outcome) {
    if (!on_) return;
    stop();
    if (failed(outcome.failure)) return;
    double& rate = outcome.result.direction == pass_direction::write ? rates_.write_bytes_per_ms
                                                                     : rates_.read_bytes_per_ms;
    rate = rate_of(outcome.result);
}

// The first line comes only after the first wait: a pass shorter than that
// shows none.
bool status_watcher::watch() {
    const std::int32_t start = now_ms();
    std::int32_t last_move = start;
    std::int32_t last_chunks = 0;
    bool drawn = false;
    while (keep_watching()) {
        const std::int32_t now = now_ms();
        const std::int32_t chunks = progress_->chunks_done.load(std::memory_order_relaxed);
        if (chunks != last_chunks) {
            last_chunks = chunks;
            last_move = now;
        }
        const std::int64_t done = bytes_of(chunks);
        const std::int64_t elapsed = now - start;
        const status_figures figures{
            direction_,
            progress_->phase.load(std::memory_order_relaxed),
            bytes_of(chunks_),
            done,
            elapsed,
            now - last_move,
            estimate_run_rest_ms(rates_, direction_, chunks_, done, elapsed, max_size_mib_)};
        char line[STATUS_COLUMNS + 1];
        (void)format_status_line(line, sizeof line, figures);
        show_status_line(line);
        drawn = true;
    }
    return drawn;
}
