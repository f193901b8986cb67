// The Python module quimbrel: box counts, dimension fit and lacunarity of
// pictures given as numpy arrays or file names, on the same core as
// quimbrel-count, with the same results and the same messages.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PictureSource.h"
#include "PixelView.h"
#include "SummaryText.h"
#include "analysis/DimensionFit.h"
#include "analysis/BitPlaneCount.h"
#include "analysis/GridPlacements.h"
#include "analysis/Lacunarity.h"
#include "analysis/FitSelection.h"
#include "analysis/PlaneAnalysis.h"
#include "analysis/SizeSeries.h"
#include "platform/ThreadPool.h"
#include "analysis/Threshold.h"
#include "bitmap/BitPlane.h"
#include "platform/Error.h"

namespace py = pybind11;

namespace {

// --- Errors -------------------------------------------------------------------
// quimbrel.Error is the module's one exception type. Its subclasses sort the
// failures the way Python code catches them:
//   InvalidValue (also a ValueError): an argument the module cannot use;
//   FileError (also an OSError): a file that cannot be opened or read;
//   BadPicture (a FileError and an InvalidValue): a file that is there but
//     holds no picture the readers accept ("is not a bitmap file", a broken or
//     unsupported picture), so that both `except OSError` around a loop over
//     files and `except ValueError` for bad contents catch it.
// Every instance carries `kind`: "malformed", "unsupported", "file", "usage",
// "value" or "memory".
struct ErrorTypes {
    PyObject* error = nullptr;
    PyObject* invalidValue = nullptr;
    PyObject* fileError = nullptr;
    PyObject* badPicture = nullptr;
};
ErrorTypes g_errors;

const char* KindName(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::Malformed:
        return "malformed";
    case ErrorKind::Unsupported:
        return "unsupported";
    case ErrorKind::File:
        return "file";
    case ErrorKind::Usage:
        return "usage";
    case ErrorKind::Value:
        return "value";
    }
    return "value";
}

[[noreturn]] void Raise(PyObject* type, const std::string& message, const char* kind) {
    py::object instance = py::reinterpret_borrow<py::object>(type)(py::str(message));
    instance.attr("kind") = py::str(kind);
    PyErr_SetObject(type, instance.ptr());
    throw py::error_already_set();
}

[[noreturn]] void RaiseValue(const std::string& message) {
    Raise(g_errors.invalidValue, message, "value");
}

// Where a failure came from: reading the file, or working on the picture.
enum class Stage { Reading, Counting };

// Turns the C++ exception in flight into the module's exception. Call from a
// catch (...) block with the GIL held.
// `file` (as the command line prints it, empty for an array) names the picture
// in the message of a picture too large for memory, as quimbrel-count names it.
[[noreturn]] void RaiseCurrent(Stage stage, const std::string& file = {}) {
    try {
        throw;
    } catch (const py::error_already_set&) {
        throw;
    } catch (const QuimbrelError& e) {
        if (stage == Stage::Reading && e.Kind() == ErrorKind::Value) {
            // Only the pixel limit refuses a picture file as a value.
            Raise(g_errors.badPicture, e.what() + std::string(" (raise it with max_pixels=N)"),
                  KindName(e.Kind()));
        }
        PyObject* type = g_errors.invalidValue;
        switch (e.Kind()) {
        case ErrorKind::File:
            type = g_errors.fileError;
            break;
        case ErrorKind::Malformed:
        case ErrorKind::Unsupported:
        case ErrorKind::Value:
            type = stage == Stage::Reading ? g_errors.badPicture : g_errors.invalidValue;
            break;
        case ErrorKind::Usage:
            break;
        }
        Raise(type, e.what(), KindName(e.Kind()));
    } catch (const std::bad_alloc&) {
        const std::string message =
            (file.empty() ? std::string("the picture") : Quoted(file)) +
            " is too large: no memory for its series";
        PyErr_SetString(PyExc_MemoryError, message.c_str());
        throw py::error_already_set();
    }
}

PyObject* NewError(const char* name, const char* doc, py::handle bases) {
    PyObject* type = PyErr_NewExceptionWithDoc(name, doc, bases.ptr(), nullptr);
    if (type == nullptr) {
        throw py::error_already_set();
    }
    return type;
}

// --- Arguments ----------------------------------------------------------------

std::string Repr(py::handle value) {
    return py::str(value).cast<std::string>();
}

// The most sizes one call may count, as on the command line.
constexpr size_t kMaxSizes = 1000000;

std::vector<int32_t> ParseSizes(py::handle sizes) {
    if (py::isinstance<py::str>(sizes) || py::isinstance<py::bytes>(sizes)) {
        RaiseValue("sizes must be a sequence of whole numbers, not the text " +
                   Quoted(Repr(sizes)));
    }
    if (PyIndex_Check(sizes.ptr()) != 0 && !py::hasattr(sizes, "__iter__")) {
        // A single size (an int, a numpy integer; arrays are iterated).
        py::list one;
        one.append(sizes);
        return ParseSizes(one);
    }
    py::iterator it;
    try {
        it = py::iter(sizes);
    } catch (py::error_already_set&) {
        RaiseValue("sizes must be a sequence of whole numbers, not " + Repr(sizes));
    }
    std::vector<int32_t> out;
    for (py::handle item : it) {
        if (out.size() == kMaxSizes) {
            RaiseValue("the size list has more than " + std::to_string(kMaxSizes) + " sizes");
        }
        if (PyIndex_Check(item.ptr()) == 0 || py::isinstance<py::bool_>(item)) {
            RaiseValue("malformed size list item " + Quoted(Repr(item)));
        }
        const py::int_ value = py::reinterpret_steal<py::int_>(PyNumber_Index(item.ptr()));
        if (!value) {
            throw py::error_already_set();
        }
        const py::int_ zero(0);
        const py::int_ largest(std::numeric_limits<int32_t>::max());
        if (value.attr("__lt__")(py::int_(1)).cast<bool>()) {
            RaiseValue("size " + Quoted(Repr(value)) + " is below 1");
        }
        if (value.attr("__gt__")(largest).cast<bool>()) {
            RaiseValue("size " + Quoted(Repr(value)) + " is too large (at most 2147483647)");
        }
        out.push_back(value.cast<int32_t>());
    }
    if (out.empty()) {
        RaiseValue("the size list is empty");
    }
    return out;
}

struct Threshold {
    // Otsu's level, chosen per picture on its luminance histogram.
    bool automatic = false;
    WhiteRule rule;
};

// What the summary's threshold column and CountResult.threshold hold:
// "window" or the level used.
py::object ReportedThreshold(const WhiteRule& rule) {
    if (rule.kind == WhiteRule::Kind::Red255) {
        return py::str("window");
    }
    return py::int_(rule.level);
}

Threshold ParseThreshold(py::handle threshold) {
    Threshold t;
    if (py::isinstance<py::str>(threshold)) {
        const auto text = threshold.cast<std::string>();
        if (text == "window") {
            return t;
        }
        if (text == "auto") {
            t.automatic = true;
            return t;
        }
        bool digits = !text.empty() && text.size() <= 3;
        for (const char c : text) {
            digits = digits && c >= '0' && c <= '9';
        }
        if (digits && std::stoi(text) <= 255) {
            t.rule = {WhiteRule::Kind::Luminance, std::stoi(text)};
            return t;
        }
    } else if (PyIndex_Check(threshold.ptr()) != 0 && !py::isinstance<py::bool_>(threshold)) {
        const py::int_ value = py::reinterpret_steal<py::int_>(PyNumber_Index(threshold.ptr()));
        if (!value) {
            throw py::error_already_set();
        }
        if (!value.attr("__lt__")(py::int_(0)).cast<bool>() &&
            !value.attr("__gt__")(py::int_(255)).cast<bool>()) {
            t.rule = {WhiteRule::Kind::Luminance, value.cast<int>()};
            return t;
        }
    }
    RaiseValue("threshold " + Quoted(Repr(threshold)) +
               " is not valid: it must be 'window', 'auto' or a level from 0 to 255");
}

// The most threads one count may use, as quimbrel-count's -j.
constexpr int kMaxJobs = 1024;

unsigned ParseJobs(int jobs) {
    if (jobs < 0 || jobs > kMaxJobs) {
        RaiseValue("jobs " + std::to_string(jobs) + " is not valid: 0 (every core) or a number " +
                   "of threads from 1 to " + std::to_string(kMaxJobs));
    }
    if (jobs == 0) {
        return std::min(static_cast<unsigned>(kMaxJobs), ThreadPool::HardwareThreads());
    }
    return static_cast<unsigned>(jobs);
}

// Where the grids of each size go, and what the fit takes from them.
struct Placement {
    OriginChoice choice;
    // Only the grid at (0, 0): the counts are the window's and nothing else.
    bool single = true;
    // The origins column: "1", K or "all"; "bbox" for the figure's corner.
    std::string text = "1";
    // What the fit uses: "origin" (the (0, 0) counts), "min" or "mean"; when
    // not given, "min" with more than the grid at (0, 0), else "origin".
    std::string cover = "origin";
    std::optional<Cover> given;
    // Whether the placements are counted: for more than the grid at (0, 0), or
    // for a cover that asks for them (cover="min" of the one placement (0, 0)
    // weighs every box exactly, not by the counter's 32-bit sums).
    bool counted = false;
};

// The most placements origins=K may ask for, as quimbrel-count's --origins.
constexpr int64_t kMaxOrigins = 1000000;

std::string BadOrigins(py::handle origins) {
    return "origins " + Quoted(Repr(origins)) +
           " is not valid: it must be 'all' or a whole number from 1 to " +
           std::to_string(kMaxOrigins);
}

Placement ParsePlacement(py::handle origins, py::handle coverArg, py::handle origin) {
    std::optional<std::string> cover;
    if (!coverArg.is_none()) {
        cover = py::isinstance<py::str>(coverArg) ? coverArg.cast<std::string>() : Repr(coverArg);
        if (!py::isinstance<py::str>(coverArg) ||
            (*cover != "min" && *cover != "mean" && *cover != "origin")) {
            RaiseValue("unknown cover " + Quoted(*cover) + " (min, mean or origin)");
        }
    }
    Placement p;
    if (py::isinstance<py::str>(origins) && origins.cast<std::string>() == "all") {
        p.choice = {OriginChoice::Kind::All, 0};
        p.text = "all";
    } else if (PyIndex_Check(origins.ptr()) != 0 && !py::isinstance<py::bool_>(origins)) {
        const py::int_ value = py::reinterpret_steal<py::int_>(PyNumber_Index(origins.ptr()));
        if (!value) {
            throw py::error_already_set();
        }
        if (value.attr("__lt__")(py::int_(1)).cast<bool>() ||
            value.attr("__gt__")(py::int_(kMaxOrigins)).cast<bool>()) {
            RaiseValue(BadOrigins(origins));
        }
        p.choice = {OriginChoice::Kind::Count, value.cast<int64_t>()};
        p.text = std::to_string(p.choice.count);
    } else {
        RaiseValue(BadOrigins(origins));
    }
    if (!origin.is_none()) {
        if (!py::isinstance<py::str>(origin) || origin.cast<std::string>() != "bbox") {
            RaiseValue("origin " + Quoted(Repr(origin)) +
                       " is not valid: the only placement it takes is 'bbox'");
        }
        if (p.text != "1") {
            RaiseValue("origin 'bbox' lays one grid: it cannot be combined with origins " +
                       p.text);
        }
        p.choice = {OriginChoice::Kind::BoundingBox, 1};
        p.text = "bbox";
    }
    p.single = p.choice.kind == OriginChoice::Kind::Count && p.choice.count == 1;
    p.cover = cover.value_or(p.single ? "origin" : "min");
    p.counted = !p.single || p.cover != "origin";
    if (cover) {
        p.given = *cover == "min" ? Cover::Min : *cover == "mean" ? Cover::Mean : Cover::Origin;
    }
    return p;
}

// --- Pictures -----------------------------------------------------------------

// A picture ready to count: its bit plane and what names it in messages.
struct Picture {
    BitPlane plane;
    // The file name as given, empty for an array.
    std::string file;
    // Under the window's rule: how many colours the picture holds.
    uint64_t colours = 0;
    // What the file's reader said of a damaged picture it read all the same.
    std::vector<std::string> readerNotes;
};

const char* const kAccepted =
    "a picture is a file name or a numpy array: 2-D bool (True = white) or uint8, "
    "or 3-D uint8 of height x width x 3 (RGB) or x 4 (RGBA)";

// The view of an array, read in place through its strides, whatever its order.
PixelView ViewOf(const py::array& a) {
    const py::dtype dt = a.dtype();
    const char kind = dt.kind();
    const bool boolean = kind == 'b' && dt.itemsize() == 1;
    const bool bytes = kind == 'u' && dt.itemsize() == 1;
    std::string shape;
    for (py::ssize_t d = 0; d < a.ndim(); ++d) {
        shape += (d == 0 ? "" : " x ") + std::to_string(a.shape(d));
    }
    const std::string described =
        "an array of " + Repr(dt) + (shape.empty() ? " with no dimensions" : " of " + shape);
    PixelView v;
    if (a.ndim() == 2 && (boolean || bytes)) {
        v.layout = boolean ? PixelView::Layout::Bool : PixelView::Layout::Grey;
    } else if (a.ndim() == 3 && bytes && (a.shape(2) == 3 || a.shape(2) == 4)) {
        v.layout = a.shape(2) == 3 ? PixelView::Layout::Rgb : PixelView::Layout::Rgba;
        v.channelStride = a.strides(2);
    } else {
        RaiseValue(described + " is not a picture: " + kAccepted);
    }
    if (a.shape(0) < 1 || a.shape(1) < 1) {
        RaiseValue(described + " has no pixels");
    }
    if (a.shape(0) > std::numeric_limits<int32_t>::max() ||
        a.shape(1) > std::numeric_limits<int32_t>::max()) {
        RaiseValue(described + " is too large (at most 2147483647 pixels a side)");
    }
    v.data = static_cast<const uint8_t*>(a.data());
    v.height = static_cast<int32_t>(a.shape(0));
    v.width = static_cast<int32_t>(a.shape(1));
    v.rowStride = a.strides(0);
    v.pixelStride = a.strides(1);
    return v;
}

// Makes the bit plane of `picture` with the GIL released, by the threshold's
// rule; for "auto" the picture is read twice, for its histogram and then for
// its plane by Otsu's level, which `rule` returns.
Picture LoadPicture(py::handle picture, const Threshold& threshold, WhiteRule& rule,
                    ThreadPool* pool, int64_t maxPixels) {
    Picture out;
    rule = threshold.rule;
    if (py::isinstance<py::array>(picture)) {
        const auto array = py::reinterpret_borrow<py::array>(picture);
        const PixelView view = ViewOf(array);
        try {
            py::gil_scoped_release release;
            if (threshold.automatic) {
                rule = {WhiteRule::Kind::Luminance, OtsuLevel(HistogramOf(view))};
            }
            FillBitPlane(view, rule, out.plane, pool);
            if (rule.kind == WhiteRule::Kind::Red255 && view.layout != PixelView::Layout::Bool) {
                out.colours = CountColours(view);
            }
        } catch (...) {
            RaiseCurrent(Stage::Counting);
        }
        return out;
    }
    const bool pathLike = py::isinstance<py::str>(picture) || py::isinstance<py::bytes>(picture) ||
                          py::hasattr(picture, "__fspath__");
    if (!pathLike) {
        RaiseValue(Repr(py::type::of(picture).attr("__name__")) + " is not a picture: " +
                   kAccepted);
    }
    const py::bytes encoded = py::module_::import("os").attr("fsencode")(picture);
    out.file = encoded.cast<std::string>();
    try {
        py::gil_scoped_release release;
        if (threshold.automatic) {
            rule = {WhiteRule::Kind::Luminance,
                    OtsuLevel(LoadPictureHistogram(out.file, maxPixels, &out.readerNotes))};
        }
        LoadPictureFile(out.file, rule, out.plane, maxPixels,
                        rule.kind == WhiteRule::Kind::Red255 ? &out.colours : nullptr,
                        &out.readerNotes);
    } catch (...) {
        RaiseCurrent(Stage::Reading, DisplayFileName(out.file));
    }
    return out;
}

PyObject* g_warning = nullptr;

// Each note as a quimbrel.Warning (an error where the warning filters say so).
void Warn(const std::vector<std::string>& notes) {
    for (const std::string& note : notes) {
        if (PyErr_WarnEx(g_warning, note.c_str(), 1) != 0) {
            throw py::error_already_set();
        }
    }
}

// What the picture's reader said of a damaged picture, and quimbrel-count's
// note on a picture of more than two colours counted by the window's rule,
// added to `notes`.
void NotePicture(const Picture& p, std::vector<std::string>& notes) {
    notes.insert(notes.end(), p.readerNotes.begin(), p.readerNotes.end());
    if (p.colours <= 2) {
        return;
    }
    notes.push_back(
        (p.file.empty() ? std::string("the picture") : Quoted(DisplayFileName(p.file))) +
        " holds " + std::to_string(p.colours) +
        " colours, not two: counted by the window's rule (white: red 255); threshold='auto' "
        "or threshold=V makes it black and white by luminance");
}

void WarnPicture(const Picture& p) {
    std::vector<std::string> notes;
    NotePicture(p, notes);
    Warn(notes);
}

// --- Results ------------------------------------------------------------------

template <class T>
py::array_t<T> ToArray(const std::vector<T>& values) {
    py::array_t<T> a(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), a.mutable_data());
    a.attr("flags").attr("writeable") = false;
    return a;
}

std::vector<double> Column(const std::vector<BoxSums>& sums, double BoxSums::*member) {
    std::vector<double> values;
    values.reserve(sums.size());
    for (const BoxSums& s : sums) {
        values.push_back(s.*member);
    }
    return values;
}

struct CountResult {
    std::string file; // the file name as the command line prints it, empty for an array
    int32_t width = 0;
    int32_t height = 0;
    WhiteRule rule;
    std::string origins = "1";
    std::string cover = "origin";
    std::vector<int32_t> sizes;
    // The counts of the grid at (0, 0), the window's.
    std::vector<BoxSums> sums;
    // Per size over the placements, when they were counted.
    std::vector<PlacementSummary> placements;
    // Whether they are shown: more than the grid at (0, 0) was asked for.
    bool showPlacements = false;
    // Whether the sizes were given (not the default series).
    bool sizesGiven = true;
    // The set the figure's corner was found for (origin="bbox").
    bool bboxWhite = false;
};

py::object g_dimensionType;
py::object g_summaryRowType;
py::object g_countsType;

py::object CountsTuple(const std::vector<BoxSums>& sums) {
    return g_countsType(ToArray(Column(sums, &BoxSums::Black)),
                        ToArray(Column(sums, &BoxSums::White)),
                        ToArray(Column(sums, &BoxSums::BlackWhite)),
                        ToArray(Column(sums, &BoxSums::BPlusBW)));
}

// Runs body(i) for i in [0, count), on the pool when there is one.
void ForEach(size_t count, ThreadPool* pool, const std::function<void(size_t)>& body) {
    if (pool == nullptr || count <= 1) {
        for (size_t i = 0; i < count; ++i) {
            body(i);
        }
        return;
    }
    pool->ParallelFor(count, body);
}

// The threads of one call: none besides the caller for jobs = 1.
class CallThreads {
public:
    explicit CallThreads(unsigned jobs) {
        if (jobs > 1) {
            Pool.emplace(jobs);
        }
    }
    ThreadPool* get() { return Pool ? &*Pool : nullptr; }

private:
    std::optional<ThreadPool> Pool;
};

// Everything count() takes besides the picture, checked.
struct CountArgs {
    // Empty: the default series for the picture's size.
    std::vector<int32_t> sizes;
    Threshold threshold;
    unsigned jobs = 1;
    Placement placement;
    bool figureWhite = false;
    // For files; 0: no limit.
    int64_t maxPixels = 0;
};

int64_t ParseMaxPixels(py::handle maxPixels) {
    if (maxPixels.is_none()) {
        return DefaultMaxPixels();
    }
    if (PyIndex_Check(maxPixels.ptr()) != 0 && !py::isinstance<py::bool_>(maxPixels)) {
        const py::int_ value = py::reinterpret_steal<py::int_>(PyNumber_Index(maxPixels.ptr()));
        if (!value) {
            throw py::error_already_set();
        }
        if (!value.attr("__lt__")(py::int_(0)).cast<bool>() &&
            !value.attr("__gt__")(py::int_(std::numeric_limits<int64_t>::max())).cast<bool>()) {
            return value.cast<int64_t>();
        }
    }
    RaiseValue("max_pixels " + Quoted(Repr(maxPixels)) + " is not a pixel count (0 or more)");
}

bool ParseSet(const std::string& set) {
    if (set != "black" && set != "white") {
        RaiseValue("unknown set " + Quoted(set) + " (black or white)");
    }
    return set == "white";
}

// The settings of quimbrel-count's per-picture analysis for these arguments.
AnalysisSettings Settings(const CountArgs& a) {
    AnalysisSettings settings;
    settings.origins = a.placement.choice;
    settings.cover = a.placement.given;
    settings.figureWhite = a.figureWhite;
    return settings;
}

CountArgs ParseCountArgs(py::handle sizes, py::handle origins, py::handle cover,
                         py::handle origin, py::handle threshold, int jobs,
                         const std::string& set, py::handle maxPixels) {
    CountArgs a;
    a.maxPixels = ParseMaxPixels(maxPixels);
    if (!sizes.is_none()) {
        a.sizes = ParseSizes(sizes);
    }
    a.threshold = ParseThreshold(threshold);
    a.jobs = ParseJobs(jobs);
    a.placement = ParsePlacement(origins, cover, origin);
    a.figureWhite = ParseSet(set);
    return a;
}

// The sizes to count: those given, or the default series of the picture
// (none for a picture under 8 pixels a side: the fit then finds no size).
std::vector<int32_t> SizesFor(const CountArgs& a, const BitPlane& plane) {
    if (!a.sizes.empty()) {
        return a.sizes;
    }
    return DefaultSizeSeries(plane.Width, plane.Height);
}

CountResult CountPicture(Picture& p, const WhiteRule& rule, const CountArgs& a,
                         ThreadPool* pool) {
    CountResult r;
    r.file = p.file.empty() ? std::string() : DisplayFileName(p.file);
    r.width = p.plane.Width;
    r.height = p.plane.Height;
    r.rule = rule;
    r.origins = a.placement.text;
    r.cover = a.placement.cover;
    r.sizes = SizesFor(a, p.plane);
    r.sizesGiven = !a.sizes.empty();
    try {
        py::gil_scoped_release release;
        r.sums = CountSeries(p.plane, r.sizes, pool);
        r.showPlacements = !a.placement.single;
        r.bboxWhite = a.figureWhite;
        if (a.placement.counted) {
            const PlaneAnalysis analysis = AnalysePlane(p.plane, r.sizes, r.sums, Settings(a), pool);
            for (const SizeAnalysis& size : analysis.sizes) {
                r.placements.push_back(size.placements.value_or(PlacementSummary{}));
            }
        }
    } catch (...) {
        RaiseCurrent(Stage::Counting, r.file);
    }
    return r;
}

CountResult Count(py::handle picture, py::handle sizes, py::handle origins, py::handle cover, py::handle origin, py::handle threshold, int jobs,
                  const std::string& set, py::handle maxPixels) {
    const CountArgs a =
        ParseCountArgs(sizes, origins, cover, origin, threshold, jobs, set, maxPixels);
    WhiteRule rule;
    CallThreads threads(a.jobs);
    Picture p = LoadPicture(picture, a.threshold, rule, threads.get(), a.maxPixels);
    WarnPicture(p);
    return CountPicture(p, rule, a, threads.get());
}

// The fit of a result, or why there is none.
struct FitOutcome {
    std::optional<DimensionFit> fit;
    std::string failure;
};

// The fit of a result as quimbrel-count --dimension makes it: over the sizes
// `wanted` among those counted, or (none wanted) over every counted size up to
// the picture's shorter side; the counts by the result's cover. `notes` gets
// quimbrel-count's notes on sizes left out.
FitOutcome FitResult(const CountResult& r, bool white, const std::vector<int32_t>& wanted,
                     std::vector<std::string>& notes) {
    if (r.origins == "bbox" && white != r.bboxWhite) {
        RaiseValue(std::string("the grids were laid at the corner of the ") +
                   (r.bboxWhite ? "white" : "black") + " figure: count with set=" +
                   Quoted(white ? "white" : "black") + " to fit that set");
    }
    const Cover cover = r.cover == "min" ? Cover::Min : r.cover == "mean" ? Cover::Mean
                                                                          : Cover::Origin;
    const FitSelection selection = SelectFitSizes(r.sizes, r.width, r.height, wanted);
    std::vector<int32_t> sizes;
    std::vector<double> counts;
    for (size_t i = 0; i < r.sizes.size(); ++i) {
        if (!selection.inFit[i]) {
            continue;
        }
        SizeAnalysis size;
        size.size = r.sizes[i];
        size.origin = r.sums[i];
        if (!r.placements.empty()) {
            size.placements = r.placements[i];
        }
        sizes.push_back(size.size);
        counts.push_back(CoverCount(size, cover, white));
    }
    const std::string name = r.file.empty() ? "the picture" : Quoted(r.file);
    for (std::string& note : FitSelectionNotes(selection, name, "fit_sizes")) {
        notes.push_back(std::move(note));
    }
    const std::vector<FitPoint> points = UsablePoints(sizes, counts);
    FitOutcome out;
    out.fit = FitDimension(points);
    if (!out.fit) {
        const std::string reason = NoFitReason(points.size());
        out.failure = r.file.empty() ? reason : Quoted(r.file) + ": " + reason;
    }
    return out;
}

bool TwoDistinct(const std::vector<int32_t>& sizes) {
    return std::any_of(sizes.begin(), sizes.end(), [&](int32_t n) { return n != sizes[0]; });
}

std::vector<int32_t> ParseFitSizes(py::handle fitSizes) {
    if (fitSizes.is_none()) {
        return {};
    }
    std::vector<int32_t> sizes = ParseSizes(fitSizes);
    if (!TwoDistinct(sizes)) {
        RaiseValue("fit_sizes needs at least two distinct sizes");
    }
    return sizes;
}

// What quimbrel-count refuses as a usage error before it counts: given sizes
// with fewer than two distinct, fit sizes that are not among the given sizes.
void CheckFitSizes(bool sizesGiven, const std::vector<int32_t>& sizes,
                   const std::vector<int32_t>& fitSizes) {
    if (!sizesGiven) {
        return;
    }
    if (!TwoDistinct(sizes)) {
        RaiseValue("a dimension needs at least two distinct sizes");
    }
    for (const int32_t n : fitSizes) {
        if (std::find(sizes.begin(), sizes.end(), n) == sizes.end()) {
            RaiseValue("fit size " + std::to_string(n) + " is not among the counted sizes");
        }
    }
}

py::object Dimension(const CountResult& r, const std::string& set, py::handle fitSizes) {
    std::vector<std::string> notes;
    const std::vector<int32_t> wanted = ParseFitSizes(fitSizes);
    CheckFitSizes(r.sizesGiven, r.sizes, wanted);
    const FitOutcome outcome = FitResult(r, ParseSet(set), wanted, notes);
    Warn(notes);
    if (!outcome.fit) {
        RaiseValue(outcome.failure);
    }
    const DimensionFit& fit = *outcome.fit;
    return g_dimensionType(fit.value, fit.stdError, fit.ciLow, fit.ciHigh, fit.r2, fit.sizes);
}

std::vector<std::optional<double>> LacunarityOf(const BitPlane& plane,
                                                const std::vector<int32_t>& sizes, bool white,
                                                ThreadPool* pool) {
    std::vector<std::optional<double>> values(sizes.size());
    ForEach(sizes.size(), pool,
            [&](size_t i) { values[i] = Lacunarity(plane, sizes[i], white); });
    return values;
}

py::array_t<double> LacunarityArray(const std::vector<std::optional<double>>& values) {
    std::vector<double> out;
    out.reserve(values.size());
    for (const std::optional<double>& v : values) {
        out.push_back(v.value_or(std::numeric_limits<double>::quiet_NaN()));
    }
    return ToArray(out);
}

py::array_t<double> LacunarityCall(py::handle picture, py::handle sizes, const std::string& set,
                                   py::handle threshold, int jobs, py::handle maxPixels) {
    const CountArgs a = ParseCountArgs(sizes, py::int_(1), py::none(), py::none(), threshold,
                                       jobs, set, maxPixels);
    WhiteRule rule;
    CallThreads threads(a.jobs);
    Picture p = LoadPicture(picture, a.threshold, rule, threads.get(), a.maxPixels);
    WarnPicture(p);
    const std::vector<int32_t> counted = SizesFor(a, p.plane);
    std::vector<std::optional<double>> values;
    try {
        py::gil_scoped_release release;
        values = LacunarityOf(p.plane, counted, a.figureWhite, threads.get());
    } catch (...) {
        RaiseCurrent(Stage::Counting);
    }
    return LacunarityArray(values);
}

// Exit statuses of quimbrel-count a row stands for.
constexpr int kStatusRead = 1;
constexpr int kStatusNoFit = 3;

// quimbrel-count's notes on the sizes its fit left out.
std::vector<std::string> FitNotes(const PlaneAnalysis& analysis, const std::string& name) {
    return FitSelectionNotes(analysis.selection, name, "fit_sizes");
}

// One picture's summary row, as quimbrel-count --dimension --summary writes
// it, by the command line's own analysis and formatter; a picture that cannot
// be read or fitted gets its row with the error.
py::object SummaryRow(py::handle picture, py::handle sizes, const std::string& set,
                      py::handle fitSizes, py::handle threshold, py::handle origins,
                      py::handle cover, py::handle origin, bool lacunarity, int jobs,
                      py::handle maxPixels) {
    const CountArgs args =
        ParseCountArgs(sizes, origins, cover, origin, threshold, jobs, set, maxPixels);
    AnalysisSettings settings = Settings(args);
    settings.lacunarity = lacunarity;
    settings.fitSizes = ParseFitSizes(fitSizes);
    CheckFitSizes(!args.sizes.empty(), args.sizes, settings.fitSizes);

    SummaryFields f;
    f.thresholdAuto = args.threshold.automatic;
    if (args.threshold.rule.kind == WhiteRule::Kind::Luminance) {
        f.threshold = args.threshold.rule.level;
    }
    f.origins = args.placement.choice;
    f.cover = EffectiveCover(settings);
    if (!py::isinstance<py::array>(picture)) {
        f.file = DisplayFileName(
            py::module_::import("os").attr("fsencode")(picture).cast<std::string>());
    }
    int status = 0;
    std::vector<std::string> notes;
    try {
        WhiteRule rule;
        CallThreads threads(args.jobs);
        Picture p = LoadPicture(picture, args.threshold, rule, threads.get(), args.maxPixels);
        NotePicture(p, notes);
        if (rule.kind == WhiteRule::Kind::Luminance) {
            f.threshold = rule.level;
        }
        const std::vector<int32_t> counted = SizesFor(args, p.plane);
        PlaneAnalysis analysis;
        try {
            py::gil_scoped_release release;
            const std::vector<BoxSums> sums = CountSeries(p.plane, counted, threads.get());
            analysis = AnalysePlane(p.plane, counted, sums, settings, threads.get());
        } catch (...) {
            RaiseCurrent(Stage::Counting, f.file);
        }
        f.width = analysis.width;
        f.height = analysis.height;
        f.lacunarityMean = analysis.lacunarityMean;
        for (std::string& note :
             FitNotes(analysis, f.file.empty() ? "the picture" : Quoted(f.file))) {
            notes.push_back(std::move(note));
        }
        f.fit = analysis.fit;
        if (!f.fit) {
            const size_t n = analysis.points.size();
            const std::string reason = "no dimension: " + std::to_string(n) + " size" +
                                       (n == 1 ? "" : "s") +
                                       " with a non-zero count, a fit needs at least two";
            f.error = f.file.empty() ? reason : Quoted(f.file) + ": " + reason;
            status = kStatusNoFit;
        }
    } catch (py::error_already_set& e) {
        if (!e.matches(g_errors.error) && !e.matches(PyExc_MemoryError)) {
            throw;
        }
        f.width = f.height = 0;
        f.fit.reset();
        f.lacunarityMean.reset();
        f.error = Repr(e.value());
        // The row is quimbrel-count's: its hint names the command line's option.
        const std::string hint = " (raise it with max_pixels=N)";
        if (f.error.size() >= hint.size() &&
            f.error.compare(f.error.size() - hint.size(), hint.size(), hint) == 0) {
            f.error.replace(f.error.size() - hint.size(), hint.size(),
                            " (raise it with --max-pixels N)");
        }
        status = kStatusRead;
    }
    return g_summaryRowType(SummaryRowText(f), status, f.error, py::tuple(py::cast(notes)));
}

} // namespace

PYBIND11_MODULE(quimbrel, m) {
    m.doc() = "Box counting, dimension fit and lacunarity of black-and-white pictures, "
              "with the counting rule of the Quimbrel desktop program and quimbrel-count.";
    m.attr("__version__") = QUIMBREL_VERSION;

    g_errors.error = NewError("quimbrel.Error",
                              "A failure of the quimbrel module; `kind` says which sort.",
                              PyExc_Exception);
    g_errors.invalidValue =
        NewError("quimbrel.InvalidValue", "An argument the module cannot use.",
                 py::make_tuple(py::handle(g_errors.error), py::handle(PyExc_ValueError)));
    g_errors.fileError =
        NewError("quimbrel.FileError", "A picture file that cannot be opened or read.",
                 py::make_tuple(py::handle(g_errors.error), py::handle(PyExc_OSError)));
    g_errors.badPicture = NewError(
        "quimbrel.BadPicture",
        "A file that holds no picture the readers accept (malformed or unsupported).",
        py::make_tuple(py::handle(g_errors.fileError), py::handle(g_errors.invalidValue)));
    g_warning = NewError("quimbrel.Warning",
                         "What quimbrel-count notes on stderr: sizes left out of a fit, a "
                         "picture of more than two colours counted by the window's rule.",
                         PyExc_UserWarning);
    m.attr("Warning") = py::handle(g_warning);
    m.attr("Error") = py::handle(g_errors.error);
    m.attr("InvalidValue") = py::handle(g_errors.invalidValue);
    m.attr("FileError") = py::handle(g_errors.fileError);
    m.attr("BadPicture") = py::handle(g_errors.badPicture);

    // Named tuples; the module keeps a reference to each, the globals borrow it.
    const py::object namedtuple = py::module_::import("collections").attr("namedtuple");
    g_dimensionType = namedtuple("Dimension", "value std_error ci_low ci_high r2 sizes",
                                 py::arg("module") = "quimbrel");
    g_summaryRowType =
        namedtuple("SummaryRow", "text status error notes", py::arg("module") = "quimbrel");
    g_countsType =
        namedtuple("Counts", "black white blackwhite b_plus_bw", py::arg("module") = "quimbrel");
    m.attr("Dimension") = g_dimensionType;
    m.attr("SummaryRow") = g_summaryRowType;
    m.attr("Counts") = g_countsType;
    for (py::object* type : {&g_dimensionType, &g_summaryRowType, &g_countsType}) {
        type->inc_ref();
    }

    using R = CountResult;
    py::class_<CountResult>(m, "CountResult",
                            "Box counts of one picture for a series of grid sizes.")
        .def_property_readonly("sizes", [](const R& r) { return ToArray(r.sizes); })
        .def_property_readonly("black",
                               [](const R& r) { return ToArray(Column(r.sums, &BoxSums::Black)); })
        .def_property_readonly("white",
                               [](const R& r) { return ToArray(Column(r.sums, &BoxSums::White)); })
        .def_property_readonly(
            "blackwhite", [](const R& r) { return ToArray(Column(r.sums, &BoxSums::BlackWhite)); })
        .def_property_readonly(
            "b_plus_bw", [](const R& r) { return ToArray(Column(r.sums, &BoxSums::BPlusBW)); })
        .def_property_readonly("placements",
                               [](const R& r) -> py::object {
                                   if (!r.showPlacements) {
                                       return py::none();
                                   }
                                   std::vector<int64_t> n;
                                   for (const PlacementSummary& p : r.placements) {
                                       n.push_back(p.placements);
                                   }
                                   return ToArray(n);
                               })
        .def_property_readonly("min",
                               [](const R& r) -> py::object {
                                   if (!r.showPlacements) {
                                       return py::none();
                                   }
                                   std::vector<BoxSums> v;
                                   for (const PlacementSummary& p : r.placements) {
                                       v.push_back(p.min);
                                   }
                                   return CountsTuple(v);
                               })
        .def_property_readonly("mean",
                               [](const R& r) -> py::object {
                                   if (!r.showPlacements) {
                                       return py::none();
                                   }
                                   std::vector<BoxSums> v;
                                   for (const PlacementSummary& p : r.placements) {
                                       v.push_back(p.mean);
                                   }
                                   return CountsTuple(v);
                               })
        .def_property_readonly("max",
                               [](const R& r) -> py::object {
                                   if (!r.showPlacements) {
                                       return py::none();
                                   }
                                   std::vector<BoxSums> v;
                                   for (const PlacementSummary& p : r.placements) {
                                       v.push_back(p.max);
                                   }
                                   return CountsTuple(v);
                               })
        .def_readonly("width", &R::width)
        .def_readonly("height", &R::height)
        .def_property_readonly("threshold", [](const R& r) { return ReportedThreshold(r.rule); })
        .def_property_readonly("origins",
                               [](const R& r) -> py::object {
                                   if (r.origins == "all" || r.origins == "bbox") {
                                       return py::str(r.origins);
                                   }
                                   return py::int_(std::stoll(r.origins));
                               })
        .def_readonly("cover", &R::cover)
        .def_property_readonly("file",
                               [](const R& r) -> py::object {
                                   if (r.file.empty()) {
                                       return py::none();
                                   }
                                   return py::str(r.file);
                               })
        .def("__len__", [](const R& r) { return r.sizes.size(); })
        .def(py::pickle(
            [](const R& r) {
                const auto sums = [](const BoxSums& s) {
                    return py::make_tuple(s.Black, s.White, s.BlackWhite, s.BPlusBW);
                };
                py::list counts;
                for (const BoxSums& s : r.sums) {
                    counts.append(sums(s));
                }
                py::list placements;
                for (const PlacementSummary& p : r.placements) {
                    placements.append(py::make_tuple(
                        p.placements, sums(p.min), sums(p.mean), sums(p.max),
                        py::make_tuple(p.minWhitePlusBW, p.meanWhitePlusBW, p.maxWhitePlusBW)));
                }
                return py::make_tuple(r.file, r.width, r.height,
                                      static_cast<int>(r.rule.kind), r.rule.level, r.origins,
                                      r.cover, r.sizes, counts, placements, r.showPlacements,
                                      r.sizesGiven, r.bboxWhite);
            },
            [](const py::tuple& t) {
                if (t.size() != 13) {
                    RaiseValue("not the state of a quimbrel.CountResult");
                }
                const auto sums = [](py::handle item) {
                    const auto s = item.cast<py::tuple>();
                    return BoxSums{s[0].cast<double>(), s[1].cast<double>(),
                                   s[2].cast<double>(), s[3].cast<double>()};
                };
                R r;
                r.file = t[0].cast<std::string>();
                r.width = t[1].cast<int32_t>();
                r.height = t[2].cast<int32_t>();
                r.rule = {t[3].cast<int>() == 0 ? WhiteRule::Kind::Red255
                                                : WhiteRule::Kind::Luminance,
                          t[4].cast<int>()};
                r.origins = t[5].cast<std::string>();
                r.cover = t[6].cast<std::string>();
                r.sizes = t[7].cast<std::vector<int32_t>>();
                for (py::handle item : t[8]) {
                    r.sums.push_back(sums(item));
                }
                for (py::handle item : t[9]) {
                    const auto p = item.cast<py::tuple>();
                    const auto white = p[4].cast<py::tuple>();
                    r.placements.push_back({p[0].cast<int64_t>(), sums(p[1]), sums(p[2]),
                                            sums(p[3]), white[0].cast<double>(),
                                            white[1].cast<double>(), white[2].cast<double>()});
                }
                r.showPlacements = t[10].cast<bool>();
                r.sizesGiven = t[11].cast<bool>();
                r.bboxWhite = t[12].cast<bool>();
                if (r.sums.size() != r.sizes.size() ||
                    (!r.placements.empty() && r.placements.size() != r.sizes.size())) {
                    RaiseValue("not the state of a quimbrel.CountResult");
                }
                return r;
            }))
        .def("__repr__", [](const R& r) {
            return "<quimbrel.CountResult " + std::to_string(r.width) + " x " +
                   std::to_string(r.height) + ", " + std::to_string(r.sizes.size()) + " sizes" +
                   (r.file.empty() ? std::string() : ", " + Quoted(r.file)) + ">";
        });

    m.def(
        "size_list",
        [](const std::string& text) {
            try {
                return ParseSizeText(text);
            } catch (...) {
                RaiseCurrent(Stage::Counting);
            }
        },
        py::arg("text"),
        "The sizes of a list as quimbrel-count's --sizes takes it: comma-separated N, A-B or "
        "A-B:STEP, in order, duplicates kept.");
    m.def(
        "default_sizes",
        [](int32_t width, int32_t height) { return DefaultSizeSeries(width, height); },
        py::arg("width"), py::arg("height"),
        "The sizes counted when none are given: round(2 * 2^(k/2)) while at most "
        "min(width, height) / 4.");

    m.def("count", &Count, py::arg("picture"), py::arg("sizes") = py::none(), py::kw_only(),
          py::arg("origins") = 1, py::arg("cover") = py::none(), py::arg("origin") = py::none(),
          py::arg("threshold") = "window", py::arg("jobs") = 0, py::arg("set") = "black",
          py::arg("max_pixels") = py::none(),
          "Counts the Black, White and BlackWhite boxes of `picture` for each grid size in "
          "`sizes` (None: the default series), exactly as quimbrel-count does.");
    m.def("dimension", &Dimension, py::arg("result"), py::kw_only(), py::arg("set") = "black",
          py::arg("fit_sizes") = py::none(),
          "Least-squares fit of the box-counting dimension of a count result.");
    m.def("lacunarity", &LacunarityCall, py::arg("picture"), py::arg("sizes") = py::none(),
          py::kw_only(), py::arg("set") = "black", py::arg("threshold") = "window",
          py::arg("jobs") = 0, py::arg("max_pixels") = py::none(),
          "Gliding-box lacunarity of the figure for each size: a float64 array, NaN where no "
          "box fits or the figure is empty.");
    m.def("summary_header", &SummaryHeaderText,
          "The header line of quimbrel-count's --summary CSV, with its line break.");
    m.def("summary_row", &SummaryRow, py::arg("picture"), py::arg("sizes") = py::none(),
          py::kw_only(), py::arg("set") = "black", py::arg("fit_sizes") = py::none(),
          py::arg("threshold") = "window", py::arg("origins") = 1, py::arg("cover") = py::none(),
          py::arg("origin") = py::none(), py::arg("lacunarity") = false, py::arg("jobs") = 1,
          py::arg("max_pixels") = py::none(),
          "Counts and fits one picture and returns SummaryRow(text, status, error, notes): its "
          "row of quimbrel-count --dimension --summary, the exit status it stands for (0, 1 not "
          "read, 3 no fit), the error message (empty when none) and the notes quimbrel-count "
          "prints for the picture (a tuple of str; they come with the row, not as warnings). "
          "Bad arguments raise.");
    m.def(
        "check_summary_options",
        [](py::handle sizes, const std::string& set, py::handle fitSizes, py::handle threshold,
           py::handle origins, py::handle cover, py::handle origin, bool /*lacunarity*/,
           int jobs, py::handle maxPixels) {
            const CountArgs args =
                ParseCountArgs(sizes, origins, cover, origin, threshold, jobs, set, maxPixels);
            CheckFitSizes(!args.sizes.empty(), args.sizes, ParseFitSizes(fitSizes));
        },
        py::arg("sizes") = py::none(), py::kw_only(), py::arg("set") = "black",
        py::arg("fit_sizes") = py::none(), py::arg("threshold") = "window",
        py::arg("origins") = 1, py::arg("cover") = py::none(), py::arg("origin") = py::none(),
        py::arg("lacunarity") = false, py::arg("jobs") = 1, py::arg("max_pixels") = py::none(),
        "Raises what summary_row would raise for these options, without a picture.");
}
