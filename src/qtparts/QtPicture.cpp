#include "qtparts/QtPicture.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QIODevice>
#include <QImageReader>
#include <QStringList>
#include <QThread>
#include <QThreadPool>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "picture/MemoryBudget.h"
#include "platform/Error.h"

namespace {

// Rows per band when a Qt picture is handed on.
constexpr int kBandRows = 64;

// What Qt's image plugins say while this thread reads a picture ("Corrupt
// JPEG data: premature end of data segment", libpng's warnings).
thread_local QStringList* t_pluginMessages = nullptr;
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

// The open file as Qt's reader takes it: positioned reads on our descriptor,
// which stays ours and keeps its offset.
class FdDevice : public QIODevice {
public:
    FdDevice(const file::Fd& fd, uint64_t size) : Fd(fd), Size(size) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return static_cast<qint64>(Size); }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        if (maxSize <= 0) {
            return 0;
        }
        size_t got = 0;
        if (file::ReadAt(Fd, static_cast<uint64_t>(pos()), data, static_cast<size_t>(maxSize),
                         &got) != 0) {
            return -1;
        }
        return static_cast<qint64>(got);
    }
    qint64 writeData(const char* /*data*/, qint64 /*maxSize*/) override { return -1; }

private:
    const file::Fd& Fd;
    uint64_t Size;
};

bool IsDeep(QImage::Format format) {
    switch (format) {
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_Grayscale16:
#if QT_VERSION >= QT_VERSION_CHECK(6, 2, 0)
    case QImage::Format_RGBX16FPx4:
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
    case QImage::Format_RGBX32FPx4:
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied:
#endif
        return true;
    default:
        return false;
    }
}

// Bytes per pixel of the image Qt decodes into, where the header tells.
uint64_t DecodedBytesPerPixel(QImage::Format format) {
    if (format == QImage::Format_Invalid) {
        return 8; // not known before decoding: the deepest Qt makes of our formats
    }
    return static_cast<uint64_t>(std::max(unsigned{QImage::toPixelFormat(format).bitsPerPixel()}, 8U) / 8);
}

// Qt's allocation limit in MiB for the pixel limit: a picture at the limit in
// the deepest format Qt decodes into (8 bytes a pixel). 0 (no limit) for none.
int AllocationLimitMiB(int64_t maxPixels) {
    if (maxPixels <= 0) {
        return 0;
    }
    const uint64_t mib = (static_cast<uint64_t>(maxPixels) * 8 + (1U << 20) - 1) >> 20;
    return static_cast<int>(std::min<uint64_t>(mib, 1U << 30));
}

// What Qt keeps from a first read until the process exits: the plugin
// loader, every plugin that was asked whether it reads a file, and the
// thread pool its conversions of wide pictures run on.
void MakeLastingQtObjects() {
    QImageReader::supportedImageFormats();
    QByteArray nothing(16, '\0');
    QBuffer buffer(&nothing);
    buffer.open(QIODevice::ReadOnly);
    // No plugin takes sixteen zero bytes, so each is loaded and asked.
    QImageReader(&buffer).canRead();
    QThreadPool::globalInstance();
}

// Qt moves the image plugins it loads to its main thread: the application's
// when there is one, else the first thread that made a Qt object. When that
// thread ends before the process does (a Python or Dask worker thread, one of
// a call's pool threads), Qt frees the thread's data under the plugins, and
// destroying them at exit corrupts the heap. So, without an application and
// when called from any thread but the process's first (which lives until
// exit), Qt's main thread is made first, once: a thread of our own that makes
// what Qt keeps and then waits, never ending, so that all of it is destroyed
// at exit with its thread still there.
void PrepareQt() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (QCoreApplication::instance() != nullptr || ::gettid() == ::getpid()) {
            return;
        }
        std::promise<void> made;
        std::future<void> ready = made.get_future();
        // The thread owns the promise, so that the waiting side may return
        // while set_value is still finishing.
        std::thread([made = std::move(made)]() mutable {
            // Signals are left to the other threads.
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, nullptr);
            QThread::currentThread();
            MakeLastingQtObjects();
            made.set_value();
            for (;;) {
                ::pause();
            }
        }).detach();
        ready.wait();
    });
}

} // namespace

bool DeliverImageRows(const QImage& image, IRowSink& sink) {
    const int width = image.width();
    const int height = image.height();
    if (width <= 0 || height <= 0) {
        return false;
    }
    const bool deepImage = IsDeep(image.format());
    const bool deep = deepImage && sink.TakesDeepRows();
    sink.Begin(width, height);
    const size_t pixelBytes = deep ? 6 : 3;
    const size_t stride = static_cast<size_t>(width) * pixelBytes;
    std::vector<uint8_t> band(stride * kBandRows);
    for (int y0 = 0; y0 < height; y0 += kBandRows) {
        const int rows = std::min(kBandRows, height - y0);
        // Straight (not premultiplied) alpha keeps the colour of transparent
        // pixels; 16-bit pictures are composited and narrowed by our own
        // rule, not Qt's conversion to 8 bits.
        const QImage part = image.copy(0, y0, width, rows)
                                .convertToFormat(deepImage ? QImage::Format_RGBA64
                                                           : QImage::Format_ARGB32);
        if (part.isNull()) {
            throw QuimbrelError(ErrorKind::Unsupported, "cannot convert: out of memory");
        }
        for (int r = 0; r < rows; ++r) {
            uint8_t* dst = band.data() + static_cast<size_t>(r) * stride;
            if (deepImage) {
                const auto* src = reinterpret_cast<const QRgba64*>(part.constScanLine(r));
                auto* wide = reinterpret_cast<uint16_t*>(dst);
                for (ptrdiff_t x = 0; x < width; ++x) {
                    const QRgba64 c = src[x];
                    const uint16_t red = OverWhite16(c.red(), c.alpha());
                    const uint16_t green = OverWhite16(c.green(), c.alpha());
                    const uint16_t blue = OverWhite16(c.blue(), c.alpha());
                    if (deep) {
                        wide[3 * x] = red;
                        wide[3 * x + 1] = green;
                        wide[3 * x + 2] = blue;
                    } else {
                        dst[3 * x] = Narrow16(blue);
                        dst[3 * x + 1] = Narrow16(green);
                        dst[3 * x + 2] = Narrow16(red);
                    }
                }
                continue;
            }
            const auto* src = reinterpret_cast<const QRgb*>(part.constScanLine(r));
            for (int x = 0; x < width; ++x, dst += 3) {
                const QRgb c = src[x];
                const auto a = static_cast<uint8_t>(qAlpha(c));
                dst[0] = OverWhite(static_cast<uint8_t>(qBlue(c)), a);
                dst[1] = OverWhite(static_cast<uint8_t>(qGreen(c)), a);
                dst[2] = OverWhite(static_cast<uint8_t>(qRed(c)), a);
            }
        }
        if (deep) {
            sink.DeepRows(y0, rows, reinterpret_cast<const uint16_t*>(band.data()), stride);
        } else {
            sink.Rows(y0, rows, band.data(), stride);
        }
    }
    return deep;
}

bool QtCanRead(const file::Fd& fd, uint64_t size) {
    PrepareQt();
    FdDevice device(fd, size);
    QImageReader reader(&device);
    return reader.canRead();
}

ReadReport ReadQtPicture(const file::Fd& fd, uint64_t size, const std::string& name,
                         IRowSink& sink, const ReadLimits& limits, MemoryBudget& budget) {
    PrepareQt();
    ReadReport report;
    std::optional<PluginMessages> plugins(std::in_place);
    QImageReader::setAllocationLimit(AllocationLimitMiB(limits.maxPixels));
    FdDevice device(fd, size);
    QImageReader reader(&device);
    reader.setAutoTransform(true);
    // The size from the header, where the format gives one, before decoding;
    // turned as the orientation will turn it.
    QSize header = reader.size();
    if (header.isValid() && reader.transformation().testFlag(QImageIOHandler::TransformationRotate90)) {
        header.transpose();
    }
    if (header.isValid()) {
        CheckPixelLimit(name, header.width(), header.height(), limits.maxPixels);
    }
    const uint64_t pixels =
        header.isValid() ? static_cast<uint64_t>(header.width()) * static_cast<uint64_t>(header.height())
                         : static_cast<uint64_t>(std::max<int64_t>(limits.maxPixels, 0));
    const uint64_t cost =
        pixels == 0 ? budget.Total()
                    : static_cast<uint64_t>(static_cast<double>(pixels) *
                                            (static_cast<double>(DecodedBytesPerPixel(reader.imageFormat())) +
                                             limits.sinkBytesPerPixel));
    const MemoryBudget::Lease lease = budget.Reserve(cost);
    QImage image = reader.read();
    if (!image.isNull()) {
        CheckPixelLimit(name, image.width(), image.height(), limits.maxPixels);
    }
    if (image.isNull()) {
        throw FileError(ErrorKind::Unsupported, name,
                        "not a picture Qt can read: " + reader.errorString().toStdString() +
                            plugins->Detail());
    }
    const QStringList said = plugins->Messages();
    plugins.reset();
    for (const QString& m : said) {
        report.Warn(Quoted(name) + ": " + m.toStdString());
    }
    try {
        report.deep = DeliverImageRows(image, sink);
    } catch (const QuimbrelError& e) {
        throw FileError(e.Kind(), name, e.what());
    }
    return report;
}
