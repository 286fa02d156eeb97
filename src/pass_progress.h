// How far the pass under way has come: published by the measuring loop,
// read by the status line's watcher thread.
#pragma once

#include <atomic>
#include <cstdint>

// What the pass under way is doing.
enum class pass_phase : std::int32_t {
    transferring,  // making its requests
    flushing,      // handing its data to the medium before the close
};

// Written by the measuring thread with relaxed stores only: a figure a few
// chunks old is good enough for the status line, and the loop pays one
// plain store per chunk, no fence, no clock reading, no call.
struct pass_progress {
    std::atomic<std::int32_t> chunks_done{0};
    std::atomic<pass_phase> phase{pass_phase::transferring};
};
