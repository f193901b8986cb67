// The objects behind the graphics stand-in's handles. Only the stand-in's own
// sources include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/Gdi.h"

namespace gdi {

// Pixel memory: small blocks from calloc, large ones mapped straight from the
// system as fresh zero pages (asked for as huge pages where the system offers
// them, so that the first writes into a new section fault a few hundred times
// instead of once per 4 KiB). Either way a new section costs no pass over its
// bytes before the first real write.
struct PixelDeleter {
    size_t mapped = 0; // bytes mapped; 0: from calloc
    void operator()(uint8_t* p) const;
};

struct Bitmap {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    std::unique_ptr<uint8_t[], PixelDeleter> pixels;
    DeviceContext* selectedInto = nullptr;
    bool owned_by_dc = false; // a context's initial bitmap
};

struct DeviceContext {
    Bitmap* selected = nullptr;
    std::unique_ptr<Bitmap> initial;
    int stretchMode = BLACKONWHITE;
};

} // namespace gdi
