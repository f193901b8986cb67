// The decoder's one-bit paths against the 24-bit load: any input that loads
// gives, decoded straight into a bit plane with alpha ignored as the load
// ignores it, exactly the plane of the loaded picture; any input the load
// refuses, the decoder refuses too, with alpha composited over white or not.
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
        DecodeBmpMemory(data, size, "fuzz.bmp", sink, kMaxPixels, BmpAlpha::Ignore);
    } catch (const QuimbrelError&) {
        decoded = false;
    }
    BitPlane overWhite;
    BitPlaneSink overWhiteSink(overWhite, WhiteRule{});
    bool composited = true;
    try {
        DecodeBmpMemory(data, size, "fuzz.bmp", overWhiteSink, kMaxPixels);
    } catch (const QuimbrelError&) {
        composited = false;
    }
    if (loaded != decoded || loaded != composited) {
        std::abort(); // the readers disagree on whether the file is good
    }
    if (loaded && bmp.Width > 0 && MakeBitPlane(bmp).Bits != plane.Bits) {
        std::abort(); // the plane differs from the loaded picture's
    }
    return 0;
}
