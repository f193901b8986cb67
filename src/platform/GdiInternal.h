// The objects behind the graphics stand-in's handles. Only the stand-in's own
// sources include this.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/Gdi.h"

namespace gdi {

// Pixel memory comes from calloc: large blocks arrive as fresh zero pages, so a
// new section costs no pass over its bytes before the first real write.
struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};

struct Bitmap {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    std::unique_ptr<uint8_t[], FreeDeleter> pixels;
    DeviceContext* selectedInto = nullptr;
    bool owned_by_dc = false; // a context's initial bitmap
};

struct DeviceContext {
    Bitmap* selected = nullptr;
    std::unique_ptr<Bitmap> initial;
    int stretchMode = BLACKONWHITE;
};

} // namespace gdi
