// The decoder's one-bit paths against the 24-bit load: any input that loads
// gives, decoded straight into a bit plane with alpha ignored as the load
// ignores it, exactly the plane of the loaded picture; any input the load
// refuses, the decoder refuses too, with alpha composited over white or not.
// A series counted while decoding (SeriesSink) gives the plane's counts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "analysis/BitPlaneCount.h"
#include "analysis/SeriesSink.h"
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
    if (composited && overWhite.Width > 0) {
        static const std::vector<int32_t> series[] = {
            {2, 3, 4, 6, 8, 12, 16}, {1, 5, 10, 20}, {7, 14, 9, 11}};
        const std::vector<int32_t>& sizes = series[size % 3];
        SeriesSink counted([&](int32_t, int32_t) { return sizes; }, 1 + size % 4);
        DecodeBmpMemory(data, size, "fuzz.bmp", counted, kMaxPixels);
        if (counted.Counted()) {
            const std::vector<BoxSums> a = counted.Sums(nullptr);
            const std::vector<BoxSums> b = CountSeries(overWhite, sizes);
            for (size_t i = 0; i < sizes.size(); ++i) {
                if (a[i].Black != b[i].Black || a[i].White != b[i].White ||
                    a[i].BlackWhite != b[i].BlackWhite || a[i].BPlusBW != b[i].BPlusBW) {
                    std::abort(); // counted while read, the series differs from the plane's
                }
            }
        }
    }
    return 0;
}
