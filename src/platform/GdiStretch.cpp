#include "platform/Gdi.h"
#include "platform/GdiInternal.h"

namespace gdi {

const char* StretchStatusText(StretchStatus s) {
    switch (s) {
    case StretchStatus::Ok:
        return "no error";
    case StretchStatus::Unsupported:
        return "unsupported bitmap layout";
    case StretchStatus::Malformed:
        return "malformed bitmap header";
    case StretchStatus::Truncated:
        return "pixel data is truncated";
    case StretchStatus::Corrupt:
        return "corrupt compressed data";
    case StretchStatus::BadTarget:
        return "no drawing target";
    }
    return "unknown error";
}

// Conversion and scaling: not yet written.
StretchStatus StretchDIBits(HDC, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                            int32_t, const DibSource&, unsigned, uint32_t) {
    return StretchStatus::Unsupported;
}

bool BitBlt(HDC, int32_t, int32_t, int32_t, int32_t, HDC, int32_t, int32_t, uint32_t) {
    return false;
}

} // namespace gdi
