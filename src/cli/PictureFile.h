// Reading a picture file into the 24-bit buffer the counting works on.
#pragma once

#include <QString>

#include "bitmap/FastBMP.h"

// A .bmp file (any case of the extension) goes through TFastBMP::LoadBmpFile,
// exactly as the desktop program loads it. Any other file is read by Qt's image
// reader and converted pixel by pixel: grey and palette pictures by their
// colours, alpha ignored. Every failure throws QuimbrelError, "'FILE': reason";
// `bmp` is then left as it was.
// A picture of more than `maxPixels` pixels (0: no limit) is refused before
// anything is allocated for it, with TooManyPixels' message (kind Value).
void LoadPicture(const QString& fileName, TFastBMP& bmp, int64_t maxPixels = kDefaultMaxPixels);

// The file name as the byte string the file calls take.
std::string LocalFileName(const QString& fileName);
