/*
 * Loads a picture into a TFastBMP by one of two routes, chosen by the name's extension and not by
 * the content: the buffer's own loader for .bmp, Qt's image reader for the rest. The Qt route
 * checks the file and the pixel limit, decodes, converts and fills a local buffer, which is
 * swapped into the caller's as the last step.
 */
#include "PictureFile.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include "platform/Error.h"

namespace {

// Qt's reader refuses pictures above a default limit far below what the
// buffer holds; the buffer's own limit (2 GiB of pixels) applies instead.
constexpr int kReaderLimitMiB = 8192;

void LoadOtherPicture(const QString& fileName, TFastBMP& bmp, int64_t maxPixels) {
    const QFileInfo info(fileName);
    if (!info.exists()) {
        throw FileError(ErrorKind::File, fileName.toStdString(), "No such file or directory");
    }
    if (info.isDir()) {
        throw FileError(ErrorKind::File, fileName.toStdString(), "Is a directory");
    }
    // A setting of the whole process, not of one reader; it must be made before read().
    QImageReader::setAllocationLimit(kReaderLimitMiB);
    QImageReader reader(fileName);
    // The size from the header, where the format gives one, before decoding.
    const QSize size = reader.size();
    // Widened before multiplying: 70000 x 70000 is 4.9 billion, too much for an int.
    if (maxPixels > 0 && size.isValid() && int64_t{size.width()} * size.height() > maxPixels) {
        throw TooManyPixels(fileName.toStdString(), size.width(), size.height(), maxPixels);
    }
    QImage image = reader.read();
    // Checked again for formats whose header gave no size. A failed read has 0 pixels, passes here
    // and is caught next.
    if (maxPixels > 0 && int64_t{image.width()} * image.height() > maxPixels) {
        throw TooManyPixels(fileName.toStdString(), image.width(), image.height(), maxPixels);
    }
    if (image.isNull()) {
        throw FileError(ErrorKind::Unsupported, fileName.toStdString(),
                        "not a picture Qt can read: " + reader.errorString().toStdString());
    }
    // Straight (not premultiplied) ARGB keeps the colour of transparent pixels.
    image.convertTo(QImage::Format_ARGB32);
    if (image.isNull()) {
        throw FileError(ErrorKind::Unsupported, fileName.toStdString(),
                        "cannot convert: out of memory");
    }

    TFastBMP loaded;
    try {
        // An error here is thrown again with its kind kept and the file's name added.
        loaded.SetDimensions(image.width(), image.height());
    } catch (const QuimbrelError& e) {
        throw FileError(e.Kind(), fileName.toStdString(), e.what());
    }
    for (int32_t y = 0; y < loaded.Height; ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        uint8_t* dst = loaded.Rows[y];
        // Three bytes per pixel, blue first.
        for (int32_t x = 0; x < loaded.Width; ++x, dst += 3) {
            const QRgb c = src[x];
            dst[0] = static_cast<uint8_t>(qBlue(c));
            dst[1] = static_cast<uint8_t>(qGreen(c));
            dst[2] = static_cast<uint8_t>(qRed(c));
        }
    }
    // Nothing after this can fail, so bmp changes completely or not at all.
    bmp.Swap(loaded);
}

} // namespace

std::string LocalFileName(const QString& fileName) {
    return QFile::encodeName(fileName).toStdString();
}

void LoadPicture(const QString& fileName, TFastBMP& bmp, int64_t maxPixels) {
    if (fileName.endsWith(QStringLiteral(".bmp"), Qt::CaseInsensitive)) {
        bmp.LoadBmpFile(LocalFileName(fileName), maxPixels);
        return;
    }
    LoadOtherPicture(fileName, bmp, maxPixels);
}
