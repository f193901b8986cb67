// The picture reader that goes through Qt's image plugins (PNG, JPEG, GIF and
// the rest), in the Qt module: the picture layer reaches it through
// picture/OtherFormats.h, so that its own headers stay free of Qt.
#pragma once

#include <QImage>
#include <cstdint>
#include <string>

#include "bitmap/RowSink.h"
#include "picture/MemoryBudget.h"
#include "picture/ReadReport.h"
#include "platform/File.h"

// Reads the picture in the open file `fd` (`size` bytes, `name` in messages)
// with Qt's image reader: EXIF orientation applied (as TIFF's Orientation
// is), Qt's allocation limit set from the pixel limit, the picture's size
// checked against that limit (CheckPixelLimit) before it is decoded, its bytes
// taken from `budget` (the host's DecodeBudget) for as long as it is held. What
// Qt's plugins say of a picture they decode all the same comes back as the
// report's warnings; a picture they cannot decode is refused (Unsupported)
// with their reason.
ReadReport ReadQtPicture(const file::Fd& fd, uint64_t size, const std::string& name,
                         IRowSink& sink, const ReadLimits& limits, MemoryBudget& budget);

// Whether one of Qt's plugins recognises the file's bytes.
bool QtCanRead(const file::Fd& fd, uint64_t size);

// The rows of a picture Qt has read, as the command line takes them: grey and
// palette pictures by their colours, transparent and part-transparent pixels
// composited over white (OverWhite). Pictures of 16 bits per channel go as
// deep rows to a sink that takes them, else narrowed by Narrow16 after
// compositing at 16 bits. Converted a band at a time, so that no second copy
// of the whole picture is made. Returns whether the rows went deep.
bool DeliverImageRows(const QImage& image, IRowSink& sink);
