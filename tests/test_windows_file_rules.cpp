// The Windows scratch file's rules, on every platform: they need no Windows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "windows_file_rules.h"

namespace {

// A flag word as hexadecimal, for a failure to show which bits differ.
std::string hex(std::uint32_t value) {
    char text[16];
    (void)std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
    return text;
}

}  // namespace

TEST(PassOpenArguments, OnlyTheUncachedReadBypassesTheCache) {
    using d = pass_direction;
    using a = file_access;
    const std::uint32_t plain = WIN_FILE_ATTRIBUTE_NORMAL | WIN_FILE_FLAG_OPEN_REPARSE_POINT;
    const std::uint32_t shared = WIN_FILE_SHARE_READ | WIN_FILE_SHARE_WRITE;
    // Writes open for writing, made if absent and emptied by nobody but the
    // pass after its checks; reads only what exists. The name itself is
    // opened, never what a reparse point leads to, and never shared for
    // deletion. No write-through, hint or overlapped I/O on any pass; no
    // buffering only on the read of a --no-cache run, which Windows cannot
    // drop the cache for.
    struct {
        const char* what;
        pass_direction direction;
        file_access access;
        create_file_arguments expected;
    } const cases[] = {
        {"write", d::write, a::cached, {WIN_GENERIC_WRITE, shared, WIN_OPEN_ALWAYS, plain}},
        {"read", d::read, a::cached, {WIN_GENERIC_READ, shared, WIN_OPEN_EXISTING, plain}},
        {"--no-cache write",
         d::write,
         a::uncached,
         {WIN_GENERIC_WRITE, shared, WIN_OPEN_ALWAYS, plain}},
        {"--no-cache read",
         d::read,
         a::uncached,
         {WIN_GENERIC_READ, shared, WIN_OPEN_EXISTING, plain | WIN_FILE_FLAG_NO_BUFFERING}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const create_file_arguments seen = pass_open_arguments(c.direction, c.access);
        EXPECT_EQ(hex(seen.desired_access), hex(c.expected.desired_access));
        EXPECT_EQ(hex(seen.share_mode), hex(c.expected.share_mode));
        EXPECT_EQ(seen.creation_disposition, c.expected.creation_disposition);
        EXPECT_EQ(hex(seen.flags_and_attributes), hex(c.expected.flags_and_attributes));
    }
}

namespace {

// SIDs as their bytes: revision 1, the count of sub-authorities, the
// identifier authority (six bytes, big-endian), then each sub-authority
// (four bytes, little-endian), as Windows lays them out.
std::string sid(std::uint8_t authority, std::initializer_list<std::uint32_t> sub_authorities) {
    std::string bytes{
        1, static_cast<char>(sub_authorities.size()), 0, 0, 0, 0, 0, static_cast<char>(authority)};
    for (const std::uint32_t part : sub_authorities) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes += static_cast<char>((part >> shift) & 0xFFu);
        }
    }
    return bytes;
}

}  // namespace

TEST(OwnerIsThisProcess, TheTokensUserOrItsDefaultOwner) {
    // S-1-5-21-...-1001, another user of the same machine, the
    // Administrators group (S-1-5-32-544), SYSTEM (S-1-5-18), and the
    // machine's domain itself, which the user's SID begins with.
    const std::string user = sid(5, {21, 1111, 2222, 3333, 1001});
    const std::string other_user = sid(5, {21, 1111, 2222, 3333, 1002});
    const std::string administrators = sid(5, {32, 544});
    const std::string system = sid(5, {18});
    const std::string domain = sid(5, {21, 1111, 2222, 3333});
    const std::string none;
    struct {
        const char* what;
        const std::string& owner;
        const std::string& token_default_owner;  // the token's user is `user`
        bool ours;
    } const cases[] = {
        {"a user's own file", user, user, true},
        {"an elevated administrator's file, which the Administrators group owns", administrators,
         administrators, true},
        {"an elevated administrator's file made before the elevation", user, administrators, true},
        {"another user's file", other_user, user, false},
        {"another user's file, met by an elevated administrator", other_user, administrators,
         false},
        {"the Administrators group's file, met by a user who is not elevated", administrators, user,
         false},
        {"SYSTEM's file", system, administrators, false},
        {"an owner that is the start of the user's SID", domain, user, false},
        {"no owner that can be read (FAT, exFAT)", none, user, true},
        {"a token whose default owner cannot be read", other_user, none, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(owner_is_this_process(c.owner, user, c.token_default_owner), c.ours);
    }
    // A token whose user cannot be read checks nothing either.
    EXPECT_TRUE(owner_is_this_process(other_user, none, administrators));
}
