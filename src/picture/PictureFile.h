// Reading picture files for the command line: into a bit plane for counting,
// into the 24-bit buffer only for the painted copy.
#pragma once

#include <QImage>
#include <QString>
#include <string>
#include <vector>

#include "bitmap/BitPlane.h"
#include "bitmap/BmpDecode.h"
#include "bitmap/FastBMP.h"
#include "bitmap/RowSink.h"

// Delivers the picture in `fileName` to `sink`, band by band. The reader is
// chosen by the file's first bytes: a bitmap file ("BM") is decoded straight
// from the file by the desktop program's own decoder (DecodeBmpFile), never
// held whole at 24 bits; a TIFF file is read with ReadTiff (first page, alpha
// over white); anything else by Qt's image reader through DeliverImageRows.
// Every failure throws QuimbrelError, "'FILE': reason" (a
// QuimbrelError of the sink gets the file name too); std::bad_alloc passes
// through. A picture without pixels reaches the sink not at all.
// A picture of more than `maxPixels` pixels (0: no limit) is refused before
// anything is allocated for it, with TooManyPixels' message (kind Value); so
// are LoadBitPlane and LoadPicture.
// With `jobs`, an uncompressed bitmap file is decoded on several threads
// where the sink makes parts (BmpDecoder::Decode).
void ReadPicture(const QString& fileName, IRowSink& sink, int64_t maxPixels = kDefaultMaxPixels,
                 const JobRunner* jobs = nullptr);

// ReadPicture for a file name in the file system's bytes, for callers
// without Qt.
void ReadPictureFile(const std::string& fileName, IRowSink& sink,
                     int64_t maxPixels = kDefaultMaxPixels, const JobRunner* jobs = nullptr);

// The rows of a picture Qt has read, as the command line takes them: grey and
// palette pictures by their colours, transparent and part-transparent pixels
// composited over white (OverWhite). Converted a band at a time, so that
// no second copy of the whole picture is made.
void DeliverImageRows(const QImage& image, IRowSink& sink);

// ReadPicture into a bit plane by the window's rule (white: red byte 255).
// `plane` is left as it was on failure; std::bad_alloc when the plane does not
// fit in memory.
void LoadBitPlane(const QString& fileName, BitPlane& plane, int64_t maxPixels = kDefaultMaxPixels);

// ReadPicture into the 24-bit buffer, exactly as the desktop program loads a
// bitmap file. `bmp` is left as it was on failure.
void LoadPicture(const QString& fileName, TFastBMP& bmp, int64_t maxPixels = kDefaultMaxPixels);

// While one lives, what Qt's image plugins say on its thread about a picture
// that ReadPicture reads all the same ("Corrupt JPEG data: premature end of
// data segment") is kept here, as "'FILE': what was said", each once, instead
// of going to stderr on a line of its own. A picture Qt cannot read has the
// first of it in its error message either way.
class PluginNotes {
public:
    PluginNotes();
    ~PluginNotes();
    PluginNotes(const PluginNotes&) = delete;
    PluginNotes& operator=(const PluginNotes&) = delete;

    void Add(const std::string& note);
    const std::vector<std::string>& Notes() const { return notes_; }

private:
    std::vector<std::string> notes_;
    PluginNotes* outer_;
};

// The file name as the byte string the file calls take.
std::string LocalFileName(const QString& fileName);
