// Where a decoder delivers a picture: bands of 24-bit rows, so that a picture
// can be turned into another form (a pixel buffer, a bit plane, a histogram)
// without ever being held whole at 24 bits.
#pragma once

#include <cstddef>
#include <cstdint>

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
};

// A channel value composited over white with alpha `a` (0 transparent, 255 opaque).
constexpr uint8_t OverWhite(uint8_t c, uint8_t a) {
    return static_cast<uint8_t>((c * a + 255 * (255 - a) + 127) / 255);
}
