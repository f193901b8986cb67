// Stopping long work: a stop flag skips the rest of a loop on every thread that
// runs it, only the loops of the caller that set it stop, and a run beside a
// polling caller ends when the poll asks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/Interrupt.h"
#include "platform/ThreadPool.h"

namespace {

TEST(Interrupt, ASetFlagSkipsTheRestOfALoop) {
    ThreadPool four(4);
    for (ThreadPool* pool : {static_cast<ThreadPool*>(nullptr), &four}) {
        StopFlag stop{false};
        const StopScope scope(&stop);
        std::atomic<int> ran{0};
        EXPECT_THROW(ParallelFor(pool, 100000,
                                 [&](size_t i) {
                                     ++ran;
                                     if (i == 10) {
                                         stop = true;
                                     }
                                 }),
                     Interrupted);
        // On the caller alone every item after the one that asked is skipped;
        // on the pool only those already claimed run.
        if (pool == nullptr) {
            EXPECT_EQ(ran.load(), 11);
        } else {
            EXPECT_LT(ran.load(), 1000);
        }
    }
}

TEST(Interrupt, AnUnsetFlagChangesNothing) {
    ThreadPool pool(4);
    StopFlag stop{false};
    const StopScope scope(&stop);
    std::vector<std::atomic<int>> calls(5000);
    pool.ParallelFor(calls.size(), [&](size_t i) {
        CheckStop();
        pool.ParallelFor(3, [&](size_t) { CheckStop(); });
        ++calls[i];
    });
    for (size_t i = 0; i < calls.size(); ++i) {
        ASSERT_EQ(calls[i].load(), 1) << "item " << i;
    }
}

// Items that run on the workers see the flag of the loop's starter, and so do
// the loops they start: without it the inner loops of the other items would
// run to their end. The flag is set once every thread is inside an item.
TEST(Interrupt, WorkersRunItemsUnderTheStartersFlag) {
    ThreadPool pool(4);
    StopFlag stop{false};
    const StopScope scope(&stop);
    std::atomic<int> started{0};
    std::atomic<int> inner{0};
    EXPECT_THROW(pool.ParallelFor(4,
                                  [&](size_t i) {
                                      ++started;
                                      if (i == 0) {
                                          while (started.load() < 4) {
                                              std::this_thread::yield();
                                          }
                                          stop = true;
                                          return;
                                      }
                                      pool.ParallelFor(20000, [&](size_t) {
                                          CheckStop();
                                          std::this_thread::sleep_for(std::chrono::microseconds(10));
                                          ++inner;
                                      });
                                  }),
                 Interrupted);
    EXPECT_LT(inner.load(), 20000);
    // The pool and the thread go on without the flag.
    stop = false;
    std::atomic<int> after{0};
    pool.ParallelFor(100, [&](size_t) {
        CheckStop();
        ++after;
    });
    EXPECT_EQ(after.load(), 100);
}

// Two callers on one pool at once, each with its own flag: the stop of one
// leaves the other's loop whole, also where a worker runs items of both.
TEST(Interrupt, OnlyTheCallerThatAsksStops) {
    ThreadPool shared(6);
    std::atomic<int> ready{0};
    std::atomic<int> otherRan{0};
    bool otherStopped = false;
    bool firstStopped = false;
    const auto start = [&] {
        ++ready;
        while (ready.load() < 2) {
            std::this_thread::yield();
        }
    };
    std::thread first([&] {
        StopFlag stop{false};
        const StopScope scope(&stop);
        start();
        try {
            shared.ParallelFor(4000, [&](size_t i) {
                if (i == 200) {
                    stop = true;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            });
        } catch (const Interrupted&) {
            firstStopped = true;
        }
    });
    std::thread other([&] {
        StopFlag stop{false};
        const StopScope scope(&stop);
        start();
        try {
            shared.ParallelFor(4000, [&](size_t) {
                CheckStop();
                std::this_thread::sleep_for(std::chrono::microseconds(20));
                ++otherRan;
            });
        } catch (const Interrupted&) {
            otherStopped = true;
        }
    });
    first.join();
    other.join();
    EXPECT_TRUE(firstStopped);
    EXPECT_FALSE(otherStopped);
    EXPECT_EQ(otherRan.load(), 4000);
}

// Work that polls until told to stop, or ends by itself after `rounds` rounds.
struct PollingWork {
    int rounds = 1 << 30;
    bool interrupted = false;
    void operator()() {
        try {
            for (int i = 0; i < rounds; ++i) {
                CheckStop();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        } catch (const Interrupted&) {
            interrupted = true;
            throw;
        }
    }
};

TEST(Interrupt, RunStoppableStopsTheWorkWhenThePollAsks) {
    PollingWork work;
    int polls = 0;
    const bool stopped = RunStoppable([&] { work(); }, [&] { return ++polls == 3; },
                                      std::chrono::milliseconds(1));
    EXPECT_TRUE(stopped);
    EXPECT_EQ(polls, 3);
    EXPECT_TRUE(work.interrupted);
}

TEST(Interrupt, RunStoppableReturnsTheWorksEnd) {
    PollingWork work;
    work.rounds = 20;
    EXPECT_FALSE(RunStoppable([&] { work(); }, [] { return false; },
                              std::chrono::milliseconds(1)));
    EXPECT_FALSE(work.interrupted);
    // The work's own failure reaches the caller.
    EXPECT_THROW(RunStoppable([] { throw std::runtime_error("bad"); }, [] { return false; },
                              std::chrono::milliseconds(1)),
                 std::runtime_error);
    // The caller's own flag is not the work's.
    StopFlag callers{true};
    const StopScope scope(&callers);
    bool ran = false;
    EXPECT_FALSE(RunStoppable(
        [&] {
            CheckStop();
            ran = true;
        },
        [] { return false; }, std::chrono::milliseconds(1)));
    EXPECT_TRUE(ran);
}

} // namespace
