// The counting path on a decoded picture: the first bytes choose the grid size,
// the toggles and the picture's size, the rest are its pixels. Counting, mesh
// and row flips must stay inside the buffers, and the counts must be sane.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "paint/BoxCount.h"
#include "paint/Mesh.h"
#include "bitmap/UprightSave.h"
#include "bitmap/FastBMP.h"
#include "platform/Error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) {
        return 0;
    }
    int32_t n = 0;
    std::memcpy(&n, data, 4);
    const int32_t w = data[4] % 97;
    const int32_t h = data[5] % 89;
    const uint8_t toggles = data[6];
    const uint8_t density = data[7];
    data += 8;
    size -= 8;

    TFastBMP in;
    TFastBMP out;
    in.SetDimensions(w, h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y * w + x);
            const uint8_t v = i < size ? data[i] : static_cast<uint8_t>(i * 31);
            in.Rows[y][3 * x + 2] = v < density ? 0 : 255;
        }
    }
    out.CopyFrom(in);

    BoxPaintSettings paint;
    paint.black.on = (toggles & 1) != 0;
    paint.white.on = (toggles & 2) != 0;
    paint.blackWhite.on = (toggles & 4) != 0;
    BoxSums sums;
    try {
        sums = CountBoxes(n, in, out, paint);
    } catch (const QuimbrelError& e) {
        // Only a grid size below 1 is refused, as a value.
        return e.Kind() == ErrorKind::Value && n < 1 ? 0 : (std::abort(), 0);
    }
    // Every box is counted once by the fraction inside the picture.
    const double total = sums.Black + sums.White + sums.BlackWhite;
    const double boxes = static_cast<double>(w) * h / (static_cast<double>(n) * n);
    if (w > 0 && h > 0 && std::fabs(total - boxes) > 1e-3 * (1 + boxes)) {
        std::abort();
    }
    if (sums.BPlusBW != static_cast<double>(static_cast<float>(sums.Black + sums.BlackWhite)) &&
        sums.BPlusBW < 16777216.0) {
        std::abort();
    }
    DrawMesh(out, n, kInitialMeshColor);
    FlipRows(out);
    FlipRows(out);
    return 0;
}
