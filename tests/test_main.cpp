// The unit tests' entry point: GoogleTest's, with two additions for slow
// emulators, where one start of the binary takes a minute or more:
// - standard output is unbuffered, so that a log shows each test as it runs
//   and not only what a buffer held when the process was killed;
// - a watchdog ends the binary, naming the test, once one test has run for
//   TEST_LIMIT without an end, instead of leaving it to an outer timeout.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

using steady = std::chrono::steady_clock;

// Far above what any test takes (milliseconds natively, seconds under
// 32-bit Wine on qemu-user), far below an outer timeout.
constexpr std::chrono::seconds TEST_LIMIT{120};

class watchdog : public testing::EmptyTestEventListener {
public:
    watchdog() : thread_([this] { watch(); }) {}
    ~watchdog() override {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    watchdog(const watchdog&) = delete;
    watchdog& operator=(const watchdog&) = delete;

    void OnTestStart(const testing::TestInfo& info) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        test_ = std::string(info.test_suite_name()) + "." + info.name();
        deadline_ = steady::now() + TEST_LIMIT;
        wake_.notify_one();
    }
    void OnTestEnd(const testing::TestInfo&) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        test_.clear();
    }

private:
    void watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!done_) {
            if (test_.empty()) {
                wake_.wait(lock);
            } else if (wake_.wait_until(lock, deadline_) == std::cv_status::timeout &&
                       !test_.empty() && steady::now() >= deadline_) {
                (void)std::fprintf(stderr,
                                   "[  STUCK   ] %s has run for %lld s without an end: stopping\n",
                                   test_.c_str(), static_cast<long long>(TEST_LIMIT.count()));
                (void)std::fflush(stderr);
                // The stuck test still holds its thread: end the process at once.
                std::_Exit(3);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::string test_;
    steady::time_point deadline_{};
    bool done_ = false;
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    // _IONBF, not _IOLBF: the Windows C runtime buffers a line-buffered stream fully.
    (void)std::setvbuf(stdout, nullptr, _IONBF, 0);
    testing::InitGoogleTest(&argc, argv);
    // Owned by GoogleTest's listener list from here on.
    testing::UnitTest::GetInstance()->listeners().Append(new watchdog);
    return RUN_ALL_TESTS();
}
