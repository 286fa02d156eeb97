#include "system_info.h"

#include <charconv>
#include <system_error>
#include <vector>

namespace {

// A field of mountinfo with the kernel's octal escapes (\040 for a space,
// \012 for a line end, \134 for a backslash) undone.
std::string unescape_mount_field(std::string_view field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1];
            const char b = field[i + 2];
            const char c = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                text += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
                i += 3;
                continue;
            }
        }
        text += field[i];
    }
    return text;
}

// The fields of one line, split at spaces.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < line.size()) {
        std::size_t end = line.find(' ', start);
        if (end == std::string_view::npos) end = line.size();
        if (end > start) fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

// Whether the mount point `point` holds the absolute path `directory`.
bool holds(std::string_view point, std::string_view directory) {
    if (point == "/") return true;
    if (directory.substr(0, point.size()) != point) return false;
    return directory.size() == point.size() || directory[point.size()] == '/';
}

}  // namespace

mount_entry find_mount(std::string_view mountinfo, unsigned major, unsigned minor,
                       std::string_view directory) {
    const std::string device = std::to_string(major) + ":" + std::to_string(minor);
    mount_entry found;
    std::size_t deepest = 0;
    bool found_holder = false;
    std::size_t start = 0;
    while (start < mountinfo.size()) {
        std::size_t end = mountinfo.find('\n', start);
        if (end == std::string_view::npos) end = mountinfo.size();
        const std::vector<std::string_view> fields =
            fields_of(mountinfo.substr(start, end - start));
        start = end + 1;
        // ID, parent ID, major:minor, root, mount point, options, optional
        // fields up to "-", then type, source and the super block's options.
        if (fields.size() < 8 || fields[2] != device) continue;
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        if (dash + 2 >= fields.size()) continue;
        const std::string point = unescape_mount_field(fields[4]);
        const bool holder = holds(point, directory);
        // A later mount of the device over an earlier one hides it: among
        // equals, the last wins.
        if (holder ? (!found_holder || point.size() >= deepest) : !found_holder) {
            found = {unescape_mount_field(fields[dash + 1]),
                     unescape_mount_field(fields[dash + 2])};
            if (holder) {
                found_holder = true;
                deepest = point.size();
            }
        }
    }
    return found;
}

std::optional<std::int64_t> mem_total_bytes(std::string_view meminfo) {
    constexpr std::string_view KEY = "MemTotal:";
    std::size_t at = 0;
    while (at < meminfo.size()) {
        std::size_t end = meminfo.find('\n', at);
        if (end == std::string_view::npos) end = meminfo.size();
        std::string_view line = meminfo.substr(at, end - at);
        at = end + 1;
        if (line.substr(0, KEY.size()) != KEY) continue;
        line.remove_prefix(KEY.size());
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        std::int64_t kib = 0;
        const auto parsed = std::from_chars(line.data(), line.data() + line.size(), kib);
        if (parsed.ec != std::errc() || parsed.ptr == line.data() || kib <= 0 ||
            std::string_view(parsed.ptr, static_cast<std::size_t>(line.data() + line.size() -
                                                                  parsed.ptr)) != " kB") {
            return std::nullopt;
        }
        return kib * 1024;
    }
    return std::nullopt;
}

const char* file_system_name_of_magic(std::uint64_t magic) {
    // The numbers of <linux/magic.h> and of the file systems' own sources.
    // ext2, ext3 and ext4 share one.
    struct known {
        std::uint64_t magic;
        const char* name;
    };
    static constexpr known NAMES[] = {
        {0x01021994, "tmpfs"}, {0xEF53, "ext2/ext3/ext4"}, {0x9123683E, "btrfs"},
        {0x58465342, "xfs"},   {0xF2F52010, "f2fs"},       {0x2FC12FC1, "zfs"},
        {0x4D44, "vfat"},      {0x2011BAB0, "exfat"},      {0x5346544E, "ntfs"},
        {0x6969, "nfs"},       {0xFF534D42, "cifs"},       {0xFE534D42, "smb2"},
        {0x65735546, "fuse"},  {0x794C7630, "overlay"},    {0x73717368, "squashfs"},
        {0x858458F6, "ramfs"}, {0x9660, "iso9660"},        {0x15013346, "udf"},
        {0x3153464A, "jfs"},   {0x52654973, "reiserfs"},   {0xCA451A4E, "bcachefs"},
    };
    for (const known& entry : NAMES) {
        if (entry.magic == magic) return entry.name;
    }
    return "";
}
