// Bitmap file reading and writing.
//
// Reading goes through the banded decoder into a fresh buffer, whose rows the
// decoder writes directly, and only then takes the new picture over, so that a
// refused file leaves the buffer as it was.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "bitmap/BmpDecode.h"
#include "bitmap/FastBMP.h"
#include "platform/Error.h"
#include "platform/File.h"
#include "platform/LittleEndian.h"
#include "platform/WholeFile.h"

namespace {

using le::Put16;
using le::Put32;

constexpr uint16_t kSignature = 0x4D42; // "BM"
constexpr size_t kFileHeaderSize = 14;
// Header area of a written file: file header, info header, one empty colour.
constexpr uint32_t kWrittenHeaderSize = 58;
constexpr size_t kOffBitsAt = 10;
// Threads a load converts on at the most: past this, memory bandwidth and not
// the conversion bounds it.
constexpr unsigned kLoadThreads = 8;
// A smaller picture (a few of the decoder's bands) is converted by the calling
// thread alone: starting threads would cost more than they save.
constexpr int64_t kThreadedLoadBytes = int64_t{1} << 20;

[[noreturn]] void Fail(ErrorKind kind, const std::string& name, const std::string& reason) {
    throw FileError(kind, name, reason);
}

// A fresh buffer the decoder writes its rows into.
class BufferSink final : public IRowSink {
public:
    BufferSink(TFastBMP& bmp, const std::string& name) : Bmp(bmp), Name(name) {}

    void Begin(int32_t width, int32_t height) override {
        try {
            Bmp.SetDimensions(width, height);
        } catch (const QuimbrelError& e) {
            Fail(e.Kind(), Name, e.what());
        }
    }

    void Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) override {
        if (pixels == Bmp.Rows[y]) {
            return; // written in place
        }
        const size_t bytes = size_t{3} * static_cast<size_t>(Bmp.Width);
        for (int32_t i = 0; i < count; ++i) {
            std::memcpy(Bmp.Rows[y + i], pixels + static_cast<size_t>(i) * stride, bytes);
        }
    }

    uint8_t* RowsInPlace(int32_t y, int32_t, size_t& stride, bool& zeroed) override {
        stride = static_cast<size_t>(Bmp.RowStride);
        zeroed = true; // a new section is zero-filled
        return Bmp.Rows[y];
    }

    // Parts write their bands' rows straight into the same buffer: each row
    // goes to one part only.
    std::unique_ptr<IRowSink> Part() override { return std::make_unique<BufferSink>(Bmp, Name); }

private:
    TFastBMP& Bmp;
    const std::string& Name;
};

// Decodes what `decoder` opened into `fresh`, a new buffer.
void Decode(BmpDecoder& decoder, const std::string& name, TFastBMP& fresh) {
    const BmpHeader& h = decoder.Header();
    // The 24-bit buffer's own limit, before anything is read or allocated.
    if (RowStride24(h.width) > std::numeric_limits<int32_t>::max() / h.height) {
        throw QuimbrelError(ErrorKind::Unsupported,
                            Quoted(name) + " is too large: " + std::to_string(h.width) +
                                " \u00d7 " + std::to_string(h.height) + " pixels");
    }
    BufferSink sink(fresh, name);
    // An uncompressed file is converted on several threads, which also share
    // the first touch of the new buffer's pages.
    static const JobRunner threads =
        OwnThreads(std::min(std::max(std::thread::hardware_concurrency(), 1U), kLoadThreads));
    const bool large = int64_t{RowStride24(h.width)} * h.height >= kThreadedLoadBytes;
    decoder.Decode(sink, large ? &threads : nullptr);
}

} // namespace

void TFastBMP::LoadBmpFile(const std::string& fileName, int64_t maxPixels) {
    TFastBMP fresh;
    try {
        // The window reads a bitmap's colour channels only: alpha is dropped.
        const auto decoder = BmpDecoder::OpenFile(fileName, maxPixels, BmpAlpha::Ignore);
        Decode(*decoder, fileName, fresh);
    } catch (const std::bad_alloc&) {
        Fail(ErrorKind::Unsupported, fileName, "out of memory");
    }
    TakeOver(fresh);
}

void TFastBMP::LoadBmpMemory(const uint8_t* data, size_t size, const std::string& name,
                             int64_t maxPixels) {
    TFastBMP fresh;
    try {
        const auto decoder = BmpDecoder::OpenMemory(data, size, name, maxPixels, BmpAlpha::Ignore);
        Decode(*decoder, name, fresh);
    } catch (const std::bad_alloc&) {
        Fail(ErrorKind::Unsupported, name, "out of memory");
    }
    TakeOver(fresh);
}

void TFastBMP::TakeOver(TFastBMP& fresh) noexcept {
    if (fresh.Width == Width && fresh.Height == Height) {
        // Same size: the buffer keeps its section and row table; every byte is
        // overwritten, so pixels a compressed stream skipped stay black.
        std::memcpy(Bits, fresh.Bits, static_cast<size_t>(ImageSize));
    } else {
        Swap(fresh);
    }
}

std::string TFastBMP::SaveBmpFile(const std::string& fileName) {
    uint8_t header[kWrittenHeaderSize] = {};
    Put16(header + 0, kSignature);
    Put32(header + 2, static_cast<uint32_t>(ImageSize) + kWrittenHeaderSize);
    Put32(header + kOffBitsAt, kWrittenHeaderSize);
    // The 44 bytes of Info with the height made positive; the buffer's own Info
    // keeps its negative (top-down) height.
    uint8_t* info = header + kFileHeaderSize;
    const gdi::BITMAPINFOHEADER& bi = Info.bmiHeader;
    Put32(info + 0, bi.biSize);
    Put32(info + 4, static_cast<uint32_t>(Width));
    Put32(info + 8, static_cast<uint32_t>(Height));
    Put16(info + 12, bi.biPlanes);
    Put16(info + 14, bi.biBitCount);
    Put32(info + 16, bi.biCompression);
    Put32(info + 20, bi.biSizeImage);
    Put32(info + 24, static_cast<uint32_t>(bi.biXPelsPerMeter));
    Put32(info + 28, static_cast<uint32_t>(bi.biYPelsPerMeter));
    Put32(info + 32, bi.biClrUsed);
    Put32(info + 36, bi.biClrImportant);
    // info + 40: the one colour entry, four zero bytes

    const file::Chunk chunks[] = {{header, sizeof header}, {Bits, static_cast<size_t>(ImageSize)}};
    return WriteWholeFile(fileName, chunks, 2);
}
