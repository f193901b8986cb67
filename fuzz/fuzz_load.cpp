// The whole load path: bytes -> header checks -> conversion -> 24-bit buffer.
// Any input either loads or is refused with QuimbrelError; a refused load leaves the
// buffer as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bitmap/FastBMP.h"

namespace {
// Pictures above 512 x 512 are refused from their header, as image-decoder
// fuzzers usually do: an RLE header may describe a huge picture in a few bytes,
// and time spent allocating and converting it is time not spent in the parser.
constexpr int64_t kMaxPixels = 512 * 512;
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
    // Read every row through the row table: a wrong table or size shows up under
    // ASan, which checks memcpy's whole range (a byte loop here would cost more
    // than the parse, being instrumented for coverage).
    static uint8_t row[3 * kMaxPixels];
    const auto rowBytes = static_cast<size_t>(bmp.Width) * 3;
    for (int32_t y = 0; y < bmp.Height; ++y) {
        if (bmp.Rows[y] != bmp.Bits + static_cast<ptrdiff_t>(y) * bmp.RowStride) {
            std::abort();
        }
        std::memcpy(row, bmp.Rows[y], rowBytes);
    }
    return 0;
}
