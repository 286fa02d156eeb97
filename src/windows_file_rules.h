// What the Windows scratch file's code decides: the arguments of a pass's
// CreateFile, and whether a file's owner makes it this process's. Pure
// functions over plain numbers and bytes, without <windows.h>, so that the
// unit tests of every platform check them; scratch_file_windows.cpp checks
// each number against the one <windows.h> defines.
#pragma once

#include <cstdint>
#include <string_view>

#include "benchmark_types.h"
#include "scratch_file.h"

// CreateFile's numbers that a pass's open uses or must never use, by the
// names <windows.h> gives them, with WIN_ before: its own are macros.
inline constexpr std::uint32_t WIN_GENERIC_READ = 0x80000000u;
inline constexpr std::uint32_t WIN_GENERIC_WRITE = 0x40000000u;
inline constexpr std::uint32_t WIN_FILE_SHARE_READ = 0x1u;
inline constexpr std::uint32_t WIN_FILE_SHARE_WRITE = 0x2u;
inline constexpr std::uint32_t WIN_FILE_SHARE_DELETE = 0x4u;
inline constexpr std::uint32_t WIN_CREATE_NEW = 1;
inline constexpr std::uint32_t WIN_CREATE_ALWAYS = 2;
inline constexpr std::uint32_t WIN_OPEN_EXISTING = 3;
inline constexpr std::uint32_t WIN_OPEN_ALWAYS = 4;
inline constexpr std::uint32_t WIN_TRUNCATE_EXISTING = 5;
inline constexpr std::uint32_t WIN_FILE_ATTRIBUTE_NORMAL = 0x80u;
inline constexpr std::uint32_t WIN_FILE_ATTRIBUTE_TEMPORARY = 0x100u;
inline constexpr std::uint32_t WIN_FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u;
inline constexpr std::uint32_t WIN_FILE_FLAG_POSIX_SEMANTICS = 0x01000000u;
inline constexpr std::uint32_t WIN_FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;
inline constexpr std::uint32_t WIN_FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;
inline constexpr std::uint32_t WIN_FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
inline constexpr std::uint32_t WIN_FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
inline constexpr std::uint32_t WIN_FILE_FLAG_NO_BUFFERING = 0x20000000u;
inline constexpr std::uint32_t WIN_FILE_FLAG_OVERLAPPED = 0x40000000u;
inline constexpr std::uint32_t WIN_FILE_FLAG_WRITE_THROUGH = 0x80000000u;

// The arguments of CreateFile that say how a file is opened.
struct create_file_arguments {
    std::uint32_t desired_access;
    std::uint32_t share_mode;
    std::uint32_t creation_disposition;
    std::uint32_t flags_and_attributes;
};

// How a pass opens the scratch file on Windows. OPEN_ALWAYS, not
// CREATE_ALWAYS: CREATE_ALWAYS would empty a file that the checks after the
// open refuse. FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or
// junction itself. The C runtime's sharing, without FILE_SHARE_DELETE, so
// that the name cannot go to another file while the run has it open. No
// write-through, no buffering or access hints: an ordinary cached file.
// Only the read of a --no-cache run bypasses the cache: Windows cannot drop
// a file's cached pages, so the read is unbuffered instead. Its requests
// qualify: the chunk buffer is page-aligned, and 65,536 bytes is a multiple
// of every sector size, as is every offset of a sequential read of whole
// chunks.
inline create_file_arguments pass_open_arguments(pass_direction direction, file_access access) {
    const bool writing = direction == pass_direction::write;
    std::uint32_t flags = WIN_FILE_ATTRIBUTE_NORMAL | WIN_FILE_FLAG_OPEN_REPARSE_POINT;
    if (!writing && access == file_access::uncached) flags |= WIN_FILE_FLAG_NO_BUFFERING;
    return {writing ? WIN_GENERIC_WRITE : WIN_GENERIC_READ,
            WIN_FILE_SHARE_READ | WIN_FILE_SHARE_WRITE,
            writing ? WIN_OPEN_ALWAYS : WIN_OPEN_EXISTING, flags};
}

// Whether a file owned by `owner` is this process's to use. Each security
// identifier (SID) is given as its bytes, empty where it could not be read.
// The owners a file this process makes can have are the token's user and
// its default owner, which for an elevated administrator is the
// Administrators group, not the user. A file system that keeps no owner
// (FAT, exFAT), a descriptor or a token that cannot be read leaves the run
// to go on, as without the check.
inline bool owner_is_this_process(std::string_view owner, std::string_view token_user,
                                  std::string_view token_default_owner) {
    if (owner.empty() || token_user.empty() || token_default_owner.empty()) return true;
    return owner == token_user || owner == token_default_owner;
}
