// Reading and checking a bitmap's info block: header, bit masks, colour table.
#include "bitmap/BmpFormat.h"

#include <bit>
#include <cstring>

#include "platform/LittleEndian.h"

namespace bmp {

namespace {

using le::I32;
using le::U16;
using le::U32;

using Header = InfoHeader;

// Compression codes this layer knows to be valid but does not convert.
bool UnsupportedCompression(const Header& h) {
    if (IsOs2V2(h.size) && (h.compression == kOs2Huffman1D || h.compression == kOs2Rle24)) {
        return true;
    }
    switch (h.compression) {
    case BI_RGB:
    case BI_RLE8:
    case BI_RLE4:
    case BI_BITFIELDS:
    case BI_ALPHABITFIELDS:
        return false;
    default:
        return true; // BI_JPEG, BI_PNG, and codes from later additions
    }
}

// Picks the encoding for a bit count and compression, or reports why there is none.
DibStatus ChooseEncoding(const Header& h, Encoding& e) {
    const bool masks = h.compression == BI_BITFIELDS || h.compression == BI_ALPHABITFIELDS;
    switch (h.compression) {
    case BI_RLE8:
        e = Encoding::Rle8;
        return h.bitCount == 8 ? DibStatus::Ok : DibStatus::Malformed;
    case BI_RLE4:
        e = Encoding::Rle4;
        return h.bitCount == 4 ? DibStatus::Ok : DibStatus::Malformed;
    default:
        break;
    }
    switch (h.bitCount) {
    case 1:
        e = Encoding::Indexed1;
        break;
    case 2: // a handheld-platform addition, cheap to carry
        e = Encoding::Indexed2;
        break;
    case 4:
        e = Encoding::Indexed4;
        break;
    case 8:
        e = Encoding::Indexed8;
        break;
    case 16:
        e = Encoding::Masked16;
        return DibStatus::Ok;
    case 24:
        e = Encoding::Bgr24;
        break;
    case 32:
        e = masks ? Encoding::Masked32 : Encoding::Bgrx32;
        return DibStatus::Ok;
    case 64: // a real, if rare, layout with 16-bit channels
        return DibStatus::Unsupported;
    default:
        return DibStatus::Malformed;
    }
    return masks ? DibStatus::Malformed : DibStatus::Ok;
}

bool MakeChannel(uint32_t mask, Channel& c) {
    if (mask == 0) {
        return false;
    }
    c.mask = mask;
    c.shift = static_cast<unsigned>(std::countr_zero(mask));
    c.max = mask >> c.shift;
    // Contiguous: the shifted mask is all ones.
    return (c.max & (c.max + 1)) == 0;
}

// The alpha channel a header declares, where it is a valid one: a fourth bit
// field beside the colour masks (BI_BITFIELDS with a header that has the field,
// BI_ALPHABITFIELDS), or the top byte of a 32-bit BI_RGB pixel where the header
// names 0xFF000000 its alpha mask. A mask that overlaps a colour or is not
// contiguous is taken for no alpha: such files were always read as opaque.
void ReadAlpha(const InfoExtras& x, const Header& h, Format& f) {
    uint32_t a = 0;
    if (h.compression == BI_ALPHABITFIELDS && h.size == kInfoHeaderSize) {
        a = x.maskBytes >= 16 ? le::U32(x.masks + 12) : 0;
    } else if (HasMasks(h.compression) ||
               (h.compression == BI_RGB && h.bitCount == 32 && h.alphaMask == 0xFF000000)) {
        a = h.alphaMask;
    }
    const uint32_t colours = f.red.mask | f.green.mask | f.blue.mask;
    const uint64_t limit = f.encoding == Encoding::Masked16 ? 0xFFFF : 0xFFFFFFFF;
    Channel c;
    if (a == 0 || a > limit || (a & colours) != 0 || !MakeChannel(a, c)) {
        return;
    }
    f.alpha = c;
}

DibStatus ReadMasks(const InfoExtras& x, const Header& h, Format& f) {
    uint32_t r = 0;
    uint32_t g = 0;
    uint32_t b = 0;
    if (HasMasks(h.compression)) {
        // Longer headers carry the masks; a 40-byte header is followed by them.
        if (x.masks == nullptr || x.maskBytes < 12) {
            return DibStatus::Malformed;
        }
        r = U32(x.masks);
        g = U32(x.masks + 4);
        b = U32(x.masks + 8);
    } else if (f.encoding == Encoding::Masked16) {
        r = 0x7C00;
        g = 0x03E0;
        b = 0x001F;
    } else if (f.encoding == Encoding::Bgrx32) {
        r = 0x00FF0000;
        g = 0x0000FF00;
        b = 0x000000FF;
    } else {
        return DibStatus::Ok;
    }
    const uint64_t limit = f.encoding == Encoding::Masked16 ? 0xFFFF : 0xFFFFFFFF;
    if (!MakeChannel(r, f.red) || !MakeChannel(g, f.green) || !MakeChannel(b, f.blue) ||
        r > limit || g > limit || b > limit || (r & g) != 0 || (r & b) != 0 || (g & b) != 0) {
        return DibStatus::Malformed;
    }
    ReadAlpha(x, h, f);
    if (f.encoding == Encoding::Masked32 && r == 0x00FF0000 && g == 0x0000FF00 && b == 0x000000FF) {
        f.encoding = Encoding::Bgrx32;
    }
    return DibStatus::Ok;
}

void ReadPalette(const InfoExtras& x, const Header& h, Format& f) {
    if (h.bitCount > 8 || x.table == nullptr) {
        return; // a table beside true-colour pixels is only a display hint
    }
    const uint64_t full = uint64_t{1} << h.bitCount;
    const uint64_t count = x.entries < full ? x.entries : full;
    const uint8_t* p = x.table;
    for (uint64_t i = 0; i < count; ++i, p += x.entrySize) {
        std::memcpy(f.palette + 4 * i, p, 3);
    }
}

} // namespace

bool KnownHeaderSize(uint32_t size) {
    switch (size) {
    case kCoreHeaderSize:
    case kOs2V2ShortHeaderSize:
    case kInfoHeaderSize:
    case kV2HeaderSize:
    case kV3HeaderSize:
    case kOs2V2HeaderSize:
    case kV4HeaderSize:
    case kV5HeaderSize:
        return true;
    default:
        return false;
    }
}

InfoHeader ReadInfoHeader(const uint8_t* info, uint32_t size) {
    InfoHeader h;
    h.size = size;
    if (size == kCoreHeaderSize) {
        // 16-bit unsigned sizes, always bottom-up, never compressed.
        h.width = U16(info + info_field::kCoreWidth);
        h.height = U16(info + info_field::kCoreHeight);
        h.planes = U16(info + info_field::kCorePlanes);
        h.bitCount = U16(info + info_field::kCoreBitCount);
        return h;
    }
    h.width = I32(info + info_field::kWidth);
    h.height = I32(info + info_field::kHeight);
    h.planes = U16(info + info_field::kPlanes);
    h.bitCount = U16(info + info_field::kBitCount);
    // The short 16-byte header ends after the bit count.
    if (size >= info_field::kClrUsed + 4) {
        h.compression = U32(info + info_field::kCompression);
        h.sizeImage = U32(info + info_field::kSizeImage);
        h.clrUsed = U32(info + info_field::kClrUsed);
    }
    if (size >= kV3HeaderSize && !IsOs2V2(size)) {
        h.alphaMask = U32(info + info_field::kAlphaMask);
    }
    return h;
}

const char* DibStatusText(DibStatus s) {
    switch (s) {
    case DibStatus::Ok:
        return "no error";
    case DibStatus::Unsupported:
        return "unsupported bitmap layout";
    case DibStatus::Malformed:
        return "malformed bitmap header";
    case DibStatus::Truncated:
        return "pixel data is truncated";
    case DibStatus::Corrupt:
        return "corrupt compressed data";
    case DibStatus::BadTarget:
        return "no drawing target";
    }
    return "unknown error";
}

DibStatus BuildFormat(const InfoHeader& h, const InfoExtras& extras, Format& f) {
    if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN || h.planes != 1) {
        return DibStatus::Malformed;
    }
    if (UnsupportedCompression(h)) {
        return DibStatus::Unsupported;
    }
    if (DibStatus s = ChooseEncoding(h, f.encoding); s != DibStatus::Ok) {
        return s;
    }
    f.width = h.width;
    f.height = h.height < 0 ? -h.height : h.height;
    f.bottomUp = h.height > 0;
    if (IsRle(f.encoding) && !f.bottomUp) {
        return DibStatus::Malformed; // run-length data is defined bottom-up only
    }
    if (DibStatus s = ReadMasks(extras, h, f); s != DibStatus::Ok) {
        return s;
    }
    ReadPalette(extras, h, f);
    // Widths below 2^31 and at most 32 bits per pixel: no overflow in 64 bits.
    f.stride = ((int64_t{h.bitCount} * f.width + 31) >> 5) << 2;
    return DibStatus::Ok;
}

} // namespace bmp
