// Standard error and the console on POSIX systems: the terminal shows the
// bytes as they are, and a terminal window outlives the program.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "status_line.h"

namespace {

// Writes every byte, or gives up at the first failure: a status line that
// cannot be shown is not worth stopping for.
void write_all(const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

// The columns the terminal shows, or STATUS_COLUMNS + 1 where it does not say.
std::size_t terminal_columns() {
    struct winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return STATUS_COLUMNS + 1;
    }
    return size.ws_col;
}

}  // namespace

void write_error_line(const char* text) { (void)std::fprintf(stderr, "%s\n", text); }

bool error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

// Carriage return, the text, then erase to the end of the row: what was
// longer before leaves nothing behind, and the text never flickers.
void show_status_line(const char* text) {
    char line[STATUS_COLUMNS + 8];
    // One column short of the width: a text that filled it would wrap on
    // some terminals.
    const std::size_t columns = terminal_columns() - 1;
    std::size_t length = std::strlen(text);
    if (length > columns) length = columns;
    if (length > STATUS_COLUMNS) length = STATUS_COLUMNS;
    const int n = std::snprintf(line, sizeof line, "\r%.*s\033[K", static_cast<int>(length), text);
    if (n > 0) write_all(line, static_cast<std::size_t>(n));
}

void erase_status_line() { write_all("\r\033[K", 4); }

// A terminal window belongs to its shell, not to this program.
void hold_console_window() {}
