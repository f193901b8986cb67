#include "PictureSource.h"

#include <QFile>
#include <QString>
#include <algorithm>
#include <utility>

#include "CountOptions.h"
#include "picture/PictureFile.h"

namespace {

void AddNotes(const PluginNotes& reader, std::vector<std::string>* notes) {
    if (notes == nullptr) {
        return;
    }
    for (const std::string& note : reader.Notes()) {
        if (std::find(notes->begin(), notes->end(), note) == notes->end()) {
            notes->push_back(note);
        }
    }
}

} // namespace

void LoadPictureFile(const std::string& fileName, WhiteRule rule, BitPlane& plane,
                     int64_t maxPixels, uint64_t* colours, std::vector<std::string>* notes) {
    const QString name = QFile::decodeName(QByteArray::fromStdString(fileName));
    const PluginNotes reader;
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
    AddNotes(reader, notes);
}

LuminanceHistogram LoadPictureHistogram(const std::string& fileName, int64_t maxPixels,
                                        std::vector<std::string>* notes) {
    const QString name = QFile::decodeName(QByteArray::fromStdString(fileName));
    const PluginNotes reader;
    HistogramSink sink;
    ReadPicture(name, sink, maxPixels);
    AddNotes(reader, notes);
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
