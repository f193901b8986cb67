/*
 * Manages the life of a 24-bit pixel buffer: allocation, resizing, copying, exchange and release.
 * SetDimensions builds a new section and row table in locals, then commits them to the fields that
 * drawing and file code read. CopyFrom resizes through it before copying bytes. The order of the
 * handle calls matters, because GDI does not delete a bitmap while a context has it selected.
 */
#include "bitmap/FastBMP.h"

#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>

// Rounds the row's bits up to whole 32-bit units, then turns those into bytes: w = 5 gives (120 +
// 31) >> 5 = 4 units, so 16 bytes for 15 bytes of pixels.
int64_t RowStride24(int64_t w) {
    return ((w * 24 + 31) >> 5) << 2;
}

TFastBMP::TFastBMP() {
    MemDC = gdi::CreateCompatibleDC(nullptr);
    if (MemDC == nullptr) {
        throw QuimbrelError(ErrorKind::Unsupported, "cannot create a memory drawing context");
    }
    Info.bmiHeader.biWidth = 0;
    Info.bmiHeader.biHeight = 0;
}

TFastBMP::~TFastBMP() {
    // The context goes first, which releases the bitmap selected in it, be it DibHandle or Stale.
    gdi::DeleteDC(MemDC);
    gdi::DeleteObject(DibHandle);
    gdi::DeleteObject(Stale);
}

void TFastBMP::SetDimensions(int32_t w, int32_t h) {
    if (w == Width && h == Height) {
        return;
    }
    if (w < 0 || h < 0) {
        throw QuimbrelError(ErrorKind::Value, "bitmap size " + std::to_string(w) + " x " +
                                                  std::to_string(h) + " is negative");
    }
    const int64_t stride = RowStride24(w);
    const int64_t size = stride * h;
    const std::string what = std::to_string(w) + " x " + std::to_string(h) + " pixels (" +
                             std::to_string(size) + " bytes)";
    if (size > std::numeric_limits<int32_t>::max()) {
        throw QuimbrelError(ErrorKind::Unsupported, "cannot allocate a picture of " + what +
                                                        ": larger than 2147483647 bytes");
    }

    // Everything that can fail happens before a field changes.
    gdi::BITMAPINFO info = Info;
    info.bmiHeader.biWidth = w;
    // A negative height makes the section top-down, so row 0 is at the start of Bits.
    info.bmiHeader.biHeight = -h;
    void* bits = nullptr;
    gdi::HBITMAP dib = nullptr;
    if (w > 0 && h > 0) {
        dib = gdi::CreateDIBSection(nullptr, &info, gdi::DIB_RGB_COLORS, &bits, nullptr, 0);
        if (dib == nullptr) {
            throw QuimbrelError(ErrorKind::Unsupported,
                                "cannot allocate a picture of " + what + ": out of memory");
        }
    }
    std::unique_ptr<uint8_t*[]> table;
    if (h > 0) {
        // A non-throwing allocation, so that the new section can be deleted before the error is
        // raised.
        table.reset(new (std::nothrow) uint8_t*[static_cast<size_t>(h)]);
        if (!table) {
            gdi::DeleteObject(dib);
            throw QuimbrelError(ErrorKind::Unsupported,
                                "cannot allocate the row table of a picture of " + what);
        }
    }

    Info = info;
    if (dib != nullptr) {
        gdi::HBITMAP displaced = gdi::SelectObject(MemDC, dib);
        gdi::DeleteObject(displaced);
        // The displaced bitmap was the stale one and is now gone; clearing the field keeps the
        // destructor from deleting it again.
        if (displaced == Stale) {
            Stale = nullptr;
        }
    } else if (DibHandle != nullptr) {
        // A section cannot be made for a zero size: the old one stays selected
        // in the context until a later resize displaces it.
        Stale = DibHandle;
    }
    DibHandle = dib;
    Bits = static_cast<uint8_t*>(bits);
    Width = w;
    Height = h;
    RowStride = static_cast<int32_t>(stride);
    // Equals the filler bytes per row, RowStride - 3 * w: for w = 5, 16 - 15 = 1 = 5 % 4.
    RowPadding = w % 4;
    ImageSize = static_cast<int32_t>(size);
    RowTable = std::move(table);
    Rows = RowTable.get();
    for (int32_t y = 0; y < h; ++y) {
        // With w = 0 and h > 0 the table exists but its entries are null.
        Rows[y] = Bits == nullptr ? nullptr : Bits + static_cast<ptrdiff_t>(y) * RowStride;
    }
}

void TFastBMP::CopyFrom(const TFastBMP& src) {
    if (&src == this) {
        return;
    }
    SetDimensions(src.Width, src.Height);
    if (ImageSize > 0) {
        std::memcpy(Bits, src.Bits, static_cast<size_t>(ImageSize));
    }
}

void TFastBMP::Swap(TFastBMP& other) noexcept {
    std::swap(RowPadding, other.RowPadding);
    std::swap(RowStride, other.RowStride);
    std::swap(ImageSize, other.ImageSize);
    std::swap(Width, other.Width);
    std::swap(Height, other.Height);
    std::swap(Rows, other.Rows);
    std::swap(Bits, other.Bits);
    // The context must move together with DibHandle and Stale, as one of them may be selected in
    // it.
    std::swap(MemDC, other.MemDC);
    std::swap(DibHandle, other.DibHandle);
    std::swap(Info, other.Info);
    std::swap(RowTable, other.RowTable);
    std::swap(Stale, other.Stale);
}
