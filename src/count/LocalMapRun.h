// The local-dimension map of one picture as every front end asks for it: the
// count's request (threshold, set, edge rule, precision, sizes, fit sizes)
// with a window and a step, read and mapped by the analysis layer's
// LocalDimensionMap.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/LocalMap.h"
#include "bitmap/BitPlane.h"
#include "count/CountRequest.h"
#include "count/CountResult.h"

class ThreadPool;

struct LocalMapRequest {
    // Threshold, set, edge, exact, sizes (when given), fit sizes, jobs, limits.
    CountRequest count;
    // The window's side W; the step S (0: W / 4).
    int32_t window = 0;
    int32_t step = 0;
};

// A window or step: a decimal number from 1 to 2147483647; `option` names it
// in the message ("--window", "window"). Throws QuimbrelError (Usage).
int32_t ParseMapLength(std::string_view text, std::string_view option);

// What no picture can change: a window given, no automatic fit range (each
// window's fit takes the sizes the request gives), fit sizes among the given
// sizes (CheckRequest's rules for a dimension). Throws Usage.
void CheckLocalMapRequest(const LocalMapRequest& request);

// The analysis layer's settings for the request.
LocalMapSettings LocalMapSettingsOf(const LocalMapRequest& request);

struct LocalMapResult {
    // The file name (bytes); empty for a picture in memory.
    std::string file;
    int32_t width = 0;
    int32_t height = 0;
    LocalMap map;
    // Warnings about the picture (damaged data, more than two colours) and
    // the threshold it was made black and white with.
    std::vector<CountNote> notes;
    std::optional<int> threshold;
};

// Maps a plane already read. Throws QuimbrelError (Value) for a window beyond
// the picture's shorter side.
LocalMapResult MapPlane(const BitPlane& plane, const LocalMapRequest& request, ThreadPool* pool);

// Reads `file` by the request's threshold (ReadCountPlane) and maps it.
// Throws what the reader throws (the pixel limit's message says how to raise
// it), or what MapPlane throws.
LocalMapResult MapPictureFile(const std::string& file, const LocalMapRequest& request,
                              ThreadPool* pool);

// The smallest and largest value of the map, and how many windows have none
// (NaN).
struct LocalMapRange {
    float low = 0;
    float high = 0;
    size_t impossible = 0;
};
LocalMapRange RangeOf(const LocalMap& map);

// One line about a map: "local map: 13 x 13 windows of 256 (step 64), sizes
// 2-64 (9), D 1.2345 to 1.8901, no fit in 3".
std::string LocalMapLine(const LocalMapResult& result);
