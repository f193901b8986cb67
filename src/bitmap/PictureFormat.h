// Which reader a picture file needs, told by its first bytes (never its name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/File.h"

enum class PictureFormat {
    Bmp,   // "BM"
    Tiff,  // "II*\0", "MM\0*", or BigTIFF's "II+\0", "MM\0+"
    Other, // anything else, left to a general image reader
};

PictureFormat SniffPictureFormat(const uint8_t* bytes, size_t count);

// The format of the file at `path` by its first bytes; Other when the file
// cannot be read (the reader chosen then reports why).
PictureFormat SniffPictureFile(const std::string& path);

// Opens the picture file at `path` for reading, or throws QuimbrelError (kind
// File), "'path': reason": the system's reason, "Is a directory", or "not a
// regular file" for a pipe, a socket or a device (a reader that opened a pipe
// would wait for a writer). `info` gets what the file system says of it.
file::Fd OpenPictureFile(const std::string& path, file::FileInfo& info);
