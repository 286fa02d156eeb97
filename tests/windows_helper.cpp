// What the Windows tests do from inside Windows (Wine), where a call from
// the Unix side would pass by Windows' rules:
//   windows_helper delete NAME        DeleteFileA
//   windows_helper rename FROM TO     MoveFileExA, replacing nothing
//   windows_helper owner NAME SID     SetNamedSecurityInfoA: gives NAME to
//                                     the owner SID ("S-1-5-18"), or with
//                                     "default" to this process's token's
//                                     default owner
// Each prints "ok", or the Win32 error code of the failed call, on a line
// of its own, and exits 0 when the call did what it was asked.
//   windows_helper owner NAME         prints the owner of NAME, and the
//                                     token's user and default owner, each
//                                     as a SID string on a line of its own
//   windows_helper console OUT ERR PROGRAM
// Starts PROGRAM on this console with its standard output on the console's
// screen buffer and its standard error on a second screen buffer of the
// same console, then leaves the console to it alone. Once either buffer
// shows "Press Enter" (or the program has ended), writes the text of each buffer
// to the files OUT and ERR (UTF-8, a line per row, trailing spaces cut),
// then waits for the program and exits with its status. A console tells its
// streams apart only so: a terminal shows them alike.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Prints how the call went; the exit status.
int tell(BOOL ok) {
    if (ok) {
        (void)std::printf("ok\n");
        return 0;
    }
    (void)std::printf("%lu\n", static_cast<unsigned long>(::GetLastError()));
    return 1;
}

// The text a screen buffer holds, a line per row without trailing spaces;
// empty if the buffer cannot be read.
std::wstring screen_text(HANDLE buffer) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(buffer, &info)) return {};
    std::wstring text;
    std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
    for (SHORT y = 0; y < info.dwSize.Y; ++y) {
        DWORD read = 0;
        if (!::ReadConsoleOutputCharacterW(buffer, row.data(), static_cast<DWORD>(row.size()),
                                           COORD{0, y}, &read)) {
            return text;
        }
        std::wstring line = row.substr(0, read);
        line.erase(line.find_last_not_of(L' ') + 1);
        text += line + L"\n";
    }
    // The empty rows below the last written one.
    while (text.size() >= 2 && text[text.size() - 1] == L'\n' && text[text.size() - 2] == L'\n') {
        text.pop_back();
    }
    return text;
}

// Writes the text to `path` as UTF-8, under another name first: whoever
// waits for the file finds it whole.
bool write_utf8(const char* path, const std::wstring& text) {
    std::string bytes(text.size() * 3 + 1, '\0');
    const int size =
        text.empty()
            ? 0
            : ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr);
    const std::string part = std::string(path) + ".part";
    std::FILE* file = std::fopen(part.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, static_cast<std::size_t>(size), file) ==
                         static_cast<std::size_t>(size);
    return std::fclose(file) == 0 && written &&
           ::MoveFileExA(part.c_str(), path, MOVEFILE_REPLACE_EXISTING);
}

// An inheritable duplicate of one of this process's handles.
HANDLE inheritable(HANDLE handle) {
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

int fail(const char* what) {
    (void)std::fprintf(stderr, "windows_helper: %s failed: error %lu\n", what,
                       static_cast<unsigned long>(::GetLastError()));
    return 125;
}

int run_on_two_buffers(const char* out_path, const char* err_path, const char* program) {
    const wchar_t* const WAIT_FOR = L"Press Enter";
    const HANDLE input = inheritable(::GetStdHandle(STD_INPUT_HANDLE));
    if (input == nullptr) return fail("duplicating the console's input handle");
    // Two new buffers, read back through the handles made here; the
    // output's is the one the console shows.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE output = ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                                      FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                                      CONSOLE_TEXTMODE_BUFFER, nullptr);
    const HANDLE error = ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                                     CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (output == INVALID_HANDLE_VALUE || error == INVALID_HANDLE_VALUE) {
        return fail("CreateConsoleScreenBuffer");
    }
    if (!::SetConsoleActiveScreenBuffer(output)) return fail("SetConsoleActiveScreenBuffer");

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    std::string command = std::string("\"") + program + "\"";
    PROCESS_INFORMATION started{};
    // Suspended until this process has left the console: the program must
    // find itself alone on it.
    if (!::CreateProcessA(program, command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                          nullptr, nullptr, &startup, &started)) {
        return fail("CreateProcess");
    }
    if (!::FreeConsole()) return fail("FreeConsole");
    ::ResumeThread(started.hThread);

    // Bounded: a program that shows nothing is left to the test's deadline.
    std::wstring out_text;
    std::wstring err_text;
    for (int i = 0; i < 1200; ++i) {
        const bool ended = ::WaitForSingleObject(started.hProcess, 100) == WAIT_OBJECT_0;
        out_text = screen_text(output);
        err_text = screen_text(error);
        if (ended || out_text.find(WAIT_FOR) != std::wstring::npos ||
            err_text.find(WAIT_FOR) != std::wstring::npos) {
            break;
        }
    }
    // Once more: what the program wrote before the prompt may have come
    // after the first buffer was read.
    out_text = screen_text(output);
    err_text = screen_text(error);
    if (!write_utf8(out_path, out_text) || !write_utf8(err_path, err_text)) {
        return fail("writing the screens' text");
    }
    ::WaitForSingleObject(started.hProcess, INFINITE);
    DWORD status = 125;
    ::GetExitCodeProcess(started.hProcess, &status);
    return static_cast<int>(status);
}

// The text of a SID ("S-1-5-32-544"); "-" where it cannot be given.
std::string sid_text(PSID sid) {
    char* text = nullptr;
    if (sid == nullptr || !::ConvertSidToStringSidA(sid, &text)) return "-";
    std::string copy = text;
    ::LocalFree(text);
    return copy;
}

// This process's token: its user and its default owner, the owner of what
// it makes. False where the token cannot be read.
struct token_sids {
    alignas(8) unsigned char user[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
    alignas(8) unsigned char owner[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_OWNER)];
    PSID user_sid() { return reinterpret_cast<TOKEN_USER*>(user)->User.Sid; }
    PSID default_owner() { return reinterpret_cast<TOKEN_OWNER*>(owner)->Owner; }
};

bool read_token(token_sids& sids) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    const bool read =
        ::GetTokenInformation(token, TokenUser, sids.user, sizeof sids.user, &size) &&
        ::GetTokenInformation(token, TokenOwner, sids.owner, sizeof sids.owner, &size);
    ::CloseHandle(token);
    return read;
}

// Gives the file to `who`: a SID string, or "default" for the token's
// default owner.
int set_owner(const char* name, const char* who) {
    token_sids sids{};
    PSID converted = nullptr;
    PSID owner = nullptr;
    if (std::strcmp(who, "default") == 0) {
        if (!read_token(sids)) return tell(FALSE);
        owner = sids.default_owner();
    } else {
        if (!::ConvertStringSidToSidA(who, &converted)) return tell(FALSE);
        owner = converted;
    }
    std::string path = name;
    const DWORD result = ::SetNamedSecurityInfoA(
        path.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr, nullptr, nullptr);
    if (converted != nullptr) ::LocalFree(converted);
    ::SetLastError(result);
    return tell(result == ERROR_SUCCESS);
}

// Prints the file's owner, the token's user and its default owner.
int show_owners(const char* name) {
    token_sids sids{};
    if (!read_token(sids)) return fail("reading the token");
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::string path = name;
    const DWORD result =
        ::GetNamedSecurityInfoA(path.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                nullptr, nullptr, nullptr, &descriptor);
    if (result != ERROR_SUCCESS) {
        ::SetLastError(result);
        return fail("GetNamedSecurityInfo");
    }
    (void)std::printf("%s\n%s\n%s\n", sid_text(owner).c_str(), sid_text(sids.user_sid()).c_str(),
                      sid_text(sids.default_owner()).c_str());
    ::LocalFree(descriptor);
    return 0;
}

int usage() {
    (void)std::fprintf(stderr,
                       "usage: windows_helper delete NAME | rename FROM TO | "
                       "owner NAME [SID|default] | console OUT ERR PROGRAM\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "delete") == 0) return tell(::DeleteFileA(argv[2]));
    if (argc == 4 && std::strcmp(argv[1], "rename") == 0) {
        return tell(::MoveFileExA(argv[2], argv[3], 0));
    }
    if (argc == 3 && std::strcmp(argv[1], "owner") == 0) return show_owners(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "owner") == 0) return set_owner(argv[2], argv[3]);
    if (argc == 5 && std::strcmp(argv[1], "console") == 0) {
        return run_on_two_buffers(argv[2], argv[3], argv[4]);
    }
    return usage();
}
