// The size checks a volume passes before it is allocated: the voxel count in
// 64 bits, against the same limit pictures have (BmpDecode.h's kDefaultMaxPixels
// counts voxels here), and against what one bit per voxel can address.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Error.h"

// "'NAME' is too large: W × H × D voxels, above the limit of N voxels", of kind
// Value: the refusal a larger limit would turn into a load.
QuimbrelError TooManyVoxels(const std::string& name, int64_t width, int64_t height, int64_t depth,
                            int64_t limit);

// The number of voxels of a width x height x depth volume (each side at
// least 0), checked: throws TooManyVoxels when it exceeds `maxVoxels` (0: no
// limit), and QuimbrelError (Unsupported) when the volume at one bit per voxel
// (rows padded to 64-bit words) would not fit in this machine's address space.
int64_t CheckVoxelBudget(const std::string& name, int64_t width, int64_t height, int64_t depth,
                         int64_t maxVoxels);
