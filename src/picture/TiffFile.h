// Reading TIFF pictures with libtiff, band by band into a row sink.
#pragma once

#include <cstdint>
#include <string>

#include "bitmap/RowSink.h"

// Reads the first page of the TIFF (or BigTIFF) file `fileName` and delivers it
// to `sink` top row first, in bands of one strip row or one row of tiles, so
// that no more than a band is ever held: 1, 2, 4, 8 and 16-bit grey
// (min-is-white or min-is-black), palette pictures of 1 to 8 bits, RGB at 8 or
// 16 bits, each with an alpha sample or without, in any compression libtiff
// decodes (none, PackBits, CCITT G3/G4, LZW, Deflate, ...), stored in strips
// or tiles, samples interleaved. 16-bit values become 8-bit as v >> 8; alpha
// is composited over white; the Orientation tag is honoured for origins at
// any corner (1 to 4). Further pages are ignored.
//
// Throws QuimbrelError with the message "'FILE': reason": ErrorKind::File when
// the file cannot be opened or read, Malformed when it breaks the format
// (libtiff's own words follow the reason), Unsupported for a valid picture of
// a kind not listed above. libtiff prints nothing: its messages go into ours.
//
// A picture of more than `maxPixels` pixels (0: no limit) is refused with
// TooManyPixels' message before the sink is called.
void ReadTiff(const std::string& fileName, IRowSink& sink, int64_t maxPixels = 0);
