#include "picture/PictureFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <cstring>
#include <utility>

#include "picture/MappedFile.h"
#include "picture/OtherFormats.h"
#include "picture/TiffFile.h"
#include "platform/Error.h"

namespace {

bool EndsWithBmp(const std::string& name) {
    if (name.size() < 4) {
        return false;
    }
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return tail == ".bmp";
}

// Rows of the bitmap decoder's band, for the budget.
constexpr uint64_t kBmpBandBytes = uint64_t{4} << 20;

// Bitmap files from this size on are read through a mapping (MappedFile.h):
// copying them is then a good part of their read.
constexpr uint64_t kMapBytes = uint64_t{1} << 20;

} // namespace

void ReadReport::Warn(const std::string& text) {
    if (std::find(warnings.begin(), warnings.end(), text) == warnings.end()) {
        warnings.push_back(text);
    }
}

void ReadReport::Note(const std::string& text) {
    if (std::find(notes.begin(), notes.end(), text) == notes.end()) {
        notes.push_back(text);
    }
}

void ReadReport::Merge(const ReadReport& other) {
    for (const std::string& w : other.warnings) {
        Warn(w);
    }
    for (const std::string& n : other.notes) {
        Note(n);
    }
    pages = std::max(pages, other.pages);
    deep = deep || other.deep;
}

PictureFile::PictureFile(std::string fileName) : Name_(std::move(fileName)) {
    Fd_ = OpenPictureFile(Name_, Info_);
    uint8_t head[4] = {};
    size_t got = 0;
    if (file::ReadAt(Fd_, 0, head, sizeof head, &got) == 0) {
        Format_ = SniffPictureFormat(head, got);
    }
    if (Format_ == PictureFormat::Other && EndsWithBmp(Name_)) {
        // Without the Qt module no other reader can take the file either.
        bool other = false;
        try {
            other = OtherFormats().canRead(Fd_, Info_.size);
        } catch (const QuimbrelError&) {
        }
        if (!other) {
            Format_ = PictureFormat::Bmp;
        }
    }
}

ReadReport PictureFile::Read(IRowSink& sink, const ReadLimits& limits) {
    switch (Format_) {
    case PictureFormat::Tiff:
        return ReadTiff(Fd_, Info_.size, Name_, sink, limits); // its errors name the file
    case PictureFormat::Bmp: {
        // A large file through a mapping of its pages (the file still as
        // large as when it was opened), else band by band straight from the
        // file, on a second descriptor of the same open file (the decoder
        // reads at positions, never moving it).
        std::unique_ptr<MappedFile> mapped;
        if (file::FileInfo now; Info_.size >= kMapBytes && file::Stat(Fd_, now) == 0 &&
                                now.regular && now.size == Info_.size) {
            mapped = MappedFile::Map(Fd_, Info_.size);
        }
        std::unique_ptr<BmpDecoder> decoder;
        if (mapped != nullptr) {
            decoder = BmpDecoder::OpenMemory(mapped->Data(), mapped->Size(), Name_,
                                             limits.maxPixels);
        } else {
            const int copy = ::dup(Fd_.get());
            if (copy < 0) {
                throw FileError(ErrorKind::File, Name_, std::strerror(errno));
            }
            decoder =
                BmpDecoder::OpenDescriptor(file::Fd(copy), Info_.size, Name_, limits.maxPixels);
        }
        const BmpHeader& h = decoder->Header();
        CheckPixelLimit(Name_, h.width, h.height, limits.maxPixels);
        const MemoryBudget::Lease lease = DecodeBudget().Reserve(
            kBmpBandBytes + static_cast<uint64_t>(limits.sinkBytesPerPixel *
                                                  static_cast<double>(h.width) * h.height));
        try {
            decoder->Decode(sink, limits.jobs); // the decoder's messages name the file
        } catch (const QuimbrelError&) {
            if (mapped == nullptr || !mapped->Lost()) {
                throw;
            }
        }
        if (mapped != nullptr && mapped->Lost()) {
            // Pages past the file's new end read as zeros: whatever came of
            // them is not the picture.
            file::FileInfo now;
            const uint64_t size = file::Stat(Fd_, now) == 0 ? now.size : 0;
            throw FileError(ErrorKind::Malformed, Name_,
                            "truncated: the file shrank from " + std::to_string(Info_.size) +
                                " to " + std::to_string(size) + " bytes while it was read");
        }
        return {};
    }
    case PictureFormat::Other:
        break;
    }
    const OtherFormatReader* other = nullptr;
    try {
        other = &OtherFormats();
    } catch (const QuimbrelError& e) {
        throw FileError(ErrorKind::Unsupported, Name_, std::string("cannot be read: ") + e.what());
    }
    return other->read(Fd_, Info_.size, Name_, sink, limits, DecodeBudget());
}

ReadReport PictureFile::LoadBitPlane(BitPlane& plane, WhiteRule rule, const ReadLimits& limits) {
    BitPlane loaded;
    BitPlaneSink sink(loaded, rule);
    ReadReport report = Read(sink, limits);
    std::swap(plane, loaded);
    return report;
}

ReadReport PictureFile::LoadPicture(TFastBMP& bmp, const ReadLimits& limits) {
    TFastBMP loaded;
    BufferSink sink(loaded, Name_);
    ReadLimits buffer = limits;
    buffer.sinkBytesPerPixel = 3;
    ReadReport report = Read(sink, buffer);
    bmp.Swap(loaded);
    return report;
}

ReadReport ReadPicture(const std::string& fileName, IRowSink& sink, const ReadLimits& limits) {
    return PictureFile(fileName).Read(sink, limits);
}

ReadReport LoadBitPlane(const std::string& fileName, BitPlane& plane, int64_t maxPixels) {
    ReadLimits limits;
    limits.maxPixels = maxPixels;
    return PictureFile(fileName).LoadBitPlane(plane, WhiteRule{}, limits);
}

ReadReport LoadPicture(const std::string& fileName, TFastBMP& bmp, int64_t maxPixels) {
    ReadLimits limits;
    limits.maxPixels = maxPixels;
    return PictureFile(fileName).LoadPicture(bmp, limits);
}

void BufferSink::Begin(int32_t width, int32_t height) {
    // The 24-bit buffer's own limit, as the window's loader words it.
    if (RowStride24(width) > std::numeric_limits<int32_t>::max() / std::max(height, 1)) {
        throw QuimbrelError(ErrorKind::Unsupported, Quoted(Name) + " is too large: " +
                                                        std::to_string(width) + " \u00d7 " +
                                                        std::to_string(height) + " pixels");
    }
    Bmp.SetDimensions(width, height);
}

void BufferSink::Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) {
    const size_t bytes = 3 * static_cast<size_t>(Bmp.Width);
    for (int32_t r = 0; r < count; ++r) {
        uint8_t* row = Bmp.Rows[y + r];
        const uint8_t* src = pixels + static_cast<size_t>(r) * stride;
        if (row != src) { // rows written in place are where they belong
            std::memcpy(row, src, bytes);
        }
    }
}

uint8_t* BufferSink::RowsInPlace(int32_t y, int32_t /*count*/, size_t& stride, bool& zeroed) {
    stride = static_cast<size_t>(Bmp.RowStride);
    zeroed = true; // a new section is zero-filled
    return Bmp.Rows[y];
}

std::unique_ptr<IRowSink> BufferSink::Part() {
    return std::make_unique<BufferSink>(Bmp, Name);
}
