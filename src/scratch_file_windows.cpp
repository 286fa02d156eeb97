// The scratch file on Windows, through the Win32 API.
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "console.h"
#include "scratch_file.h"
#include "windows_file_rules.h"

// The rules' numbers are <windows.h>'s.
static_assert(WIN_GENERIC_READ == GENERIC_READ && WIN_GENERIC_WRITE == GENERIC_WRITE);
static_assert(WIN_FILE_SHARE_READ == FILE_SHARE_READ && WIN_FILE_SHARE_WRITE == FILE_SHARE_WRITE &&
              WIN_FILE_SHARE_DELETE == FILE_SHARE_DELETE);
static_assert(WIN_CREATE_NEW == CREATE_NEW && WIN_CREATE_ALWAYS == CREATE_ALWAYS &&
              WIN_OPEN_EXISTING == OPEN_EXISTING && WIN_OPEN_ALWAYS == OPEN_ALWAYS &&
              WIN_TRUNCATE_EXISTING == TRUNCATE_EXISTING);
static_assert(WIN_FILE_ATTRIBUTE_NORMAL == FILE_ATTRIBUTE_NORMAL &&
              WIN_FILE_ATTRIBUTE_TEMPORARY == FILE_ATTRIBUTE_TEMPORARY);
static_assert(WIN_FILE_FLAG_OPEN_REPARSE_POINT == FILE_FLAG_OPEN_REPARSE_POINT &&
              WIN_FILE_FLAG_POSIX_SEMANTICS == FILE_FLAG_POSIX_SEMANTICS &&
              WIN_FILE_FLAG_BACKUP_SEMANTICS == FILE_FLAG_BACKUP_SEMANTICS &&
              WIN_FILE_FLAG_DELETE_ON_CLOSE == FILE_FLAG_DELETE_ON_CLOSE &&
              WIN_FILE_FLAG_SEQUENTIAL_SCAN == FILE_FLAG_SEQUENTIAL_SCAN &&
              WIN_FILE_FLAG_RANDOM_ACCESS == FILE_FLAG_RANDOM_ACCESS &&
              WIN_FILE_FLAG_NO_BUFFERING == FILE_FLAG_NO_BUFFERING &&
              WIN_FILE_FLAG_OVERLAPPED == FILE_FLAG_OVERLAPPED &&
              WIN_FILE_FLAG_WRITE_THROUGH == FILE_FLAG_WRITE_THROUGH);

namespace {

// The handle kept as an integer; scratch_file::no_handle (-1) is INVALID_HANDLE_VALUE.
// The cast is the one way back from the integer a HANDLE was stored as.
// NOLINTNEXTLINE(performance-no-int-to-ptr)
HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
HANDLE as_handle(const scratch_file& file) { return as_handle(file.handle()); }

// GetLastError() as the int of pass_failure; every Win32 error code fits.
int last_error() { return static_cast<int>(::GetLastError()); }

// A failure of this pass, with the system's code where it gave one.
pass_failure failure_of(failure_kind kind, pass_direction direction, int code = 0) {
    return {kind, direction, code};
}

// The refusal that attributes call for: a reparse point (symbolic link or
// junction), a directory or a device.
pass_failure refusal_of(DWORD attributes, pass_direction direction) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return failure_of(failure_kind::symbolic_link, direction);
    }
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
        return failure_of(failure_kind::not_regular, direction);
    }
    return {};
}

// Refuses, before anything opens it, a name whose attributes show a reparse
// point, a directory or a device. A name that does not exist is left to the open.
pass_failure look_before_opening(pass_direction direction) {
    const DWORD attributes = ::GetFileAttributesA(SCRATCH_FILE_NAME);
    if (attributes == INVALID_FILE_ATTRIBUTES) return {};
    return refusal_of(attributes, direction);
}

// Names the refusal for a name that could not be opened, from a second look
// at its attributes: a directory opened without FILE_FLAG_BACKUP_SEMANTICS
// fails with access denied, and the name may have changed after the first.
pass_failure open_failure(pass_direction direction, int code) {
    const pass_failure looked = look_before_opening(direction);
    if (failed(looked)) return looked;
    return failure_of(failure_kind::open_failed, direction, code);
}

// A SID's bytes; empty where there is none or it is not valid.
std::string_view sid_bytes(PSID sid) {
    if (sid == nullptr || !::IsValidSid(sid)) return {};
    return {static_cast<const char*>(sid), ::GetLengthSid(sid)};
}

// The owners a file this process makes can have: the token's user, and its
// default owner (see owner_is_this_process). Read once; a token that cannot
// be read leaves them unknown.
struct token_owners {
    alignas(8) unsigned char user[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
    alignas(8) unsigned char owner[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_OWNER)];
    bool known;
    // The buffers are only read; the SIDs in them come as PSID.
    std::string_view user_sid() const {
        return sid_bytes(reinterpret_cast<const TOKEN_USER*>(user)->User.Sid);
    }
    std::string_view default_owner_sid() const {
        return sid_bytes(reinterpret_cast<const TOKEN_OWNER*>(owner)->Owner);
    }
};

const token_owners& this_process_owners() {
    static const token_owners owners = [] {
        token_owners o{};
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return o;
        DWORD size = 0;
        o.known = ::GetTokenInformation(token, TokenUser, o.user, sizeof o.user, &size) &&
                  ::GetTokenInformation(token, TokenOwner, o.owner, sizeof o.owner, &size);
        ::CloseHandle(token);
        return o;
    }();
    return owners;
}

// Whether the opened file belongs to this user, as far as its owner can be
// read: a file system that keeps no owner (FAT, exFAT) or a descriptor that
// cannot be read leaves the run to go on, as without the check.
bool owned_by_this_user(HANDLE handle) {
    const token_owners& mine = this_process_owners();
    if (!mine.known) return true;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                          nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return true;
    }
    const bool ours =
        owner_is_this_process(sid_bytes(owner), mine.user_sid(), mine.default_owner_sid());
    ::LocalFree(descriptor);
    return ours;
}

// The run's lock: an exclusive lock on one byte far beyond any data the
// file can hold (offset 2^63 - 2). Windows locks deny access to the bytes
// they cover, so this one denies no program any of the file's data.
OVERLAPPED lock_position() {
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    return at;
}

// Gives the lock back before a close: Windows releases the lock of a closed
// handle at a time of its choosing, and a run started just after this one
// would find it held.
void unlock(HANDLE handle) {
    OVERLAPPED at = lock_position();
    (void)::UnlockFileEx(handle, 0, 1, 0, &at);
}

// Takes the run's lock on a handle of its own. The name cannot stand for
// another file while it is held: the pass's handle and this one are opened
// without FILE_SHARE_DELETE, so that the file can be neither deleted nor
// renamed while either is open. Where the file system has no locks, the run
// goes on without one.
pass_failure take_run_lock(pass_direction direction, run_lock& lock) {
    const HANDLE handle =
        ::CreateFileA(SCRATCH_FILE_NAME, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return open_failure(direction, last_error());
    scratch_file holder(reinterpret_cast<std::intptr_t>(handle));
    OVERLAPPED at = lock_position();
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        if (::GetLastError() == ERROR_LOCK_VIOLATION) {
            return failure_of(failure_kind::in_use, direction);
        }
        return {};
    }
    lock.holder = std::move(holder);
    return {};
}

// Empties the opened file: moves to the start and ends the file there.
bool truncate_to_zero(HANDLE handle) {
    LARGE_INTEGER start{};
    return ::SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) && ::SetEndOfFile(handle);
}

// The file_state of an open handle: its size and last write time. The
// device and index stay 0: GetFileInformationByHandle, which has them, also
// queries the volume on every call (see check_opened_file), and the name
// cannot be given to another file while this run has a handle of it open,
// none of which shares deletion. False where the system cannot tell.
bool read_file_state(HANDLE handle, file_state& state) {
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
        return false;
    }
    state = {0, 0, standard.EndOfFile.QuadPart, basic.LastWriteTime.QuadPart};
    return true;
}

// Whether the file found at a run's first open with data in it is still
// being written: looked at again a second later, it must have the same size
// and time. A file left full by a run that was killed does not change, and is
// this run's to take; one that grows belongs to a run that no lock keeps
// apart from this one.
bool still_changing(HANDLE handle, const file_state& seen) {
    ::Sleep(1000);
    file_state again;
    return !read_file_state(handle, again) || !same_state(again, seen);
}

// Compares the opened file with what this run knows of it.
pass_failure compare_with_what_was_left(HANDLE handle, pass_direction direction, run_lock& lock) {
    file_state seen;
    if (!read_file_state(handle, seen)) {
        return failure_of(failure_kind::open_failed, direction, last_error());
    }
    if (changed_under_the_run(lock, seen, [&] { return still_changing(handle, seen); })) {
        return failure_of(failure_kind::changed, direction);
    }
    return {};
}

}  // namespace

// The result does not matter here: the handle is given up either way.
void close_handle_quietly(std::intptr_t handle) noexcept {
    unlock(as_handle(handle));
    ::CloseHandle(as_handle(handle));
}

// Opens the name itself, never what a reparse point leads to; empties it only after the checks.
pass_failure open_scratch_file(pass_direction direction, scratch_file& file, run_lock& lock,
                               std::int64_t& size, file_access access) {
    const bool writing = direction == pass_direction::write;
    const pass_failure looked = look_before_opening(direction);
    if (failed(looked)) return looked;
    // See pass_open_arguments: an ordinary cached file, the name itself.
    const create_file_arguments how = pass_open_arguments(direction, access);
    const HANDLE handle =
        ::CreateFileA(SCRATCH_FILE_NAME, how.desired_access, how.share_mode, nullptr,
                      how.creation_disposition, how.flags_and_attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return open_failure(direction, last_error());
    scratch_file opened(reinterpret_cast<std::intptr_t>(handle));

    const pass_failure refused = check_opened_file(opened, direction, size);
    if (failed(refused)) return refused;
    // Before anything is changed: a run refused here leaves the file as it was.
    if (!lock.holder.is_open()) {
        const pass_failure locked = take_run_lock(direction, lock);
        if (failed(locked)) return locked;
    }
    const pass_failure changed = compare_with_what_was_left(handle, direction, lock);
    if (failed(changed)) return changed;

    if (writing) {
        // From here on the file is this pass's to change.
        lock.left_known = false;
        if (size != 0 && !truncate_to_zero(handle)) {
            return failure_of(failure_kind::truncate_failed, direction, last_error());
        }
    }
    file = std::move(opened);
    return {};
}

// Asks only for what the checks use: attributes, link count and size. The
// older GetFileInformationByHandle also fetches the volume serial number,
// which costs a query of the volume on every open (under Wine a request to
// its mount manager service, which now and then never got its answer).
pass_failure check_opened_file(const scratch_file& file, pass_direction direction,
                               std::int64_t& size) {
    const HANDLE handle = as_handle(file);
    // A console, pipe or device is not a disk file and has no file information.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        return failure_of(failure_kind::not_regular, direction);
    }
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
        return failure_of(failure_kind::open_failed, direction, last_error());
    }
    const pass_failure refused = refusal_of(basic.FileAttributes, direction);
    if (failed(refused)) return refused;
    if (standard.Directory) return failure_of(failure_kind::not_regular, direction);
    // Another name for the same file would lose its content with ours.
    if (standard.NumberOfLinks > 1) return failure_of(failure_kind::extra_links, direction);
    // Before anything changes it: another user's file in a folder both may
    // write is theirs, even where its permissions let this run write it.
    if (!owned_by_this_user(handle)) return failure_of(failure_kind::other_owner, direction);
    size = standard.EndOfFile.QuadPart;
    return {};
}

// One WriteFile or ReadFile of the whole chunk; more only for what the system did not move.
pass_failure transfer_chunk(scratch_file& file, pass_direction direction, chunk_buffer& buffer) {
    const HANDLE handle = as_handle(file);
    const auto size = static_cast<DWORD>(buffer.size());
    DWORD done = 0;
    bool stalled = false;
    while (done < size) {
        DWORD moved = 0;
        const BOOL ok =
            direction == pass_direction::write
                ? ::WriteFile(handle, buffer.data() + done, size - done, &moved, nullptr)
                : ::ReadFile(handle, buffer.data() + done, size - done, &moved, nullptr);
        if (!ok) return failure_of(failure_kind::transfer_failed, direction, last_error());
        if (moved == 0) {
            // A synchronous read of nothing is the end of the file.
            if (direction == pass_direction::read) {
                return failure_of(failure_kind::end_of_file, direction);
            }
            // A write that moved nothing and gave no error is tried once more,
            // so that the system can name the reason; a second one gives none.
            if (stalled) return failure_of(failure_kind::transfer_failed, direction);
            stalled = true;
            continue;
        }
        stalled = false;
        done += moved;
    }
    return {};
}

pass_failure flush_scratch_file(scratch_file& file, pass_direction direction) {
    if (!::FlushFileBuffers(as_handle(file))) {
        return failure_of(failure_kind::flush_failed, direction, last_error());
    }
    return {};
}

// The read handle of a --no-cache run is unbuffered: there is nothing to drop.
void drop_cached_pages(const scratch_file& /*file*/) {}

// Windows has no query of a file's cached pages.
residency measure_residency(const scratch_file& /*file*/, std::int64_t size) {
    residency seen;
    seen.file_bytes = size;
    return seen;
}

// Closes the handle, given up first: after CloseHandle, even a failed one,
// it is gone. A pass's handle holds no lock: the run's lock has its own.
pass_failure close_scratch_file(scratch_file& file, pass_direction direction) {
    const HANDLE handle = as_handle(file.release());
    if (!::CloseHandle(handle)) {
        return failure_of(failure_kind::close_failed, direction, last_error());
    }
    return {};
}

// Through a handle of its own that asks only for the attributes, as the next
// open will find the file: the times and size a directory listing gives may
// lag behind the file's own.
pass_failure check_file_left(pass_direction direction, std::int64_t expected_size, run_lock& lock) {
    const HANDLE handle = ::CreateFileA(
        SCRATCH_FILE_NAME, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failure_of(failure_kind::changed, direction);
    file_state now;
    const bool seen = read_file_state(handle, now);
    ::CloseHandle(handle);
    if (!seen || !left_as_expected(lock.at_open, now, direction, expected_size)) {
        return failure_of(failure_kind::changed, direction);
    }
    lock.left = now;
    lock.left_known = true;
    return {};
}

// The system's message for a Win32 error code in UTF-8, without its closing
// ".\r\n", as strerror reads. FormatMessageW: the ANSI text of
// FormatMessageA would lose every letter outside the ANSI code page, and is
// not what a console shows.
bool query_volume_space(volume_space& space) {
    // The caller's quota, not the volume's whole free space: what this user may write.
    ULARGE_INTEGER available{};
    ULARGE_INTEGER total{};
    if (!::GetDiskFreeSpaceExW(L".", &available, &total, nullptr)) return false;
    space.size_bytes = static_cast<std::int64_t>(total.QuadPart);
    space.free_bytes = static_cast<std::int64_t>(available.QuadPart);
    return true;
}

// The attributes of the name itself: a reparse point is not followed.
std::int64_t scratch_file_bytes() {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExA(SCRATCH_FILE_NAME, GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return 0;
    }
    return static_cast<std::int64_t>((std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
}

// Wide, so that a folder of any name is reached whatever the code page.
int enter_directory(const char* path) {
    if (::SetCurrentDirectoryW(wide_from_utf8(path).c_str())) return 0;
    return static_cast<int>(::GetLastError());
}

const char* system_error_text(int code) {
    // One static buffer, as strerror has: the text is read before the next call.
    static char text[3 * 512 + 1];  // each UTF-16 unit takes at most 3 bytes
    wchar_t wide[512];
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, static_cast<DWORD>(code), 0, wide,
                                    static_cast<DWORD>(sizeof wide / sizeof wide[0]), nullptr);
    while (length > 0 && (wide[length - 1] == L'\r' || wide[length - 1] == L'\n' ||
                          wide[length - 1] == L' ' || wide[length - 1] == L'.')) {
        --length;
    }
    const int size =
        length == 0 ? 0
                    : ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), text,
                                            static_cast<int>(sizeof text - 1), nullptr, nullptr);
    if (size <= 0) {
        (void)std::snprintf(text, sizeof text, "error %d", code);
        return text;
    }
    text[size] = '\0';
    return text;
}
