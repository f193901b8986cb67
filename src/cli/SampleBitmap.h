// A black-and-white picture kept as one byte per pixel and written as an
// uncompressed 1-bit bitmap file with a black/white colour table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class SampleBitmap {
public:
    // A white picture of w x h pixels (both at least 1, else QuimbrelError).
    SampleBitmap(int32_t w, int32_t h);

    int32_t Width() const { return W; }
    int32_t Height() const { return H; }
    // (x, y) with y = 0 the top row; points outside the picture are ignored.
    void SetBlack(int32_t x, int32_t y);
    bool IsBlack(int32_t x, int32_t y) const;
    // A one-pixel line from (x0, y0) to (x1, y1), both ends included.
    void DrawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1);

    // The file bytes: 14-byte file header, 40-byte info header, two palette
    // entries (0 black, 1 white), rows bottom-up, each padded to 4 bytes.
    std::vector<uint8_t> FileBytes() const;
    // Replaces the file safely; a failure throws QuimbrelError (File) naming it.
    void Save(const std::string& fileName) const;

private:
    int32_t W;
    int32_t H;
    std::vector<uint8_t> Black; // row-major, top row first
};
