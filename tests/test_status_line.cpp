#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "status_line.h"

namespace {

constexpr std::int64_t MIB = 1'048'576;
constexpr std::int64_t CHUNK = CHUNK_BYTES;

std::string status_of(const status_figures& figures) {
    char line[200];
    const std::size_t n = format_status_line(line, sizeof line, figures);
    EXPECT_EQ(n, std::strlen(line));
    return line;
}

}  // namespace

TEST(FormatClock, MinutesAndSecondsThenHoursRoundedDown) {
    struct {
        std::int64_t ms;
        const char* expected;
    } const cases[] = {
        {0, "0:00"},
        {999, "0:00"},
        {1000, "0:01"},
        {59'999, "0:59"},
        {90'000, "1:30"},
        {3'599'999, "59:59"},
        {3'600'000, "1:00:00"},
        {3'723'000, "1:02:03"},
        {-5, "0:00"},
        // The widest it gets, whatever the estimate.
        {359'999'000, "99:59:59"},
        {1'000'000'000'000, "99:59:59"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        char text[16];
        EXPECT_EQ(format_clock(text, sizeof text, c.ms), std::strlen(c.expected));
        EXPECT_STREQ(text, c.expected);
    }
}

TEST(FormatStatusLine, PassDoneRateAndTimeLeftOrWhyNot) {
    const auto W = pass_direction::write;
    const auto R = pass_direction::read;
    const auto moving = pass_phase::transferring;
    const auto flushing = pass_phase::flushing;
    const std::int64_t big = 51200LL * 65536;  // the last pass, past 32 bits
    struct {
        const char* name;
        status_figures figures;
        const char* expected;
    } const cases[] = {
        {"nothing moved yet, nothing known",
         {W, moving, 100 * CHUNK, 0, 0, 0, -1},
         "6.3 MB write: 0%"},
        {"0 elapsed: no rate", {W, moving, 100 * CHUNK, CHUNK, 0, 0, -1}, "6.3 MB write: 1%"},
        {"nothing moved yet, earlier passes known",
         {R, moving, 800 * MIB, 0, 250, 250, 61'000},
         "800.0 MB read: 0%, run about 1:01 left"},
        // 360 of 800 MiB in 36 s: 10 MiB/s, 44 s left; a part of a second left counts whole.
        {"rate and time left",
         {W, moving, 800 * MIB, 360 * MIB, 36'000, 200, 300'500},
         "800.0 MB write: 45% at 10.0 MB/s, 0:44 left, run about 5:01 left"},
        {"percent rounded down",
         {W, moving, 3 * MIB, 2 * MIB, 1000, 0, -1},
         "3.0 MB write: 66% at 2.0 MB/s, 0:01 left"},
        {"all moved, closing",
         {W, moving, 100 * MIB, 100 * MIB, 1000, 10, 0},
         "100.0 MB write: 100% at 100.0 MB/s, 0:00 left, run about 0:00 left"},
        // 2 MiB/s for 3,200 MiB: 26:40 in all, at 45% 14:40 left.
        {"the last pass, slowly",
         {W, moving, big, 1440 * MIB, 720'000, 1000, 2'000'000},
         "3200.0 MB write: 45% at 2.0 MB/s, 14:40 left, run about 33:20 left"},
        {"just short of a stall",
         {W, moving, big, 1440 * MIB, 720'000, STALL_MS - 1, 2'000'000},
         "3200.0 MB write: 45% at 2.0 MB/s, 14:40 left, run about 33:20 left"},
        {"stalled",
         {W, moving, big, 1440 * MIB, 720'000, STALL_MS, 2'000'000},
         "3200.0 MB write: 45%, no progress for 0:05"},
        {"stalled for long",
         {R, moving, big, 0, 95'000, 90'000, -1},
         "3200.0 MB read: 0%, no progress for 1:30"},
        {"flushing",
         {W, flushing, big, big, 30'000, 12'000, 40'000},
         "3200.0 MB write: 100%, flushing for 0:12"},
        {"flushing for long is no stall",
         {W, flushing, big, big, 30'000, 600'000, 40'000},
         "3200.0 MB write: 100%, flushing for 10:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(status_of(c.figures), c.expected);
    }
}

TEST(FormatStatusLine, FitsSeventyNineColumnsWhateverTheFigures) {
    // The widest figures: a tmpfs rate, an estimate of days, a long stall.
    const std::int64_t big = 51200LL * 65536;
    const status_figures widest[] = {
        {pass_direction::write, pass_phase::transferring, big, big - 1, 1, 0, 1'000'000'000'000},
        {pass_direction::write, pass_phase::transferring, big, 1, 1'000'000'000, 0,
         1'000'000'000'000},
        {pass_direction::read, pass_phase::transferring, big, 1, 1, 1'000'000'000'000, -1},
    };
    for (const auto& figures : widest) {
        const std::string line = status_of(figures);
        SCOPED_TRACE(line);
        EXPECT_LE(line.size(), STATUS_COLUMNS);
        EXPECT_EQ(line.find_first_of("\r\n\033"), std::string::npos);
    }
    // A buffer of the caller's is never overrun, and a short one is cut.
    char small[12];
    format_status_line(small, sizeof small, widest[0]);
    EXPECT_STREQ(small, "3200.0 MB w");
}

TEST(EstimateRunRest, RestOfThisPassThenTheScheduleAtTheLastRates) {
    const auto W = pass_direction::write;
    const auto R = pass_direction::read;
    // 1 MiB per 100 ms: 10 MiB/s.
    const double ten = MIB / 100.0;
    const double twenty = MIB / 50.0;
    struct {
        const char* name;
        run_rates finished;
        pass_direction direction;
        std::int32_t chunks;
        std::int64_t done_bytes;
        std::int64_t elapsed_ms;
        double max_size_mib;
        std::int64_t expected;
    } const cases[] = {
        {"nothing to go by", {}, W, 100, 0, 0, 0.0, -1},
        {"nothing moved in no time", {}, W, 100, 0, 500, 0.0, -1},
        // The first pass seen (100 MiB), half done at 10 MiB/s: the rest of
        // it, its read at the same rate, then the 200 MiB pass both ways.
        {"first pass, half done",
         {},
         W,
         1600,
         50 * MIB,
         5000,
         200.0,
         5000 + 10'000 + 20'000 + 20'000},
        // Reads twice as fast as writes: 100 MiB write 10 s, read 5 s;
        // 200 MiB 20 s and 10 s.
        {"a write pass, rates known",
         {ten, twenty},
         W,
         1600,
         0,
         0,
         200.0,
         10'000 + 5000 + 20'000 + 10'000},
        {"a read pass, the last of the schedule",
         {ten, twenty},
         R,
         1600,
         50 * MIB,
         2500,
         100.0,
         2500},
        {"the rate so far over the last pass's",
         {ten, twenty},
         R,
         1600,
         50 * MIB,
         5000,
         100.0,
         5000},
        // A 3200 MiB read at 10 MiB/s takes 320 s, so the time rule ends
        // the run after it: nothing of a next pass is counted (the size
        // rule would have ended it there anyway).
        {"the last pass", {ten, ten}, R, 51200, 0, 0, 0.0, 320'000},
        // A 1600 MiB read foreseen at 160 s, then 3200 MiB both ways.
        {"the size rule ends it",
         {ten, ten},
         W,
         25600,
         1600 * MIB,
         160'000,
         0.0,
         160'000 + 640'000},
        // At 1 MiB/s the 800 MiB read takes 800 s: the time rule stops the
        // run after it.
        {"the time rule ends it", {MIB / 1000.0, MIB / 1000.0}, W, 12800, 0, 0, 0.0, 1'600'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(estimate_run_rest_ms(c.finished, c.direction, c.chunks, c.done_bytes,
                                       c.elapsed_ms, c.max_size_mib),
                  c.expected);
    }
}

TEST(FreeSpaceNote, PassSizeAndTheRoomCutToOneDecimal) {
    struct {
        std::int32_t chunks;
        std::int64_t room;
        const char* directory;
        const char* expected;
    } const cases[] = {
        {51200, 2'199'999'999, "/media/stick",
         "stopped before the 3200.0 MB pass: 2.1 GB free in '/media/stick'"},
        {100, 0, ".", "stopped before the 6.3 MB pass: 0.0 MB free in '.'"},
        {200, 999'999'999, "d", "stopped before the 12.5 MB pass: 999.9 MB free in 'd'"},
        {200, 1'000'000'000, "d", "stopped before the 12.5 MB pass: 1.0 GB free in 'd'"},
        {400, 12'345'678, "d", "stopped before the 25.0 MB pass: 12.3 MB free in 'd'"},
        // A needed 3.36 GB never stands beside "3.4 GB free".
        {51200, 3'355'443'199, "d", "stopped before the 3200.0 MB pass: 3.3 GB free in 'd'"},
        {100, -1, "d", "stopped before the 6.3 MB pass: 0.0 MB free in 'd'"},
        {100, 50'000'000, "a\nb \xc3\xbc",
         "stopped before the 6.3 MB pass: 50.0 MB free in 'a?b \xc3\xbc'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        char note[200];
        EXPECT_EQ(format_free_space_note(note, sizeof note, c.chunks, c.room, c.directory),
                  std::strlen(c.expected));
        EXPECT_STREQ(note, c.expected);
    }
}
