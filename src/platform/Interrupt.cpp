/*
 * Runs work on a thread of its own while the calling thread wakes at intervals to poll whether to
 * stop it. The threads share the caller's frame: `done` is guarded by the mutex, and `error` is
 * written before `done` is set and read only after the join. The stop flag lives in the Runner and
 * reaches the work through its thread-local pointer.
 */
#include "platform/Interrupt.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace interrupt_detail {
constinit thread_local const StopFlag* tCurrent = nullptr;
} // namespace interrupt_detail

namespace {

// The work's thread, stopped and joined however the caller leaves (a poll
// that throws included): the work refers to the caller's frame.
struct Runner {
    StopFlag stop{false};
    std::thread thread;

    ~Runner() {
        if (thread.joinable()) {
            stop.store(true, std::memory_order_relaxed);
            thread.join();
        }
    }
};

} // namespace

bool RunStoppable(const std::function<void()>& work, const std::function<bool()>& poll,
                  std::chrono::milliseconds interval) {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::exception_ptr error;
    // Declared after everything the thread refers to, so it is destroyed, and the thread joined,
    // before any of that goes.
    Runner runner;
    try {
        runner.thread = std::thread([&] {
            {
                const StopScope scope(&runner.stop);
                try {
                    work();
                } catch (...) {
                    error = std::current_exception();
                }
            }
            const std::lock_guard<std::mutex> lock(mutex);
            done = true;
            ended.notify_one();
        });
    } catch (const std::system_error&) {
        work();
        return false;
    }
    std::unique_lock<std::mutex> lock(mutex);
    while (!ended.wait_for(lock, interval, [&] { return done; })) {
        // Unlocked, a slow poll does not hold up the work's end. A notify missed meanwhile does no
        // harm, because wait_for tests `done` first.
        lock.unlock();
        const bool asked = poll();
        lock.lock();
        if (asked) {
            lock.unlock();
            runner.stop.store(true, std::memory_order_relaxed);
            runner.thread.join();
            return true;
        }
    }
    lock.unlock();
    runner.thread.join();
    if (error) {
        std::rethrow_exception(error);
    }
    return false;
}
