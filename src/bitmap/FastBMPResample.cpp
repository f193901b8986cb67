#include <stdexcept>

#include "bitmap/FastBMP.h"

// Buffer-to-buffer resampling and block copy: not yet written.
void TFastBMP::ResampleNearest(TFastRGB&) {
    throw std::logic_error("TFastBMP::ResampleNearest is not implemented yet");
}
void TFastBMP::ResampleBilinear(TFastRGB&) {
    throw std::logic_error("TFastBMP::ResampleBilinear is not implemented yet");
}
void TFastBMP::CopyBlock(TFastRGB&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    throw std::logic_error("TFastBMP::CopyBlock is not implemented yet");
}
void TFastBMP::FillTiled(TFastRGB&) {
    throw std::logic_error("TFastBMP::FillTiled is not implemented yet");
}
