// The signals that stop a run cleanly: SIGINT, SIGTERM and SIGHUP on POSIX
// systems; on Windows Ctrl-C, Ctrl-Break and the console's closing. Each
// platform implements these functions in a file of its own.
#pragma once

// Installs the handlers, which only set stop_signal (stop_request.h). A
// system call that the signal meets is resumed, not failed: a transfer or
// flush that blocks in the kernel returns first, and the run stops at the
// next chunk. A second signal of the same kind, once one has come, takes the
// system's course at once.
void catch_stop_signals();

// Leaves every stop signal to the system's course again, so that another one
// during the run's clean-up ends it at once.
void release_stop_signals();

// The name of a stop signal's code ("SIGINT"; "CTRL_C_EVENT" on Windows).
const char* stop_signal_name(int code);

// Ends the program as the signal `code` would have ended it had nothing
// caught it, so that a shell sees its status (130 for SIGINT); on Windows
// with STATUS_CONTROL_C_EXIT.
[[noreturn]] void end_by_stop_signal(int code);
