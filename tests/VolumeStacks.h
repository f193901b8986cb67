// Volumes for the tests of the count layer and the command line: multi-page
// TIFF files written with libtiff, and the Menger sponge.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The grey level of the voxel (x, y, z).
using VoxelGrey = std::function<uint8_t(int32_t x, int32_t y, int32_t z)>;

// Writes `depth` 8-bit grey pages of width x height (page z from grey(x, y, z)),
// the first page with `description` when given, or page `oddPage` one row
// shorter than the others. Returns false when libtiff refuses.
inline bool WriteGreyStack(const std::string& path, int32_t width, int32_t height, int32_t depth,
                           const VoxelGrey& grey, const char* description = nullptr,
                           int32_t oddPage = -1) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (t == nullptr) {
        return false;
    }
    bool ok = true;
    std::vector<uint8_t> row(static_cast<size_t>(width));
    for (int32_t z = 0; z < depth && ok; ++z) {
        const int32_t h = z == oddPage ? height - 1 : height;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(h));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16U);
        if (z == 0 && description != nullptr) {
            TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, description);
        }
        for (int32_t y = 0; y < h && ok; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                row[static_cast<size_t>(x)] = grey(x, y, z);
            }
            ok = TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0) == 1;
        }
        ok = ok && TIFFWriteDirectory(t) == 1;
    }
    TIFFClose(t);
    return ok;
}

// Whether (x, y, z), 0 <= each < 3^level, is in the Menger sponge: no digit
// position (base 3) has two or more of the coordinates at 1.
inline bool InSponge(int32_t x, int32_t y, int32_t z, int level) {
    for (int digit = 0; digit < level; ++digit) {
        const int middles = (x % 3 == 1) + (y % 3 == 1) + (z % 3 == 1);
        if (middles >= 2) {
            return false;
        }
        x /= 3;
        y /= 3;
        z /= 3;
    }
    return true;
}

// The Menger sponge of side 81 in black at (ax, ay, az) in a white volume.
inline VoxelGrey SpongeAt(int32_t ax, int32_t ay, int32_t az) {
    return [=](int32_t x, int32_t y, int32_t z) -> uint8_t {
        const int32_t sx = x - ax;
        const int32_t sy = y - ay;
        const int32_t sz = z - az;
        const bool inside = sx >= 0 && sy >= 0 && sz >= 0 && sx < 81 && sy < 81 && sz < 81;
        return inside && InSponge(sx, sy, sz, 4) ? 0 : 255;
    };
}
