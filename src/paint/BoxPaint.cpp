#include "paint/BoxPaint.h"

PaintColor SplitColor(int32_t c) {
    // Division truncates toward zero and the remainder takes the sign of the
    // dividend; the low 8 bits of each result are kept.
    PaintColor p;
    p.PaintRed = static_cast<uint8_t>(c % 256);
    p.PaintGreen = static_cast<uint8_t>((c / 256) % 256);
    p.PaintBlue = static_cast<uint8_t>(((c / 256) / 256) % 256);
    return p;
}
