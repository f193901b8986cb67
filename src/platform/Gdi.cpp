/*
 * Implements the drawing contexts and 24-bit bitmaps on plain process memory. Both creation calls
 * get their pixels from NewBitmap, which picks the heap or a mapping by size and leaves it to the
 * pixel deleter to undo the right one. A context and its bitmap point at each other through
 * selected and selectedInto; SelectObject, DeleteDC and DeleteObject rely on the two agreeing.
 * Drawing reaches pixels through Surface, whose view borrows the bitmap's memory and must not
 * outlive it.
 */
#include "platform/Gdi.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "platform/GdiInternal.h"

namespace gdi {

// A mapped length of 0 marks a heap block; otherwise it is the exact rounded length that munmap
// needs.
void PixelDeleter::operator()(uint8_t* p) const {
    if (mapped == 0) {
        std::free(p);
    } else if (p != nullptr) {
        ::munmap(p, mapped);
    }
}

namespace {

// Blocks from this size on are mapped rather than taken from the heap.
constexpr size_t kMapFrom = size_t{4} << 20;
constexpr size_t kHugePage = size_t{2} << 20;

bool AllocatePixels(Bitmap& bmp, size_t size) {
    if (size < kMapFrom) {
        bmp.pixels = {static_cast<uint8_t*>(std::calloc(size, 1)), PixelDeleter{0}};
        return bmp.pixels != nullptr;
    }
    // Rounds up to whole 2 MiB units: a 5 MiB request maps 6 MiB. Anonymous pages arrive zeroed,
    // which matches calloc on the small path.
    const size_t mapped = (size + kHugePage - 1) / kHugePage * kHugePage;
    void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        return false;
    }
    // Only a hint: where huge pages are off, the block is simply made of small ones.
    ::madvise(p, mapped, MADV_HUGEPAGE);
    bmp.pixels = {static_cast<uint8_t*>(p), PixelDeleter{mapped}};
    return true;
}

std::unique_ptr<Bitmap> NewBitmap(int32_t w, int32_t h) {
    if (w < 1 || h < 1) {
        return nullptr;
    }
    // Rounds the row's bits up to whole 32-bit words, then converts to bytes: w = 5 gives (120 +
    // 31) >> 5 = 4 words, so 16 bytes for 15 bytes of pixels.
    const int64_t stride = ((int64_t{w} * 24 + 31) >> 5) << 2;
    const int64_t size = stride * h;
    if (size > std::numeric_limits<int32_t>::max()) {
        return nullptr;
    }
    auto bmp = std::make_unique<Bitmap>();
    bmp->width = w;
    bmp->height = h;
    bmp->stride = static_cast<int32_t>(stride);
    // New sections start zero-filled, as the platform's do.
    if (!AllocatePixels(*bmp, static_cast<size_t>(size))) {
        return nullptr;
    }
    return bmp;
}

} // namespace

HDC CreateCompatibleDC(HDC /*reference*/) {
    auto dc = std::make_unique<DeviceContext>();
    dc->initial = NewBitmap(1, 1);
    if (!dc->initial) {
        return nullptr;
    }
    // This flag makes DeleteObject leave the bitmap alone, since the context's own pointer frees
    // it.
    dc->initial->owned_by_dc = true;
    dc->initial->selectedInto = dc.get();
    dc->selected = dc->initial.get();
    return dc.release();
}

bool DeleteDC(HDC dc) {
    if (dc == nullptr) {
        return false;
    }
    // Clears the back-pointer before the context goes, so a caller's bitmap doesn't point at freed
    // memory and DeleteObject will accept it afterwards.
    if (dc->selected != nullptr) {
        dc->selected->selectedInto = nullptr;
    }
    delete dc;
    return true;
}

HBITMAP CreateDIBSection(HDC /*dc*/, const BITMAPINFO* info, unsigned usage, void** bits,
                         void* section, uint32_t offset) {
    if (bits != nullptr) {
        *bits = nullptr;
    }
    if (info == nullptr || usage != DIB_RGB_COLORS || section != nullptr || offset != 0) {
        return nullptr;
    }
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // The smallest int32 is refused because its negation below would overflow. A width under 1 is
    // left to NewBitmap to reject.
    if (h.biSize != kInfoHeaderSize || h.biBitCount != 24 || h.biPlanes != 1 ||
        h.biCompression != BI_RGB || h.biHeight >= 0 ||
        h.biHeight == std::numeric_limits<int32_t>::min()) {
        return nullptr;
    }
    auto bmp = NewBitmap(h.biWidth, -h.biHeight);
    if (!bmp) {
        return nullptr;
    }
    if (bits != nullptr) {
        *bits = bmp->pixels.get();
    }
    // Ownership passes to the caller, who ends it with DeleteObject.
    return bmp.release();
}

HBITMAP CreateCompatibleBitmap(HDC /*dc*/, int32_t w, int32_t h) {
    return NewBitmap(w, h).release();
}

HBITMAP SelectObject(HDC dc, HBITMAP bmp) {
    if (dc == nullptr || bmp == nullptr) {
        return nullptr;
    }
    if (bmp->selectedInto != nullptr && bmp->selectedInto != dc) {
        return nullptr; // a bitmap can be selected into one context at a time
    }
    HBITMAP previous = dc->selected;
    // Detach comes before attach, so reselecting the bitmap already in this context still ends
    // with selectedInto set.
    if (previous != nullptr) {
        previous->selectedInto = nullptr;
    }
    dc->selected = bmp;
    bmp->selectedInto = dc;
    return previous;
}

bool DeleteObject(HBITMAP bmp) {
    if (bmp == nullptr || bmp->selectedInto != nullptr) {
        return false;
    }
    if (bmp->owned_by_dc) {
        return true; // a context's initial bitmap lives as long as the context
    }
    delete bmp;
    return true;
}

SurfaceView Surface(HBITMAP bmp) {
    if (bmp == nullptr) {
        return {};
    }
    return {bmp->pixels.get(), bmp->width, bmp->height, bmp->stride};
}

SurfaceView Surface(HDC dc) {
    return dc == nullptr ? SurfaceView{} : Surface(dc->selected);
}

// A mode outside 1 to 4 returns 0 and leaves the current one in place.
int SetStretchBltMode(HDC dc, int mode) {
    if (dc == nullptr || mode < BLACKONWHITE || mode > HALFTONE) {
        return 0;
    }
    const int previous = dc->stretchMode;
    dc->stretchMode = mode;
    return previous;
}

int GetStretchBltMode(HDC dc) {
    return dc == nullptr ? 0 : dc->stretchMode;
}

bool FillRect(HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colorref) {
    const SurfaceView s = Surface(dc);
    if (s.bits == nullptr) {
        return false;
    }
    // Edges are clipped in 64 bits so that x + w can't overflow. With x = -5, w = 20 on a surface
    // 10 wide, columns 0 to 9 are filled; a rectangle wholly outside, or with a negative size,
    // fills nothing and still returns true.
    const int64_t x0 = std::max<int64_t>(x, 0);
    const int64_t y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t{x} + w, s.width);
    const int64_t y1 = std::min<int64_t>(int64_t{y} + h, s.height);
    // Red sits in the low byte but is stored last: 0x00FF8040 is written as FF, 80, 40.
    const auto r = static_cast<uint8_t>(colorref & 0xFF);
    const auto g = static_cast<uint8_t>((colorref >> 8) & 0xFF);
    const auto b = static_cast<uint8_t>((colorref >> 16) & 0xFF);
    for (int64_t yy = y0; yy < y1; ++yy) {
        uint8_t* p = s.bits + yy * s.stride + x0 * 3;
        for (int64_t xx = x0; xx < x1; ++xx, p += 3) {
            p[0] = b;
            p[1] = g;
            p[2] = r;
        }
    }
    return true;
}

} // namespace gdi
