// The counting's thread pool: every item once, loops inside loops, failures.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "platform/ThreadPool.h"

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

} // namespace
