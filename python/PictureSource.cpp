/*
 * Decodes picture files through the command line's readers, whose rows go into sinks that build a
 * bit plane, a colour count or a histogram. Each load passes its pixel limit in and, once the read
 * has succeeded, copies the reader's messages out to the caller.
 */
#include "PictureSource.h"

#include <QFile>
#include <QString>
#include <algorithm>
#include <utility>

#include "CountOptions.h"
#include "picture/PictureFile.h"

namespace {

// Warnings go in before notes. The search also covers what the list held on entry, so a list
// reused over several loads gains no duplicates.
void AddNotes(const ReadReport& report, std::vector<std::string>* notes) {
    if (notes == nullptr) {
        return;
    }
    for (const auto* list : {&report.warnings, &report.notes}) {
        for (const std::string& note : *list) {
            if (std::find(notes->begin(), notes->end(), note) == notes->end()) {
                notes->push_back(note);
            }
        }
    }
}

ReadLimits Limits(int64_t maxPixels) {
    ReadLimits limits;
    limits.maxPixels = maxPixels;
    return limits;
}

} // namespace

void LoadPictureFile(const std::string& fileName, WhiteRule rule, BitPlane& plane,
                     int64_t maxPixels, uint64_t* colours, std::vector<std::string>* notes) {
    PictureFile picture(fileName);
    // Filled apart from `plane`, so a read that throws leaves the caller's plane as it was.
    BitPlane loaded;
    BitPlaneSink sink(loaded, rule);
    ReadReport report;
    if (colours != nullptr) {
        ColourCountSink counter;
        // One pass over the file feeds both sinks.
        TeeSink both(sink, counter);
        report = picture.Read(both, Limits(maxPixels));
        *colours = counter.Colours();
    } else {
        report = picture.Read(sink, Limits(maxPixels));
    }
    plane = std::move(loaded);
    AddNotes(report, notes);
}

LuminanceHistogram LoadPictureHistogram(const std::string& fileName, int64_t maxPixels,
                                        std::vector<std::string>* notes) {
    HistogramSink sink;
    AddNotes(ReadPicture(fileName, sink, Limits(maxPixels)), notes);
    return sink.Histogram();
}

int64_t DefaultMaxPixels() {
    return kDefaultMaxPixels;
}

std::string DisplayFileName(const std::string& fileName) {
    // Decodes from the file system's encoding; the result is UTF-8.
    return QFile::decodeName(QByteArray::fromStdString(fileName)).toStdString();
}

std::vector<int32_t> ParseSizeText(const std::string& text) {
    return ParseSizeList(QString::fromStdString(text));
}
