#include "platform/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <system_error>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

#include "platform/Interrupt.h"

struct ThreadPool::Loop {
    const std::function<void(size_t)>* body = nullptr;
    // The pool (or view) the loop was started on, whose limit it keeps.
    ThreadPool* pool = nullptr;
    // The stop flag of the thread that started the loop.
    const StopFlag* stop = nullptr;
    size_t count = 0;
    size_t next = 0;  // the first unclaimed item
    size_t ended = 0; // items whose call has returned (or was skipped)
    std::exception_ptr error;
};

ThreadPool::ThreadPool(unsigned threads) : Base(this) {
    const unsigned workers = threads > 1 ? threads - 1 : 0;
    Workers.reserve(workers);
    try {
        for (unsigned i = 0; i < workers; ++i) {
            Workers.emplace_back([this] { Work(); });
        }
    } catch (const std::system_error&) {
        // Fewer threads than asked for still run every loop, only slower.
    }
    Limit = static_cast<unsigned>(Workers.size()) + 1;
}

ThreadPool::ThreadPool(ThreadPool& shared, unsigned threads)
    : Base(shared.Base), Limit(std::clamp(threads, 1U, shared.Base->Size())) {}

ThreadPool::~ThreadPool() {
    if (Workers.empty()) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(Mutex);
        Stopping = true;
    }
    WorkReady.notify_all();
    for (std::thread& t : Workers) {
        t.join();
    }
}

unsigned ThreadPool::HardwareThreads() {
    return std::max(1U, std::thread::hardware_concurrency());
}

unsigned ThreadPool::ProcessThreads() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
#endif
    return HardwareThreads();
}

namespace {

std::mutex gSharedMaking;
std::atomic<ThreadPool*> gShared{nullptr};

#if defined(__linux__)
// No thread holds the lock across a fork, and the child forgets the parent's
// pool (leaked: its workers, and maybe the holders of its lock, are gone).
void LockForFork() {
    gSharedMaking.lock();
}
void UnlockInParent() {
    gSharedMaking.unlock();
}
void ForgetInChild() {
    gShared.store(nullptr, std::memory_order_relaxed);
    gSharedMaking.unlock();
}
#endif

} // namespace

ThreadPool& ThreadPool::Shared() {
    if (ThreadPool* pool = gShared.load(std::memory_order_acquire)) {
        return *pool;
    }
    const std::lock_guard<std::mutex> lock(gSharedMaking);
    ThreadPool* pool = gShared.load(std::memory_order_relaxed);
    if (pool == nullptr) {
#if defined(__linux__)
        static bool registered = false;
        if (!registered) {
            registered = pthread_atfork(LockForFork, UnlockInParent, ForgetInChild) == 0;
        }
#endif
        // Never deleted: a call on another thread may still use it at exit.
        pool = new ThreadPool(ProcessThreads());
        gShared.store(pool, std::memory_order_release);
    }
    return *pool;
}

ThreadPool::Loop* ThreadPool::Claimable() {
    for (Loop* loop : Loops) {
        if (loop->pool->Busy + 1 < loop->pool->Limit) {
            return loop;
        }
    }
    return nullptr;
}

bool ThreadPool::RunOne(Loop& loop, std::unique_lock<std::mutex>& lock, bool worker) {
    if (loop.next >= loop.count) {
        return false;
    }
    const size_t item = loop.next++;
    if (loop.next == loop.count) {
        Loops.erase(std::find(Loops.begin(), Loops.end(), &loop));
    }
    if (!loop.error && loop.stop != nullptr && loop.stop->load(std::memory_order_relaxed)) {
        loop.error = std::make_exception_ptr(Interrupted{});
    }
    if (!loop.error) {
        if (worker) {
            ++loop.pool->Busy;
        }
        lock.unlock();
        std::exception_ptr error;
        try {
            const StopScope scope(loop.stop);
            (*loop.body)(item);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (worker) {
            --loop.pool->Busy;
        }
        if (error && !loop.error) {
            loop.error = error;
        }
    }
    // The caller may free `loop` as soon as the lock is released after the last
    // item: nothing touches it after this point.
    if (++loop.ended == loop.count) {
        ItemDone.notify_all();
    }
    return true;
}

void ThreadPool::Work() {
    std::unique_lock<std::mutex> lock(Mutex);
    for (;;) {
        Loop* loop = nullptr;
        WorkReady.wait(lock, [&] { return Stopping || (loop = Claimable()) != nullptr; });
        if (Stopping) {
            return;
        }
        RunOne(*loop, lock, true);
    }
}

void ThreadPool::ParallelFor(size_t count, const std::function<void(size_t)>& body) {
    if (count == 0) {
        return;
    }
    ThreadPool& base = *Base;
    Loop loop;
    loop.body = &body;
    loop.pool = this;
    loop.stop = CurrentStopFlag();
    loop.count = count;
    std::unique_lock<std::mutex> lock(base.Mutex);
    base.Loops.push_back(&loop);
    // Wake as many workers as the loop may take, all of them when it may
    // take every one.
    const size_t room = std::min<size_t>(Limit - 1 - Busy, count - 1);
    if (room >= base.Workers.size()) {
        base.WorkReady.notify_all();
    } else {
        for (size_t i = 0; i < room; ++i) {
            base.WorkReady.notify_one();
        }
    }
    while (base.RunOne(loop, lock, false)) {
    }
    base.ItemDone.wait(lock, [&loop] { return loop.ended == loop.count; });
    if (loop.error) {
        std::rethrow_exception(loop.error);
    }
}

void ParallelFor(ThreadPool* pool, size_t count, const std::function<void(size_t)>& body) {
    if (pool != nullptr) {
        pool->ParallelFor(count, body);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        CheckStop();
        body(i);
    }
}
