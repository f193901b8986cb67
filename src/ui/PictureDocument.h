// What both windows show: the loaded picture, its file name, and the series
// counted on it. The main window loads into it and reports its counts; the
// Series window edits the series and asks for a grid size to be shown; each
// observes the other only through the signals.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QObject>
#include <QString>

#include "bitmap/FastBMP.h"
#include "ui/CountSeries.h"

class TPictureDocument : public QObject {
    Q_OBJECT
public:
    explicit TPictureDocument(QObject* parent = nullptr);
    ~TPictureDocument() override;

    // The picture as loaded (0 x 0 before the first load).
    TFastBMP& Picture() { return *Image; }
    const TFastBMP& Picture() const { return *Image; }
    bool HasPicture() const { return Image->Width > 0 && Image->Height > 0; }
    // The file it came from, as chosen (empty before the first load).
    const QString& FileName() const { return Name; }

    const TCountSeries& Series() const { return Rows; }

    // The copy that carries the class paint and the mesh at the current size,
    // as the window that paints it shows it (null until it says so).
    void SetPainted(const TFastBMP* painted) { Painted = painted; }
    const TFastBMP* PaintedPicture() const { return Painted; }

    // A load into Picture() is about to start: whatever reads the picture
    // (a count in the background) stops now.
    void BeginLoad();
    // The load of `fileName` into Picture() succeeded: a new, empty series.
    void Loaded(const QString& fileName);

    // Series edits; each tells the observers.
    void Record(int32_t size, const BoxSums& sums);
    // Many counts at once, one notice.
    void RecordAll(const std::vector<SeriesRow>& rows);
    void SetCurrent(int32_t size);
    void SetInFit(int32_t size, bool inFit);
    void SetTicks(const std::vector<bool>& ticks);
    void Remove(const std::vector<int32_t>& sizes);
    void ClearSeries();

    // Asks the window that counts to show grid size `size`.
    void RequestSize(int32_t size) { emit sizeRequested(size); }

signals:
    void aboutToLoad();
    // A new picture and its empty series.
    void pictureChanged();
    // Rows, ticks or the current size changed.
    void seriesChanged();
    void sizeRequested(int32_t size);

private:
    std::unique_ptr<TFastBMP> Image;
    QString Name;
    TCountSeries Rows;
    const TFastBMP* Painted = nullptr;
};
