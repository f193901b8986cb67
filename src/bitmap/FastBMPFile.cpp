#include <stdexcept>

#include "bitmap/FastBMP.h"

// Bitmap file reading and writing: not yet written.
void TFastBMP::LoadBmpFile(const std::string&) {
    throw std::logic_error("TFastBMP::LoadBmpFile is not implemented yet");
}
void TFastBMP::SaveBmpFile(const std::string&) {
    throw std::logic_error("TFastBMP::SaveBmpFile is not implemented yet");
}
