/*
 * Counts on a worker thread and hands the results to the starting thread as queued calls, so
 * OnCounted, OnFinished, Job and Worker are used there only; CancelFlag is the member both threads
 * use. Each report carries its job number, and one whose number is out of date is dropped.
 */
#include "ui/SeriesCount.h"

#include <exception>
#include <memory>
#include <new>
#include <utility>

#include <QMetaObject>

#include "analysis/BitPlaneCount.h"
#include "platform/ThreadPool.h"
#include "bitmap/BitPlane.h"

TSeriesCount::~TSeriesCount() {
    Stop();
}

void TSeriesCount::Start(const TFastBMP& picture, std::vector<int32_t> sizes) {
    // Assigning to a thread that is still joinable would end the program. Stop() also sets
    // CancelFlag, so the flag is cleared after it.
    Stop();
    CancelFlag = false;
    const unsigned job = ++Job;
    Worker = std::thread([this, &picture, sizes = std::move(sizes), job] {
        const int total = static_cast<int>(sizes.size());
        bool cancelled = false;
        QString error;
        try {
            // One pass packs the picture into one bit per pixel by the window's
            // rule; every size is then counted on the plane, its rows of boxes
            // spread over the processor's threads.
            const BitPlane plane = MakeBitPlane(picture, WhiteRule{});
            ThreadPool pool(ThreadPool::HardwareThreads());
            for (int i = 0; i < total; ++i) {
                if (CancelFlag) {
                    cancelled = true;
                    break;
                }
                const int32_t n = sizes[static_cast<size_t>(i)];
                const BoxSums sums = CountBitPlane(plane, n, &pool);
                QMetaObject::invokeMethod(
                    this,
                    [this, job, n, sums, done = i + 1, total] {
                        if (job == Job && OnCounted) {
                            OnCounted(n, sums, done, total);
                        }
                    },
                    Qt::QueuedConnection);
            }
        } catch (const std::bad_alloc&) {
            error = QStringLiteral("not enough memory to count the series of this picture");
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        // Posted after a cancel or a caught error too, and behind the size reports, so it arrives
        // last.
        QMetaObject::invokeMethod(
            this, [this, job, cancelled, error] { Finish(job, cancelled, error); },
            Qt::QueuedConnection);
    });
}

void TSeriesCount::Finish(unsigned job, bool cancelled, const QString& error) {
    if (job != Job) {
        return;
    }
    if (Worker.joinable()) {
        Worker.join(); // it has posted its last report: it ends now
    }
    // The worker is joined by now, so Running() is false inside the callback.
    if (OnFinished) {
        OnFinished(cancelled, error);
    }
}

void TSeriesCount::Cancel() {
    CancelFlag = true;
}

void TSeriesCount::Stop() {
    CancelFlag = true;
    if (Worker.joinable()) {
        Worker.join();
    }
    // Reports already queued still hold the old number and no longer match.
    ++Job;
}
