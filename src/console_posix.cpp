// Standard error and the console on POSIX systems: the terminal shows the
// bytes as they are, and a terminal window outlives the program.
#include <cstdio>

#include "console.h"

void write_error_line(const char* text) { (void)std::fprintf(stderr, "%s\n", text); }

// A terminal window belongs to its shell, not to this program.
void hold_console_window() {}
