// A small pool of worker threads for the counting: ParallelFor hands out the
// items of a loop to the workers and to the calling thread.
//
// The caller always works on its own loop too and only waits for items that
// some thread is already running, so a loop may start another loop inside one
// of its items (files, then the sizes of each file, then the box rows of each
// size) without ever deadlocking. Which thread runs an item is not fixed;
// results that must not depend on it are written per item and combined by the
// caller afterwards.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ThreadPool {
public:
    // `threads` threads in all, the caller of ParallelFor included: threads - 1
    // workers are started (none for 0 or 1).
    explicit ThreadPool(unsigned threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // The number of threads that may run items at once (at least 1).
    unsigned Size() const { return static_cast<unsigned>(Workers.size()) + 1; }

    // Calls body(i) once for every i in [0, count) and returns when all calls
    // have returned. When calls throw, the first exception (by the order the
    // calls failed in) is rethrown here after every started call has ended;
    // items not yet started are then skipped.
    void ParallelFor(size_t count, const std::function<void(size_t)>& body);

    // The number of hardware threads (at least 1).
    static unsigned HardwareThreads();

private:
    struct Loop;
    void Work();
    // Runs one unclaimed item of `loop`, the pool's lock held on entry and on
    // return; false when every item is claimed.
    bool RunOne(Loop& loop, std::unique_lock<std::mutex>& lock);

    std::mutex Mutex;
    std::condition_variable WorkReady; // a loop has unclaimed items, or stopping
    std::condition_variable ItemDone;  // an item has ended
    std::vector<Loop*> Loops;          // loops with unclaimed items, oldest first
    bool Stopping = false;
    std::vector<std::thread> Workers;
};

// ParallelFor on `pool`, or a plain loop on the calling thread when it is null.
void ParallelFor(ThreadPool* pool, size_t count, const std::function<void(size_t)>& body);
