// Converting uncompressed source rows into 24-bit target rows: one small pixel
// reader per encoding, chosen once per row, never per pixel.
#include "bitmap/BmpPixels.h"

#include <cstring>
#include <vector>

#include "bitmap/RowSink.h"

namespace bmp {

namespace {

// Writes exactly three bytes, so it can finish a row without touching what lies after it. The
// source may be a colour table entry, a 24-bit pixel or a 32-bit one; a fourth byte there is left
// unread.
void Put(uint8_t* out, const uint8_t* bgr) {
    out[0] = bgr[0];
    out[1] = bgr[1];
    out[2] = bgr[2];
}

// 1, 2 or 4 bits per pixel, leftmost pixel in the high bits of each byte.
template <unsigned Bits> struct IndexedPixel {
    const uint8_t* palette;
    void operator()(const uint8_t* row, int64_t x, uint8_t* out) const {
        constexpr int64_t perByte = 8 / Bits;
        const unsigned slot = static_cast<unsigned>(x % perByte);
        // The slot counts from the left, so slot 0 sits in the top bits. With 2 bits per pixel, x
        // = 5 gives byte 1, slot 1 and a shift of 8 - 2 * 2 = 4, which picks bits 5 and 4.
        const unsigned shift = 8 - Bits * (slot + 1);
        const unsigned index = (unsigned{row[x / perByte]} >> shift) & ((1u << Bits) - 1);
        Put(out, palette + size_t{4} * index);
    }
};

struct Indexed8Pixel {
    const uint8_t* palette;
    void operator()(const uint8_t* row, int64_t x, uint8_t* out) const {
        Put(out, palette + size_t{4} * unsigned{row[x]});
    }
};

struct Bgr24Pixel {
    void operator()(const uint8_t* row, int64_t x, uint8_t* out) const { Put(out, row + 3 * x); }
};

struct Bgrx32Pixel {
    void operator()(const uint8_t* row, int64_t x, uint8_t* out) const { Put(out, row + 4 * x); }
};

struct Masked32Pixel {
    Widen r, g, b;
    void operator()(const uint8_t* row, int64_t x, uint8_t* out) const {
        const uint8_t* p = row + 4 * x;
        // Assembled byte by byte, low byte first, so the result depends neither on the host's byte
        // order nor on the row's alignment. The channel masks apply to this value.
        const uint32_t v = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                           (uint32_t{p[3]} << 24);
        out[0] = b(v);
        out[1] = g(v);
        out[2] = r(v);
    }
};

// The same with the alpha channel `a`, composited over white.
struct Masked32AlphaPixel {
    Widen r, g, b, a;
    void operator()(const uint8_t* row, int64_t x, uint8_t* out) const {
        const uint8_t* p = row + 4 * x;
        const uint32_t v = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                           (uint32_t{p[3]} << 24);
        const uint8_t alpha = a(v);
        out[0] = OverWhite(b(v), alpha);
        out[1] = OverWhite(g(v), alpha);
        out[2] = OverWhite(r(v), alpha);
    }
};

template <class Pixel>
void SpanOf(const Pixel& px, const uint8_t* row, int64_t x0, int64_t n, uint8_t* out) {
    for (int64_t i = 0; i < n; ++i, out += 3) {
        px(row, x0 + i, out);
    }
}

// Each target pixel looks up its own source column, so columns may repeat (stretching) or be
// skipped (shrinking). That is why the pixel readers must work from any x without state carried
// over from the previous pixel.
template <class Pixel>
void GatherOf(const Pixel& px, const uint8_t* row, const int32_t* xs, int64_t n, uint8_t* out) {
    for (int64_t i = 0; i < n; ++i, out += 3) {
        px(row, xs[i], out);
    }
}

// The hot paths of whole-picture loads: one 4-byte store per pixel (its fourth
// byte is overwritten by the next pixel), three single bytes for the last one so
// that nothing past the span is touched.
void SpanIndexed8(const uint8_t* palette, const uint8_t* src, int64_t n, uint8_t* out) {
    // Needed because the last pixel is written outside the loop: with n = 0 it would read src[-1]
    // and write three bytes nobody asked for.
    if (n <= 0) {
        return;
    }
    // Stops one pixel early. For n = 3 the stores cover bytes 0-3 and 3-6, then the final Put
    // covers 6-8: nine bytes in all, and each spilled byte is replaced by the next pixel's blue.
    for (int64_t i = 0; i + 1 < n; ++i, out += 3) {
        std::memcpy(out, palette + size_t{4} * unsigned{src[i]}, 4);
    }
    Put(out, palette + size_t{4} * unsigned{src[n - 1]});
}

// 1, 2 or 4 bits per pixel, walking the bytes instead of dividing per pixel; the
// next byte is read only when a pixel in it follows.
template <unsigned Bits>
void SpanPacked(const uint8_t* palette, const uint8_t* row, int64_t x0, int64_t n, uint8_t* out) {
    // RowPacked calls this with n = 0 whenever the width fills whole bytes. Returning here also
    // keeps the first byte load below from reading beyond the row's pixels.
    if (n <= 0) {
        return;
    }
    constexpr unsigned perByte = 8 / Bits;
    constexpr unsigned mask = (1u << Bits) - 1;
    const uint8_t* p = row + x0 / perByte;
    unsigned slot = static_cast<unsigned>(x0 % perByte);
    unsigned byte = *p;
    for (int64_t i = 0; i + 1 < n; ++i, out += 3) {
        const unsigned index = (byte >> (8 - Bits * (slot + 1))) & mask;
        std::memcpy(out, palette + size_t{4} * index, 4);
        // The loop runs only while another pixel follows, so the byte loaded here is always used.
        // With 4 bits, x0 = 1 and n = 2, the first pixel ends byte 0 and byte 1 is loaded for the
        // last pixel.
        if (++slot == perByte) {
            slot = 0;
            byte = *++p;
        }
    }
    Put(out, palette + size_t{4} * ((byte >> (8 - Bits * (slot + 1))) & mask));
}

// 16 bits per pixel through one 65536-entry table of finished colours.
struct Table16Pixel {
    const uint8_t* table;
    void operator()(const uint8_t* row, int64_t x, uint8_t* out) const {
        const uint8_t* p = row + 2 * x;
        Put(out, table + size_t{4} * (unsigned{p[0]} | (unsigned{p[1]} << 8)));
    }
};

void SpanTable16(const uint8_t* table, const uint8_t* src, int64_t n, uint8_t* out) {
    if (n <= 0) {
        return;
    }
    for (int64_t i = 0; i + 1 < n; ++i, out += 3, src += 2) {
        std::memcpy(out, table + size_t{4} * (unsigned{src[0]} | (unsigned{src[1]} << 8)), 4);
    }
    Put(out, table + size_t{4} * (unsigned{src[0]} | (unsigned{src[1]} << 8)));
}

// Drops the fourth byte of each pixel, so it is right only where alpha is not used; the
// constructor switches the encoding to Masked32 in the other case.
void SpanBgrx32(const uint8_t* src, int64_t n, uint8_t* out) {
    if (n <= 0) {
        return;
    }
    for (int64_t i = 0; i + 1 < n; ++i, out += 3, src += 4) {
        std::memcpy(out, src, 4);
    }
    Put(out, src);
}

void MakeTable(const Channel& c, std::vector<uint8_t>& table, Widen& w) {
    // Set before the early return, since a channel without a table is computed from its mask and
    // shift.
    w.c = c;
    if (c.max == 0 || c.max > 0xFFFF) {
        return; // no bit fields, or too wide for a table: computed per pixel
    }
    table.resize(size_t{c.max} + 1);
    for (uint32_t v = 0; v <= c.max; ++v) {
        // Scales 0..max to 0..255, rounded to nearest: adding max before dividing by 2 * max adds
        // one half. For a 5-bit channel, max = 31 and v = 16 give (8160 + 31) / 62 = 132. With max
        // at most 0xFFFF the product fits in 32 bits.
        table[v] = static_cast<uint8_t>((v * 510 + c.max) / (c.max * 2));
    }
    // Taken after the resize, which may move the storage. The vector must not be resized again
    // while this pointer is in use.
    w.table = table.data();
}

// Whole bytes of 1, 2 or 4 bits per pixel through a table of the finished
// pixels of every byte value, then the pixels of a last partial byte.
template <unsigned Bits>
void RowPacked(const uint8_t* table, const uint8_t* palette, const uint8_t* row, int64_t n,
               uint8_t* out) {
    constexpr int64_t perByte = 8 / Bits;
    constexpr size_t entry = 3 * perByte;
    // The row must start at pixel 0, so that table entries line up with whole bytes. For 4 bits
    // and n = 5, two bytes give four pixels (12 bytes out), and SpanPacked does the fifth from
    // byte 2.
    const int64_t whole = n / perByte;
    for (int64_t i = 0; i < whole; ++i, out += entry) {
        std::memcpy(out, table + entry * row[i], entry);
    }
    SpanPacked<Bits>(palette, row, whole * perByte, n - whole * perByte, out);
}

// Lays out perByte finished pixels for each byte value, leftmost first, three bytes each with no
// gaps, so RowPacked can copy an entry straight into the row. With 2 bits, byte 0x1B holds the
// indices 0, 1, 2, 3.
template <unsigned Bits> void MakeByteTable(const uint8_t* palette, std::vector<uint8_t>& table) {
    constexpr unsigned perByte = 8 / Bits;
    constexpr unsigned mask = (1u << Bits) - 1;
    table.resize(size_t{256} * 3 * perByte);
    for (unsigned v = 0; v < 256; ++v) {
        for (unsigned k = 0; k < perByte; ++k) {
            const unsigned index = (v >> (8 - Bits * (k + 1))) & mask;
            Put(table.data() + size_t{3} * (perByte * v + k), palette + size_t{4} * index);
        }
    }
}

bool Alpha(const Format& f) {
    return f.useAlpha && f.alpha.mask != 0;
}

} // namespace

// Tells whether a pixel in these rows has a nonzero alpha, stopping at the first one found. It
// goes by the declared mask alone, not by useAlpha.
bool AnyAlpha(const Format& f, const uint8_t* rows, int64_t count, size_t stride) {
    const Channel& a = f.alpha;
    if (a.mask == 0) {
        return false;
    }
    // BuildFormat sets an alpha mask only for 16-bit and 32-bit pixels, so whatever is not
    // Masked16 here has four bytes per pixel.
    const bool wide = f.encoding != Encoding::Masked16;
    for (int64_t y = 0; y < count; ++y, rows += stride) {
        for (int64_t x = 0; x < f.width; ++x) {
            const uint8_t* p = rows + (wide ? 4 : 2) * x;
            uint32_t v = uint32_t{p[0]} | (uint32_t{p[1]} << 8);
            if (wide) {
                v |= (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
            }
            if ((v & a.mask) != 0) {
                return true;
            }
        }
    }
    return false;
}

// The channel tables come first because the 16-bit table below is computed through them. For
// formats without bit fields the masks are zero and these tables stay empty.
RowConverter::RowConverter(const Format& f) : f_(f), encoding_(f.encoding) {
    MakeTable(f.red, tables_[0], r_);
    MakeTable(f.green, tables_[1], g_);
    MakeTable(f.blue, tables_[2], b_);
    if (Alpha(f)) {
        MakeTable(f.alpha, tables_[3], a_);
        // BuildFormat reports the usual blue-green-red masks as Bgrx32 even when alpha is
        // declared, and the Bgrx32 paths never look at the fourth byte. Only the converter's own
        // encoding_ changes, so the switches here must test that and not f_.encoding.
        if (encoding_ == Encoding::Bgrx32) {
            encoding_ = Encoding::Masked32; // its fourth byte is alpha
        }
    }
    switch (encoding_) {
    case Encoding::Masked16:
        // Four bytes per entry although only three are filled: SpanTable16 copies four at a time,
        // and the spare byte keeps the read of the last entry inside the table.
        table16_.resize(size_t{65536} * 4);
        for (uint32_t v = 0; v < 65536; ++v) {
            uint8_t* e = table16_.data() + size_t{4} * v;
            const uint8_t alpha = Alpha(f) ? a_(v) : 255;
            e[0] = OverWhite(b_(v), alpha);
            e[1] = OverWhite(g_(v), alpha);
            e[2] = OverWhite(r_(v), alpha);
        }
        break;
    case Encoding::Indexed1:
        MakeByteTable<1>(f.palette, byteTable_);
        break;
    case Encoding::Indexed2:
        MakeByteTable<2>(f.palette, byteTable_);
        break;
    case Encoding::Indexed4:
        MakeByteTable<4>(f.palette, byteTable_);
        break;
    default:
        break;
    }
}

void RowConverter::Span(const uint8_t* row, int64_t x0, int64_t n, uint8_t* out) const {
    switch (encoding_) {
    case Encoding::Indexed1:
        // Packed pixels get x0 as a column, since a span may begin in the middle of a byte. The
        // encodings with whole bytes per pixel can advance the row pointer instead.
        SpanPacked<1>(f_.palette, row, x0, n, out);
        break;
    case Encoding::Indexed2:
        SpanPacked<2>(f_.palette, row, x0, n, out);
        break;
    case Encoding::Indexed4:
        SpanPacked<4>(f_.palette, row, x0, n, out);
        break;
    case Encoding::Indexed8:
        SpanIndexed8(f_.palette, row + x0, n, out);
        break;
    case Encoding::Masked16:
        SpanTable16(table16_.data(), row + 2 * x0, n, out);
        break;
    case Encoding::Bgr24:
        // memmove: a buffer may be drawn onto its own context.
        std::memmove(out, row + 3 * x0, static_cast<size_t>(n) * 3);
        break;
    case Encoding::Bgrx32:
        SpanBgrx32(row + 4 * x0, n, out);
        break;
    case Encoding::Masked32:
        if (Alpha(f_)) {
            SpanOf(Masked32AlphaPixel{r_, g_, b_, a_}, row, x0, n, out);
        } else {
            SpanOf(Masked32Pixel{r_, g_, b_}, row, x0, n, out);
        }
        break;
    case Encoding::Rle8:
    case Encoding::Rle4:
        break; // decoded as a stream, not by rows
    }
}

// Converts the full width from column 0, which is what lets the packed encodings use their byte
// tables. A span starting elsewhere, or ending short of the width, has to go through Span.
void RowConverter::Row(const uint8_t* row, uint8_t* out) const {
    switch (encoding_) {
    case Encoding::Indexed1:
        RowPacked<1>(byteTable_.data(), f_.palette, row, f_.width, out);
        break;
    case Encoding::Indexed2:
        RowPacked<2>(byteTable_.data(), f_.palette, row, f_.width, out);
        break;
    case Encoding::Indexed4:
        RowPacked<4>(byteTable_.data(), f_.palette, row, f_.width, out);
        break;
    default:
        Span(row, 0, f_.width, out);
        break;
    }
}

// The entries of xs are columns counted from the start of the row, not from the visible part, and
// each must lie within the picture because no range check is made here.
void RowConverter::Gather(const uint8_t* row, const int32_t* xs, int64_t n, uint8_t* out) const {
    switch (encoding_) {
    case Encoding::Indexed1:
        GatherOf(IndexedPixel<1>{f_.palette}, row, xs, n, out);
        break;
    case Encoding::Indexed2:
        GatherOf(IndexedPixel<2>{f_.palette}, row, xs, n, out);
        break;
    case Encoding::Indexed4:
        GatherOf(IndexedPixel<4>{f_.palette}, row, xs, n, out);
        break;
    case Encoding::Indexed8:
        GatherOf(Indexed8Pixel{f_.palette}, row, xs, n, out);
        break;
    case Encoding::Masked16:
        GatherOf(Table16Pixel{table16_.data()}, row, xs, n, out);
        break;
    case Encoding::Bgr24:
        GatherOf(Bgr24Pixel{}, row, xs, n, out);
        break;
    case Encoding::Bgrx32:
        GatherOf(Bgrx32Pixel{}, row, xs, n, out);
        break;
    case Encoding::Masked32:
        if (Alpha(f_)) {
            GatherOf(Masked32AlphaPixel{r_, g_, b_, a_}, row, xs, n, out);
        } else {
            GatherOf(Masked32Pixel{r_, g_, b_}, row, xs, n, out);
        }
        break;
    case Encoding::Rle8:
    case Encoding::Rle4:
        break;
    }
}

} // namespace bmp
