/*
 * Multiplies a volume's three sides without losing an overflow, then tests the count against the
 * caller's limit and the one-bit storage size against the address space. The limit comes first, so
 * a volume failing both tests is reported as TooManyVoxels.
 */
#include "bitmap/VoxelBudget.h"

#include <cstddef>
#include <limits>

namespace {

__extension__ using Wide = unsigned __int128;

std::string VoxelDimensions(int64_t w, int64_t h, int64_t d) {
    return std::to_string(w) + " \u00d7 " + std::to_string(h) + " \u00d7 " + std::to_string(d) +
           " voxels";
}

} // namespace

QuimbrelError TooManyVoxels(const std::string& name, int64_t width, int64_t height, int64_t depth,
                            int64_t limit) {
    return {ErrorKind::Value, Quoted(name) + " is too large: " +
                                  VoxelDimensions(width, height, depth) + ", above the limit of " +
                                  std::to_string(limit) + " voxels"};
}

int64_t CheckVoxelBudget(const std::string& name, int64_t width, int64_t height, int64_t depth,
                         int64_t maxVoxels) {
    if (width < 0 || height < 0 || depth < 0) {
        throw QuimbrelError(ErrorKind::Value, Quoted(name) + " has a negative side: " +
                                                  VoxelDimensions(width, height, depth));
    }
    // Three sides of up to 2^63 multiply to at most 2^189: worked out in 128
    // bits after the first product, which cannot overflow them.
    const Wide area = static_cast<Wide>(width) * static_cast<Wide>(height);
    // Dividing the maximum by `depth` compares without forming the full product; the zero test
    // keeps the division defined.
    const bool huge = depth != 0 && area > static_cast<Wide>(std::numeric_limits<int64_t>::max()) /
                                               static_cast<Wide>(depth);
    // Saturated when `huge`, which is why the limit test below also looks at the flag.
    const int64_t voxels = huge ? std::numeric_limits<int64_t>::max()
                                : static_cast<int64_t>(area * static_cast<Wide>(depth));
    if (maxVoxels > 0 && (huge || voxels > maxVoxels)) {
        throw TooManyVoxels(name, width, height, depth, maxVoxels);
    }
    // Each row rounds up to whole words, plus one extra word overall: 65 x 2 x 3 gives 2 * 2 * 3 +
    // 1 = 13.
    const Wide words = (static_cast<Wide>(width) + 63) / 64 * static_cast<Wide>(height) *
                           static_cast<Wide>(depth) +
                       1;
    // `huge` matters here too: for such sides the word product may itself have wrapped in 128
    // bits.
    if (huge || words > static_cast<Wide>(std::numeric_limits<ptrdiff_t>::max() / 8)) {
        throw QuimbrelError(ErrorKind::Unsupported, Quoted(name) + " is too large: " +
                                                        VoxelDimensions(width, height, depth));
    }
    return voxels;
}
