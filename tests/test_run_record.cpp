#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>

#include "run_record.h"
#include "system_info.h"

namespace {

std::string json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

std::string json_number(double value) {
    std::string out;
    append_json_number(out, value);
    return out;
}

pass_result pass(pass_direction direction, std::int32_t chunks, std::int32_t ticks) {
    return {direction, chunks, ticks, ticks / 1000.0};
}

}  // namespace

TEST(JsonString, EscapesWhatJsonRequiresAndReplacesEachInvalidByte) {
    using namespace std::string_literals;
    struct {
        std::string text;
        const char* expected;
    } const cases[] = {
        {"", R"("")"},
        {"/media/stick", R"("/media/stick")"},
        {"a\"b", R"("a\"b")"},
        {"C:\\Users", R"("C:\\Users")"},
        {"line\nbreak\ttab\rcr\bbs\ffeed", R"("line\nbreak\ttab\rcr\bbs\ffeed")"},
        {"\x01\x1f"s, R"("\u0001\u001f")"},
        {"nul\0byte"s, R"("nul\u0000byte")"},
        // DEL and the slash need no escape.
        {"\x7f/", "\"\x7f/\""},
        // Valid UTF-8 of two, three and four bytes stays as it is.
        {"\xc3\xbc \xe2\x82\xac \xf0\x9f\x98\x80", "\"\xc3\xbc \xe2\x82\xac \xf0\x9f\x98\x80\""},
        // Each byte outside a valid sequence is one U+FFFD.
        {"\xff", R"("\ufffd")"},
        {"a\x80z", R"("a\ufffdz")"},
        {"\xe2\x82", R"("\ufffd\ufffd")"},                      // cut short at the end
        {"\xe2\x82z", R"("\ufffd\ufffdz")"},                    // cut short by a plain letter
        {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong "/"
        {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},            // overlong, three bytes
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // a surrogate, U+D800
        {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
        {"\xf5\x80", R"("\ufffd\ufffd")"},
        {"\xc3\xbc\xff\xc3\xbc", "\"\xc3\xbc\\ufffd\xc3\xbc\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(json_string(c.text), c.expected);
    }
}

TEST(JsonNumber, ShortestFormThatReadsBackAsTheSameDouble) {
    const double inf = std::numeric_limits<double>::infinity();
    struct {
        double value;
        const char* expected;
    } const cases[] = {
        {0.007, "0.007"},
        {0.38, "0.38"},
        {892.8571428571429, "892.8571428571429"},
        {6553600.0 / 1048576 / 0.007, "892.8571428571429"},
        {0.1 + 0.2, "0.30000000000000004"},
        // Whole values keep a point, so that a reader takes them as doubles.
        {7.0, "7.0"},
        {0.0, "0.0"},
        {6250.0, "6250.0"},
        {1e21, "1e+21"},
        {5e-324, "5e-324"},
        // JSON has no NaN or infinity.
        {inf, "null"},
        {-inf, "null"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const std::string text = json_number(c.value);
        EXPECT_EQ(text, c.expected);
        if (text != "null") {
            EXPECT_EQ(std::strtod(text.c_str(), nullptr), c.value);
        }
    }
}

TEST(FormatUtc, IsoDateAndTimeInWholeSeconds) {
    struct {
        std::int64_t seconds;
        const char* expected;
    } const cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {951'782'400, "2000-02-29T00:00:00Z"},
        {1'797'516'300, "2026-12-17T14:05:00Z"},
        {4'102'444'800, "2100-01-01T00:00:00Z"},
        {253'402'300'799, "9999-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(format_utc(c.seconds), c.expected);
    }
}

// A run stopped after one pair of passes: every field of the document, in
// order, with the values and nulls the record gives.
TEST(FormatRunJson, EveryFieldOfTheDocument) {
    run_record record;
    record.started_utc = "2026-12-17T14:05:00Z";
    record.directory = "/media/stick";
    record.max_size_mib = 12.5;
    record.machine = {"Linux", "6.1.0-28-amd64", "x86_64", 25'769'803'776};
    record.file_system = {"ext4", "/dev/vda", 270'582'939'648, 85'899'345'920};
    record.passes = {pass(pass_direction::write, 100, 7), pass(pass_direction::read, 100, 0)};
    record.stopped_by = stop_reason::max_size;
    record.complete = true;
    std::string out = "left over";
    format_run_json(out, record);
    EXPECT_EQ(out,
              "{\n"
              "  \"format\": \"seqbench-run\",\n"
              "  \"format_version\": 1,\n"
              "  \"program\": \"seqbench\",\n"
              "  \"program_version\": \"" SEQBENCH_VERSION
              "\",\n"
              "  \"started_utc\": \"2026-12-17T14:05:00Z\",\n"
              "  \"directory\": \"/media/stick\",\n"
              "  \"no_cache\": false,\n"
              "  \"max_size_mb\": 12.5,\n"
              "  \"machine\": {\"os\": \"Linux\", \"os_version\": \"6.1.0-28-amd64\", "
              "\"architecture\": \"x86_64\", \"memory_bytes\": 25769803776},\n"
              "  \"file_system\": {\"type\": \"ext4\", \"source\": \"/dev/vda\", "
              "\"size_bytes\": 270582939648, \"free_bytes\": 85899345920},\n"
              "  \"passes\": [\n"
              "    {\"direction\": \"write\", \"chunks\": 100, \"bytes\": 6553600, "
              "\"elapsed_ms\": 7, \"seconds\": 0.007, \"rate_mb_s\": 892.8571428571429, "
              "\"fits_in_memory\": true},\n"
              "    {\"direction\": \"read\", \"chunks\": 100, \"bytes\": 6553600, "
              "\"elapsed_ms\": 0, \"seconds\": 0.0, \"rate_mb_s\": null, "
              "\"fits_in_memory\": true}\n"
              "  ],\n"
              "  \"complete\": true,\n"
              "  \"stopped_by\": \"max_size\",\n"
              "  \"failure\": null,\n"
              "  \"signal\": null\n"
              "}\n");
}

// What the system could not tell is null, not an empty text or a zero; a
// run under way is not complete and names no rule.
TEST(FormatRunJson, UnknownsAreNullAndARunUnderWayIsNotComplete) {
    run_record record;
    record.no_cache = true;
    std::string out;
    format_run_json(out, record);
    const char* const machine =
        "\"machine\": {\"os\": null, \"os_version\": null, \"architecture\": null, "
        "\"memory_bytes\": null}";
    const char* const file_system =
        "\"file_system\": {\"type\": null, \"source\": null, \"size_bytes\": null, "
        "\"free_bytes\": null}";
    for (const char* field : {"\"started_utc\": null", "\"directory\": null", "\"no_cache\": true",
                              "\"max_size_mb\": null", machine, file_system, "\"passes\": [],",
                              "\"complete\": false", "\"stopped_by\": null", "\"failure\": null",
                              "\"signal\": null"}) {
        EXPECT_NE(out.find(field), std::string::npos) << field << " not in\n" << out;
    }
}

TEST(FormatRunJson, FitsInMemoryComparesTheFileWithTheMemory) {
    // (memory, chunks, expected): the file of 3,200 MiB against 2 GiB and
    // 4 GiB, and a file exactly as large as the memory.
    struct {
        std::optional<std::int64_t> memory;
        std::int32_t chunks;
        const char* expected;
    } const cases[] = {
        {std::int64_t{2} << 30, 51'200, "\"fits_in_memory\": false"},
        {std::int64_t{4} << 30, 51'200, "\"fits_in_memory\": true"},
        {std::int64_t{6'553'600}, 100, "\"fits_in_memory\": true"},
        {std::int64_t{6'553'599}, 100, "\"fits_in_memory\": false"},
        {std::nullopt, 100, "\"fits_in_memory\": null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chunks);
        run_record record;
        record.machine.memory_bytes = c.memory;
        record.passes = {pass(pass_direction::write, c.chunks, 1000)};
        std::string out;
        format_run_json(out, record);
        EXPECT_NE(out.find(c.expected), std::string::npos) << out;
        // 64-bit: 51,200 chunks are 3,355,443,200 bytes, beyond int32.
        if (c.chunks == 51'200) {
            EXPECT_NE(out.find("\"bytes\": 3355443200"), std::string::npos);
        }
    }
}

TEST(FormatRunJson, EndOfTheRun) {
    struct {
        bool complete;
        std::optional<stop_reason> stopped_by;
        const char* failure;
        const char* expected;
    } const cases[] = {
        {true, stop_reason::size_limit, "",
         "\"complete\": true,\n  \"stopped_by\": \"size_limit\",\n  \"failure\": null"},
        {true, stop_reason::time_limit, "", "\"stopped_by\": \"time_limit\""},
        {true, stop_reason::max_size, "", "\"stopped_by\": \"max_size\""},
        {true, stop_reason::free_space, "", "\"stopped_by\": \"free_space\""},
        {false, std::nullopt, "error closing 'deleteme': Input/output error",
         "\"complete\": false,\n  \"stopped_by\": null,\n"
         "  \"failure\": \"error closing 'deleteme': Input/output error\""},
        // The message's text is escaped like any other.
        {false, std::nullopt, "error \"x\"\n", R"("failure": "error \"x\"\n")"},
        // Stopped by a signal: not complete, no failure, the signal named.
        {false, stop_reason::signal, "",
         "\"complete\": false,\n  \"stopped_by\": \"signal\",\n  \"failure\": null,\n"
         "  \"signal\": \"SIGTERM\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        run_record record;
        record.complete = c.complete;
        record.stopped_by = c.stopped_by;
        record.failure = c.failure;
        if (c.stopped_by == stop_reason::signal) record.stop_signal = "SIGTERM";
        std::string out;
        format_run_json(out, record);
        EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    }
}

TEST(FindMount, DeepestMountOfTheDeviceThatHoldsTheDirectory) {
    // The optional fields (shared:, master:) before "-"; the kernel's octal
    // escapes in mount points and sources; a bind mount of one device at
    // two places; one device mounted over another mount point.
    const std::string mountinfo =
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "25 23 0:23 / /dev/shm rw,relatime shared:2 master:5 - tmpfs tmpfs rw,size=1k\n"
        "40 27 254:0 /srv /mnt/bind rw - ext4 /dev/vda rw\n"
        "41 27 0:50 / /media/my\\040stick rw - vfat /dev/sd\\134b1 rw\n"
        "42 27 0:51 / /home/me/remote rw - fuse.sshfs me@host:/data rw\n"
        "43 27 0:52 / /mnt/a rw - tmpfs first rw\n"
        "44 27 0:52 / /mnt/a rw - tmpfs second rw\n"
        "45 27 0:53 / /var/a\\012b rw - xfs /dev/sdc rw\n";
    struct {
        unsigned major;
        unsigned minor;
        const char* directory;
        const char* type;
        const char* source;
    } const cases[] = {
        {254, 0, "/var/tmp/run", "ext4", "/dev/vda"},
        {254, 0, "/mnt/bind/x", "ext4", "/dev/vda"},
        {0, 23, "/dev/shm/seqbench", "tmpfs", "tmpfs"},
        {0, 23, "/dev/shm", "tmpfs", "tmpfs"},
        {0, 50, "/media/my stick", "vfat", "/dev/sd\\b1"},
        {0, 51, "/home/me/remote/dir", "fuse.sshfs", "me@host:/data"},
        // Mounted twice at one place: the later one is the one seen.
        {0, 52, "/mnt/a", "tmpfs", "second"},
        {0, 53, "/var/a\nb/c", "xfs", "/dev/sdc"},
        // "/mnt/ab" is not under "/mnt/a", but the device is still known.
        {0, 52, "/mnt/ab", "tmpfs", "second"},
        {9, 9, "/", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directory);
        const mount_entry found = find_mount(mountinfo, c.major, c.minor, c.directory);
        EXPECT_EQ(found.type, c.type);
        EXPECT_EQ(found.source, c.source);
    }
    // The device at two places: the one that holds the directory, even
    // when another comes later.
    const std::string bind_last =
        "27 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "30 27 8:1 /x /deep/er rw - ext4 /dev/sda1-bind rw\n";
    EXPECT_EQ(find_mount(bind_last, 8, 1, "/home").source, "/dev/sda1");
    EXPECT_EQ(find_mount(bind_last, 8, 1, "/deep/er/y").source, "/dev/sda1-bind");
    // The deeper one first: a shallower one after it does not hide it.
    const std::string bind_first =
        "30 27 8:1 /x /deep/er rw - ext4 /dev/sda1-bind rw\n"
        "27 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
    EXPECT_EQ(find_mount(bind_first, 8, 1, "/deep/er/y").source, "/dev/sda1-bind");
    EXPECT_EQ(find_mount(bind_first, 8, 1, "/deep").source, "/dev/sda1");
    EXPECT_EQ(find_mount("", 8, 1, "/").type, "");
    EXPECT_EQ(find_mount("27 1 8:1 / / rw\n", 8, 1, "/").type, "");  // no "-": not a mount line
}

TEST(MemTotalBytes, TheMemTotalLineInKiB) {
    struct {
        const char* meminfo;
        std::optional<std::int64_t> expected;
    } const cases[] = {
        {"MemTotal:       24682076 kB\nMemFree:  1 kB\n", std::int64_t{24'682'076} * 1024},
        // Beyond 32 bits, and not the first line.
        {"Other: 1 kB\nMemTotal: 4294967296 kB\n", std::int64_t{4'294'967'296} * 1024},
        {"MemTotal: 100 kB", std::int64_t{102'400}},
        {"MemFree: 100 kB\n", std::nullopt},
        {"MemTotal: kB\n", std::nullopt},
        {"MemTotal: 100 MB\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meminfo);
        EXPECT_EQ(mem_total_bytes(c.meminfo), c.expected);
    }
}

TEST(FileSystemNameOfMagic, KnownNumbersOnly) {
    EXPECT_STREQ(file_system_name_of_magic(0x01021994), "tmpfs");
    EXPECT_STREQ(file_system_name_of_magic(0xEF53), "ext2/ext3/ext4");
    EXPECT_STREQ(file_system_name_of_magic(0x9123683E), "btrfs");
    EXPECT_STREQ(file_system_name_of_magic(0), "");
    EXPECT_STREQ(file_system_name_of_magic(0x12345678), "");
}
