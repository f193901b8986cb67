// A small pool of worker threads for the counting: ParallelFor hands out the
// items of a loop to the workers and to the calling thread.
//
// The caller always works on its own loop too and only waits for items that
// some thread is already running, so a loop may start another loop inside one
// of its items (files, then the sizes of each file, then the box rows of each
// size) without ever deadlocking. Which thread runs an item is not fixed;
// results that must not depend on it are written per item and combined by the
// caller afterwards.
//
// A loop stops early when the stop flag of the thread that started it is set
// (platform/Interrupt.h): its unstarted items are skipped and it throws
// Interrupted. The workers run each item under the flag of the loop's starter,
// so the item's own polls and loops see it too.
//
// One pool may serve several callers at once: Shared() is the process's pool,
// and a view of it (the second constructor) runs the loops of one caller on
// the shared workers with no more than a given number of threads at a time.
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
    // A view of `shared` for one caller: its loops, and the loops inside their
    // items, run on the workers of `shared`, never more than `threads` items
    // at once (the calling thread's included; at least 1, at most
    // shared.Size()). Starts no thread; `shared` must outlive it.
    ThreadPool(ThreadPool& shared, unsigned threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // The number of threads that may run this pool's items at once (at least 1).
    unsigned Size() const { return Limit; }

    // Calls body(i) once for every i in [0, count) and returns when all calls
    // have returned. When calls throw, the first exception (by the order the
    // calls failed in) is rethrown here after every started call has ended;
    // items not yet started are then skipped. A stop request of the calling
    // thread skips them likewise, with Interrupted.
    void ParallelFor(size_t count, const std::function<void(size_t)>& body);

    // The number of hardware threads (at least 1).
    static unsigned HardwareThreads();
    // The number of processors this process may run on (its affinity mask;
    // the hardware threads where that is unknown), at least 1.
    static unsigned ProcessThreads();

    // The process's pool of ProcessThreads() threads, made on first use and
    // never destroyed (calls may still run on it while the process exits). A
    // child process forked after it was made gets a pool of its own on its
    // first use: the parent's workers do not exist there. Thread-safe.
    static ThreadPool& Shared();

private:
    struct Loop;
    void Work();
    // The oldest loop with an unclaimed item that a worker may take within
    // its pool's limit, or null; the lock held.
    Loop* Claimable();
    // Runs one unclaimed item of `loop`, the pool's lock held on entry and on
    // return; false when every item is claimed. `worker`: the calling thread
    // is a worker of the pool (counted against the loop's limit), not the
    // loop's starter.
    bool RunOne(Loop& loop, std::unique_lock<std::mutex>& lock, bool worker);

    // The pool whose workers run this pool's loops: this one, or the shared
    // pool of a view. Its lock guards everything below of every view.
    ThreadPool* Base;
    unsigned Limit = 1;
    // Workers running items of this pool's loops now.
    unsigned Busy = 0;

    std::mutex Mutex;
    std::condition_variable WorkReady; // a loop has unclaimed items, or stopping
    std::condition_variable ItemDone;  // an item has ended
    std::vector<Loop*> Loops;          // loops with unclaimed items, oldest first
    bool Stopping = false;
    std::vector<std::thread> Workers;
};

// ParallelFor on `pool`, or a plain loop on the calling thread when it is null
// (which stops, with Interrupted, before an item when asked to).
void ParallelFor(ThreadPool* pool, size_t count, const std::function<void(size_t)>& body);
