// Reading and checking a source's info block: header, bit masks, colour table.
#include <bit>
#include <cstring>

#include "platform/GdiDib.h"
#include "platform/LittleEndian.h"

namespace gdi::dib {

namespace {

using le::I32;
using le::U16;
using le::U32;

constexpr size_t kRgbQuadSize = 4;
constexpr size_t kRgbTripleSize = 3;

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
StretchStatus ChooseEncoding(const Header& h, Encoding& e) {
    const bool masks = h.compression == BI_BITFIELDS || h.compression == BI_ALPHABITFIELDS;
    switch (h.compression) {
    case BI_RLE8:
        e = Encoding::Rle8;
        return h.bitCount == 8 ? StretchStatus::Ok : StretchStatus::Malformed;
    case BI_RLE4:
        e = Encoding::Rle4;
        return h.bitCount == 4 ? StretchStatus::Ok : StretchStatus::Malformed;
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
        return StretchStatus::Ok;
    case 24:
        e = Encoding::Bgr24;
        break;
    case 32:
        e = masks ? Encoding::Masked32 : Encoding::Bgrx32;
        return StretchStatus::Ok;
    case 64: // a real, if rare, layout with 16-bit channels
        return StretchStatus::Unsupported;
    default:
        return StretchStatus::Malformed;
    }
    return masks ? StretchStatus::Malformed : StretchStatus::Ok;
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

StretchStatus ReadMasks(const DibSource& src, const Header& h, Format& f) {
    uint32_t r = 0;
    uint32_t g = 0;
    uint32_t b = 0;
    if (h.compression == BI_BITFIELDS || h.compression == BI_ALPHABITFIELDS) {
        // Longer headers carry the masks; a 40-byte header is followed by them.
        if (src.infoSize < info_field::kMasks + 12) {
            return StretchStatus::Malformed;
        }
        r = U32(src.info + info_field::kMasks);
        g = U32(src.info + info_field::kMasks + 4);
        b = U32(src.info + info_field::kMasks + 8);
    } else if (f.encoding == Encoding::Masked16) {
        r = 0x7C00;
        g = 0x03E0;
        b = 0x001F;
    } else {
        return StretchStatus::Ok;
    }
    const uint64_t limit = f.encoding == Encoding::Masked16 ? 0xFFFF : 0xFFFFFFFF;
    if (!MakeChannel(r, f.red) || !MakeChannel(g, f.green) || !MakeChannel(b, f.blue) ||
        r > limit || g > limit || b > limit || (r & g) != 0 || (r & b) != 0 || (g & b) != 0) {
        return StretchStatus::Malformed;
    }
    if (f.encoding == Encoding::Masked32 && r == 0x00FF0000 && g == 0x0000FF00 && b == 0x000000FF) {
        f.encoding = Encoding::Bgrx32;
    }
    return StretchStatus::Ok;
}

void ReadPalette(const DibSource& src, const Header& h, Format& f) {
    if (h.bitCount > 8) {
        return; // a table beside true-colour pixels is only a display hint
    }
    const uint64_t full = uint64_t{1} << h.bitCount;
    uint64_t count = (h.clrUsed == 0 || h.clrUsed > full) ? full : h.clrUsed;
    const bool core = h.size == kCoreHeaderSize;
    const size_t entry = core ? kRgbTripleSize : kRgbQuadSize;
    // Indexed pixels never come with bit masks, so the table follows the header.
    const size_t offset = h.size;
    const uint64_t available = src.infoSize > offset ? (src.infoSize - offset) / entry : 0;
    if (count > available) {
        count = available; // entries cut off by the end of the block stay black
    }
    const uint8_t* p = src.info + offset;
    for (uint64_t i = 0; i < count; ++i, p += entry) {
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
    return h;
}

StretchStatus ReadFormat(const DibSource& src, Format& f) {
    if (src.info == nullptr || src.infoSize < 4) {
        return StretchStatus::Malformed;
    }
    const uint32_t size = U32(src.info);
    if (size < kCoreHeaderSize) {
        return StretchStatus::Malformed;
    }
    if (!KnownHeaderSize(size)) {
        return StretchStatus::Unsupported;
    }
    if (src.infoSize < size) {
        return StretchStatus::Malformed;
    }
    const Header h = ReadInfoHeader(src.info, size);
    if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN || h.planes != 1) {
        return StretchStatus::Malformed;
    }
    if (UnsupportedCompression(h)) {
        return StretchStatus::Unsupported;
    }
    if (StretchStatus s = ChooseEncoding(h, f.encoding); s != StretchStatus::Ok) {
        return s;
    }
    f.width = h.width;
    f.height = h.height < 0 ? -h.height : h.height;
    f.bottomUp = h.height > 0;
    if (IsRle(f.encoding) && !f.bottomUp) {
        return StretchStatus::Malformed; // run-length data is defined bottom-up only
    }
    if (StretchStatus s = ReadMasks(src, h, f); s != StretchStatus::Ok) {
        return s;
    }
    ReadPalette(src, h, f);

    // Widths below 2^31 and at most 32 bits per pixel: no overflow in 64 bits.
    f.stride = ((int64_t{h.bitCount} * f.width + 31) >> 5) << 2;
    if (!IsRle(f.encoding)) {
        const uint64_t have = src.bits == nullptr ? 0 : src.bitsSize;
        // stride * height > have, without forming the product.
        if (static_cast<uint64_t>(f.stride) > have / static_cast<uint64_t>(f.height)) {
            return StretchStatus::Truncated;
        }
    }
    return StretchStatus::Ok;
}

} // namespace gdi::dib
