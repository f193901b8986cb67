// Our stand-in for the graphics device calls the bitmap store draws and converts
// through: memory drawing contexts, 24-bit device-independent bitmap sections,
// compatible bitmaps; the stretch-blit and the bit-block transfer are in
// GdiStretch.h, the placement of a stretched rectangle in GdiPlace.h.
//
// Every surface here is 24 bits per pixel, top-down, rows padded to 4 bytes.
// Nothing in this layer knows about files or Qt.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gdi {

// --- The description of a section (the 40-byte layout of a device-independent
// bitmap; the bitmap layer reads the other layouts a file may carry) ---

inline constexpr uint32_t BI_RGB = 0; // the only compression of a section: none
inline constexpr uint32_t kInfoHeaderSize = 40;

inline constexpr unsigned DIB_RGB_COLORS = 0;
inline constexpr uint32_t SRCCOPY = 0x00CC0020;
inline constexpr int BLACKONWHITE = 1;
inline constexpr int WHITEONBLACK = 2;
inline constexpr int COLORONCOLOR = 3;
inline constexpr int HALFTONE = 4;

struct BITMAPINFOHEADER {
    uint32_t biSize = kInfoHeaderSize;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 24;
    uint32_t biCompression = BI_RGB;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
    uint8_t rgbBlue = 0;
    uint8_t rgbGreen = 0;
    uint8_t rgbRed = 0;
    uint8_t rgbReserved = 0;
};

// The 40-byte header followed by one colour entry: 44 bytes, as the store keeps it.
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};
static_assert(sizeof(BITMAPINFO) == 44);

// --- Handles ---

struct Bitmap;
struct DeviceContext;
using HBITMAP = Bitmap*;
using HDC = DeviceContext*;

// A surface's pixels as this layer lays them out: 24-bit, blue-green-red, top-down.
struct SurfaceView {
    uint8_t* bits = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0; // bytes from one row to the next, a multiple of 4
};

// A memory context; `reference` (nullptr = the screen) only decides the format,
// which is 24-bit everywhere here. The new context has a 1x1 initial bitmap
// selected, owned by the context and deleted with it.
HDC CreateCompatibleDC(HDC reference);

// Deletes the context and its initial bitmap. A bitmap of the caller's that is
// still selected is not deleted (it stays the caller's to delete).
bool DeleteDC(HDC dc);

// A 24-bit top-down section as `info` describes it (biBitCount 24, negative
// biHeight, biWidth > 0, biHeight != 0). Its pixels are zero-filled; their address
// goes to *bits and stays valid until the bitmap is deleted. Returns nullptr (and
// *bits = nullptr) for a zero or negative size, any other layout, or when memory
// runs out.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, unsigned usage, void** bits, void* section,
                         uint32_t offset);

// A w x h bitmap in the target's (24-bit) format, zero-filled; nullptr for w or
// h < 1 or when memory runs out.
HBITMAP CreateCompatibleBitmap(HDC dc, int32_t w, int32_t h);

// Selects `bmp` as the context's drawing target and returns the bitmap it
// displaced; returns nullptr and changes nothing when either argument is null.
HBITMAP SelectObject(HDC dc, HBITMAP bmp);

// Frees a bitmap. Refuses (returns false) a bitmap that is still selected into a
// context, as the platform does.
bool DeleteObject(HBITMAP bmp);

// The pixels of the bitmap selected into `dc`, or of `bmp` itself.
SurfaceView Surface(HDC dc);
SurfaceView Surface(HBITMAP bmp);

int SetStretchBltMode(HDC dc, int mode); // returns the previous mode, 0 for a null dc
int GetStretchBltMode(HDC dc);

// Fills the rectangle (clipped to the target) with one colour, 0x00BBGGRR.
bool FillRect(HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colorref);

} // namespace gdi
