// "Count all sizes": counts a list of grid sizes of a picture on a worker
// thread, on the one-bit-per-pixel path that paints nothing, and reports each
// size back on the thread that started it (queued), so that the window stays
// responsive and only the series changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include <QObject>
#include <QString>

#include "analysis/BoxGrid.h"
#include "bitmap/FastBMP.h"

class TSeriesCount : public QObject {
public:
    // What the worker reports, on the starting thread.
    std::function<void(int32_t size, const BoxSums& sums, int done, int total)> OnCounted;
    // `cancelled` when Cancel() stopped it; `error` is empty unless it failed.
    std::function<void(bool cancelled, const QString& error)> OnFinished;

    TSeriesCount() = default;
    ~TSeriesCount() override;
    TSeriesCount(const TSeriesCount&) = delete;
    TSeriesCount& operator=(const TSeriesCount&) = delete;

    // Starts counting `sizes` of `picture`, which must stay unchanged until
    // the count has finished or Stop() has returned. A count still running is
    // stopped first.
    void Start(const TFastBMP& picture, std::vector<int32_t> sizes);
    // Asks the worker to stop after the size it is counting; what it counted
    // so far has been or will be reported. OnFinished follows.
    void Cancel();
    // Cancels and waits for the worker; nothing more is reported of this count.
    void Stop();
    bool Running() const { return Worker.joinable(); }

private:
    void Finish(unsigned job, bool cancelled, const QString& error);

    std::thread Worker;
    std::atomic<bool> CancelFlag{false};
    // Reports of an older job that arrive after a Stop() are dropped.
    unsigned Job = 0;
};
