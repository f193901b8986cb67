// Box-counting loops on 256-bit vectors, where the processor has them
// (looked up once, at run time). Elsewhere they do nothing and say so, and
// the callers' own loops do the work.
#pragma once

#include <array>
#include <cstdint>

// Whether the processor has the vectors, and whether they are used now: the
// callers ask WideVectorsActive once per picture and then call the loops
// below, which themselves only check that the processor has them.
bool WideVectorsAvailable();
bool WideVectorsActive();
// For tests: switches them off (or back on where available); returns the
// previous setting.
bool SetWideVectors(bool enabled);

// Over pixels [0, width) of rows[0 .. count-1]: ORs into `any` and ANDs into
// `all` the bits "the red byte of pixel x is 255 in that row", bit x of word
// x / 64 (bits past `width` are left alone). Only where the processor has
// the vectors; elsewhere it does nothing.
void AccumulateRedOfRows(uint8_t* const* rows, int64_t count, int64_t width, uint64_t* any,
                         uint64_t* all);

// Boxes of 2 x 2 pixels, sixteen at a time.

struct PairCounts {
    uint64_t black = 0;
    uint64_t white = 0;
    uint64_t blackWhite = 0;
};

class TPairScanner {
public:
    // Index 1: black boxes, 2: white, 3: black-and-white (0 is not used);
    // colours are blue, green, red.
    TPairScanner(const std::array<bool, 4>& on,
                 const std::array<std::array<uint8_t, 3>, 4>& colour);

    // One row of boxes: image rows r0 and r1 (the same row twice for a
    // cut-off last row). Classifies, counts into `counts` and paints into o0
    // and o1 (either may be null: that row is not painted; either may be the
    // input row itself) the boxes of the first pixels of the row, 32 pixels a
    // step, and returns how many pixels it took: a multiple of 32, or 0 when
    // the vectors are not there.
    int64_t Scan(const uint8_t* r0, const uint8_t* r1, uint8_t* o0, uint8_t* o1, int64_t width,
                 PairCounts& counts) const;

private:
    // The vector constants, in the order the scan loads them.
    alignas(32) std::array<std::array<uint8_t, 32>, 10> table_{};
};
