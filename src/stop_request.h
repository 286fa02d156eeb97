// A request to stop the run: set by the handler of a stop signal (on
// Windows a console event), read by the measuring loop once per chunk.
#pragma once

#include <atomic>

// The code of the signal that asked the run to stop (on Windows the console
// event's number plus one, as Ctrl-C's is 0); 0 while none has. The handler
// stores it and does nothing else; the loop pays one relaxed load per chunk
// for it, no call and no fence. Lock-free, so a handler may store it.
inline std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler stores the stop");

// The stop asked for so far: the signal's code, or 0.
inline int stop_asked() { return stop_signal.load(std::memory_order_relaxed); }
