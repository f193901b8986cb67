// Where a decoder delivers a picture: bands of 24-bit rows, so that a picture
// can be turned into another form (a pixel buffer, a bit plane, a histogram)
// without ever being held whole at 24 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class IRowSink {
public:
    virtual ~IRowSink() = default;
    // Called once, before any rows, with the picture's size (both at least 1).
    virtual void Begin(int32_t width, int32_t height) = 0;
    // `count` rows starting at row `y` (0 is the top row), each `width` pixels of
    // three bytes blue, green, red, the rows `stride` bytes apart. Bands may come
    // in any order (a bottom-up file delivers its bottom rows first); every row
    // comes exactly once. The bytes are valid only during the call.
    virtual void Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) = 0;

    // Where the sink keeps rows y .. y + count - 1 itself, if it does: the first
    // one's address, the rows `stride` bytes apart, `width` * 3 bytes each; null
    // (the default) when it does not. A decoder may then write those rows there
    // and deliver them with Rows() at that very address, which the sink takes as
    // already in place. `zeroed` says whether rows nothing was written to are
    // black as they stand, so that a decoder need not clear them.
    virtual uint8_t* RowsInPlace(int32_t /*y*/, int32_t /*count*/, size_t& /*stride*/,
                                 bool& /*zeroed*/) {
        return nullptr;
    }
    // A sink of its own through which one thread takes some of the bands while
    // other threads take others, made after Begin(): its Rows() go where this
    // sink's would, or into a share of this sink's result that Join() adds in.
    // Null (the default) when the sink takes its bands from one thread only.
    virtual std::unique_ptr<IRowSink> Part() { return nullptr; }
    // Takes back a part of this sink once no more rows go to it. Parts are
    // made and joined one at a time (never two calls of Part() or Join() at
    // once) but in no fixed order: what a sink makes of them must not depend
    // on that order.
    virtual void Join(IRowSink& /*part*/) {}
    // The rows a part takes come in whole blocks of this many picture rows
    // from the top (the last block cut at the height), never a block shared
    // between two parts; 1 (the default) when any rows will do.
    virtual int32_t PartRows() const { return 1; }
    // Whether the sink takes the rows of a one-bit picture as they are stored
    // (OneBitRows) in place of Rows(); then a decoder may hand them on so.
    virtual bool TakesOneBitRows() const { return false; }
    // `count` rows starting at row `y`, `stride` bytes apart, one bit per pixel,
    // the leftmost pixel in the first byte's top bit: a clear bit is pixel
    // colour `colours[0]`, a set bit `colours[1]` (blue, green, red each). Bits
    // past the width may hold anything.
    virtual void OneBitRows(int32_t /*y*/, int32_t /*count*/, const uint8_t* /*bits*/,
                            size_t /*stride*/, const uint8_t (& /*colours*/)[2][3]) {}
    // Whether the sink takes the rows of a picture of more than 8 bits per
    // sample at their full depth (DeepRows) in place of Rows(); a decoder then
    // hands every row of such a picture on so.
    virtual bool TakesDeepRows() const { return false; }
    // `count` rows starting at row `y`, `stride` bytes apart, each `width`
    // pixels of three 16-bit values red, green, blue, alpha already composited
    // over white. Rows() of the same picture would carry Narrow16 of each.
    virtual void DeepRows(int32_t /*y*/, int32_t /*count*/, const uint16_t* /*rgb*/,
                          size_t /*stride*/) {}
    // Whether the sink takes the rows of an 8-bit grey picture one byte a
    // pixel (GreyRows) in place of Rows(); a decoder may then hand them on so.
    virtual bool TakesGreyRows() const { return false; }
    // `count` rows starting at row `y`, `stride` bytes apart, each `width`
    // grey levels of one byte; Rows() would carry each byte as blue, green
    // and red alike.
    virtual void GreyRows(int32_t /*y*/, int32_t /*count*/, const uint8_t* /*grey*/,
                          size_t /*stride*/) {}
};

// A 16-bit sample as 8 bits: v / 257 rounded to the nearest, the one mapping
// every reader uses.
constexpr uint8_t Narrow16(uint32_t v) {
    return static_cast<uint8_t>((v + 128) / 257);
}

// A 16-bit channel value composited over white with 16-bit alpha `a`.
constexpr uint16_t OverWhite16(uint32_t c, uint32_t a) {
    return static_cast<uint16_t>((uint64_t{c} * a + uint64_t{65535} * (65535 - a) + 32767) / 65535);
}

// A channel value composited over white with alpha `a` (0 transparent, 255 opaque).
constexpr uint8_t OverWhite(uint8_t c, uint8_t a) {
    return static_cast<uint8_t>((c * a + 255 * (255 - a) + 127) / 255);
}
