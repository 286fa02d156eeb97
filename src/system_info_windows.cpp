// The machine, the file system and the record's file on Windows, through
// the Win32 API. Paths are wide, so that a folder of any name is reached
// whatever the code page.
#include <windows.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "console.h"
#include "scratch_file.h"
#include "system_info.h"

namespace {

int last_error() { return static_cast<int>(::GetLastError()); }

// The full path of `path` (relative to the current directory); empty where
// the system cannot make one.
std::wstring full_path_of(const std::wstring& path) {
    std::wstring full(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD length =
            ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) return {};
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length + 1);
    }
    return {};
}

// Whether two paths are the same text but for letter case, as NTFS and FAT
// compare names.
bool same_path(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Writes all of `text` to `handle`. Returns 0, or the system's error code.
int write_all(HANDLE handle, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        const DWORD part = static_cast<DWORD>(text.size() - done);
        if (!::WriteFile(handle, text.data() + done, part, &written, nullptr)) return last_error();
        if (written == 0) return ERROR_WRITE_FAULT;
        done += written;
    }
    return 0;
}

// Writes the text into the file that `path` names as it is, never replacing
// it: a device, a pipe, a file with other hard links, a link's target.
int write_in_place(const std::wstring& path, const std::string& text) {
    const HANDLE handle =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return last_error();
    int error = write_all(handle, text);
    // A disk file ends where the text ends; a device has no end to set.
    if (error == 0 && ::GetFileType(handle) == FILE_TYPE_DISK && !::SetEndOfFile(handle)) {
        error = last_error();
    }
    if (!::CloseHandle(handle) && error == 0) error = last_error();
    return error;
}

// Writes the text to a new file of its own beside `path`, then moves it over
// `path`. The new file is gone again after any failure.
int write_replacing(const std::wstring& path, const std::string& text) {
    const std::size_t slash = path.find_last_of(L"\\/");
    const std::wstring folder = path.substr(0, slash + 1);
    const std::wstring name = path.substr(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring temporary = folder;
        temporary += L'.';
        temporary += name;
        temporary += L'.';
        temporary += std::to_wstring(::GetCurrentProcessId());
        temporary += L'-';
        temporary += std::to_wstring(attempt);
        temporary += L".tmp";
        const HANDLE handle = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr,
                                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (::GetLastError() == ERROR_FILE_EXISTS) continue;
            return last_error();
        }
        int error = write_all(handle, text);
        if (!::CloseHandle(handle) && error == 0) error = last_error();
        if (error == 0 &&
            !::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            error = last_error();
        }
        if (error != 0) (void)::DeleteFileW(temporary.c_str());
        return error;
    }
    return ERROR_FILE_EXISTS;
}

// Whether `path` is an ordinary disk file with no other name, which may be
// replaced: not a device, a directory, a reparse point or a hard link.
bool is_plain_file(const std::wstring& path) {
    const HANDLE handle = ::CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool plain = false;
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (::GetFileType(handle) == FILE_TYPE_DISK &&
        ::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
        ::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
        plain = !(basic.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) &&
                !standard.Directory && standard.NumberOfLinks == 1;
    }
    (void)::CloseHandle(handle);
    return plain;
}

// The system's name for its processor architecture, as Windows spells it
// (PROCESSOR_ARCHITECTURE); empty for one not known here.
const char* architecture_name(WORD architecture) {
    switch (architecture) {
        case PROCESSOR_ARCHITECTURE_AMD64:
            return "AMD64";
        case PROCESSOR_ARCHITECTURE_INTEL:
            return "x86";
        case PROCESSOR_ARCHITECTURE_ARM:
            return "ARM";
        case 12:  // PROCESSOR_ARCHITECTURE_ARM64, which older headers lack
            return "ARM64";
        case PROCESSOR_ARCHITECTURE_IA64:
            return "IA64";
        default:
            return "";
    }
}

// The version Windows really is. GetVersionEx tells a program without a
// manifest that it runs on Windows 8 whatever the system; ntdll's
// RtlGetVersion does not lie.
std::string windows_version() {
    using rtl_get_version = LONG(WINAPI*)(OSVERSIONINFOW*);
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return {};
    // FARPROC to the function's real type, by way of the one type GCC
    // accepts casting from without a warning.
    const auto get_version = reinterpret_cast<rtl_get_version>(
        reinterpret_cast<void (*)()>(::GetProcAddress(ntdll, "RtlGetVersion")));
    if (get_version == nullptr) return {};
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (get_version(&version) != 0) return {};
    char text[48];
    (void)std::snprintf(text, sizeof text, "%lu.%lu.%lu", version.dwMajorVersion,
                        version.dwMinorVersion, version.dwBuildNumber);
    return text;
}

// The current directory, wide.
std::wstring current_directory_wide() {
    const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
    if (size == 0) return {};
    std::wstring path(size, L'\0');
    const DWORD length = ::GetCurrentDirectoryW(size, path.data());
    if (length == 0 || length >= size) return {};
    path.resize(length);
    return path;
}

}  // namespace

machine_info query_machine() {
    machine_info machine;
    machine.os = "Windows";
    machine.os_version = windows_version();
    SYSTEM_INFO system{};
    ::GetNativeSystemInfo(&system);
    machine.architecture = architecture_name(system.wProcessorArchitecture);
    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof memory;
    if (::GlobalMemoryStatusEx(&memory)) {
        machine.memory_bytes = static_cast<std::int64_t>(memory.ullTotalPhys);
    }
    return machine;
}

file_system_info query_file_system() {
    file_system_info info;
    const std::wstring here = current_directory_wide();
    wchar_t root[MAX_PATH + 1] = {};
    if (!here.empty() && ::GetVolumePathNameW(here.c_str(), root, MAX_PATH + 1)) {
        // The volume's root: a drive ("C:\"), a folder it is mounted on, or
        // a share ("\\server\share\").
        info.source = utf8_from_wide(root);
    }
    // The type from a handle of the directory itself, asking for nothing
    // else: GetVolumeInformationW of the root makes Wine read the device
    // for the volume's label and serial number, and say on standard error
    // that it may not.
    const HANDLE directory = ::CreateFileW(
        L".", FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory != INVALID_HANDLE_VALUE) {
        wchar_t type[MAX_PATH + 1] = {};
        if (::GetVolumeInformationByHandleW(directory, nullptr, 0, nullptr, nullptr, nullptr, type,
                                            MAX_PATH + 1)) {
            info.type = utf8_from_wide(type);
        }
        (void)::CloseHandle(directory);
    }
    volume_space space{};
    if (query_volume_space(space)) {
        info.size_bytes = space.size_bytes;
        info.free_bytes = space.free_bytes;
    }
    return info;
}

std::string current_directory() { return utf8_from_wide(current_directory_wide()); }

std::int64_t utc_seconds_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

int absolute_record_path(const char* file, std::string& absolute) {
    const std::wstring full = full_path_of(wide_from_utf8(file));
    if (full.empty()) return last_error();
    absolute = utf8_from_wide(full);
    return 0;
}

bool is_scratch_file(const std::string& path) {
    // By the full name, as the file system compares names: a query of each
    // file's identity asks the volume for its serial number, which Wine's
    // mount manager does not always answer.
    const std::wstring scratch = full_path_of(wide_from_utf8(SCRATCH_FILE_NAME));
    return !scratch.empty() && same_path(wide_from_utf8(path), scratch);
}

int write_record_file(const std::string& path, const std::string& text) {
    const std::wstring wide = wide_from_utf8(path);
    // A device (\\.\NUL, \\.\COM1) has no folder to put a new file in.
    if (wide.rfind(L"\\\\.\\", 0) == 0) return write_in_place(wide, text);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) return static_cast<int>(error);
        return write_replacing(wide, text);
    }
    if (!is_plain_file(wide)) return write_in_place(wide, text);
    // A file made read-only is not replaced behind its attribute's back.
    if (attributes & FILE_ATTRIBUTE_READONLY) return ERROR_ACCESS_DENIED;
    return write_replacing(wide, text);
}

// Never called here: no target is held open on Windows.
void close_record_handle(std::intptr_t handle) noexcept {
    // The cast is the one way back from the integer a HANDLE was stored as.
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));  // NOLINT(performance-no-int-to-ptr)
}

// Windows has no FIFO a name stands for, nor a folder's sticky bit: every
// target takes the record at each save, as write_record_file writes it.
record_failure open_record_target(const std::string& path, record_target& target) {
    target.path = path;
    return {};
}

record_failure save_record(record_target& target, const std::string& text, bool /*last*/) {
    return {record_refusal::none, write_record_file(target.path, text)};
}
