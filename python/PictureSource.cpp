#include "PictureSource.h"

#include <QFile>
#include <QString>
#include <utility>

#include "CountOptions.h"
#include "PictureFile.h"

void LoadPictureFile(const std::string& fileName, WhiteRule rule, BitPlane& plane) {
    const QString name = QFile::decodeName(QByteArray::fromStdString(fileName));
    BitPlane loaded;
    BitPlaneSink sink(loaded, rule);
    ReadPicture(name, sink);
    plane = std::move(loaded);
}

LuminanceHistogram LoadPictureHistogram(const std::string& fileName) {
    const QString name = QFile::decodeName(QByteArray::fromStdString(fileName));
    HistogramSink sink;
    ReadPicture(name, sink);
    return sink.Histogram();
}

std::string DisplayFileName(const std::string& fileName) {
    return QFile::decodeName(QByteArray::fromStdString(fileName)).toStdString();
}

std::vector<int32_t> ParseSizeText(const std::string& text) {
    return ParseSizeList(QString::fromStdString(text));
}
