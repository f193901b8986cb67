// Bitmap files built in code for the reader and writer tests, and a scratch
// folder that removes itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bitmap/FastBMP.h"

namespace bmptest {

// Colours are written 0xRRGGBB throughout.
using Color = uint32_t;

// Everything a test file's headers say; each field left alone gives a valid
// uncompressed 24-bit file once width, height and pixels are filled in.
struct BmpSpec {
    uint32_t headerSize = 40;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t planes = 1;
    uint16_t bitCount = 24;
    uint32_t compression = 0;
    uint32_t sizeImage = 0;
    uint32_t clrUsed = 0;
    std::vector<uint32_t> masks; // after a 40-byte header, inside longer ones
    std::vector<Color> palette;  // 4-byte entries (3-byte for the 12-byte header)
    std::vector<uint8_t> pixels; // the pixel data as stored
    int64_t offBits = -1;        // -1: right after the colour table
    int64_t gap = 0;             // bytes between colour table and pixels
};

std::vector<uint8_t> BuildBmp(const BmpSpec& layout);

// Rows of 24-bit pixels as stored (first row first), each padded to 4 bytes.
std::vector<uint8_t> Rows24(const std::vector<std::vector<Color>>& rows);
// Rows of 8-bit indices, each padded to 4 bytes.
std::vector<uint8_t> Rows8(const std::vector<std::vector<uint8_t>>& rows);

Color PixelAt(const TFastBMP& bmp, int x, int y);
// Fills the buffer with a pattern that depends on `seed`.
void FillPattern(TFastBMP& bmp, uint32_t seed);

std::vector<uint8_t> ReadAll(const std::filesystem::path& p);
void WriteAll(const std::filesystem::path& p, const std::vector<uint8_t>& bytes);

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

} // namespace bmptest
