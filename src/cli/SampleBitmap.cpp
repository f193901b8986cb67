/*
 * Collects black pixels in a byte array and turns it into a complete 1-bit bitmap file in memory,
 * which Save writes in one go. Drawing ends in SetBlack, which does the clipping, so DrawLine may
 * run past the edges. FileBytes reads the pixels back through IsBlack, packs eight to a byte and
 * flips the order of the rows.
 */
#include "SampleBitmap.h"

#include <string_view>

#include "platform/Error.h"
#include "platform/WholeFile.h"

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kPaletteSize = 2 * 4;
constexpr uint16_t kBitsPerPixel = 1;
constexpr uint32_t kCompressionNone = 0;  // BI_RGB
constexpr int32_t kPixelsPerMetre = 2835; // 72 dots per inch

// Low byte first, as bitmap files want it, whatever the machine's own order: 0x1234 becomes 34 12.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>((v >> shift) & 0xFF));
    }
}

} // namespace

SampleBitmap::SampleBitmap(int32_t w, int32_t h)
    : W(w), H(h), Black(static_cast<size_t>(w) * static_cast<size_t>(h), 0) {
    if (w < 1 || h < 1) {
        throw QuimbrelError(ErrorKind::Value, "a sample picture needs at least one pixel");
    }
}

void SampleBitmap::SetBlack(int32_t x, int32_t y) {
    if (x >= 0 && x < W && y >= 0 && y < H) {
        Black[static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)] = 1;
    }
}

bool SampleBitmap::IsBlack(int32_t x, int32_t y) const {
    // No range check, unlike SetBlack: the point must lie inside the picture.
    return Black[static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)] != 0;
}

void SampleBitmap::DrawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    // Bresenham's line, all octants.
    const int32_t dx = std::abs(x1 - x0);
    // Negative on purpose, so that the single sum err weighs steps in x against steps in y.
    const int32_t dy = -std::abs(y1 - y0);
    const int32_t sx = x0 < x1 ? 1 : -1;
    const int32_t sy = y0 < y1 ? 1 : -1;
    int32_t err = dx + dy;
    for (;;) {
        SetBlack(x0, y0);
        if (x0 == x1 && y0 == y1) {
            return;
        }
        // Taken once before both tests, so that one round can step in x and y together. From (0,
        // 0) to (2, 1): err 1, e2 2 steps both ways to (1, 1); then err 2, e2 4 steps in x only to
        // (2, 1).
        const int32_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

std::vector<uint8_t> SampleBitmap::FileBytes() const {
    // Bytes per row, rounded up to whole 32-bit words: 729 pixels need 23 words, 92 bytes.
    const uint32_t stride = ((static_cast<uint32_t>(W) + 31) / 32) * 4;
    const uint32_t imageSize = stride * static_cast<uint32_t>(H);
    const uint32_t offset = kFileHeaderSize + kInfoHeaderSize + kPaletteSize;
    std::vector<uint8_t> out;
    out.reserve(offset + imageSize);
    // File header.
    out.push_back('B');
    out.push_back('M');
    Put32(out, offset + imageSize); // file size
    Put32(out, 0);                  // two reserved words
    Put32(out, offset);             // start of the pixel data
    // Info header; a positive height declares bottom-up rows.
    Put32(out, kInfoHeaderSize);
    Put32(out, static_cast<uint32_t>(W));
    Put32(out, static_cast<uint32_t>(H));
    Put16(out, 1); // planes
    Put16(out, kBitsPerPixel);
    Put32(out, kCompressionNone);
    Put32(out, imageSize);
    Put32(out, static_cast<uint32_t>(kPixelsPerMetre));
    Put32(out, static_cast<uint32_t>(kPixelsPerMetre));
    Put32(out, 2); // colours used
    Put32(out, 2); // colours important
    // Colour table, blue-green-red-reserved: index 0 black, index 1 white.
    Put32(out, 0x00000000);
    Put32(out, 0x00FFFFFF);
    // Pixel rows, bottom row first, most significant bit = leftmost pixel.
    for (int32_t y = H - 1; y >= 0; --y) {
        // Zero bits mean black, so only white pixels are set: x = 10 is byte 1, bit 0x80 >> 2 =
        // 0x20. Padding bits stay 0.
        std::vector<uint8_t> row(stride, 0);
        for (int32_t x = 0; x < W; ++x) {
            if (!IsBlack(x, y)) {
                row[static_cast<size_t>(x) / 8] |= static_cast<uint8_t>(0x80U >> (x % 8));
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

void SampleBitmap::Save(const std::string& fileName) const {
    const std::vector<uint8_t> bytes = FileBytes();
    WriteWholeFile(fileName,
                   std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
