// The counting's thread pool: every item once, loops inside loops, failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/ThreadPool.h"

// ThreadSanitizer refuses to start threads in a child forked from a process
// with threads.
#if defined(__SANITIZE_THREAD__)
#define QUIMBREL_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUIMBREL_TEST_TSAN 1
#endif
#endif

namespace {

TEST(ThreadPool, RunsEveryItemOnceForEverySize) {
    for (const unsigned threads : {0U, 1U, 2U, 8U}) {
        ThreadPool pool(threads);
        EXPECT_EQ(pool.Size(), threads > 1 ? threads : 1U);
        for (const size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{1000}}) {
            std::vector<std::atomic<int>> calls(count);
            pool.ParallelFor(count, [&](size_t i) { ++calls[i]; });
            for (size_t i = 0; i < count; ++i) {
                EXPECT_EQ(calls[i].load(), 1)
                    << "item " << i << " of " << count << ", " << threads << " threads";
            }
        }
    }
}

// Files, then sizes, then rows of boxes: three levels on one pool, more items
// than threads at each, must neither deadlock nor lose an item.
TEST(ThreadPool, LoopsInsideLoops) {
    ThreadPool pool(4);
    std::atomic<int> leaves{0};
    pool.ParallelFor(9, [&](size_t) {
        pool.ParallelFor(7, [&](size_t) { pool.ParallelFor(5, [&](size_t) { ++leaves; }); });
    });
    EXPECT_EQ(leaves.load(), 9 * 7 * 5);
}

TEST(ThreadPool, AFailingItemFailsTheLoopAfterTheOthersEnd) {
    ThreadPool pool(4);
    std::atomic<int> running{0};
    std::atomic<int> ended{0};
    EXPECT_THROW(pool.ParallelFor(200,
                                  [&](size_t i) {
                                      ++running;
                                      if (i == 3) {
                                          --running;
                                          throw std::runtime_error("item 3");
                                      }
                                      --running;
                                      ++ended;
                                  }),
                 std::runtime_error);
    // Nothing of the loop is still running when it has thrown.
    EXPECT_EQ(running.load(), 0);
    EXPECT_LE(ended.load(), 199);
    // The pool goes on working.
    std::atomic<int> calls{0};
    pool.ParallelFor(50, [&](size_t) { ++calls; });
    EXPECT_EQ(calls.load(), 50);
}

TEST(ThreadPool, WithoutAPoolTheLoopRunsOnTheCaller) {
    std::vector<size_t> order;
    ParallelFor(nullptr, 5, [&](size_t i) { order.push_back(i); });
    EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3, 4}));
}

// Counts the items running at once and keeps the most seen.
struct Concurrency {
    std::atomic<int> now{0};
    std::atomic<int> most{0};
    void Run() {
        const int n = ++now;
        int seen = most.load();
        while (n > seen && !most.compare_exchange_weak(seen, n)) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        --now;
    }
};

// A view runs its loops on the shared workers, its nested loops included,
// never more than its number at once, while another view's loops run beside.
TEST(ThreadPool, AViewKeepsToItsNumberOfThreads) {
    ThreadPool shared(8);
    EXPECT_EQ(ThreadPool(shared, 0).Size(), 1U);
    EXPECT_EQ(ThreadPool(shared, 100).Size(), 8U);
    Concurrency three;
    Concurrency five;
    std::atomic<int> threeItems{0};
    std::atomic<int> fiveItems{0};
    std::thread side([&] {
        ThreadPool view(shared, 5);
        view.ParallelFor(400, [&](size_t) {
            five.Run();
            ++fiveItems;
        });
    });
    ThreadPool view(shared, 3);
    EXPECT_EQ(view.Size(), 3U);
    view.ParallelFor(20, [&](size_t) {
        view.ParallelFor(20, [&](size_t) {
            three.Run();
            ++threeItems;
        });
    });
    side.join();
    EXPECT_EQ(threeItems.load(), 400);
    EXPECT_EQ(fiveItems.load(), 400);
    EXPECT_LE(three.most.load(), 3);
    EXPECT_LE(five.most.load(), 5);
    // The workers were used at all: more than the caller alone ran at once.
    EXPECT_GT(std::max(three.most.load(), five.most.load()), 1);
}

TEST(ThreadPool, TheSharedPoolIsMadeOnceForTheProcessorsAllowed) {
    ThreadPool& pool = ThreadPool::Shared();
    EXPECT_EQ(&pool, &ThreadPool::Shared());
    EXPECT_EQ(pool.Size(), ThreadPool::ProcessThreads());
    EXPECT_LE(ThreadPool::ProcessThreads(), ThreadPool::HardwareThreads());
}

// A child forked after the shared pool was made has none of its workers: its
// loops must run on a pool of its own, not wait for threads that are gone.
TEST(ThreadPool, AForkedChildGetsASharedPoolOfItsOwn) {
#ifdef QUIMBREL_TEST_TSAN
    GTEST_SKIP() << "no threads after a fork under ThreadSanitizer";
#endif
    ThreadPool& parents = ThreadPool::Shared();
    parents.ParallelFor(64, [](size_t) {});
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ThreadPool& own = ThreadPool::Shared();
        ThreadPool view(own, 4);
        std::atomic<int> items{0};
        view.ParallelFor(1000, [&](size_t) { ++items; });
        _exit(&own != &parents && items.load() == 1000 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
