// The whole load path: bytes -> header checks -> conversion -> 24-bit buffer.
// Any input either loads or is refused with QuimbrelError; a refused load leaves the
// buffer as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bitmap/FastBMP.h"

namespace {
// An RLE header may describe a huge picture in a few bytes; stay within the
// fuzzer's memory limit.
constexpr int64_t kMaxPixels = 4096 * 4096;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFastBMP bmp;
    bmp.SetDimensions(3, 2);
    std::memset(bmp.Bits, 0x5A, static_cast<size_t>(bmp.ImageSize));
    try {
        bmp.LoadBmpMemory(data, size, "fuzz.bmp", kMaxPixels);
    } catch (const QuimbrelError&) {
        if (bmp.Width != 3 || bmp.Height != 2 || bmp.Bits[0] != 0x5A ||
            bmp.Bits[bmp.ImageSize - 1] != 0x5A) {
            std::abort(); // a failed load changed the buffer
        }
        return 0;
    }
    // Touch every pixel so that a wrong row table or size shows up under ASan.
    unsigned sum = 0;
    for (int32_t y = 0; y < bmp.Height; ++y) {
        for (int32_t x = 0; x < bmp.Width * 3; ++x) {
            sum += bmp.Rows[y][x];
        }
    }
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
