#include "platform/ThreadPool.h"

#include <algorithm>
#include <system_error>

struct ThreadPool::Loop {
    const std::function<void(size_t)>* body = nullptr;
    size_t count = 0;
    size_t next = 0;  // the first unclaimed item
    size_t ended = 0; // items whose call has returned (or was skipped)
    std::exception_ptr error;
};

ThreadPool::ThreadPool(unsigned threads) {
    const unsigned workers = threads > 1 ? threads - 1 : 0;
    Workers.reserve(workers);
    try {
        for (unsigned i = 0; i < workers; ++i) {
            Workers.emplace_back([this] { Work(); });
        }
    } catch (const std::system_error&) {
        // Fewer threads than asked for still run every loop, only slower.
    }
}

ThreadPool::~ThreadPool() {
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

bool ThreadPool::RunOne(Loop& loop, std::unique_lock<std::mutex>& lock) {
    if (loop.next >= loop.count) {
        return false;
    }
    const size_t item = loop.next++;
    if (loop.next == loop.count) {
        Loops.erase(std::find(Loops.begin(), Loops.end(), &loop));
    }
    if (!loop.error) {
        lock.unlock();
        std::exception_ptr error;
        try {
            (*loop.body)(item);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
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
        WorkReady.wait(lock, [this] { return Stopping || !Loops.empty(); });
        if (Stopping) {
            return;
        }
        RunOne(*Loops.front(), lock);
    }
}

void ThreadPool::ParallelFor(size_t count, const std::function<void(size_t)>& body) {
    if (count == 0) {
        return;
    }
    Loop loop;
    loop.body = &body;
    loop.count = count;
    std::unique_lock<std::mutex> lock(Mutex);
    Loops.push_back(&loop);
    if (count > 1 && !Workers.empty()) {
        WorkReady.notify_all();
    }
    while (RunOne(loop, lock)) {
    }
    ItemDone.wait(lock, [&loop] { return loop.ended == loop.count; });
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
        body(i);
    }
}
