/*
 * Owns the picture and its series and passes series edits through to the rows, followed by a
 * signal. SetCurrent, SetInFit and Remove stay silent when they find nothing to do, while the
 * other edits signal each time. A load goes BeginLoad, then the pixels, then Loaded.
 */
#include "ui/PictureDocument.h"

TPictureDocument::TPictureDocument(QObject* parent)
    : QObject(parent), Image(std::make_unique<TFastBMP>()) {}

TPictureDocument::~TPictureDocument() = default;

void TPictureDocument::BeginLoad() {
    emit aboutToLoad();
}

void TPictureDocument::Loaded(const QString& fileName) {
    Name = fileName;
    // Rows and size are both renewed before the signals, so observers do not see old counts with
    // the new picture.
    Rows.Clear();
    Rows.SetPictureSize(Image->Width, Image->Height);
    emit pictureChanged();
    emit seriesChanged();
}

void TPictureDocument::Record(int32_t size, const BoxSums& sums) {
    Rows.Record(size, sums);
    emit seriesChanged();
}

void TPictureDocument::RecordAll(const std::vector<SeriesRow>& rows) {
    for (const SeriesRow& r : rows) {
        Rows.Record(r.size, r.sums);
    }
    emit seriesChanged();
}

void TPictureDocument::SetCurrent(int32_t size) {
    if (Rows.Current() != size) {
        Rows.SetCurrent(size);
        emit seriesChanged();
    }
}

void TPictureDocument::SetInFit(int32_t size, bool inFit) {
    if (Rows.SetInFit(size, inFit)) {
        emit seriesChanged();
    }
}

void TPictureDocument::SetTicks(const std::vector<bool>& ticks) {
    Rows.SetTicks(ticks);
    emit seriesChanged();
}

void TPictureDocument::Remove(const std::vector<int32_t>& sizes) {
    bool removed = false;
    for (const int32_t n : sizes) {
        // Remove stands left of the ||, so it runs for each size; the other way round, the first
        // hit would skip the rest.
        removed = Rows.Remove(n) || removed;
    }
    if (removed) {
        emit seriesChanged();
    }
}

void TPictureDocument::ClearSeries() {
    // Clear also forgets the current size, which still holds for the unchanged picture, so it is
    // put back.
    const std::optional<int32_t> current = Rows.Current();
    Rows.Clear();
    if (current) {
        Rows.SetCurrent(*current);
    }
    emit seriesChanged();
}
