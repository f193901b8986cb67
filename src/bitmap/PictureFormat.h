// Which reader a picture file needs, told by its first bytes (never its name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class PictureFormat {
    Bmp,   // "BM"
    Tiff,  // "II*\0", "MM\0*", or BigTIFF's "II+\0", "MM\0+"
    Other, // anything else, left to a general image reader
};

PictureFormat SniffPictureFormat(const uint8_t* bytes, size_t count);

// The format of the file at `path` by its first bytes; Other when the file
// cannot be read (the reader chosen then reports why).
PictureFormat SniffPictureFile(const std::string& path);
