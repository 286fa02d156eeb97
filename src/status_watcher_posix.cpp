// The status line's watcher on POSIX systems: a child process for each
// pass, which shares one page with the run and has a pipe to be stopped by.
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "console.h"
#include "status_watcher.h"

namespace {

// Four redraws a second: often enough to look alive, at least once a second
// as the line promises, and rare enough to cost nothing.
constexpr int REDRAW_EVERY_MS = 250;
// The watcher's exit status when it drew a line, which is then to be erased.
constexpr int DREW = 3;

}  // namespace

status_watcher::status_watcher(bool on, double max_size_mib)
    : on_(on), max_size_mib_(max_size_mib) {
    if (!on_) return;
    // The count must be seen by the child: a shared page, not the parent's
    // own memory, which the child would see as it was at the fork.
    void* page = ::mmap(nullptr, sizeof(pass_progress), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    // Without one the loop counts into its own record, and no line is drawn.
    if (page != MAP_FAILED) progress_ = new (page) pass_progress;
}

status_watcher::~status_watcher() {
    stop();
    if (progress_ != &own_) {
        progress_->~pass_progress();
        (void)::munmap(progress_, sizeof(pass_progress));
    }
}

void status_watcher::begin(pass_direction direction, std::int32_t chunks) {
    if (!on_ || progress_ == &own_) return;
    stop();
    direction_ = direction;
    chunks_ = chunks;
    progress_->chunks_done.store(0, std::memory_order_relaxed);
    progress_->phase.store(pass_phase::transferring, std::memory_order_relaxed);
    int ends[2];
    if (::pipe(ends) != 0) return;  // no line for this pass
    const pid_t child = ::fork();
    if (child == 0) {
        // The watcher: it touches nothing of the run but the shared page and
        // standard error, and leaves every descriptor it inherited (the run's
        // lock among them) as it is. _exit: no destructor or exit handler of
        // the run's may run twice.
        (void)::close(ends[1]);
        stop_read_ = ends[0];
        ::_exit(watch() ? DREW : 0);
    }
    (void)::close(ends[0]);
    if (child < 0) {
        (void)::close(ends[1]);
        return;
    }
    child_ = child;
    stop_write_ = ends[1];
}

bool status_watcher::keep_watching() {
    pollfd stop{stop_read_, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&stop, 1, REDRAW_EVERY_MS);
    } while (ready < 0 && errno == EINTR);
    // The end of the pipe, or a failed poll, which could only spin.
    return ready == 0;
}

void status_watcher::stop() {
    if (child_ < 0) return;
    // The end of the pipe wakes the watcher at once.
    (void)::close(stop_write_);
    stop_write_ = -1;
    int status = 0;
    pid_t ended;
    do {
        ended = ::waitpid(child_, &status, 0);
    } while (ended < 0 && errno == EINTR);
    child_ = -1;
    // A watcher that died some other way may have left a line too.
    if (ended < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) erase_status_line();
}
