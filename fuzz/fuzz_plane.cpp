// The decoder's one-bit paths against the 24-bit load: any input that loads
// gives, decoded straight into a bit plane, exactly the plane of the loaded
// picture; any input the load refuses, the decoder refuses too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "bitmap/BitPlane.h"
#include "bitmap/BmpDecode.h"
#include "bitmap/FastBMP.h"

namespace {
// Small pictures only, as for the load target.
constexpr int64_t kMaxPixels = 512 * 512;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFastBMP bmp;
    bool loaded = true;
    try {
        bmp.LoadBmpMemory(data, size, "fuzz.bmp", kMaxPixels);
    } catch (const QuimbrelError&) {
        loaded = false;
    }
    BitPlane plane;
    BitPlaneSink sink(plane, WhiteRule{});
    bool decoded = true;
    try {
        DecodeBmpMemory(data, size, "fuzz.bmp", sink, kMaxPixels);
    } catch (const QuimbrelError&) {
        decoded = false;
    }
    if (loaded != decoded) {
        std::abort(); // the two readers disagree on whether the file is good
    }
    if (loaded && bmp.Width > 0 && MakeBitPlane(bmp).Bits != plane.Bits) {
        std::abort(); // the plane differs from the loaded picture's
    }
    return 0;
}
