// Standard error and the console window on Windows, through the Win32 API.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <iterator>

#include "console.h"
#include "status_line.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace {

// The Win32 calls take lengths as int or DWORD; every text here is a line.
int length_of(std::size_t size) { return static_cast<int>(size); }

// Whether a standard handle is the console, not a file, pipe or device:
// GetConsoleMode succeeds on console handles only.
bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

// Writes wide text to a console screen buffer; false if the console refused it.
bool write_console(HANDLE console, std::wstring_view text) {
    DWORD written = 0;
    return ::WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written,
                           nullptr) != 0;
}

// Waits until a line has been typed on the console, or its input has ended.
// In the console's line mode (a new console's default) a read returns only
// after Enter; a line longer than the buffer comes in several reads.
void wait_for_enter(HANDLE input) {
    wchar_t typed[64];
    for (;;) {
        DWORD count = 0;
        if (!::ReadConsoleW(input, typed, static_cast<DWORD>(std::size(typed)), &count, nullptr) ||
            count == 0) {
            return;
        }
        if (std::wmemchr(typed, L'\r', count) || std::wmemchr(typed, L'\n', count)) return;
    }
}

// How the status line reaches the console: with the terminal's sequences
// where the console already takes them (the program never changes the
// console's mode: it would outlast the run in a console it shares), else
// as a line padded with spaces to the width it may use.
struct status_console {
    HANDLE handle;
    bool sequences;
    std::size_t columns;  // the text's room: one short of the buffer's width
};

status_console status_console_of_error() {
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    const bool console =
        error != nullptr && error != INVALID_HANDLE_VALUE && ::GetConsoleMode(error, &mode);
    std::size_t columns = STATUS_COLUMNS;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (console && ::GetConsoleScreenBufferInfo(error, &info) && info.dwSize.X > 1) {
        const auto width = static_cast<std::size_t>(info.dwSize.X) - 1;
        if (width < columns) columns = width;
    }
    return {console ? error : nullptr, (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0, columns};
}

}  // namespace

bool error_is_terminal() { return is_console(::GetStdHandle(STD_ERROR_HANDLE)); }

void show_status_line(const char* text) {
    const status_console console = status_console_of_error();
    if (console.handle == nullptr) return;
    std::wstring line = L"\r";
    // The text is ASCII: one wide character for each byte.
    for (std::size_t i = 0; text[i] != '\0' && i < console.columns; ++i) {
        line += static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    }
    if (console.sequences) {
        line += L"\x1b[K";
    } else {
        // Spaces over whatever a longer line left.
        line.resize(console.columns + 1, L' ');
    }
    (void)write_console(console.handle, line);
}

void erase_status_line() {
    const status_console console = status_console_of_error();
    if (console.handle == nullptr) return;
    std::wstring line = L"\r";
    if (console.sequences) {
        line += L"\x1b[K";
    } else {
        line.resize(console.columns + 1, L' ');
        line += L'\r';
    }
    (void)write_console(console.handle, line);
}

// Two calls: the first asks for the length.
std::wstring wide_from_utf8(std::string_view text) {
    if (text.empty()) return {};
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length_of(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length_of(text.size()), wide.data(), size);
    return wide;
}

std::string utf8_from_wide(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length_of(text.size()), nullptr,
                                           0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length_of(text.size()), bytes.data(), size,
                          nullptr, nullptr);
    return bytes;
}

// Without best fit where the code page allows it, as-is where it does not.
std::optional<std::string> to_code_page(std::wstring_view text, std::uint32_t code_page) {
    if (!::IsValidCodePage(code_page)) return std::nullopt;
    if (text.empty()) return std::string();
    // Best fit would turn a letter the code page lacks into a similar one
    // (or an unrelated one), changing the word unseen; '?' shows the gap.
    // UTF-8 and a few other code pages take neither the flag nor a default
    // character, and have no gaps for them to fill.
    DWORD flags = WC_NO_BEST_FIT_CHARS;
    const char* missing = "?";
    int size = ::WideCharToMultiByte(code_page, flags, text.data(), length_of(text.size()), nullptr,
                                     0, missing, nullptr);
    if (size == 0) {
        flags = 0;
        missing = nullptr;
        size = ::WideCharToMultiByte(code_page, flags, text.data(), length_of(text.size()), nullptr,
                                     0, nullptr, nullptr);
        if (size == 0) return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(code_page, flags, text.data(), length_of(text.size()), bytes.data(), size,
                          missing, nullptr);
    return bytes;
}

// Wide to a console, bytes in the console's code page to anything else.
void write_error_line(const char* text) {
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    const std::wstring wide = wide_from_utf8(text);
    const UINT console_code_page = ::GetConsoleOutputCP();
    error_encoding how = choose_error_encoding(is_console(error), console_code_page, ::GetOEMCP());
    if (how.wide_console) {
        if (write_console(error, wide + L"\r\n")) return;
        // A console that refused wide text gets bytes, as a file would.
        how = choose_error_encoding(false, console_code_page, ::GetOEMCP());
    }
    std::string line = to_code_page(wide, how.code_page).value_or(text);
    // Standard error is in text mode: the C runtime writes the '\n' as "\r\n".
    line += '\n';
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
    (void)std::fflush(stderr);
}

// Asks the console what it is, and waits only when should_hold_window says so.
void hold_console_window() {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    // Two places are enough to tell one process from more: a larger count
    // is returned without the list.
    DWORD processes[2];
    const console_view console{
        ::GetConsoleProcessList(processes, static_cast<DWORD>(std::size(processes))),
        is_console(input), is_console(::GetStdHandle(STD_OUTPUT_HANDLE)), is_console(error)};
    if (!should_hold_window(console)) return;
    // Keys pressed during the run would otherwise answer the question unread.
    (void)::FlushConsoleInputBuffer(input);
    // On the console through standard error, which is the console here:
    // standard output holds the report lines only.
    if (!write_console(error, L"Press Enter to close this window.")) return;
    wait_for_enter(input);
}
