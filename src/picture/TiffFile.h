// Reading TIFF pictures with libtiff, band by band into a row sink.
#pragma once

#include <cstdint>
#include <string>

#include "bitmap/RowSink.h"
#include "picture/ReadReport.h"
#include "platform/File.h"

// Reads the first page of the TIFF (or BigTIFF) file open at `fd` (`size`
// bytes; `name` stands for it in messages) and delivers it to `sink` top row
// first, in bands of one strip row or one row of tiles, so that no more than a
// band is ever held: 1, 2, 4, 8 and 16-bit grey (min-is-white or
// min-is-black), palette pictures of 1 to 8 bits, RGB at 8 or 16 bits, each
// with an alpha sample or without, in any compression libtiff decodes (none,
// PackBits, CCITT G3/G4, LZW, Deflate, ...), stored in strips or tiles,
// samples interleaved. The file is read with positioned reads: its descriptor's
// offset is left alone, and the same descriptor serves any number of reads.
//
// 16-bit samples go to a sink that takes deep rows as they are; to any other
// they become 8-bit as Narrow16 (v / 257 rounded), alpha composited over white
// at 16 bits first. Palette entries are narrowed the same way. The Orientation
// tag is honoured for origins at any corner (1 to 4). Further pages are not
// read: the report counts them and notes "page 1 of K counted".
//
// Throws QuimbrelError with the message "'FILE': reason": ErrorKind::File when
// the file cannot be read, Malformed when it breaks the format (libtiff's own
// words follow the reason), Unsupported for a valid picture of a kind not
// listed above. Tiles that cost more than the rows they serve of the declared
// picture (beyond 16 MiB of slack) are refused as Malformed before anything is
// allocated for them. libtiff prints nothing: what it says of a picture it
// decodes all the same (errors, and warnings while the pixels are decoded)
// comes back as the report's warnings, "'FILE': what libtiff said".
//
// A picture whose bit plane would exceed `limits.maxPixels` (CheckPixelLimit)
// is refused before the sink is called; the read takes its bytes from the
// shared budget (DecodeBudget) before the sink allocates.
ReadReport ReadTiff(const file::Fd& fd, uint64_t size, const std::string& name, IRowSink& sink,
                    const ReadLimits& limits = {});

// Opens the file (OpenPictureFile) and reads it with ReadTiff.
ReadReport ReadTiffFile(const std::string& fileName, IRowSink& sink, const ReadLimits& limits = {});
