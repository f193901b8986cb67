// Reading picture files of every format, for the command line and the module:
// opening, checking and recognising the file, and handing it to the bitmap
// file decoder, the TIFF reader or Qt's image plugins. Free of Qt: names are
// the file system's bytes, never converted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "bitmap/BitPlane.h"
#include "bitmap/BmpDecode.h"
#include "bitmap/FastBMP.h"
#include "bitmap/PictureFormat.h"
#include "bitmap/RowSink.h"
#include "picture/MemoryBudget.h"
#include "picture/ReadReport.h"
#include "platform/File.h"

// A picture file, opened once: every read of it (the histogram, then the
// plane; the plane, then the painted copy) goes through the one descriptor.
//
// The reader is chosen by the file's first bytes: a bitmap file ("BM") is
// decoded straight from the file by the desktop program's own decoder, never
// held whole at 24 bits; a TIFF file by ReadTiff; anything else by Qt's image
// reader. Only a file whose bytes neither this nor Qt's reader recognise goes
// by its name: one named .bmp (in any letter case) gets the bitmap reader's
// account of what is wrong with it.
class PictureFile {
public:
    // Opens the file as OpenPictureFile does (a QuimbrelError of kind File,
    // "'FILE': reason", for a file that cannot be opened, a folder, a pipe).
    explicit PictureFile(std::string fileName);
    PictureFile(const PictureFile&) = delete;
    PictureFile& operator=(const PictureFile&) = delete;

    const std::string& Name() const { return Name_; }
    PictureFormat Format() const { return Format_; }

    // Delivers the picture to `sink`, band by band, and returns what the
    // reader said of it. Every failure throws QuimbrelError, "'FILE': reason"
    // (a QuimbrelError of the sink gets the file name too); std::bad_alloc
    // passes through. A picture without pixels reaches the sink not at all. A
    // picture whose bit plane exceeds `limits.maxPixels` (CheckPixelLimit) is
    // refused before anything is allocated for it, with TooManyPixels' message
    // (kind Value). May be called any number of times.
    ReadReport Read(IRowSink& sink, const ReadLimits& limits = {});

    // Read into a bit plane by `rule`; `plane` is left as it was on failure.
    ReadReport LoadBitPlane(BitPlane& plane, WhiteRule rule = {}, const ReadLimits& limits = {});

    // Read into the 24-bit buffer (the painted copy's source); `bmp` is left
    // as it was on failure.
    ReadReport LoadPicture(TFastBMP& bmp, const ReadLimits& limits = {});

private:
    std::string Name_;
    file::Fd Fd_;
    file::FileInfo Info_;
    PictureFormat Format_ = PictureFormat::Other;
};

// One read of the file at `fileName` (PictureFile(fileName).Read(...)).
ReadReport ReadPicture(const std::string& fileName, IRowSink& sink, const ReadLimits& limits = {});
ReadReport LoadBitPlane(const std::string& fileName, BitPlane& plane,
                        int64_t maxPixels = kDefaultMaxPixels);
ReadReport LoadPicture(const std::string& fileName, TFastBMP& bmp,
                       int64_t maxPixels = kDefaultMaxPixels);

// Fills a 24-bit buffer from the rows delivered: the one sink into a buffer
// that the readers of this layer use. Parts write their rows into the same
// buffer (each row goes to one part).
class BufferSink : public IRowSink {
public:
    // `name` stands for the file in the message of a picture too large for the buffer.
    BufferSink(TFastBMP& bmp, std::string name) : Bmp(bmp), Name(std::move(name)) {}
    void Begin(int32_t width, int32_t height) override;
    void Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) override;
    uint8_t* RowsInPlace(int32_t y, int32_t count, size_t& stride, bool& zeroed) override;
    std::unique_ptr<IRowSink> Part() override;

private:
    TFastBMP& Bmp;
    std::string Name;
};
