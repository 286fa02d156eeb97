/*
 * Checks, row by row, the text a user reads: numbers, result lines, failure messages, stop notes
 * and the scratch file's path. The rows go through a formatter, mostly into a stack buffer, and
 * the whole text is compared, so a changed space or quote fails too. They are plain values, so
 * nothing here opens a file or reads a clock. Where a test also checks the returned length, that
 * is the length without the terminator; format_fixed gives it in full even when the buffer cuts
 * the text.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "pass_report.h"

namespace {

// Checks the length on the way to the text. Since format_fixed returns the full length even when
// it cuts, the check fails on a cut text as well as on a wrong count.
std::string fixed(double value, int decimals) {
    // The largest double has 309 digits before the point, so with the few decimals used here no
    // value comes near this size.
    char out[2000];
    const std::size_t n = format_fixed(out, sizeof out, value, decimals);
    EXPECT_EQ(n, std::string(out).size());
    return out;
}

// Drops the returned length: a cut line would lose its final newline and so differ from the
// expected text anyway.
std::string line(const pass_result& result) {
    char out[256];
    format_pass_line(out, sizeof out, result);
    return out;
}

// Derives the seconds from ticks of a millisecond: 4 ticks give 0.004. Dividing by 1000.0 keeps
// the fraction, which an integer division would lose.
pass_result pass(pass_direction direction, std::int32_t chunks, std::int32_t ticks) {
    return {direction, chunks, ticks, ticks / 1000.0};
}

}  // namespace

TEST(FormatFixed, RoundsTheExactValueHalfAwayFromZero) {
    const double inf = std::numeric_limits<double>::infinity();
    struct {
        double value;
        int decimals;
        const char* expected;
    } const cases[] = {
        // Exact binary ties, which printf rounds to even.
        {6.25, 1, "6.3"},
        {31.25, 1, "31.3"},
        {0.25, 1, "0.3"},
        {2.5, 0, "3"},
        {0.5, 0, "1"},
        {1562.5, 0, "1563"},
        // Stored just below the half: a scaled round would take them up.
        {0.15, 1, "0.1"},
        {0.35, 1, "0.3"},
        {2.675, 2, "2.67"},
        {1.0005, 3, "1.000"},
        // Stored just above the half.
        {0.0005, 3, "0.001"},
        {0.0015, 3, "0.002"},
        // Carries through every digit.
        {9.96, 1, "10.0"},
        {99.95, 1, "100.0"},
        {999.9996, 3, "1000.000"},
        // Exact values and extremes.
        {0.0, 3, "0.000"},
        {0.001, 3, "0.001"},
        {3200.0, 1, "3200.0"},
        {390.625, 1, "390.6"},
        {1e22, 1, "10000000000000000000000.0"},
        {5e-324, 3, "0.000"},
        {-6.25, 1, "-6.3"},
        {inf, 1, "inf"},
        {-inf, 1, "-inf"},
        {std::nan(""), 1, "nan"},
    };
    for (const auto& c : cases) {
        // The stream prints six significant digits by default, so the row for 999.9996 shows up in
        // a failure as 1000.
        SCOPED_TRACE(testing::Message() << c.value << " to " << c.decimals);
        EXPECT_EQ(fixed(c.value, c.decimals), c.expected);
    }
}

// Four bytes hold three characters and the terminator, so "3200.0" is cut to "320" while 6 is
// still returned. A caller can detect a cut by comparing the result with the buffer's size.
TEST(FormatFixed, CutsToTheBufferAndReturnsTheFullLength) {
    char out[4];
    EXPECT_EQ(format_fixed(out, sizeof out, 3200.0, 1), 6u);
    EXPECT_STREQ(out, "320");
    // A null buffer is allowed with size 0: nothing is written, and the call only measures "6.3".
    EXPECT_EQ(format_fixed(nullptr, 0, 6.25, 1), 3u);
}

// A chunk is 65,536 bytes and an MB here is 1,048,576, so 200 chunks are 12.5 MB. The rate comes
// from the exact size, not the printed one: 100 chunks are 6.25 MB, shown as 6.3, and over 0.004 s
// they give 1562.5, where 6.3 would give 1575.0. A pass of 0 ticks has the rate inf instead of
// failing.
TEST(FormatPassLine, ShowsSizeTimeAndRate) {
    using d = pass_direction;
    struct {
        pass_result result;
        const char* expected;
    } const cases[] = {
        {pass(d::read, 200, 500), "12.5 MB read in 0.500 s = 25.0 MB/s\n"},
        {pass(d::write, 100, 4), "6.3 MB write in 0.004 s = 1562.5 MB/s\n"},
        {pass(d::write, 100, 1000), "6.3 MB write in 1.000 s = 6.3 MB/s\n"},
        {pass(d::write, 200, 400), "12.5 MB write in 0.400 s = 31.3 MB/s\n"},
        {pass(d::read, 100, 16), "6.3 MB read in 0.016 s = 390.6 MB/s\n"},
        {pass(d::read, 100, 1), "6.3 MB read in 0.001 s = 6250.0 MB/s\n"},
        {pass(d::write, 100, 0), "6.3 MB write in 0.000 s = inf MB/s\n"},
        {pass(d::read, 51200, 300000), "3200.0 MB read in 300.000 s = 10.7 MB/s\n"},
        {pass(d::write, 51200, 128), "3200.0 MB write in 0.128 s = 25000.0 MB/s\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(line(c.result), c.expected);
    }
}

// The direction picks the wording only for some kinds: opening and transfer tell reading from
// writing, while output_failed says "write error" for both, since it concerns the output and not
// the file.
TEST(FormatFailure, NamesTheFileTheStepAndTheReason) {
    using d = pass_direction;
    using k = failure_kind;
    struct {
        pass_failure failure;
        const char* expected;
    } const cases[] = {
        {{k::open_failed, d::write, EACCES}, "cannot open 'deleteme' for writing: why"},
        {{k::open_failed, d::read, ENOENT}, "cannot open 'deleteme' for reading: why"},
        {{k::symbolic_link, d::write, 0}, "refusing to use 'deleteme': it is a symbolic link"},
        {{k::not_regular, d::read, 0}, "refusing to use 'deleteme': not a regular file"},
        {{k::extra_links, d::write, 0}, "refusing to use 'deleteme': it has other hard links"},
        {{k::truncate_failed, d::write, EPERM}, "cannot truncate 'deleteme': why"},
        {{k::transfer_failed, d::write, ENOSPC}, "error writing 'deleteme': why"},
        {{k::transfer_failed, d::write, 0}, "error writing 'deleteme'"},
        {{k::transfer_failed, d::read, EIO}, "error reading 'deleteme': why"},
        {{k::end_of_file, d::read, 0}, "unexpected end of file reading 'deleteme'"},
        {{k::close_failed, d::write, EIO}, "error closing 'deleteme': why"},
        {{k::in_use, d::read, 0}, "refusing to use 'deleteme': another run is using it"},
        {{k::other_owner, d::write, 0}, "refusing to use 'deleteme': it belongs to another user"},
        {{k::changed, d::read, 0},
         "'deleteme' changed under this run: another run, perhaps on another computer, is "
         "using it"},
        {{k::output_failed, d::write, EPIPE}, "write error: why"},
        {{k::output_failed, d::read, 0}, "write error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        char out[256];
        // The same reason goes in for each row, so the rows without ": why" prove that a system
        // error of 0 suppresses it. A fixed word also keeps the test free of the platform's own
        // error texts.
        format_failure(out, sizeof out, c.failure, "why", "deleteme");
        EXPECT_STREQ(out, c.expected);
    }
}

// The flag in pass_at_stop chooses between "during" and "before", and the size is worked out from
// the chunks: 1600 * 65,536 bytes are 100.0 MB. The file is named only when it was emptied.
TEST(FormatStopNote, NamesTheSignalThePassAndWhetherTheFileWasEmptied) {
    using d = pass_direction;
    struct {
        const char* signal;
        pass_at_stop pass;
        bool emptied;
        const char* scratch_name;
        const char* expected;
    } const cases[] = {
        {"SIGINT", {1600, d::write, true}, true, "deleteme",
         "stopped by SIGINT during the 100.0 MB write: 'deleteme' emptied"},
        {"SIGTERM", {51'200, d::read, true}, true, "/media/stick/deleteme",
         "stopped by SIGTERM during the 3200.0 MB read: '/media/stick/deleteme' emptied"},
        // Between passes, the one that did not begin, at the size its line shows.
        {"SIGHUP", {100, d::read, false}, true, "deleteme",
         "stopped by SIGHUP before the 6.3 MB read: 'deleteme' emptied"},
        // Before the first pass opened anything: no file to name.
        {"CTRL_C_EVENT", {100, d::write, false}, false, "deleteme",
         "stopped by CTRL_C_EVENT before the 6.3 MB write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        char out[256];
        // The length must match as well as the text, so a note that did not fit could not pass.
        EXPECT_EQ(format_stop_note(out, sizeof out, c.signal, c.pass, c.emptied, c.scratch_name),
                  std::strlen(c.expected));
        EXPECT_STREQ(out, c.expected);
    }
}

// The name is altered for display in two ways. A control character such as ESC becomes "?", so
// that a path cannot drive the terminal, and a byte outside UTF-8 becomes visible text such as
// \xFF. A long name loses its middle: here 5,010 characters shrink to 254, made of the first 125,
// three dots and the last 126, which keeps the file's own name readable.
TEST(FormatFailure, NamesTheFileByItsPathQuotedAndShortened) {
    const pass_failure denied{failure_kind::open_failed, pass_direction::write, EACCES};
    struct {
        const char* what;
        // These are strings, not pointers, because the long row is put together at run time.
        std::string name;
        std::string expected;
    } const cases[] = {
        {"a path", "/media/stick/deleteme",
         "cannot open '/media/stick/deleteme' for writing: Permission denied"},
        {"control characters and a byte that is not UTF-8", "/a\033[2J\xFF/deleteme",
         "cannot open '/a?[2J\\xFF/deleteme' for writing: Permission denied"},
        // The reason and the closing quote stay whatever the name's length.
        {"a 5,000-character path", "/" + std::string(5000, 'x') + "/deleteme",
         "cannot open '/" + std::string(124, 'x') + "..." + std::string(117, 'x') +
             "/deleteme' for writing: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char out[1024];
        // The buffer is larger than the longest expected message, so the returned length must
        // equal the text's. A smaller one would test cutting instead of shortening.
        const std::size_t n =
            format_failure(out, sizeof out, denied, "Permission denied", c.name.c_str());
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(n, c.expected.size());
    }
}

// A separator is added only where the directory does not already end in one, and the forms
// argument decides what counts as one. The rules do not depend on the system the test runs on, so
// both sets are checked everywhere. "E:" gets none, because "E:\deleteme" would mean the drive's
// root instead of its current folder.
TEST(ScratchPath, JoinsTheDirectoryAndTheNameWithOneSeparator) {
    using f = command_forms;
    struct {
        const char* directory;
        command_forms forms;
        const char* expected;
    } const cases[] = {
        {nullptr, f::posix, "deleteme"},
        {nullptr, f::windows, "deleteme"},
        {"/media/stick", f::posix, "/media/stick/deleteme"},
        {"/media/stick/", f::posix, "/media/stick/deleteme"},
        {"/", f::posix, "/deleteme"},
        {".", f::posix, "./deleteme"},
        // A backslash is a letter of a POSIX name, not a separator.
        {"odd\\", f::posix, "odd\\/deleteme"},
        {"E:\\", f::windows, "E:\\deleteme"},
        {"E:\\Data", f::windows, "E:\\Data\\deleteme"},
        {"E:/Data/", f::windows, "E:/Data/deleteme"},
        {"\\\\server\\share", f::windows, "\\\\server\\share\\deleteme"},
        // The current folder of drive E.
        {"E:", f::windows, "E:deleteme"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directory != nullptr ? c.directory : "(none)");
        EXPECT_EQ(scratch_path(c.directory, c.forms), c.expected);
    }
}

// Only the refusal none uses the reason passed in. The other kinds carry their own explanation, so
// their rows pass a null reason, which must not be read as text.
TEST(FormatRecordFailure, GivesTheRealReasonForEachTarget) {
    using r = record_refusal;
    struct {
        record_failure failure;
        const char* reason;
        const char* expected;
    } const cases[] = {
        {{r::none, EACCES},
         "Permission denied",
         "cannot write 'shared/run.json': Permission denied"},
        {{r::no_reader, 0}, nullptr, "cannot write 'shared/run.json': a FIFO with no reader"},
        {{r::others_link, 0},
         nullptr,
         "refusing to write 'shared/run.json': it is another user's symbolic link, in a folder "
         "others may write"},
        {{r::others_file, 0},
         nullptr,
         "refusing to write 'shared/run.json': it belongs to another user, in a folder others "
         "may write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        char out[512];
        // The returned length is checked against the expected text, so a message cut by the buffer
        // would fail here too.
        const std::size_t n =
            format_record_failure(out, sizeof out, "shared/run.json", c.failure, c.reason);
        EXPECT_EQ(std::string(out), c.expected);
        EXPECT_EQ(n, std::string(c.expected).size());
    }
}
