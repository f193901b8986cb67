// Stopping a long computation early, at its caller's request.
//
// A caller that may want to stop its computation owns a StopFlag and installs
// it on the computing thread with a StopScope; the computation polls
// CheckStop() between pieces of work (a band of rows, a row of boxes, a size)
// and ThreadPool::ParallelFor hands the flag of the thread that starts a loop
// to the workers that run the loop's items, so loops inside loops stop too.
// Setting the flag, from any thread, makes the next poll throw Interrupted and
// every unstarted item of the loops be skipped; the work unwinds, freeing what
// it holds. A computation sees only the flag of the caller that started it:
// other callers' work on the same pool runs on.
//
// A poll is a thread-local read and a relaxed load: cheap beside a row of
// boxes, too dear inside a word loop.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

using StopFlag = std::atomic<bool>;

// Thrown by CheckStop. Deliberately no std::exception: the handlers that turn
// a failure into a message (a summary row's error, a refused file) catch
// std::exception, and must let a stop through to the caller that asked for it.
struct Interrupted {};

namespace interrupt_detail {
// The calling thread's flag; null: nothing can stop it.
extern constinit thread_local const StopFlag* tCurrent;
} // namespace interrupt_detail

// The stop flag installed on the calling thread, or null.
inline const StopFlag* CurrentStopFlag() noexcept {
    return interrupt_detail::tCurrent;
}

// Whether the calling thread's computation has been asked to stop.
inline bool StopRequested() noexcept {
    const StopFlag* flag = interrupt_detail::tCurrent;
    return flag != nullptr && flag->load(std::memory_order_relaxed);
}

// Throws Interrupted when the calling thread's computation has been asked to
// stop.
inline void CheckStop() {
    if (StopRequested()) {
        throw Interrupted{};
    }
}

// Installs `flag` (null: none) as the calling thread's stop flag for the
// scope's lifetime, the one before restored after it.
class StopScope {
public:
    explicit StopScope(const StopFlag* flag) noexcept : Previous(interrupt_detail::tCurrent) {
        interrupt_detail::tCurrent = flag;
    }
    ~StopScope() { interrupt_detail::tCurrent = Previous; }
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

private:
    const StopFlag* Previous;
};

// Runs `work` on a thread of its own, under a stop flag of its own, while the
// calling thread waits for it in steps of `interval` and calls `poll()`
// after each step. When poll returns true the flag is set and the work's end
// awaited (it unwinds by Interrupted, or ends as it was): the result is then
// true, and whatever the work threw is dropped. Otherwise the result is false
// and the work's exception, if any, is rethrown here. Without a thread to
// spare, the work runs on the calling thread and is not polled.
bool RunStoppable(const std::function<void()>& work, const std::function<bool()>& poll,
                  std::chrono::milliseconds interval);
