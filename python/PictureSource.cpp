#include "PictureSource.h"

#include <QFile>
#include <QString>
#include <utility>

#include "CountOptions.h"
#include "PictureFile.h"

void LoadPictureFile(const std::string& fileName, WhiteRule rule, BitPlane& plane,
                     int64_t maxPixels, uint64_t* colours) {
    const QString name = QFile::decodeName(QByteArray::fromStdString(fileName));
    BitPlane loaded;
    BitPlaneSink sink(loaded, rule);
    if (colours != nullptr) {
        ColourCountSink counter;
        TeeSink both(sink, counter);
        ReadPicture(name, both, maxPixels);
        *colours = counter.Colours();
    } else {
        ReadPicture(name, sink, maxPixels);
    }
    plane = std::move(loaded);
}

LuminanceHistogram LoadPictureHistogram(const std::string& fileName, int64_t maxPixels) {
    const QString name = QFile::decodeName(QByteArray::fromStdString(fileName));
    HistogramSink sink;
    ReadPicture(name, sink, maxPixels);
    return sink.Histogram();
}

int64_t DefaultMaxPixels() {
    return kDefaultMaxPixels;
}

std::string DisplayFileName(const std::string& fileName) {
    return QFile::decodeName(QByteArray::fromStdString(fileName)).toStdString();
}

std::vector<int32_t> ParseSizeText(const std::string& text) {
    return ParseSizeList(QString::fromStdString(text));
}
