// Drawing the buffer onto a drawing context, straight from its own pixels.
#include <algorithm>

#include "bitmap/FastBMP.h"
#include "platform/GdiStretch.h"

namespace {

bool IsEmpty(const TFastBMP& bmp) {
    return bmp.Width == 0 || bmp.Height == 0 || bmp.Bits == nullptr;
}

} // namespace

// The results of the calls below are not looked at: the target clips what it
// cannot show, and a buffer's own header is always one the stretch-blit reads.

void TFastBMP::DrawAt(gdi::HDC dc, int32_t x, int32_t y) {
    if (IsEmpty(*this)) {
        return;
    }
    gdi::StretchDIBits(dc, x, y, Width, Height, 0, 0, Width, Height, Bits, &Info,
                       gdi::DIB_RGB_COLORS, gdi::SRCCOPY);
}

void TFastBMP::DrawScaled(gdi::HDC dc, int32_t x, int32_t y, int32_t w, int32_t h) {
    gdi::SetStretchBltMode(dc, gdi::COLORONCOLOR);
    if (IsEmpty(*this)) {
        return;
    }
    gdi::StretchDIBits(dc, x, y, w, h, 0, 0, Width, Height, Bits, &Info, gdi::DIB_RGB_COLORS,
                       gdi::SRCCOPY);
}

void TFastBMP::DrawPart(gdi::HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t srcX,
                        int32_t srcY) {
    if (IsEmpty(*this)) {
        return;
    }
    gdi::StretchDIBits(dc, x, y, w, h, srcX, srcY, w, h, Bits, &Info, gdi::DIB_RGB_COLORS,
                       gdi::SRCCOPY);
}

void TFastBMP::DrawPartScaled(gdi::HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t srcX,
                              int32_t srcY, int32_t srcW, int32_t srcH) {
    gdi::SetStretchBltMode(dc, gdi::COLORONCOLOR);
    if (IsEmpty(*this)) {
        return;
    }
    gdi::StretchDIBits(dc, x, y, w, h, srcX, srcY, srcW, srcH, Bits, &Info, gdi::DIB_RGB_COLORS,
                       gdi::SRCCOPY);
}

void TFastBMP::DrawTiled(gdi::HDC dc, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (Width == 0 || Height == 0) {
        return;
    }
    gdi::HDC scratch = gdi::CreateCompatibleDC(dc);
    gdi::HBITMAP tile = gdi::CreateCompatibleBitmap(dc, w, h);
    // Without a scratch surface (an empty rectangle, or no memory) there is
    // nothing to draw; drawing the context's 1 x 1 initial bitmap would be wrong.
    if (scratch != nullptr && tile != nullptr) {
        gdi::SelectObject(scratch, tile);
        DrawAt(scratch, 0, 0); // through the virtual slot
        // Double the filled part across, then down: log2 copies instead of one per tile.
        // Widths and heights doubled in 64 bits so that a huge rectangle cannot overflow.
        for (int64_t cx = Width; cx < w; cx *= 2) {
            gdi::BitBlt(scratch, static_cast<int32_t>(cx), 0,
                        static_cast<int32_t>(std::min<int64_t>(2 * cx, w)), h, scratch, 0, 0,
                        gdi::SRCCOPY);
        }
        for (int64_t cy = Height; cy < h; cy *= 2) {
            gdi::BitBlt(scratch, 0, static_cast<int32_t>(cy), w,
                        static_cast<int32_t>(std::min<int64_t>(2 * cy, h)), scratch, 0, 0,
                        gdi::SRCCOPY);
        }
        gdi::BitBlt(dc, x, y, w, h, scratch, 0, 0, gdi::SRCCOPY);
    }
    gdi::DeleteDC(scratch);
    gdi::DeleteObject(tile);
}
