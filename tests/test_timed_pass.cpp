#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "timed_pass.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Each test runs in a fresh temporary directory, removed afterwards.
class ScratchDirectory : public testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("seqbench-test-" + std::to_string(random()));
        fs::create_directory(dir_);
        previous_ = fs::current_path();
        fs::current_path(dir_);
        fill_chunk_pattern(*buffer_);
    }
    void TearDown() override {
        lock_ = run_lock{};  // let go of the file, as a run does at its end
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }

    static void write_file(const std::vector<char>& content) {
        std::ofstream out(SCRATCH_FILE_NAME, std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    static std::vector<char> read_file() {
        std::ifstream in(SCRATCH_FILE_NAME, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::vector<char> chunks_of_pattern(std::size_t n) const {
        std::vector<char> content;
        for (std::size_t i = 0; i < n; ++i)
            content.insert(content.end(), buffer_->begin(), buffer_->end());
        return content;
    }

    std::unique_ptr<chunk_buffer> buffer_ = std::make_unique<chunk_buffer>();
    // The lock of the run these tests play.
    run_lock lock_;

private:
    fs::path dir_;
    fs::path previous_;
};

// Opens whatever the name is, as it is (a directory or FIFO too), for reading.
scratch_file open_as_it_is(const char* name) {
#ifdef _WIN32
    const HANDLE handle =
        ::CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    return scratch_file(reinterpret_cast<std::intptr_t>(handle));
#else
    return scratch_file(::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
#endif
}

}  // namespace

TEST_F(ScratchDirectory, WritePassLeavesExactlyItsChunks) {
    for (const std::size_t existing : {std::size_t{0}, std::size_t{10 * 65536 + 7}}) {
        SCOPED_TRACE(testing::Message() << "existing file of " << existing << " bytes");
        // Each a run of its own: a file written behind a run's back is changed.
        lock_ = run_lock{};
        if (existing > 0) write_file(std::vector<char>(existing, 'x'));
        const pass_outcome outcome = timed_pass(pass_direction::write, 3, *buffer_, lock_);
        ASSERT_EQ(outcome.failure.kind, failure_kind::none);
        EXPECT_EQ(outcome.result.direction, pass_direction::write);
        EXPECT_EQ(outcome.result.chunks, 3);
        EXPECT_GE(outcome.result.elapsed_ticks, 0);
        EXPECT_EQ(read_file(), chunks_of_pattern(3));
    }
}

TEST_F(ScratchDirectory, ReadPassReadsTheWholeFileIntoTheBuffer) {
    std::vector<char> content;
    for (char chunk = 0; chunk < 3; ++chunk) content.insert(content.end(), 65536, chunk);
    write_file(content);
    const pass_outcome outcome = timed_pass(pass_direction::read, 3, *buffer_, lock_);
    ASSERT_EQ(outcome.failure.kind, failure_kind::none);
    EXPECT_EQ(outcome.result.direction, pass_direction::read);
    EXPECT_EQ(outcome.result.chunks, 3);
    // The last request filled the whole buffer with the last chunk.
    EXPECT_TRUE(
        std::all_of(buffer_->begin(), buffer_->end(), [](unsigned char b) { return b == 2; }));
    EXPECT_EQ(read_file(), content);
}

TEST_F(ScratchDirectory, ReadPassUsesOnlyTheFileItsWriteLeft) {
    const pass_outcome missing = timed_pass(pass_direction::read, 1, *buffer_, lock_);
    EXPECT_EQ(missing.failure.kind, failure_kind::open_failed);
    EXPECT_EQ(missing.failure.direction, pass_direction::read);
    EXPECT_NE(missing.failure.system_error, 0);

    // A file of any other size than the pass's chunks was written by someone
    // else: refused as changed, and left as it is.
    for (const std::size_t bytes : {std::size_t{0}, std::size_t{65536 + 65536 / 2},
                                    std::size_t{2 * 65536 - 1}, std::size_t{2 * 65536 + 1}}) {
        SCOPED_TRACE(testing::Message() << "a file of " << bytes << " bytes");
        const std::vector<char> content(bytes, 'x');
        write_file(content);
        const std::vector<unsigned char> pattern(buffer_->begin(), buffer_->end());
        const pass_outcome other = timed_pass(pass_direction::read, 2, *buffer_, lock_);
        EXPECT_EQ(other.failure.kind, failure_kind::changed);
        EXPECT_EQ(other.failure.direction, pass_direction::read);
        EXPECT_EQ(read_file(), content);
        // Refused at the open: no request read a byte of it into the buffer.
        EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), buffer_->begin()))
            << "the pass read the file before refusing it";
        lock_ = run_lock{};
    }
}

TEST_F(ScratchDirectory, ReadRequestPastTheEndMeetsTheEndOfTheFile) {
    // A read pass checks the file's size at its open, but another program can
    // cut the file after that: a request that reaches the end stops the pass,
    // whether it finds nothing at all or the end within the chunk.
    for (const std::size_t bytes :
         {std::size_t{0}, std::size_t{65536}, std::size_t{65536 + 65536 / 2}}) {
        SCOPED_TRACE(testing::Message() << "a file of " << bytes << " bytes");
        write_file(std::vector<char>(bytes, 'x'));
        scratch_file file;
        std::int64_t size = -1;
        ASSERT_EQ(open_scratch_file(pass_direction::read, file, lock_, size).kind,
                  failure_kind::none);
        ASSERT_EQ(size, static_cast<std::int64_t>(bytes));
        for (std::size_t whole = bytes / 65536; whole > 0; --whole) {
            ASSERT_EQ(transfer_chunk(file, pass_direction::read, *buffer_).kind,
                      failure_kind::none);
        }
        const pass_failure end = transfer_chunk(file, pass_direction::read, *buffer_);
        EXPECT_EQ(end.kind, failure_kind::end_of_file);
        EXPECT_EQ(end.direction, pass_direction::read);
        EXPECT_EQ(close_scratch_file(file, pass_direction::read).kind, failure_kind::none);
        lock_ = run_lock{};
    }
}

TEST_F(ScratchDirectory, SecondRunIsRefusedWhileTheFirstHoldsTheFile) {
    ASSERT_EQ(timed_pass(pass_direction::write, 3, *buffer_, lock_).failure.kind,
              failure_kind::none);
    ASSERT_TRUE(lock_.holder.is_open());
    // Between passes the first run has no file open, only its lock: every
    // step of a second run is refused, and the file keeps its bytes.
    run_lock second;
    EXPECT_EQ(timed_pass(pass_direction::write, 1, *buffer_, second).failure.kind,
              failure_kind::in_use);
    EXPECT_EQ(timed_pass(pass_direction::read, 3, *buffer_, second).failure.kind,
              failure_kind::in_use);
    EXPECT_EQ(empty_scratch_file(second).kind, failure_kind::in_use);
    EXPECT_FALSE(second.holder.is_open());
    EXPECT_EQ(read_file(), chunks_of_pattern(3));

    // The first run goes on to its end, then the second may start.
    EXPECT_EQ(timed_pass(pass_direction::read, 3, *buffer_, lock_).failure.kind,
              failure_kind::none);
    EXPECT_EQ(empty_scratch_file(lock_).kind, failure_kind::none);
    lock_ = run_lock{};
    EXPECT_EQ(timed_pass(pass_direction::write, 1, *buffer_, second).failure.kind,
              failure_kind::none);
    EXPECT_EQ(read_file(), chunks_of_pattern(1));
}

#ifndef _WIN32
// (On Windows the name cannot be given to another file while the run holds
// it open: its handles do not share deletion.)
TEST_F(ScratchDirectory, NameGivenToAnotherFileIsNotThisRunsToUse) {
    ASSERT_EQ(timed_pass(pass_direction::write, 2, *buffer_, lock_).failure.kind,
              failure_kind::none);
    // Removed by hand, and made again by another run that took its own lock.
    fs::remove(SCRATCH_FILE_NAME);
    run_lock other;
    ASSERT_EQ(timed_pass(pass_direction::write, 2, *buffer_, other).failure.kind,
              failure_kind::none);
    for (const pass_direction direction : {pass_direction::read, pass_direction::write}) {
        EXPECT_EQ(timed_pass(direction, 2, *buffer_, lock_).failure.kind, failure_kind::in_use);
    }
    EXPECT_EQ(empty_scratch_file(lock_).kind, failure_kind::in_use);
    EXPECT_EQ(read_file(), chunks_of_pattern(2));
}
#endif

TEST_F(ScratchDirectory, UncachedPassesFlushAndMeasureWhatStaysInMemory) {
    pass_progress progress;
    uncached_scratch_system system{{lock_, progress}};
    ASSERT_EQ(run_timed_pass(system, pass_direction::write, 3, *buffer_).failure.kind,
              failure_kind::none);
    EXPECT_EQ(read_file(), chunks_of_pattern(3));
    // The status line learns that the pass waits for its flush.
    EXPECT_EQ(progress.phase.load(), pass_phase::flushing);
    EXPECT_EQ(progress.chunks_done.load(), 3);
#ifndef _WIN32
    {
        // Written a moment ago: the pages are in memory until something drops them.
        scratch_file file;
        std::int64_t size = 0;
        ASSERT_EQ(open_scratch_file(pass_direction::read, file, lock_, size).kind,
                  failure_kind::none);
        const residency before = measure_residency(file, size);
        ASSERT_TRUE(before.checked) << system_error_text(before.system_error);
        EXPECT_EQ(before.file_bytes, bytes_of(3));
        EXPECT_GT(before.resident_bytes, 0);
        EXPECT_LE(before.resident_bytes, bytes_of(3));
    }
#endif
    ASSERT_EQ(run_timed_pass(system, pass_direction::read, 3, *buffer_).failure.kind,
              failure_kind::none);
#ifdef _WIN32
    // No query of cached pages: the read is unbuffered instead, and unchecked.
    EXPECT_FALSE(system.most_resident.checked);
    EXPECT_EQ(system.unchecked.system_error, 0);
#else
    ASSERT_TRUE(system.most_resident.checked);
    EXPECT_EQ(system.most_resident.file_bytes, bytes_of(3));
    // Where the file system keeps files in memory alone, the run says so.
    if (system.most_resident.memory_file_system != nullptr) {
        EXPECT_TRUE(reads_from_memory(system.most_resident));
    }
#endif
}

#ifndef _WIN32
TEST(MeasureResidency, CountsEverySliceOfAFileKeptInMemory) {
    // On tmpfs every page of a file stays in memory: the check must find all
    // of it, slice after slice (64 MiB each), the last page counting only
    // for the bytes the file has.
    char where[] = "/dev/shm/seqbench-test-XXXXXX";
    if (::mkdtemp(where) == nullptr) GTEST_SKIP() << "no /dev/shm here";
    const fs::path dir = where;
    struct Removed {
        fs::path dir;
        ~Removed() { fs::remove_all(dir); }
    } const removed{dir};
    constexpr std::int64_t SLICE = std::int64_t{64} * 1024 * 1024;
    const std::int64_t sizes[] = {4097, SLICE, SLICE + 1000,
                                  2 * SLICE + std::int64_t{3} * 4096 + 1};
    // A container's /dev/shm may have 64 MB: the largest file must fit.
    struct statvfs room {};
    if (::statvfs(where, &room) == 0) {
        const auto free_bytes = static_cast<std::int64_t>(room.f_bavail) *
                                static_cast<std::int64_t>(room.f_frsize);
        if (free_bytes < sizes[3] + SLICE) {
            fs::remove_all(where);
            GTEST_SKIP() << "needs " << (sizes[3] + SLICE) << " bytes free on /dev/shm, which has "
                         << free_bytes;
        }
    }
    const std::vector<char> block(std::size_t{1} << 20, 'x');
    for (const std::int64_t size : sizes) {
        SCOPED_TRACE(testing::Message() << "a file of " << size << " bytes");
        const fs::path path = dir / "resident";
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            for (std::int64_t done = 0; done < size;) {
                const auto n =
                    std::min<std::int64_t>(size - done, static_cast<std::int64_t>(block.size()));
                out.write(block.data(), static_cast<std::streamsize>(n));
                done += n;
            }
            ASSERT_TRUE(out.flush()) << "cannot write " << size << " bytes on /dev/shm";
        }
        const scratch_file file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(file.is_open());
        const residency seen = measure_residency(file, size);
        if (seen.memory_file_system == nullptr) GTEST_SKIP() << "/dev/shm is not tmpfs here";
        ASSERT_TRUE(seen.checked) << system_error_text(seen.system_error);
        EXPECT_EQ(seen.file_bytes, size);
        EXPECT_EQ(seen.resident_bytes, size);
    }
}
#endif

TEST(ReadsFromMemory, MoreThanATenthOfTheFileFoundThere) {
    // Of a file of 1,000 pages, what the check found in memory after the drop.
    constexpr std::int64_t FILE_BYTES = std::int64_t{1000} * 4096;
    struct {
        const char* what;
        std::int64_t resident_bytes;
        bool checked;
        bool from_memory;
    } const cases[] = {
        {"none of it", 0, true, false},
        {"a page", 4096, true, false},
        {"a tenth exactly", FILE_BYTES / 10, true, false},
        {"a page more than a tenth", FILE_BYTES / 10 + 4096, true, true},
        {"a fifth", FILE_BYTES / 5, true, true},
        {"half", FILE_BYTES / 2, true, true},
        {"nine tenths", FILE_BYTES / 10 * 9, true, true},
        {"all of it", FILE_BYTES, true, true},
        {"not measured", FILE_BYTES, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        residency seen;
        seen.checked = c.checked;
        seen.file_bytes = FILE_BYTES;
        seen.resident_bytes = c.resident_bytes;
        EXPECT_EQ(reads_from_memory(seen), c.from_memory);
    }
}

TEST_F(ScratchDirectory, FileChangedBetweenPassesIsLeftToWhoeverChangedIt) {
    // Where no lock keeps a second run out (two computers on one share), it
    // may rewrite the file between two passes of this one: every later step
    // of this run is refused as changed, and the file keeps what it was given.
    // (what the other run does, the pass that meets it)
    const auto another_time = [] {
        fs::last_write_time(SCRATCH_FILE_NAME,
                            fs::last_write_time(SCRATCH_FILE_NAME) - std::chrono::hours(1));
    };
    struct {
        const char* what;
        std::vector<char> content;
        bool new_time;
    } const cases[] = {
        {"writes fewer bytes", std::vector<char>(1000, 'o'), false},
        {"writes more bytes", std::vector<char>(std::size_t{3} * 65536, 'o'), false},
        {"writes as many bytes at another time", std::vector<char>(std::size_t{2} * 65536, 'o'),
         true},
    };
    for (const auto& c : cases) {
        for (const pass_direction next : {pass_direction::read, pass_direction::write}) {
            SCOPED_TRACE(testing::Message() << c.what << ", before a "
                                            << (next == pass_direction::read ? "read" : "write"));
            lock_ = run_lock{};
            ASSERT_EQ(timed_pass(pass_direction::write, 2, *buffer_, lock_).failure.kind,
                      failure_kind::none);
            if (next == pass_direction::write) {
                ASSERT_EQ(timed_pass(pass_direction::read, 2, *buffer_, lock_).failure.kind,
                          failure_kind::none);
            }
            write_file(c.content);
            if (c.new_time) another_time();
            EXPECT_EQ(timed_pass(next, 2, *buffer_, lock_).failure.kind, failure_kind::changed);
            EXPECT_EQ(empty_scratch_file(lock_).kind, failure_kind::changed);
            EXPECT_EQ(read_file(), c.content);
        }
    }
    // Unchanged, the same steps go through.
    lock_ = run_lock{};
    for (const pass_direction direction : {pass_direction::write, pass_direction::read,
                                           pass_direction::write, pass_direction::read}) {
        EXPECT_EQ(timed_pass(direction, 2, *buffer_, lock_).failure.kind, failure_kind::none);
    }
    EXPECT_EQ(empty_scratch_file(lock_).kind, failure_kind::none);
}

TEST_F(ScratchDirectory, ReadCutShortByAnotherRunNamesTheChange) {
    ASSERT_EQ(timed_pass(pass_direction::write, 2, *buffer_, lock_).failure.kind,
              failure_kind::none);
    pass_progress progress;
    scratch_system system{lock_, progress};
    scratch_file file;
    std::int64_t size = -1;
    ASSERT_EQ(system.open(pass_direction::read, file, size).kind, failure_kind::none);
    ASSERT_EQ(size, 2 * 65536);
    fs::resize_file(SCRATCH_FILE_NAME, 65536);
    EXPECT_EQ(system.transfer(file, pass_direction::read, *buffer_).kind, failure_kind::none);
    EXPECT_EQ(system.transfer(file, pass_direction::read, *buffer_).kind, failure_kind::changed);
}

TEST(LeftAsExpected, TheFileThePassOpenedWithTheSizeItLeaves) {
    const file_state opened{7, 42, 65536, 1000};
    using d = pass_direction;
    struct {
        const char* what;
        file_state now;
        pass_direction direction;
        bool expected;
    } const cases[] = {
        {"a write's file, grown to its size at its own time",
         {7, 42, 131072, 2000},
         d::write,
         true},
        {"a write's file, of another size", {7, 42, 131071, 2000}, d::write, false},
        {"another file under the name", {7, 43, 131072, 2000}, d::write, false},
        {"a file of another device", {8, 42, 131072, 2000}, d::write, false},
        {"a read's file, as it was", {7, 42, 131072, 1000}, d::read, true},
        {"a read's file, written meanwhile", {7, 42, 131072, 1001}, d::read, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(left_as_expected(opened, c.now, c.direction, 131072), c.expected);
    }
}

TEST(ChangedUnderTheRun, ComparesWithTheLastCloseAndLooksAgainOnlyAtAFullFirstOpen) {
    const file_state left{7, 42, 65536, 1000};
    struct {
        const char* what;
        file_state seen;
        bool opened, left_known;
        bool second_look_finds_a_change;
        bool changed, looked_again;
    } const cases[] = {
        {"first open of an empty file", {7, 42, 0, 1000}, false, false, true, false, false},
        {"first open of a file left full, unchanged a second later", left, false, false, false,
         false, true},
        {"first open of a file still being written", left, false, false, true, true, true},
        {"a later open, as the last close left it", left, true, true, true, false, false},
        {"a later open, written since", {7, 42, 65536, 1001}, true, true, false, true, false},
        {"a later open, of another file under the name",
         {7, 43, 65536, 1000},
         true,
         true,
         false,
         true,
         false},
        {"a later open while the last close is unknown",
         {7, 42, 1, 5},
         true,
         false,
         true,
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        run_lock lock;
        lock.opened = c.opened;
        lock.left_known = c.left_known;
        lock.left = left;
        bool looked_again = false;
        const bool changed = changed_under_the_run(lock, c.seen, [&] {
            looked_again = true;
            return c.second_look_finds_a_change;
        });
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(looked_again, c.looked_again);
        // Only an open that is the run's to use is kept for the pass.
        EXPECT_EQ(lock.opened, c.opened || !c.changed);
        if (!c.changed) {
            EXPECT_TRUE(same_state(lock.at_open, c.seen));
        }
    }
}

TEST(ChangedUnderTheRun, LooksAgainAtAnEmptyFirstOpenOnlyWhereAttributesMayBeCached) {
    // A client that caches attributes may show a file as empty long after
    // another computer's run has filled it.
    for (const bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "attributes may be cached" : "a local file system");
        run_lock lock;
        lock.attributes_cached = cached;
        bool looked_again = false;
        const bool changed = changed_under_the_run(lock, file_state{7, 42, 0, 1000}, [&] {
            looked_again = true;
            return true;
        });
        EXPECT_EQ(looked_again, cached);
        EXPECT_EQ(changed, cached);
    }
}

TEST_F(ScratchDirectory, EmptyingCreatesOrTruncates) {
    ASSERT_EQ(empty_scratch_file(lock_).kind, failure_kind::none);
    EXPECT_EQ(fs::file_size(SCRATCH_FILE_NAME), 0u);
    write_file(std::vector<char>(5000, 'x'));
    ASSERT_EQ(empty_scratch_file(lock_).kind, failure_kind::none);
    EXPECT_EQ(fs::file_size(SCRATCH_FILE_NAME), 0u);
}

namespace {

// A file layer and clock in which every step costs a known time: the open
// 1000 ms, what comes before the window 500 ms, each request 7 ms, what ends
// the requests (a flush) `finish_ms`, the close 100 ms, the look at what the
// pass left 10,000 ms. Counts what the pass asked of it.
struct scripted_system {
    struct file {
        bool open = false;
    };
    static constexpr std::int32_t OPEN_MS = 1000;
    static constexpr std::int32_t BEFORE_WINDOW_MS = 500;
    static constexpr std::int32_t REQUEST_MS = 7;
    static constexpr std::int32_t CLOSE_MS = 100;
    static constexpr std::int32_t LEFT_MS = 10'000;

    failure_kind fail_open = failure_kind::none;
    std::int32_t fail_request = 0;  // 1-based; 0 for none
    bool fail_finish = false;
    bool fail_close = false;
    bool changed_after = false;     // the look after the close finds the file changed
    std::int64_t size_at_open = 0;  // the file's length when it opens
    std::int32_t finish_ms = 0;
    // Where a stop signal comes: after this many requests (-1: none), in
    // what ends the requests, or in the close.
    std::int32_t stop_after_requests = -1;
    bool stop_in_finish = false;
    bool stop_in_close = false;
    static constexpr int STOP_CODE = 15;
    std::int32_t stop_looks = 0;

    // The steps in the order asked: o(pen), b(efore the window), c(lock),
    // r(equest), f(inish), x (close).
    std::string steps;

    std::int32_t clock = 123'456;
    std::int32_t readings = 0;
    std::int32_t requests = 0;
    std::int32_t closes = 0;
    std::int32_t looks = 0;
    std::int64_t size_expected = -1;  // as the pass handed it to the last look
    // What the pass published of its progress: each count, in order.
    std::vector<std::int32_t> advances;

    pass_failure open(pass_direction direction, file& f, std::int64_t& size) {
        steps += 'o';
        clock += OPEN_MS;
        if (fail_open != failure_kind::none) return {fail_open, direction, 13};
        f.open = true;
        size = size_at_open;
        return {};
    }
    void before_window(file& f, pass_direction, std::int64_t size) {
        EXPECT_TRUE(f.open) << "preparing a file that is not open";
        EXPECT_EQ(size, size_at_open);
        steps += 'b';
        clock += BEFORE_WINDOW_MS;
    }
    pass_failure transfer(file& f, pass_direction direction, chunk_buffer&) {
        EXPECT_TRUE(f.open) << "a request on a file that is not open";
        if (steps.empty() || steps.back() != 'r') steps += 'r';
        clock += REQUEST_MS;
        if (++requests == fail_request) return {failure_kind::transfer_failed, direction, 5};
        return {};
    }
    pass_failure finish_transfers(file& f, pass_direction direction) {
        EXPECT_TRUE(f.open) << "finishing a file that is not open";
        steps += 'f';
        clock += finish_ms;
        if (fail_finish) return {failure_kind::flush_failed, direction, 5};
        return {};
    }
    pass_failure close(file& f, pass_direction direction) {
        EXPECT_TRUE(f.open) << "closing a file that is not open";
        steps += 'x';
        f.open = false;
        clock += CLOSE_MS;
        ++closes;
        if (fail_close) return {failure_kind::close_failed, direction, 5};
        return {};
    }
    pass_failure check_left(pass_direction direction, std::int64_t expected_size) {
        EXPECT_EQ(closes, 1) << "a look at the file before its close";
        clock += LEFT_MS;
        ++looks;
        size_expected = expected_size;
        if (changed_after) return {failure_kind::changed, direction, 0};
        return {};
    }
    std::int32_t clock_ms() {
        steps += 'c';
        ++readings;
        return clock;
    }
    void advance(std::int32_t chunks) { advances.push_back(chunks); }
    int stop_asked() {
        ++stop_looks;
        const bool come = (stop_after_requests >= 0 && requests >= stop_after_requests) ||
                          (stop_in_finish && steps.find('f') != std::string::npos) ||
                          (stop_in_close && closes > 0);
        return come ? STOP_CODE : 0;
    }
};

}  // namespace

TEST(TimedWindow, TakesInEveryRequestAndTheCloseButNotTheOpen) {
    auto buffer = std::make_unique<chunk_buffer>();
    for (const pass_direction direction : {pass_direction::write, pass_direction::read}) {
        for (const std::int32_t chunks : {1, 100, 51200}) {
            SCOPED_TRACE(testing::Message()
                         << (direction == pass_direction::write ? "write" : "read") << " of "
                         << chunks << " chunks");
            scripted_system system;
            system.size_at_open = bytes_of(chunks);
            const pass_outcome outcome = run_timed_pass(system, direction, chunks, *buffer);
            ASSERT_EQ(outcome.failure.kind, failure_kind::none);
            EXPECT_EQ(outcome.result.direction, direction);
            EXPECT_EQ(outcome.result.chunks, chunks);
            EXPECT_EQ(outcome.result.elapsed_ticks,
                      chunks * scripted_system::REQUEST_MS + scripted_system::CLOSE_MS);
            EXPECT_EQ(system.requests, chunks);
            EXPECT_EQ(system.closes, 1);
            EXPECT_EQ(system.readings, 2);
            // After the window, with the size the pass leaves.
            EXPECT_EQ(system.looks, 1);
            EXPECT_EQ(system.size_expected, bytes_of(chunks));
        }
    }
}

TEST(TimedWindow, HoldsWhatEndsTheRequestsButNotWhatComesBeforeThem) {
    // A --no-cache write's flush counts in its figure; the drop of a read's
    // cached pages, before the window, does not.
    auto buffer = std::make_unique<chunk_buffer>();
    for (const pass_direction direction : {pass_direction::write, pass_direction::read}) {
        SCOPED_TRACE(direction == pass_direction::write ? "write" : "read");
        scripted_system system;
        system.size_at_open = bytes_of(100);
        system.finish_ms = 40;
        const pass_outcome outcome = run_timed_pass(system, direction, 100, *buffer);
        ASSERT_EQ(outcome.failure.kind, failure_kind::none);
        EXPECT_EQ(system.steps, "obcrfxc");
        EXPECT_EQ(outcome.result.elapsed_ticks,
                  100 * scripted_system::REQUEST_MS + 40 + scripted_system::CLOSE_MS);
    }
}

TEST(TimedWindow, StopsAtTheFirstFailureAndUsesNoFileThatDidNotOpen) {
    auto buffer = std::make_unique<chunk_buffer>();
    struct {
        const char* name;
        failure_kind fail_open;
        std::int32_t fail_request;
        bool fail_close;
        bool changed_after;
        failure_kind expected;
        std::int32_t requests;
        std::int32_t closes;  // by the pass itself; the real file closes on leaving scope
        std::int32_t looks;
    } const cases[] = {
        {"open refused", failure_kind::extra_links, 0, false, false, failure_kind::extra_links, 0,
         0, 0},
        {"open failed", failure_kind::open_failed, 0, false, false, failure_kind::open_failed, 0, 0,
         0},
        {"third request failed", failure_kind::none, 3, false, false, failure_kind::transfer_failed,
         3, 0, 0},
        {"last request failed", failure_kind::none, 10, false, false, failure_kind::transfer_failed,
         10, 0, 0},
        {"close failed", failure_kind::none, 0, true, false, failure_kind::close_failed, 10, 1, 0},
        // Changed by someone else while the pass ran: it has no figure.
        {"file changed under the pass", failure_kind::none, 0, false, true, failure_kind::changed,
         10, 1, 1},
    };
    // A flush that fails ends the pass before its close, with no figure.
    {
        SCOPED_TRACE("flush failed");
        scripted_system system;
        system.fail_finish = true;
        const pass_outcome outcome = run_timed_pass(system, pass_direction::write, 10, *buffer);
        EXPECT_EQ(outcome.failure.kind, failure_kind::flush_failed);
        EXPECT_EQ(outcome.failure.system_error, 5);
        EXPECT_EQ(system.steps, "obcrf");
        EXPECT_EQ(system.closes, 0);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scripted_system system;
        system.fail_open = c.fail_open;
        system.fail_request = c.fail_request;
        system.fail_close = c.fail_close;
        system.changed_after = c.changed_after;
        const pass_outcome outcome = run_timed_pass(system, pass_direction::write, 10, *buffer);
        EXPECT_EQ(outcome.failure.kind, c.expected);
        EXPECT_EQ(outcome.failure.direction, pass_direction::write);
        EXPECT_EQ(system.requests, c.requests);
        EXPECT_EQ(system.closes, c.closes);
        EXPECT_EQ(system.looks, c.looks);
    }
}

TEST(TimedWindow, StopSignalEndsThePassAtTheNextChunkWithoutAFigure) {
    // A stop that comes during a request is seen before the next one; one
    // that comes in a flush or a close, once that has returned. Either way
    // the pass has no figure and no look at the file it leaves.
    auto buffer = std::make_unique<chunk_buffer>();
    struct {
        const char* name;
        std::int32_t stop_after_requests;
        bool stop_in_finish;
        bool stop_in_close;
        const char* steps;
        std::int32_t requests;
    } const cases[] = {
        {"before the first request", 0, false, false, "obc", 0},
        {"during the third request", 3, false, false, "obcr", 3},
        {"during the last request", 10, false, false, "obcrf", 10},
        {"during the flush", -1, true, false, "obcrf", 10},
        {"during the close", -1, false, true, "obcrfxc", 10},
    };
    for (const pass_direction direction : {pass_direction::write, pass_direction::read}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << (direction == pass_direction::write ? "write" : "read") << ", stop "
                         << c.name);
            scripted_system system;
            system.size_at_open = bytes_of(10);
            system.stop_after_requests = c.stop_after_requests;
            system.stop_in_finish = c.stop_in_finish;
            system.stop_in_close = c.stop_in_close;
            const pass_outcome outcome = run_timed_pass(system, direction, 10, *buffer);
            EXPECT_EQ(outcome.failure.kind, failure_kind::stopped);
            EXPECT_EQ(outcome.failure.direction, direction);
            EXPECT_EQ(outcome.failure.system_error, scripted_system::STOP_CODE);
            EXPECT_EQ(system.steps, c.steps);
            EXPECT_EQ(system.requests, c.requests);
            EXPECT_EQ(system.looks, 0);
        }
    }
    // Without a stop, one look per request and one each after the flush and
    // the close: nothing more on the measuring path.
    scripted_system system;
    system.size_at_open = bytes_of(10);
    ASSERT_EQ(run_timed_pass(system, pass_direction::write, 10, *buffer).failure.kind,
              failure_kind::none);
    EXPECT_EQ(system.stop_looks, 10 + 2);
}

TEST(TimedWindow, ReadOfAFileOfAnotherSizeIsRefusedBeforeItsFirstRequest) {
    // A file longer or shorter at the read's open than its write left it
    // was written by someone else: the pass uses none of it, and does not
    // leave it to the end of its requests or to the look after its close to
    // find out.
    auto buffer = std::make_unique<chunk_buffer>();
    struct {
        const char* what;
        std::int64_t size_at_open;
    } const cases[] = {
        {"one byte longer", bytes_of(10) + 1},
        {"a chunk longer", bytes_of(11)},
        {"twice as long", bytes_of(20)},
        {"one byte shorter", bytes_of(10) - 1},
        {"empty", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scripted_system system;
        system.size_at_open = c.size_at_open;
        const pass_outcome outcome = run_timed_pass(system, pass_direction::read, 10, *buffer);
        EXPECT_EQ(outcome.failure.kind, failure_kind::changed);
        EXPECT_EQ(outcome.failure.direction, pass_direction::read);
        // Opened and left: nothing prepared, no clock read, no request.
        EXPECT_EQ(system.steps, "o");
        EXPECT_EQ(system.looks, 0);
    }
}

TEST(TimedWindow, PublishesEachRequestOnceItIsDone) {
    // What the status line shows: the count after each finished request,
    // never one that has failed or not yet been made.
    auto buffer = std::make_unique<chunk_buffer>();
    struct {
        const char* name;
        std::int32_t chunks;
        std::int32_t fail_request;
        std::int32_t published;  // the last count published: 1, 2, ... up to it
    } const cases[] = {
        {"whole pass", 51200, 0, 51200},
        {"one chunk", 1, 0, 1},
        {"first request failed", 10, 1, 0},
        {"seventh request failed", 10, 7, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scripted_system system;
        system.size_at_open = bytes_of(c.chunks);
        system.fail_request = c.fail_request;
        (void)run_timed_pass(system, pass_direction::write, c.chunks, *buffer);
        // A summary: a whole pass publishes 51,200 counts.
        std::int32_t out_of_order = 0;
        for (std::size_t i = 0; i < system.advances.size(); ++i) {
            if (system.advances[i] != static_cast<std::int32_t>(i) + 1) ++out_of_order;
        }
        EXPECT_EQ(system.advances.size(), static_cast<std::size_t>(c.published));
        EXPECT_EQ(out_of_order, 0);
    }
}

TEST_F(ScratchDirectory, OpenedFileMustBeARegularFileWithOneLink) {
    // What the name is when the file is opened counts, whatever an earlier
    // look at the name saw: these handles come straight from the system.
    write_file(std::vector<char>(5000, 'x'));
    std::int64_t size = -1;
    const scratch_file regular = open_as_it_is(SCRATCH_FILE_NAME);
    ASSERT_TRUE(regular.is_open());
    EXPECT_EQ(check_opened_file(regular, pass_direction::write, size).kind, failure_kind::none);
    EXPECT_EQ(size, 5000);

    fs::create_hard_link(SCRATCH_FILE_NAME, "other-name");
    const scratch_file linked = open_as_it_is(SCRATCH_FILE_NAME);
    ASSERT_TRUE(linked.is_open());
    EXPECT_EQ(check_opened_file(linked, pass_direction::write, size).kind,
              failure_kind::extra_links);

    fs::create_directory("a-directory");
    const scratch_file directory = open_as_it_is("a-directory");
    ASSERT_TRUE(directory.is_open());
    EXPECT_EQ(check_opened_file(directory, pass_direction::read, size).kind,
              failure_kind::not_regular);
#ifndef _WIN32
    ASSERT_EQ(::mkfifo("a-fifo", 0600), 0);
    const scratch_file fifo = open_as_it_is("a-fifo");
    ASSERT_TRUE(fifo.is_open());
    EXPECT_EQ(check_opened_file(fifo, pass_direction::read, size).kind, failure_kind::not_regular);

    // A status query that fails tells nothing of the file: it is no good file.
    const int gone = ::open(SCRATCH_FILE_NAME, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(gone, 0);
    ::close(gone);
    scratch_file closed(gone);
    const pass_failure unknown = check_opened_file(closed, pass_direction::read, size);
    (void)closed.release();
    EXPECT_EQ(unknown.kind, failure_kind::open_failed);
    EXPECT_EQ(unknown.system_error, EBADF);
#endif
}

#ifndef _WIN32
TEST_F(ScratchDirectory, FileOfAnotherUserIsRefusedUntouched) {
    // Only root can give a file away.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make a file of another user";
    const std::vector<char> content(5000, 'x');
    write_file(content);
    ASSERT_EQ(::chmod(SCRATCH_FILE_NAME, 0666), 0);
    ASSERT_EQ(::chown(SCRATCH_FILE_NAME, 65534, 65534), 0);
    // Refused by the look at the name, before any open, and by the check of
    // the opened file, which holds whatever the name was when it was looked at.
    scratch_file file;
    std::int64_t size = -1;
    EXPECT_EQ(open_scratch_file(pass_direction::write, file, lock_, size).kind,
              failure_kind::other_owner);
    EXPECT_FALSE(file.is_open());
    EXPECT_FALSE(lock_.holder.is_open());
    const scratch_file opened = open_as_it_is(SCRATCH_FILE_NAME);
    ASSERT_TRUE(opened.is_open());
    EXPECT_EQ(check_opened_file(opened, pass_direction::write, size).kind,
              failure_kind::other_owner);
    EXPECT_EQ(read_file(), content);
}
#endif

TEST(SystemErrorText, IsOneLineWithoutEndingPunctuation) {
    // The text goes inside a message line of its own: a line end or full
    // stop left in would show in every message.
#ifdef _WIN32
    const int codes[] = {ERROR_DISK_FULL, ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND};
#else
    const int codes[] = {ENOSPC, EACCES, ENOENT};
#endif
    for (const int code : codes) {
        const std::string text = system_error_text(code);
        SCOPED_TRACE(testing::Message() << "code " << code << ": '" << text << "'");
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
        EXPECT_NE(text.back(), '.');
        EXPECT_NE(text.back(), ' ');
    }
}

TEST(MakePassResult, TicksAreTheDifferenceOfTheReadings) {
    const pass_result same = make_pass_result(pass_direction::write, 100, 1234, 1234);
    EXPECT_EQ(same.elapsed_ticks, 0);
    EXPECT_EQ(same.elapsed_seconds, 0.0);
    const pass_result half = make_pass_result(pass_direction::read, 200, 1000, 1500);
    EXPECT_EQ(half.direction, pass_direction::read);
    EXPECT_EQ(half.chunks, 200);
    EXPECT_EQ(half.elapsed_ticks, 500);
    EXPECT_EQ(half.elapsed_seconds, 0.5);
}

TEST(ChunkPattern, NoBlockOfTheChunkRepeatsAnother) {
    // A file system that compresses or deduplicates in 4 KiB blocks finds
    // nothing to gain within a chunk.
    auto buffer = std::make_unique<chunk_buffer>();
    fill_chunk_pattern(*buffer);
    std::set<std::string> blocks;
    for (std::size_t at = 0; at < buffer->size(); at += 4096) {
        blocks.emplace(reinterpret_cast<const char*>(buffer->data() + at), 4096);
    }
    EXPECT_EQ(blocks.size(), buffer->size() / 4096);
    EXPECT_EQ(std::set<unsigned char>(buffer->begin(), buffer->end()).size(), 256u);
}

TEST(ChunkBuffer, AllocatedOnAPageBoundary) {
    // The run allocates its buffer like this; an allocator that ignored the
    // type's alignment would slow every copy the kernel makes into it.
    const auto buffer = std::make_unique<chunk_buffer>();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->data()) % 4096, 0u);
    EXPECT_EQ(sizeof(chunk_buffer), 65536u);
}
