#include "picture/PictureFile.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QStringList>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "bitmap/PictureFormat.h"
#include "picture/TiffFile.h"
#include "bitmap/BmpDecode.h"
#include "platform/Error.h"

namespace {

// Qt's reader refuses pictures above a default limit far below what the
// buffer holds; the buffer's own limit (2 GiB of pixels) applies instead.
constexpr int kReaderLimitMiB = 8192;

// Rows per band when a Qt picture is handed on.
constexpr int kBandRows = 64;

// What Qt's image plugins say while this thread reads a picture ("Corrupt
// JPEG data: premature end of data segment"), and the notes of the caller's
// PluginNotes, if it made one.
thread_local QStringList* t_pluginMessages = nullptr;
thread_local PluginNotes* t_pluginNotes = nullptr;
std::atomic<QtMessageHandler> g_otherHandler{nullptr};

void KeepPluginMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (t_pluginMessages != nullptr && type != QtFatalMsg) {
        t_pluginMessages->push_back(text.trimmed());
    } else if (const QtMessageHandler other = g_otherHandler.load(); other != nullptr) {
        other(type, context, text);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
    }
}

// Takes in what the plugins say on this thread while it lives.
class PluginMessages {
public:
    PluginMessages() : outer_(t_pluginMessages) {
        static std::once_flag once;
        std::call_once(once, [] { g_otherHandler = qInstallMessageHandler(KeepPluginMessages); });
        t_pluginMessages = &messages_;
    }
    ~PluginMessages() { t_pluginMessages = outer_; }
    PluginMessages(const PluginMessages&) = delete;
    PluginMessages& operator=(const PluginMessages&) = delete;

    // " (the first message)", or nothing.
    std::string Detail() const {
        return messages_.isEmpty() ? std::string() : " (" + messages_.front().toStdString() + ")";
    }

    const QStringList& Messages() const { return messages_; }

private:
    QStringList messages_;
    QStringList* outer_;
};

// A picture was read: what its plugin said goes to the caller's notes, naming
// the file, or else where it would have gone.
void PassOn(const QStringList& messages, const QString& fileName) {
    for (const QString& m : messages) {
        if (t_pluginNotes != nullptr) {
            t_pluginNotes->Add(Quoted(fileName.toStdString()) + ": " + m.toStdString());
        } else {
            qWarning("%s", qPrintable(m));
        }
    }
}

QImage ReadOtherPicture(const QString& fileName, int64_t maxPixels) {
    std::optional<PluginMessages> plugins(std::in_place);
    QImageReader::setAllocationLimit(kReaderLimitMiB);
    QImageReader reader(fileName);
    // The size from the header, where the format gives one, before decoding.
    const QSize size = reader.size();
    if (maxPixels > 0 && size.isValid() && int64_t{size.width()} * size.height() > maxPixels) {
        throw TooManyPixels(fileName.toStdString(), size.width(), size.height(), maxPixels);
    }
    QImage image = reader.read();
    if (maxPixels > 0 && int64_t{image.width()} * image.height() > maxPixels) {
        throw TooManyPixels(fileName.toStdString(), image.width(), image.height(), maxPixels);
    }
    if (image.isNull()) {
        throw FileError(ErrorKind::Unsupported, fileName.toStdString(),
                        "not a picture Qt can read: " + reader.errorString().toStdString() +
                            plugins->Detail());
    }
    const QStringList said = plugins->Messages();
    plugins.reset(); // so that what PassOn() repeats goes where it would have gone
    PassOn(said, fileName);
    return image;
}

// Refuses what no reader should open (OpenPictureFile) before Qt's reader,
// which would wait on a pipe, can open it.
void CheckPictureFile(const QString& fileName) {
    file::FileInfo info;
    OpenPictureFile(LocalFileName(fileName), info);
}

// The reader goes by the file's first bytes, not its name: a bitmap named
// .dib loads, a PNG named .bmp too. Only a file whose bytes neither this nor
// Qt's reader recognise goes by its name: one named .bmp gets the bitmap
// reader's account of what is wrong with it.
PictureFormat FormatOf(const QString& fileName) {
    CheckPictureFile(fileName);
    const PictureFormat format = SniffPictureFile(LocalFileName(fileName));
    if (format == PictureFormat::Other &&
        fileName.endsWith(QStringLiteral(".bmp"), Qt::CaseInsensitive) &&
        QFileInfo(fileName).isFile() && !QImageReader(fileName).canRead()) {
        return PictureFormat::Bmp;
    }
    return format;
}

// Fills a 24-bit buffer from the rows delivered.
class BufferSink : public IRowSink {
public:
    explicit BufferSink(TFastBMP& bmp) : Bmp(bmp) {}
    void Begin(int32_t width, int32_t height) override { Bmp.SetDimensions(width, height); }
    void Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) override {
        for (int32_t r = 0; r < count; ++r) {
            std::memcpy(Bmp.Rows[y + r], pixels + static_cast<size_t>(r) * stride,
                        3 * static_cast<size_t>(Bmp.Width));
        }
    }

private:
    TFastBMP& Bmp;
};

} // namespace

void DeliverImageRows(const QImage& image, IRowSink& sink) {
    const int width = image.width();
    const int height = image.height();
    if (width <= 0 || height <= 0) {
        return;
    }
    sink.Begin(width, height);
    std::vector<uint8_t> band(static_cast<size_t>(width) * 3 * kBandRows);
    const size_t stride = static_cast<size_t>(width) * 3;
    for (int y0 = 0; y0 < height; y0 += kBandRows) {
        const int rows = std::min(kBandRows, height - y0);
        // Straight (not premultiplied) ARGB keeps the colour of transparent pixels.
        const QImage part = image.copy(0, y0, width, rows).convertToFormat(QImage::Format_ARGB32);
        if (part.isNull()) {
            throw QuimbrelError(ErrorKind::Unsupported, "cannot convert: out of memory");
        }
        for (int r = 0; r < rows; ++r) {
            const auto* src = reinterpret_cast<const QRgb*>(part.constScanLine(r));
            uint8_t* dst = band.data() + static_cast<size_t>(r) * stride;
            for (int x = 0; x < width; ++x, dst += 3) {
                const QRgb c = src[x];
                const auto a = static_cast<uint8_t>(qAlpha(c));
                dst[0] = OverWhite(static_cast<uint8_t>(qBlue(c)), a);
                dst[1] = OverWhite(static_cast<uint8_t>(qGreen(c)), a);
                dst[2] = OverWhite(static_cast<uint8_t>(qRed(c)), a);
            }
        }
        sink.Rows(y0, rows, band.data(), stride);
    }
}

std::string LocalFileName(const QString& fileName) {
    return QFile::encodeName(fileName).toStdString();
}

void ReadPicture(const QString& fileName, IRowSink& sink, int64_t maxPixels,
                 const JobRunner* jobs) {
    const PictureFormat format = FormatOf(fileName);
    if (format == PictureFormat::Tiff) {
        ReadTiff(LocalFileName(fileName), sink, maxPixels); // its errors name the file
        return;
    }
    if (format == PictureFormat::Bmp) {
        // Band by band straight from the file: the decoder's messages name it.
        DecodeBmpFile(LocalFileName(fileName), sink, maxPixels, jobs);
        return;
    }
    const QImage image = ReadOtherPicture(fileName, maxPixels);
    try {
        DeliverImageRows(image, sink);
    } catch (const QuimbrelError& e) {
        throw FileError(e.Kind(), fileName.toStdString(), e.what());
    }
}

void ReadPictureFile(const std::string& fileName, IRowSink& sink, int64_t maxPixels,
                     const JobRunner* jobs) {
    ReadPicture(QFile::decodeName(QByteArray::fromStdString(fileName)), sink, maxPixels, jobs);
}

void LoadBitPlane(const QString& fileName, BitPlane& plane, int64_t maxPixels) {
    BitPlane loaded;
    BitPlaneSink sink(loaded, WhiteRule{});
    ReadPicture(fileName, sink, maxPixels);
    std::swap(plane, loaded);
}

void LoadPicture(const QString& fileName, TFastBMP& bmp, int64_t maxPixels) {
    if (FormatOf(fileName) == PictureFormat::Bmp) {
        bmp.LoadBmpFile(LocalFileName(fileName), maxPixels);
        return;
    }
    TFastBMP loaded;
    BufferSink sink(loaded);
    ReadPicture(fileName, sink, maxPixels);
    bmp.Swap(loaded);
}

PluginNotes::PluginNotes() : outer_(t_pluginNotes) {
    t_pluginNotes = this;
}

PluginNotes::~PluginNotes() {
    t_pluginNotes = outer_;
}

void PluginNotes::Add(const std::string& note) {
    if (std::find(notes_.begin(), notes_.end(), note) == notes_.end()) {
        notes_.push_back(note);
    }
}
