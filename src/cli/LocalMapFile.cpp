#include "cli/LocalMapFile.h"

#include <QColor>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include <tiffio.h>

#include "count/CountFormat.h"
#include "count/LocalMapRun.h"
#include "platform/Error.h"

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

QuimbrelError NotWritten(const std::string& name, const std::string& why) {
    return FileError(ErrorKind::File, name, "cannot write: " + why);
}

// A ramp from dark blue through teal and green to yellow; t from 0 to 1.
QColor Ramp(double t) {
    static const QColor stops[] = {QColor(68, 1, 84), QColor(59, 82, 139), QColor(33, 145, 140),
                                   QColor(94, 201, 98), QColor(253, 231, 37)};
    const double at = std::clamp(t, 0.0, 1.0) * 4;
    const int i = std::min(3, static_cast<int>(at));
    const double f = at - i;
    const auto mix = [&](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * f)); };
    return {mix(stops[i].red(), stops[i + 1].red()), mix(stops[i].green(), stops[i + 1].green()),
            mix(stops[i].blue(), stops[i + 1].blue())};
}

const QColor kNoFit(160, 160, 160);

} // namespace

std::optional<MapFileFormat> MapFileFormatOf(const std::string& name) {
    const std::string lower = Lower(name);
    if (EndsWith(lower, ".tif") || EndsWith(lower, ".tiff")) {
        return MapFileFormat::Tiff;
    }
    if (EndsWith(lower, ".png")) {
        return MapFileFormat::Png;
    }
    return std::nullopt;
}

void WriteLocalMapTiff(const std::string& name, const LocalMap& map) {
    errno = 0;
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(name.c_str(), "w"));
    if (!tif) {
        throw NotWritten(name, errno != 0 ? std::strerror(errno) : "libtiff refused the file");
    }
    TIFF* t = tif.get();
    const auto width = static_cast<uint32_t>(map.columns);
    const auto height = static_cast<uint32_t>(map.rows);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t{1});
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t{32});
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, uint16_t{SAMPLEFORMAT_IEEEFP});
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t{PHOTOMETRIC_MINISBLACK});
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t{PLANARCONFIG_CONTIG});
    TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t{COMPRESSION_NONE});
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t{64});
    std::vector<float> row(map.values.begin(), map.values.end());
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFWriteScanline(t, row.data() + static_cast<size_t>(y) * width, y, 0) < 0) {
            throw NotWritten(name, "libtiff could not write a row");
        }
    }
    if (TIFFFlush(t) == 0) {
        throw NotWritten(name, errno != 0 ? std::strerror(errno) : "libtiff could not flush it");
    }
}

int MapCellPixels(const LocalMap& map) {
    const int longer = std::max({map.columns, map.rows, 1});
    return std::clamp(512 / longer, 1, 64);
}

void WriteLocalMapPng(const std::string& name, const LocalMap& map) {
    const int cell = MapCellPixels(map);
    const int mapWidth = map.columns * cell;
    const int mapHeight = map.rows * cell;
    QImage image(mapWidth + kMapBarStrip, std::max(mapHeight, kMapMinHeight),
                 QImage::Format_RGB32);
    image.fill(Qt::white);
    const LocalMapRange range = RangeOf(map);
    const bool any = range.impossible < map.values.size();
    const double low = any ? range.low : 0;
    const double high = any ? range.high : 0;
    const double span = high > low ? high - low : 1;
    QPainter p(&image);
    for (int32_t l = 0; l < map.rows; ++l) {
        for (int32_t k = 0; k < map.columns; ++k) {
            const float v = map.At(k, l);
            p.fillRect(k * cell, l * cell, cell, cell,
                       std::isnan(v) ? kNoFit : Ramp((v - low) / span));
        }
    }
    // The bar: high at the top, low at the bottom, labelled at both ends and
    // the middle; a grey square below stands for windows without a fit.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(12);
    p.setFont(font);
    const QFontMetrics fm(font);
    const int barX = mapWidth + 16;
    const int barTop = fm.height() + 12;
    const int barHeight = std::max(40, image.height() - barTop - 2 * fm.height() - 24);
    const int barWidth = 20;
    p.setPen(Qt::black);
    p.drawText(barX, fm.ascent() + 4, QStringLiteral("D"));
    for (int y = 0; y < barHeight; ++y) {
        p.fillRect(barX, barTop + y, barWidth, 1,
                   Ramp(1.0 - static_cast<double>(y) / std::max(1, barHeight - 1)));
    }
    p.drawRect(barX, barTop, barWidth, barHeight - 1);
    if (any) {
        const double values[] = {high, (low + high) / 2, low};
        for (int i = 0; i < 3; ++i) {
            const int y = barTop + (barHeight - 1) * i / 2;
            p.drawLine(barX + barWidth, y, barX + barWidth + 4, y);
            p.drawText(barX + barWidth + 8, y + fm.ascent() / 2,
                       QString::fromStdString(FourDecimals(values[i])));
        }
    }
    const int keyY = barTop + barHeight + 8;
    p.fillRect(barX, keyY, barWidth, fm.height(), kNoFit);
    p.drawText(barX + barWidth + 8, keyY + fm.ascent(), QStringLiteral("no fit"));
    p.end();
    QFile out(QString::fromLocal8Bit(name.c_str()));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw NotWritten(name, out.errorString().toStdString());
    }
    if (!image.save(&out, "PNG") || !out.flush()) {
        throw NotWritten(name, out.errorString().toStdString());
    }
}

void WriteLocalMap(const std::string& name, const LocalMap& map) {
    if (MapFileFormatOf(name) == MapFileFormat::Png) {
        WriteLocalMapPng(name, map);
    } else {
        WriteLocalMapTiff(name, map);
    }
}
