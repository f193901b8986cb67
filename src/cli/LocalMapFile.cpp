/*
 * Writes a local map to a picture file, with the format chosen from the ending of the name. TIFF
 * goes through the functions LoadLibTiff supplies, as one 32-bit float per pixel; PNG is handed on
 * to QtParts. Failures on the TIFF path are thrown as the error NotWritten builds.
 */
#include "cli/LocalMapFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "cli/QtParts.h"
#include "picture/LibTiff.h"
#include "platform/Error.h"

namespace {

// The character is taken as unsigned because tolower is undefined for negative values, which bytes
// above 127 can be.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Carries the close function of the loaded library, so the file is also closed when a row fails
// and an exception leaves the writer.
struct TiffCloser {
    decltype(&TIFFClose) close = nullptr;
    void operator()(TIFF* t) const { close(t); }
};

QuimbrelError NotWritten(const std::string& name, const std::string& why) {
    return FileError(ErrorKind::File, name, "cannot write: " + why);
}

} // namespace

std::optional<MapFileFormat> MapFileFormatOf(const std::string& name) {
    // Case is ignored and the dot counts: "map.TIF" is a TIFF, "maptif" has no format.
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
    std::string why;
    const LibTiff* lib = LoadLibTiff(why);
    if (lib == nullptr) {
        throw NotWritten(name, why);
    }
    // Cleared so that a nonzero value after the failed open does not stem from an earlier call.
    errno = 0;
    std::unique_ptr<TIFF, TiffCloser> tif(lib->Open(name.c_str(), "w"), TiffCloser{lib->Close});
    if (!tif) {
        throw NotWritten(name, errno != 0 ? std::strerror(errno) : "libtiff refused the file");
    }
    TIFF* t = tif.get();
    const auto width = static_cast<uint32_t>(map.columns);
    const auto height = static_cast<uint32_t>(map.rows);
    lib->SetField(t, TIFFTAG_IMAGEWIDTH, width);
    lib->SetField(t, TIFFTAG_IMAGELENGTH, height);
    lib->SetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t{1});
    lib->SetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t{32});
    lib->SetField(t, TIFFTAG_SAMPLEFORMAT, uint16_t{SAMPLEFORMAT_IEEEFP});
    lib->SetField(t, TIFFTAG_PHOTOMETRIC, uint16_t{PHOTOMETRIC_MINISBLACK});
    lib->SetField(t, TIFFTAG_PLANARCONFIG, uint16_t{PLANARCONFIG_CONTIG});
    lib->SetField(t, TIFFTAG_COMPRESSION, uint16_t{COMPRESSION_NONE});
    lib->SetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t{64});
    // Holds the whole map converted to float, not one row: with 3 columns, row 2 starts at index
    // 6. The map must have columns * rows values.
    std::vector<float> row(map.values.begin(), map.values.end());
    for (uint32_t y = 0; y < height; ++y) {
        if (lib->WriteScanline(t, row.data() + static_cast<size_t>(y) * width, y, 0) < 0) {
            throw NotWritten(name, "libtiff could not write a row");
        }
    }
    // Flushed explicitly because closing returns no result, so a failure there would go unnoticed.
    if (lib->Flush(t) == 0) {
        throw NotWritten(name, errno != 0 ? std::strerror(errno) : "libtiff could not flush it");
    }
}

void WriteLocalMapPng(const std::string& name, const LocalMap& map) {
    QtParts().writeMapPng(name, map);
}

void WriteLocalMap(const std::string& name, const LocalMap& map) {
    // Any ending other than .png, also an unknown one, is written as TIFF.
    if (MapFileFormatOf(name) == MapFileFormat::Png) {
        WriteLocalMapPng(name, map);
    } else {
        WriteLocalMapTiff(name, map);
    }
}
