// Counting one volume as a request asks: a multi-page TIFF read into a bit
// volume by the threshold (one Otsu level over the whole stack), or a volume
// made otherwise; the cubes of every size at (0, 0, 0), the placements, the
// surface of the set and the fit, into the same result pictures have.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/BitVolume.h"
#include "count/CountRequest.h"
#include "count/CountResult.h"
#include "picture/TiffStack.h"

class ThreadPool;

// The sizes a request counts on a volume of this size: without given sizes
// (and with the default series) the series up to a quarter of its shortest
// side.
std::vector<int32_t> VolumeSizesFor(const CountRequest& request, int32_t width, int32_t height,
                                    int32_t depth);

// Reads the pages of the TIFF `file` (bytes, as the system has it) into
// `volume` by the request's threshold: the window's rule (with the warning
// about a stack of more than two colours), a level, or auto, Otsu's level of
// the histogram of every voxel of the stack, which takes a second read. The
// voxel budget is the request's maxPixels. Fills the result's threshold and
// adds the remark on voxels that the file says are not cubes
// (VoxelShapeNote). Throws what the stack reader throws.
TiffStackInfo ReadCountVolume(const std::string& file, const CountRequest& request,
                              BitVolume& volume, CountResult& result, ThreadPool* pool);

// What the request counts of `volume`, in place: with `surface` the surface of
// the fitted set (SurfaceVolume, of the black or the white voxels),
// else the volume as it is.
void PrepareCountVolume(BitVolume& volume, const CountRequest& request, ThreadPool* pool);

// Counts and analyses a volume already prepared (its file, threshold and
// notes already in `result`, which gets the rest): per size the four
// quantities of the grid at (0, 0, 0) (CountVolume), the placements the
// request asks for (CountVolumeOrigins), and the fit by the one selection
// with the shortest side standing for the shorter side. Throws on failure
// (std::bad_alloc when the count does not fit in memory).
void CountVolumeSeries(const BitVolume& volume, const CountRequest& request, CountResult& result,
                       ThreadPool* pool);

// The whole count of one stack file; never throws: a failure is the result's
// error and status, as for CountPictureFile.
CountResult CountStackFile(const std::string& file, const CountRequest& request,
                           ThreadPool* pool);

// The same for a volume made otherwise (an array in memory), taken over and
// prepared by the request: `known` holds what is known of it already (file,
// threshold, notes).
CountResult CountVolumeAnalysis(BitVolume volume, const CountRequest& request, CountResult known,
                                ThreadPool* pool);
