// Standard error and the console window: how a message reaches the reader,
// and the wait that keeps a console window made for this program alone on
// screen. Each platform implements the functions in a file of its own; the
// decisions are pure functions here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What the program's console looks like at the end of a run.
struct console_view {
    // Processes attached to the console (GetConsoleProcessList), this one
    // included; 0 without a console.
    std::uint32_t processes_attached;
    // Whether each standard stream is that console, not a file, pipe or device.
    bool input_is_console;
    bool output_is_console;
    bool error_is_console;
};

// Whether the run waits for Enter before it exits. Only a console that
// Windows made for this program alone closes with it, as after a double
// click: a shell, a script or another program attached to it keeps the
// window, and any redirected stream says that someone else reads or writes.
inline bool should_hold_window(const console_view& console) {
    return console.processes_attached == 1 && console.input_is_console &&
           console.output_is_console && console.error_is_console;
}

// How a message goes to standard error on Windows: as wide characters to a
// console, or as bytes in `code_page`.
struct error_encoding {
    bool wide_console;
    std::uint32_t code_page;
};

// A console shows every letter it is handed as wide characters. A file or
// pipe gets bytes in the console's output code page, the one the system's
// own console tools write (what `type` or `more` then shows right), or the
// OEM code page when there is no console (GetConsoleOutputCP gives 0).
inline error_encoding choose_error_encoding(bool error_is_console,
                                            std::uint32_t console_output_code_page,
                                            std::uint32_t oem_code_page) {
    if (error_is_console) return {true, 0};
    return {false, console_output_code_page != 0 ? console_output_code_page : oem_code_page};
}

// Writes `text` (UTF-8) and a line end to standard error. The caller has
// flushed standard output first.
void write_error_line(const char* text);

// Whether standard error is a terminal (on Windows a console), where a
// status line can be drawn and redrawn in place.
bool error_is_terminal();

// Draws `text` (ASCII, one line) on standard error in place of the status
// line before it, cut to the terminal's width so that it never wraps.
void show_status_line(const char* text);

// Erases the status line and leaves the cursor at the start of its row, so
// that the next line printed takes the row as if it had never been there.
void erase_status_line();

// Called last before the exit: when should_hold_window says so, shows one
// line on the console and waits for Enter. Does nothing but on Windows.
void hold_console_window();

#ifdef _WIN32
// UTF-8 text as UTF-16; a malformed sequence becomes U+FFFD.
std::wstring wide_from_utf8(std::string_view text);

// UTF-16 text as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8_from_wide(std::wstring_view text);

// UTF-16 text in the bytes of a Windows code page. A letter the code page
// lacks becomes '?', not a look-alike of another letter. No value for a
// code page the system does not know.
std::optional<std::string> to_code_page(std::wstring_view text, std::uint32_t code_page);
#endif
