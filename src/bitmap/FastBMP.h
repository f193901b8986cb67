// The concrete pixel buffer: a 24-bit top-down bitmap section selected into a
// private memory context, with a row table, file reading and writing, drawing
// and buffer-to-buffer resampling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "bitmap/BmpDecode.h"
#include "bitmap/FastRGB.h"
#include "platform/Error.h"
#include "platform/Gdi.h"

class TFastBMP : public TFastRGB {
public:
    gdi::HDC MemDC = nullptr;
    gdi::HBITMAP DibHandle = nullptr;
    gdi::BITMAPINFO Info{};

    TFastBMP();
    ~TFastBMP() override;

    // Same size: nothing changes. Otherwise a new zero-filled section replaces
    // the old one; the old pixels are gone. A size the buffer cannot hold or
    // allocate throws QuimbrelError (Unsupported), a negative size QuimbrelError
    // (Value); either leaves the buffer as it was.
    void SetDimensions(int32_t w, int32_t h) override;

    // Same size as src, then the whole block (filler bytes included) copied.
    void CopyFrom(const TFastBMP& src);

    // Replaces size and contents with the picture in the file. A picture of more
    // than `maxPixels` pixels is refused (0: no limit but the buffer's own, 2 GiB
    // of pixel bytes). Any failure throws QuimbrelError ("'FILE': reason") and
    // leaves the buffer exactly as it was.
    void LoadBmpFile(const std::string& fileName, int64_t maxPixels = kDefaultMaxPixels);
    // Writes the buffer as an uncompressed 24-bit file, rows in buffer order under
    // a positive height. Any failure throws QuimbrelError (File); an existing file
    // survives a failed write unchanged.
    // Returns the warning of WriteWholeFile for a file of several names, or "".
    std::string SaveBmpFile(const std::string& fileName);
    // LoadBmpFile on a file already in memory (`size` bytes at `data`), parsed and
    // converted by the very same code; `name` stands for the file in messages.
    void LoadBmpMemory(const uint8_t* data, size_t size, const std::string& name,
                       int64_t maxPixels = kDefaultMaxPixels);

    void DrawAt(gdi::HDC dc, int32_t x, int32_t y) override;
    void DrawScaled(gdi::HDC dc, int32_t x, int32_t y, int32_t w, int32_t h) override;
    void DrawPart(gdi::HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t srcX,
                  int32_t srcY) override;
    void DrawPartScaled(gdi::HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t srcX,
                        int32_t srcY, int32_t srcW, int32_t srcH) override;
    void DrawTiled(gdi::HDC dc, int32_t x, int32_t y, int32_t w, int32_t h) override;

    void ResampleNearest(TFastRGB& dest) override;
    void ResampleBilinear(TFastRGB& dest) override;
    void CopyBlock(TFastRGB& dest, int32_t x, int32_t y, int32_t w, int32_t h, int32_t srcX,
                   int32_t srcY) override;
    void FillTiled(TFastRGB& dest) override;

    // Exchanges everything (context, section, row table, size) with `other`.
    void Swap(TFastBMP& other) noexcept;

private:
    // Takes a freshly loaded picture over: its pixels are copied into this
    // buffer's section when the sizes agree, else the two buffers are exchanged.
    void TakeOver(TFastBMP& fresh) noexcept;

    std::unique_ptr<uint8_t*[]> RowTable;
    // The bitmap currently selected into MemDC when it is not DibHandle (a section
    // left selected after a failed resize); deleted with the buffer.
    gdi::HBITMAP Stale = nullptr;
};

// Bytes per row of a 24-bit picture of width w: ((w * 24 + 31) >> 5) << 2.
int64_t RowStride24(int64_t w);
