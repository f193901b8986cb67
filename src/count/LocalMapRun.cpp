/*
 * Checks a request for a local-dimension map, reads the picture into a bit plane through the
 * count's own reader, maps it and sums the map up in a line of text. MapPictureFile joins reading
 * and mapping, while MapPlane serves a plane already in memory. Errors are thrown to the caller,
 * not stored in the result.
 */
#include "count/LocalMapRun.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "count/CountFormat.h"
#include "count/CountRun.h"
#include "platform/Error.h"

int32_t ParseMapLength(std::string_view text, std::string_view option) {
    int64_t value = 0;
    bool ok = !text.empty();
    for (const char c : text) {
        ok = ok && c >= '0' && c <= '9';
        if (!ok) {
            break;
        }
        // Capped at one above the largest allowed value, so a long run of digits cannot overflow
        // and is still refused below: once reached, the cap holds for each further digit.
        value = std::min<int64_t>(value * 10 + (c - '0'),
                                  int64_t{std::numeric_limits<int32_t>::max()} + 1);
    }
    if (!ok || value < 1 || value > std::numeric_limits<int32_t>::max()) {
        throw QuimbrelError(ErrorKind::Usage,
                            std::string(option) + " " + Quoted(text) +
                                " is not valid: it must be a whole number from 1 to 2147483647");
    }
    return static_cast<int32_t>(value);
}

void CheckLocalMapRequest(const LocalMapRequest& r) {
    const FrontEndWords& w = r.count.words;
    if (r.window < 1) {
        throw QuimbrelError(ErrorKind::Usage, "the local map needs a window");
    }
    if (r.count.autoFitSizes) {
        throw QuimbrelError(ErrorKind::Usage,
                            w.fitSizes + " auto is not taken by the local map: each window's "
                                         "fit takes the sizes given");
    }
    // Checked on a copy with the dimension switched on, so that CheckRequest applies its fit rules
    // even if the request did not ask for one.
    CountRequest fit = r.count;
    fit.dimension = true;
    CheckRequest(fit);
}

LocalMapSettings LocalMapSettingsOf(const LocalMapRequest& r) {
    LocalMapSettings s;
    s.window = r.window;
    s.step = r.step;
    if (r.count.sizesGiven) {
        s.sizes = r.count.sizes;
    }
    s.fitSizes = r.count.fitSizes;
    s.set = FigureSetOf(r.count.set);
    s.edge = r.count.edge;
    s.exact = r.count.exact;
    return s;
}

LocalMapResult MapPlane(const BitPlane& plane, const LocalMapRequest& r, ThreadPool* pool) {
    LocalMapResult out;
    out.width = plane.Width;
    out.height = plane.Height;
    out.map = LocalDimensionMap(plane, LocalMapSettingsOf(r), pool);
    return out;
}

LocalMapResult MapPictureFile(const std::string& file, const LocalMapRequest& r,
                              ThreadPool* pool) {
    BitPlane plane;
    CountResult read;
    read.file = file;
    try {
        ReadCountPlane(file, r.count, plane, read, pool);
    } catch (const QuimbrelError& e) {
        // Only this kind gets the hint on raising the pixel limit; the bare throw passes the
        // others on unchanged.
        if (e.Kind() == ErrorKind::Value) {
            throw QuimbrelError(ErrorKind::Value, ReadFailure(e, r.count.words));
        }
        throw;
    }
    LocalMapResult out;
    try {
        out = MapPlane(plane, r, pool);
    } catch (const QuimbrelError& e) {
        // The mapping does not know the file, so its name is put in front here; the kind is kept
        // for callers that act on it.
        throw QuimbrelError(e.Kind(), PictureSubject(file) + ": " + e.what());
    }
    out.file = file;
    out.notes = std::move(read.notes);
    out.threshold = read.threshold;
    return out;
}

LocalMapRange RangeOf(const LocalMap& map) {
    LocalMapRange range;
    // Tells the first real value from the initial zeros. For 1.2 and 1.8 the low end is 1.2; a
    // minimum started at 0 would stay 0.
    bool any = false;
    for (const float v : map.values) {
        if (std::isnan(v)) {
            ++range.impossible;
            continue;
        }
        range.low = any ? std::min(range.low, v) : v;
        range.high = any ? std::max(range.high, v) : v;
        any = true;
    }
    return range;
}

std::string LocalMapLine(const LocalMapResult& result) {
    const LocalMap& m = result.map;
    const LocalMapRange range = RangeOf(m);
    std::string line = "local map: " + std::to_string(m.columns) + " x " +
                       std::to_string(m.rows) + " windows of " + std::to_string(m.window) +
                       " (step " + std::to_string(m.step) + "), sizes ";
    // The empty case is settled first because front and back must not be called on an empty list.
    line += m.sizes.empty() ? std::string("none")
                            : std::to_string(m.sizes.front()) + "-" +
                                  std::to_string(m.sizes.back()) + " (" +
                                  std::to_string(m.sizes.size()) + ")";
    // True when at least one window has a value. If all are NaN, low and high are still their
    // initial 0 and would read as real dimensions.
    if (range.impossible < m.values.size()) {
        line += ", D " + FourDecimals(range.low) + " to " + FourDecimals(range.high);
    }
    if (range.impossible > 0) {
        line += ", no fit in " + std::to_string(range.impossible);
    }
    return line + '\n';
}
