#include "cli/LocalMapFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include <tiffio.h>

#include "cli/QtParts.h"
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

void WriteLocalMapPng(const std::string& name, const LocalMap& map) {
    QtParts().writeMapPng(name, map);
}

void WriteLocalMap(const std::string& name, const LocalMap& map) {
    if (MapFileFormatOf(name) == MapFileFormat::Png) {
        WriteLocalMapPng(name, map);
    } else {
        WriteLocalMapTiff(name, map);
    }
}
