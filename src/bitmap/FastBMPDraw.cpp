#include <stdexcept>

#include "bitmap/FastBMP.h"

// Drawing onto a drawing context: not yet written.
void TFastBMP::DrawAt(gdi::HDC, int32_t, int32_t) {
    throw std::logic_error("TFastBMP::DrawAt is not implemented yet");
}
void TFastBMP::DrawScaled(gdi::HDC, int32_t, int32_t, int32_t, int32_t) {
    throw std::logic_error("TFastBMP::DrawScaled is not implemented yet");
}
void TFastBMP::DrawPart(gdi::HDC, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    throw std::logic_error("TFastBMP::DrawPart is not implemented yet");
}
void TFastBMP::DrawPartScaled(gdi::HDC, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                              int32_t, int32_t) {
    throw std::logic_error("TFastBMP::DrawPartScaled is not implemented yet");
}
void TFastBMP::DrawTiled(gdi::HDC, int32_t, int32_t, int32_t, int32_t) {
    throw std::logic_error("TFastBMP::DrawTiled is not implemented yet");
}
