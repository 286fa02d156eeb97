/*
 * Checks when a benchmark run goes on and why it ends, without touching a disk. The first two
 * tests call the size, time and room rules directly. The others drive run_passes through
 * scripted_run, whose callbacks stand in for the real passes, the output of result lines and the
 * free-space check, and log what was asked for. Those logs are compared with the list that
 * schedule_up_to builds, so both the order and the end of a run are covered. The last test covers
 * the choice of emptying the file after a failure.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "schedule.h"

// The size limit is exclusive: 5000 MiB are 80,000 chunks of 64 KiB, so 79,999 may run and 80,000
// may not. The time limit is exclusive as well, with 299.999 s going on and 300.0 s stopping.
// Either rule is enough to stop: 102,400 chunks are refused even after a read of one second.
TEST(ShouldRunPass, SizeRuleInSixtyFourBitsThenTimeRule) {
    // Stands for a run in which no read has finished yet, so that only the size can refuse the
    // pass.
    const std::optional<double> none;
    // A few cases, their columns in reading order: the padding costs nothing.
    struct {  // NOLINT(clang-analyzer-optin.performance.Padding)
        std::int32_t chunks;
        std::optional<double> last_read;
        bool expected;
    } const cases[] = {
        {100, none, true},
        {51200, none, true},
        {79999, none, true},
        {80000, none, false},  // exactly 5000 MiB
        // 102,400 * 65,536 wraps to a negative 32-bit value.
        {102400, none, false},
        {std::numeric_limits<std::int32_t>::max(), none, false},
        {200, 0.0, true},
        {200, 299.999, true},
        {200, 300.0, false},
        {200, 1e9, false},
        {102400, 1.0, false},
    };
    for (const auto& c : cases) {
        // A missing last read is printed as -1, which no real row uses.
        SCOPED_TRACE(testing::Message()
                     << c.chunks << " chunks, last read " << c.last_read.value_or(-1.0));
        EXPECT_EQ(should_run_pass(c.chunks, c.last_read), c.expected);
    }
}

// A pass fits when its bytes are at most the room: 100 chunks need 6,553,600 bytes, and one byte
// less refuses them. 51,200 chunks need 3,355,443,200, beyond a signed 32-bit value, so the
// product must be taken in 64 bits. A negative room counts as no room.
TEST(FitsInRoom, TheWholePassInSixtyFourBits) {
    struct {
        std::int64_t room;
        std::int32_t chunks;
        bool expected;
    } const cases[] = {
        {6'553'600, 100, true},        {6'553'599, 100, false}, {3'355'443'200, 51200, true},
        {3'355'443'199, 51200, false}, {0, 51200, false},       {-1, 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chunks << " chunks in " << c.room);
        // The function takes the chunks first, the reverse of the table's columns.
        EXPECT_EQ(fits_in_room(c.chunks, c.room), c.expected);
    }
}

namespace {

// Identifies a pass by direction and size alone. Times are left out, so logs of runs with
// different speeds can be compared with one schedule.
struct call {
    pass_direction direction;
    std::int32_t chunks;
    bool operator==(const call& other) const {
        return direction == other.direction && chunks == other.chunks;
    }
};

// A scripted run: the seconds each pass takes, or a failure, chosen by the
// script; records the passes asked for and the results reported.
struct scripted_run {
    // Twice the twenty passes of a whole run.
    static constexpr std::size_t MAX_PASSES = 40;
    // A pass enters this list when it is asked for and the next one when its result is reported. A
    // pass that fails is therefore in the first list only.
    std::vector<call> passes;
    std::vector<call> reports;
    pass_failure failure;

    // 1-based: the report whose line cannot be written; 0 for none.
    std::size_t failing_report = 0;

    // The rule that ended the run, where no failure did.
    stop_reason stopped_by = stop_reason::size_limit;

    // `max_size_mib` as --max-size gives it; `room_chunks` the largest file
    // that fits, 0 for no limit.
    explicit scripted_run(const std::function<pass_outcome(pass_direction, std::int32_t)>& script,
                          std::size_t failing_report_ = 0, double max_size_mib = 0.0,
                          std::int32_t room_chunks = 0)
        : failing_report(failing_report_) {
        // The whole run takes place inside the constructor, so a test reads finished results. It
        // also means that a script may capture the test's locals by reference.
        const run_end end = run_passes(
            max_size_mib,
            [&](pass_direction direction, std::int32_t chunks) {
                // A run that never stops must fail here, not fill the memory.
                if (passes.size() >= MAX_PASSES) {
                    // The longest run in these tests has 18 sizes, from 100 to 13,107,200 chunks,
                    // which makes 36 passes and stays under the bound. Returning a failed outcome
                    // is what makes run_passes stop; recording the test failure alone would not.
                    ADD_FAILURE() << "the run asked for more than " << MAX_PASSES << " passes";
                    return pass_outcome{{direction, chunks, 0, 0.0},
                                        {failure_kind::transfer_failed, direction, 0}};
                }
                // Logged before the script runs, so that a pass whose script fails is still
                // counted.
                passes.push_back({direction, chunks});
                return script(direction, chunks);
            },
            [&](const pass_result& result) {
                reports.push_back({result.direction, result.chunks});
                // A nonzero result tells run_passes that the line could not be written. The report
                // is added before the comparison, which makes the count 1-based, and a
                // failing_report of 0 never matches.
                return reports.size() == failing_report ? EPIPE : 0;
            },
            [&](std::int32_t chunks) { return room_chunks == 0 || chunks <= room_chunks; });
        failure = end.failure;
        stopped_by = end.stopped_by;
    }
};

// Builds a successful outcome: the empty braces leave the failure at its default. The ticks are
// cut to whole milliseconds, 0.5 s giving 500, while the seconds are passed on unchanged.
pass_outcome took(pass_direction direction, std::int32_t chunks, double seconds) {
    const auto ticks = static_cast<std::int32_t>(seconds * 1000.0);
    return {{direction, chunks, ticks, seconds}, {}};
}

// Builds the expected list independently of run_passes: a write and then a read for each size,
// doubling from 100 up to and including last_chunks. 1600 gives five sizes and ten calls; anything
// below 100 gives an empty list.
std::vector<call> schedule_up_to(std::int32_t last_chunks) {
    std::vector<call> calls;
    // last_chunks must stay below 1,677,721,600, the size whose doubling no longer fits in 32
    // bits. The largest value used here is 13,107,200.
    for (std::int32_t chunks = 100; chunks <= last_chunks; chunks *= 2) {
        calls.push_back({pass_direction::write, chunks});
        calls.push_back({pass_direction::read, chunks});
    }
    return calls;
}

}  // namespace

// Ten sizes from 100 to 51,200 chunks, each written and then read, make the 20 passes. The next
// size would be 102,400 chunks, or 6400 MiB, which the size rule refuses.
TEST(RunPasses, FastPassesRunTheWholeScheduleWriteFirst) {
    const scripted_run run([](pass_direction d, std::int32_t n) { return took(d, n, 0.5); });
    EXPECT_EQ(run.reports, schedule_up_to(51200));
    EXPECT_EQ(run.reports.size(), 20u);
    EXPECT_EQ(run.passes, run.reports);
    EXPECT_EQ(run.failure.kind, failure_kind::none);
    EXPECT_EQ(run.stopped_by, stop_reason::size_limit);
}

// A limit admits a pass of exactly its size: 1600 chunks are 100 MiB and run under 100.0, while
// 199.9 stops before the 200 MiB pass. A max_size_mib of 0.0 means that none was given. Requests
// of 3200 and 5000 end with size_limit, since the schedule itself stops there. In the last row
// both 50 MiB and room for 1,000 chunks refuse the pass of 1600, and max_size is the reason given.
TEST(RunPasses, LargestSizeAndRoomEndTheRunBeforeAPassThatExceedsThem) {
    struct {  // NOLINT(clang-analyzer-optin.performance.Padding)
        const char* name;
        double max_size_mib;
        std::int32_t room_chunks;
        std::int32_t last_chunks;
        stop_reason stopped_by;
    } const cases[] = {
        {"--max-size 100: five passes", 100.0, 0, 1600, stop_reason::max_size},
        {"--max-size 6.25: the first pass alone", 6.25, 0, 100, stop_reason::max_size},
        {"--max-size 199.9: up to 100 MB", 199.9, 0, 1600, stop_reason::max_size},
        {"--max-size 3200: the whole run", 3200.0, 0, 51200, stop_reason::size_limit},
        {"--max-size 5000: the whole run", 5000.0, 0, 51200, stop_reason::size_limit},
        // Past the schedule's 3,200 MB: the doubling goes on up to the size asked.
        {"--max-size 6400: eleven pass sizes", 6400.0, 0, 102'400, stop_reason::max_size},
        {"--max-size 12799: eleven pass sizes", 12'799.0, 0, 102'400, stop_reason::max_size},
        {"--max-size 1048576: up to 819,200 MB", LARGEST_MAX_SIZE_MIB, 0, 13'107'200,
         stop_reason::max_size},
        // Never beyond the largest --max-size, whatever a caller asks.
        {"--max-size beyond every pass", 1e300, 0, 13'107'200, stop_reason::size_limit},
        {"past the schedule, room decides", 6400.0, 60'000, 51200, stop_reason::free_space},
        {"room for 1,000 chunks", 0.0, 1000, 800, stop_reason::free_space},
        {"room for the last pass exactly", 0.0, 51200, 51200, stop_reason::size_limit},
        {"no room even for the first pass", 0.0, 99, 0, stop_reason::free_space},
        {"the smaller of the two decides", 50.0, 1000, 800, stop_reason::max_size},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const scripted_run run([](pass_direction d, std::int32_t n) { return took(d, n, 0.5); }, 0,
                               c.max_size_mib, c.room_chunks);
        EXPECT_EQ(run.reports, schedule_up_to(c.last_chunks));
        // The limits are checked before a pass is asked for, so no pass was started and then
        // dropped.
        EXPECT_EQ(run.passes, run.reports);
        EXPECT_EQ(run.failure.kind, failure_kind::none);
        EXPECT_EQ(run.stopped_by, c.stopped_by);
    }
    // The time rule is told apart from the size rules.
    const scripted_run slow([](pass_direction d, std::int32_t n) { return took(d, n, 300.0); });
    // The write also takes 300 s but does not stop the run; the read after it does, which leaves
    // one complete pair.
    EXPECT_EQ(slow.reports, schedule_up_to(100));
    EXPECT_EQ(slow.stopped_by, stop_reason::time_limit);
}

// The slow read itself still counts: its result is reported, and the rule only keeps the next size
// from starting. Slow writes have no such effect, however long they take.
TEST(RunPasses, OnlyAFinishedReadOfThreeHundredSecondsStopsTheRun) {
    struct {
        const char* name;
        std::function<double(pass_direction, std::int32_t)> seconds;
        std::int32_t last_chunks;
    } const cases[] = {
        {"read of 800 chunks takes 300.000 s",
         [](pass_direction d, std::int32_t n) {
             return d == pass_direction::read && n == 800 ? 300.0 : 1.0;
         },
         800},
        {"read of 800 chunks takes 299.999 s",
         [](pass_direction d, std::int32_t n) {
             return d == pass_direction::read && n == 800 ? 299.999 : 1.0;
         },
         51200},
        {"every write takes 1000 s",
         [](pass_direction d, std::int32_t) { return d == pass_direction::write ? 1000.0 : 1.0; },
         51200},
        {"the first read takes 300 s",
         [](pass_direction d, std::int32_t) { return d == pass_direction::read ? 300.0 : 0.0; },
         100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const scripted_run run(
            [&](pass_direction d, std::int32_t n) { return took(d, n, c.seconds(d, n)); });
        EXPECT_EQ(run.reports, schedule_up_to(c.last_chunks));
        EXPECT_EQ(run.passes, run.reports);
    }
}

// Completed passes before the failure are still reported. For the read of 400 chunks these are two
// pairs and one write, hence 5.
TEST(RunPasses, FirstFailureEndsTheRunWithoutAReportForItsPass) {
    const pass_failure full_disk{failure_kind::transfer_failed, pass_direction::write, 28};
    struct {
        const char* name;
        call failing;
        std::size_t reports;
    } const cases[] = {
        {"write of the first pass", {pass_direction::write, 100}, 0},
        {"write of 400 chunks", {pass_direction::write, 400}, 4},
        {"read of 400 chunks", {pass_direction::read, 400}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const scripted_run run([&](pass_direction d, std::int32_t n) {
            if (call{d, n} == c.failing) return pass_outcome{{d, n, 0, 0.0}, full_disk};
            return took(d, n, 0.1);
        });
        EXPECT_EQ(run.reports.size(), c.reports);
        // The failing pass was asked for but has no report, so there is one more pass than there
        // are reports.
        EXPECT_EQ(run.passes.size(), c.reports + 1);
        EXPECT_EQ(run.passes.back(), c.failing);
        EXPECT_EQ(run.failure.kind, failure_kind::transfer_failed);
        // The number has no meaning to this test beyond coming back unchanged.
        EXPECT_EQ(run.failure.system_error, 28);
    }
}

TEST(RunPasses, ALineThatCannotBeWrittenEndsTheRunAfterItsPass) {
    for (const std::size_t failing : {std::size_t{1}, std::size_t{6}, std::size_t{20}}) {
        SCOPED_TRACE(testing::Message() << "line " << failing << " fails");
        const scripted_run run([](pass_direction d, std::int32_t n) { return took(d, n, 0.1); },
                               failing);
        EXPECT_EQ(run.reports.size(), failing);
        EXPECT_EQ(run.passes.size(), failing);
        EXPECT_EQ(run.failure.kind, failure_kind::output_failed);
        EXPECT_EQ(run.failure.system_error, EPIPE);
    }
}

// The second argument says whether this run wrote the file. It is necessary but not enough: with
// in_use the answer stays false even when it is true, because emptying would destroy the other
// run's data.
TEST(EmptyAfter, OnlyAFileThisRunWroteAndNoOtherRunHolds) {
    const pass_failure full_disk{failure_kind::transfer_failed, pass_direction::write, 28};
    const pass_failure in_use{failure_kind::in_use, pass_direction::read, 0};
    EXPECT_TRUE(empty_after(full_disk, true));
    EXPECT_FALSE(empty_after(full_disk, false));
    EXPECT_FALSE(empty_after(in_use, true));
}
