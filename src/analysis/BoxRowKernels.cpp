#include "analysis/BoxRowKernels.h"
#include "platform/Cpu.h"

#include <algorithm>
#include <bit>

namespace {

constexpr uint64_t kAllBits = ~uint64_t{0};

// The low n bits, 0 <= n <= 64.
uint64_t LowBits(int64_t n) {
    return n >= 64 ? kAllBits : (uint64_t{1} << n) - 1;
}

// The 64 bits of `row` from bit a on; the bits taken from past the row's last
// word come from the readable word after it. Without a branch: the double
// shift is 0 when a is a multiple of 64.
uint64_t Window(const uint64_t* row, int64_t a) {
    const auto w = static_cast<size_t>(a / 64);
    const auto s = static_cast<unsigned>(a % 64);
    return (row[w] >> s) | ((row[w + 1] << 1) << (63 - s));
}

// Whether any bit in [a, b) of `row` is set.
bool AnySet(const uint64_t* row, int64_t a, int64_t b) {
    for (int64_t at = a; at < b; at += 64) {
        if ((Window(row, at) & LowBits(b - at)) != 0) {
            return true;
        }
    }
    return false;
}

// Whether every bit in [a, b) of `row` is set.
bool AllSet(const uint64_t* row, int64_t a, int64_t b) {
    for (int64_t at = a; at < b; at += 64) {
        const uint64_t m = LowBits(b - at);
        if ((Window(row, at) & m) != m) {
            return false;
        }
    }
    return true;
}

} // namespace

BoxClass ClassOfColumns(const uint64_t* any, const uint64_t* all, int64_t a, int64_t b) {
    const bool hasWhite = AnySet(any, a, b);
    const bool onlyWhite = hasWhite && AllSet(all, a, b);
    return ClassOf(!onlyWhite, hasWhite);
}

namespace {

void ClassifyCutBox(const uint64_t* any, const uint64_t* all, const BoxGrid& grid,
                    BoxRowCounts& row) {
    if (grid.cutRight) {
        row.last = ClassOfColumns(any, all, grid.wholeColumns * grid.n, grid.width);
    }
}

} // namespace

BoxRowCounts ClassifyRowByBoxes(const uint64_t* any, const uint64_t* all, const BoxGrid& grid) {
    BoxRowCounts row;
    for (int64_t c = 0; c < grid.wholeColumns; ++c) {
        ++row.whole[ClassOfColumns(any, all, c * grid.n, c * grid.n + grid.n)];
    }
    ClassifyCutBox(any, all, grid, row);
    return row;
}

namespace {

// The kernels that count bits are compiled twice: for the processor baseline,
// where a population count is a library call, and with the instruction where
// the processor has it (chosen at run time).
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__)) &&   \
    !defined(QUIMBREL_NO_SIMD)
#define QUIMBREL_POPCNT_TARGET 1
#define QUIMBREL_INLINE inline __attribute__((always_inline))
#else
#define QUIMBREL_POPCNT_TARGET 0
#define QUIMBREL_INLINE inline
#endif

QUIMBREL_INLINE BoxRowCounts PixelsKernel(const uint64_t* any, const BoxGrid& grid) {
    // Bits past the width are clear, so the set bits are the white pixels.
    const auto words = static_cast<size_t>((grid.width + 63) / 64);
    uint64_t white = 0;
    for (size_t w = 0; w < words; ++w) {
        white += static_cast<uint64_t>(std::popcount(any[w]));
    }
    BoxRowCounts row;
    row.whole[kWhiteBox] = white;
    row.whole[kBlackBox] = static_cast<uint64_t>(grid.width) - white;
    return row;
}

// Runs of boxes up to 64 bits wide: 64 / n fields of n bits per 64-bit window,
// each window tested with word arithmetic at once.
QUIMBREL_INLINE BoxRunTally FieldsKernel(const uint64_t* any, const uint64_t* all, int64_t begin,
                                         int64_t count, int64_t n) {
    const int64_t perWindow = 64 / n;
    // The top bit of each field of a full window.
    uint64_t tops = 0;
    for (int64_t j = 0; j < perWindow; ++j) {
        tops |= uint64_t{1} << (j * n + n - 1);
    }
    // A field is non-zero when adding all ones below its top bit carries into
    // the top bit, or the top bit is set already; fields do not carry into one
    // another because the sum below each top bit stays within the field.
    const auto nonZeroFields = [](uint64_t x, uint64_t top, uint64_t low) {
        return static_cast<uint64_t>(std::popcount((((x & low) + low) | x) & top));
    };
    uint64_t someWhite = 0; // boxes with a white pixel
    uint64_t someBlack = 0; // boxes with a black pixel
    int64_t c = 0;
    if (64 % n == 0 && begin % 64 == 0) {
        // Every full window is a word of the rows as it stands.
        const auto from = static_cast<size_t>(begin / 64);
        const auto full = static_cast<size_t>(count / perWindow);
        const uint64_t low = ~tops;
        for (size_t w = 0; w < full; ++w) {
            someWhite += nonZeroFields(any[from + w], tops, low);
            someBlack += nonZeroFields(~all[from + w], tops, low);
        }
        c = static_cast<int64_t>(full) * perWindow;
    }
    for (; c < count; c += perWindow) {
        const int64_t k = std::min(perWindow, count - c);
        const uint64_t used = LowBits(k * n);
        const uint64_t top = tops & used;
        const uint64_t low = used & ~top;
        const int64_t at = begin + c * n;
        someWhite += nonZeroFields(Window(any, at) & used, top, low);
        someBlack += nonZeroFields(~Window(all, at) & used, top, low);
    }
    return {someWhite, static_cast<uint64_t>(count) - someBlack};
}

BoxRowCounts FromRun(const BoxRunTally& run, int64_t count) {
    BoxRowCounts row;
    row.whole[kBlackBox] = static_cast<uint64_t>(count) - run.anyWhite;
    row.whole[kWhiteBox] = run.allWhite;
    row.whole[kBlackWhiteBox] = run.anyWhite - run.allWhite;
    return row;
}

#if QUIMBREL_POPCNT_TARGET
__attribute__((target("popcnt"))) BoxRowCounts PixelsPopcnt(const uint64_t* any,
                                                            const BoxGrid& grid) {
    return PixelsKernel(any, grid);
}
__attribute__((target("popcnt"))) BoxRunTally FieldsPopcnt(const uint64_t* any,
                                                           const uint64_t* all, int64_t begin,
                                                           int64_t count, int64_t n) {
    return FieldsKernel(any, all, begin, count, n);
}
bool HasPopcnt() {
    return cpu::HasPopcnt();
}
#endif

} // namespace

BoxRowCounts ClassifyRowOfPixels(const uint64_t* any, const BoxGrid& grid) {
#if QUIMBREL_POPCNT_TARGET
    if (HasPopcnt()) {
        return PixelsPopcnt(any, grid);
    }
#endif
    return PixelsKernel(any, grid);
}

namespace {

BoxRunTally Fields(const uint64_t* any, const uint64_t* all, int64_t begin, int64_t count,
                   int64_t n) {
#if QUIMBREL_POPCNT_TARGET
    if (HasPopcnt()) {
        return FieldsPopcnt(any, all, begin, count, n);
    }
#endif
    return FieldsKernel(any, all, begin, count, n);
}

} // namespace

BoxRowCounts ClassifyRowByFields(const uint64_t* any, const uint64_t* all, const BoxGrid& grid) {
    BoxRowCounts row = FromRun(Fields(any, all, 0, grid.wholeColumns, grid.n), grid.wholeColumns);
    ClassifyCutBox(any, all, grid, row);
    return row;
}

BoxRunTally TallyBoxRun(const uint64_t* any, const uint64_t* all, int64_t begin, int64_t count,
                        int64_t n) {
    if (n <= 64) {
        return Fields(any, all, begin, count, n);
    }
    BoxRunTally run;
    for (int64_t c = 0; c < count; ++c) {
        const BoxClass k = ClassOfColumns(any, all, begin + c * n, begin + c * n + n);
        run.anyWhite += (k & kWhiteBox) != 0 ? 1 : 0;
        run.allWhite += k == kWhiteBox ? 1 : 0;
    }
    return run;
}

BoxRowCounts ClassifyRowFrom(const uint64_t* any, const uint64_t* all, int64_t begin,
                             const BoxGrid& grid) {
    if (begin == 0 && grid.n > 1) {
        // (The pixel kernel counts whole words: it needs the bits past the
        // width clear, which a window of the rows need not have.)
        return ClassifyRow(any, all, grid);
    }
    BoxRowCounts row =
        FromRun(TallyBoxRun(any, all, begin, grid.wholeColumns, grid.n), grid.wholeColumns);
    if (grid.cutRight) {
        row.last = ClassOfColumns(any, all, begin + grid.wholeColumns * grid.n, begin + grid.width);
    }
    return row;
}

BoxRowCounts ClassifyRow(const uint64_t* any, const uint64_t* all, const BoxGrid& grid) {
    if (grid.n == 1) {
        return ClassifyRowOfPixels(any, grid);
    }
    if (grid.n <= 64) {
        return ClassifyRowByFields(any, all, grid);
    }
    return ClassifyRowByBoxes(any, all, grid);
}
