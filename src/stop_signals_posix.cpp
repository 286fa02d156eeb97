// The stop signals on POSIX systems: sigaction, then raise once the run has
// cleaned up.
#include <csignal>
#include <cstdlib>

#include "stop_request.h"
#include "stop_signals.h"

namespace {

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// The flag and nothing else: async-signal-safe, and the loop sees it.
extern "C" void on_stop_signal(int code) { stop_signal.store(code, std::memory_order_relaxed); }

}  // namespace

void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART: a write, a read or a print that the signal meets goes on
    // instead of failing as if the medium had. SA_RESETHAND: the second
    // signal finds the system's handler, and ends the program at once.
    action.sa_flags = static_cast<int>(SA_RESTART | SA_RESETHAND);
    for (const int code : STOP_SIGNALS) {
        struct sigaction before {};
        // A signal ignored by whoever started the run (nohup) stays ignored.
        if (::sigaction(code, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        (void)::sigaction(code, &action, nullptr);
    }
}

void release_stop_signals() {
    for (const int code : STOP_SIGNALS) {
        struct sigaction now {};
        if (::sigaction(code, nullptr, &now) == 0 && now.sa_handler == on_stop_signal) {
            (void)std::signal(code, SIG_DFL);
        }
    }
}

const char* stop_signal_name(int code) {
    switch (code) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

void end_by_stop_signal(int code) {
    (void)std::signal(code, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, code);
    (void)::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    (void)std::raise(code);
    // Not reached where the signal ends the program; a shell's number else.
    std::_Exit(128 + code);
}
