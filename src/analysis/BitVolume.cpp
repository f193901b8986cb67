#include "analysis/BitVolume.h"

#include <algorithm>

#include "platform/ThreadPool.h"
#include "bitmap/VoxelBudget.h"
#include "platform/Error.h"

void BitVolume::Resize(int32_t w, int32_t h, int32_t d) {
    if (w <= 0 || h <= 0 || d <= 0) {
        w = h = d = 0;
    }
    const size_t words = (static_cast<size_t>(w) + 63) / 64;
    std::vector<uint64_t> bits(words * static_cast<size_t>(h) * static_cast<size_t>(d) + 1, 0);
    Bits.swap(bits);
    Width = w;
    Height = h;
    Depth = d;
    WordsPerRow = words;
}

void BitVolume::SetWhite(int32_t x, int32_t y, int32_t z, bool white) {
    uint64_t& word = Row(y, z)[static_cast<size_t>(x) / 64];
    const uint64_t bit = uint64_t{1} << (static_cast<unsigned>(x) % 64);
    word = white ? (word | bit) : (word & ~bit);
}

namespace {

// Row `y` of the volume seen as one tall picture.
uint64_t* TallRow(BitVolume& v, int32_t y) {
    return v.Bits.data() + static_cast<size_t>(y) * v.WordsPerRow;
}

} // namespace

void BitVolumeSink::Begin(int32_t width, int32_t height) {
    if (Depth <= 0 || height % Depth != 0) {
        throw QuimbrelError(ErrorKind::Value, "a stack of " + std::to_string(Depth) +
                                                  " slices cannot be " +
                                                  std::to_string(height) + " rows tall");
    }
    Volume.Resize(width, height / Depth, Depth);
}

void BitVolumeSink::Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) {
    for (int32_t r = 0; r < count; ++r, pixels += stride) {
        PackRowByRule(pixels, Volume.Width, Rule, TallRow(Volume, y + r));
    }
}

std::unique_ptr<IRowSink> BitVolumeSink::Part() {
    return std::make_unique<BitVolumeSink>(Volume, Depth, Rule);
}

void BitVolumeSink::OneBitRows(int32_t y, int32_t count, const uint8_t* bits, size_t stride,
                               const uint8_t (&colours)[2][3]) {
    for (int32_t r = 0; r < count; ++r, bits += stride) {
        PackOneBitRowByRule(bits, Volume.Width, colours, Rule, TallRow(Volume, y + r));
    }
}

void BitVolumeSliceSink::Begin(int32_t width, int32_t height) {
    if (width != Volume.Width || height != Volume.Height) {
        throw QuimbrelError(ErrorKind::Value,
                            "a slice of " + std::to_string(width) + " x " +
                                std::to_string(height) + " pixels for a volume of " +
                                std::to_string(Volume.Width) + " x " +
                                std::to_string(Volume.Height));
    }
    if (Z < 0 || Z >= Volume.Depth) {
        throw QuimbrelError(ErrorKind::Value, "slice " + std::to_string(Z) +
                                                  " of a volume of depth " +
                                                  std::to_string(Volume.Depth));
    }
}

void BitVolumeSliceSink::Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) {
    for (int32_t r = 0; r < count; ++r, pixels += stride) {
        PackRowByRule(pixels, Volume.Width, Rule, Volume.Row(y + r, Z));
    }
}

std::unique_ptr<IRowSink> BitVolumeSliceSink::Part() {
    return std::make_unique<BitVolumeSliceSink>(Volume, Z, Rule);
}

void BitVolumeSliceSink::OneBitRows(int32_t y, int32_t count, const uint8_t* bits, size_t stride,
                                    const uint8_t (&colours)[2][3]) {
    for (int32_t r = 0; r < count; ++r, bits += stride) {
        PackOneBitRowByRule(bits, Volume.Width, colours, Rule, Volume.Row(y + r, Z));
    }
}

namespace {

// Packs one row of bytes: bit x set when white(byte x).
template <class IsWhite>
void PackBytes(const uint8_t* row, ptrdiff_t step, int32_t width, uint64_t* out, IsWhite white) {
    const auto w = static_cast<size_t>(width);
    for (size_t x0 = 0, word = 0; x0 < w; x0 += 64, ++word) {
        const auto n = static_cast<unsigned>(std::min<size_t>(64, w - x0));
        uint64_t bits = 0;
        const uint8_t* p = row + static_cast<ptrdiff_t>(x0) * step;
        for (unsigned b = 0; b < n; ++b, p += step) {
            bits |= static_cast<uint64_t>(white(*p)) << b;
        }
        out[word] = bits;
    }
}

} // namespace

void FillBitVolume(const VolumeView& view, WhiteRule rule, BitVolume& volume, ThreadPool* pool,
                   int64_t maxVoxels, const std::string& name) {
    CheckVoxelBudget(name, view.width, view.height, view.depth, maxVoxels);
    volume.Resize(view.width, view.height, view.depth);
    if (volume.Voxels() == 0) {
        return;
    }
    // White when the byte is at least `level` (Grey), or by its truth (Bool).
    const int level = rule.kind == WhiteRule::Kind::Red255 ? 255 : rule.level;
    const auto slice = [&](size_t zi) {
        const auto z = static_cast<int32_t>(zi);
        const uint8_t* base = view.data + static_cast<ptrdiff_t>(z) * view.sliceStride;
        for (int32_t y = 0; y < view.height; ++y) {
            const uint8_t* row = base + static_cast<ptrdiff_t>(y) * view.rowStride;
            uint64_t* out = volume.Row(y, z);
            switch (view.layout) {
            case VolumeView::Layout::Grey:
                PackBytes(row, view.voxelStride, view.width, out,
                          [level](uint8_t v) { return v >= level; });
                break;
            case VolumeView::Layout::BoolWhite:
                PackBytes(row, view.voxelStride, view.width, out,
                          [](uint8_t v) { return v != 0; });
                break;
            case VolumeView::Layout::BoolBlack:
                PackBytes(row, view.voxelStride, view.width, out,
                          [](uint8_t v) { return v == 0; });
                break;
            }
        }
    };
    ParallelFor(pool, static_cast<size_t>(view.depth), slice);
}

LuminanceHistogram VolumeHistogram(const VolumeView& view) {
    LuminanceHistogram h{};
    for (int32_t z = 0; z < view.depth; ++z) {
        for (int32_t y = 0; y < view.height; ++y) {
            const uint8_t* p = view.data + static_cast<ptrdiff_t>(z) * view.sliceStride +
                               static_cast<ptrdiff_t>(y) * view.rowStride;
            for (int32_t x = 0; x < view.width; ++x, p += view.voxelStride) {
                uint8_t v = *p;
                if (view.layout == VolumeView::Layout::BoolWhite) {
                    v = v != 0 ? 255 : 0;
                } else if (view.layout == VolumeView::Layout::BoolBlack) {
                    v = v != 0 ? 0 : 255;
                }
                ++h[v];
            }
        }
    }
    return h;
}
