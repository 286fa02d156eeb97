// The stop signals on Windows: the console's control events, whose handler
// Windows runs on a thread of its own.
#include <windows.h>

#include "stop_request.h"
#include "stop_signals.h"

namespace {

// What the event's number becomes in stop_signal: Ctrl-C's is 0, which
// there means that none has come.
constexpr int code_of(DWORD event) { return static_cast<int>(event) + 1; }

// Whether the handler takes the events now; false once the run lets go.
std::atomic<bool> catching{false};

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    // A second event, or one during the clean-up: the system's handler ends
    // the program at once.
    if (!catching.load() || stop_signal.load() != 0) return FALSE;
    stop_signal.store(code_of(event), std::memory_order_relaxed);
    if (event == CTRL_CLOSE_EVENT) {
        // Windows ends the program as soon as this returns (and some
        // seconds later in any case): the run's thread, which cleans up and
        // then ends the program itself, has until then.
        ::Sleep(INFINITE);
    }
    return TRUE;
}

}  // namespace

void catch_stop_signals() {
    catching.store(true);
    (void)::SetConsoleCtrlHandler(on_console_event, TRUE);
}

void release_stop_signals() { catching.store(false); }

const char* stop_signal_name(int code) {
    if (code == code_of(CTRL_C_EVENT)) return "CTRL_C_EVENT";
    if (code == code_of(CTRL_BREAK_EVENT)) return "CTRL_BREAK_EVENT";
    if (code == code_of(CTRL_CLOSE_EVENT)) return "CTRL_CLOSE_EVENT";
    return "a console event";
}

void end_by_stop_signal(int /*code*/) {
    // The status the system's own handler gives a program it ends on Ctrl-C.
    ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}
