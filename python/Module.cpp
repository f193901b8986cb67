// The Python module quimbrel: box counts, dimension fit and lacunarity of
// pictures given as numpy arrays or file names, on the same core as
// quimbrel-count, with the same results and the same messages.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PixelView.h"
#include "count/CountFormat.h"
#include "count/CountRequest.h"
#include "count/LocalMapRun.h"
#include "count/CountRun.h"
#include "count/VolumeRun.h"
#include "analysis/BitVolume.h"
#include "count/ShowText.h"
#include "count/MultifractalRun.h"
#include "analysis/QList.h"
#include "analysis/DimensionFit.h"
#include "analysis/BitPlaneCount.h"
#include "analysis/GridPlacements.h"
#include "analysis/Lacunarity.h"
#include "analysis/FitSelection.h"
#include "analysis/PlaneAnalysis.h"
#include "analysis/SizeSeries.h"
#include "platform/Interrupt.h"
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
    // Names in messages are the system's bytes: shown as the command line shows them.
    py::object instance = py::reinterpret_borrow<py::object>(type)(py::str(ShowText(message)));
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
            TooLargeForMemory(PictureSubject(file));
        PyErr_SetString(PyExc_MemoryError, ShowText(message).c_str());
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

// The request's words for the module's own arguments.
FrontEndWords ModuleWords() {
    FrontEndWords w;
    w.dimension = "a dimension";
    w.fitSizes = "fit_sizes";
    w.countedSizes = "counted sizes";
    w.thresholds = "threshold='auto' or threshold=V";
    w.maxPixels = "max_pixels=N";
    w.stack = "stack=True";
    w.surface = "surface=True";
    w.lacunarity = "lacunarity";
    w.multifractal = "multifractal()";
    w.originsAll = "origins='all'";
    return w;
}

// A parser of the core, its usage errors raised as InvalidValue.
template <class Parse>
auto Checked(Parse parse) -> decltype(parse()) {
    try {
        return parse();
    } catch (const QuimbrelError& e) {
        RaiseValue(e.what());
    }
}

std::vector<int32_t> ParseSizes(py::handle sizes) {
    if (py::isinstance<py::str>(sizes)) {
        // The one size-list grammar: "2-8", "3, 9, 27".
        const auto text = sizes.cast<std::string>();
        return Checked([&] { return ParseSizeList(text); });
    }
    if (py::isinstance<py::bytes>(sizes)) {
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

// A whole number (not a bool) as its digits, anything else as its text, for
// the core's parsers of texts.
std::string ArgumentText(py::handle value) {
    if (py::isinstance<py::str>(value)) {
        return value.cast<std::string>();
    }
    if (PyIndex_Check(value.ptr()) != 0 && !py::isinstance<py::bool_>(value)) {
        const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
        if (!number) {
            throw py::error_already_set();
        }
        return Repr(number);
    }
    // Another type's text, which the parser refuses and quotes.
    return Repr(value);
}

Threshold ParseThreshold(py::handle threshold) {
    const ThresholdChoice choice =
        Checked([&] { return ::ParseThreshold(ArgumentText(threshold), "threshold"); });
    Threshold t;
    t.automatic = choice.mode == ThresholdMode::Auto;
    if (choice.mode == ThresholdMode::Level) {
        t.rule = {WhiteRule::Kind::Luminance, choice.level};
    }
    return t;
}

unsigned ParseJobs(int jobs) {
    if (jobs < 0 || jobs > static_cast<int>(kMaxJobs)) {
        RaiseValue("jobs " + std::to_string(jobs) + " is not valid: 0 (every core) or a number " +
                   "of threads from 1 to " + std::to_string(kMaxJobs));
    }
    if (jobs == 0) {
        // Every processor the process may use: the process's pool, whole.
        return ThreadPool::Shared().Size();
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

Placement ParsePlacement(py::handle origins, py::handle coverArg, py::handle origin) {
    std::optional<std::string> cover;
    if (!coverArg.is_none()) {
        const Cover given = Checked([&] {
            return ParseCover(Repr(coverArg));
        });
        cover = CoverName(given);
    }
    Placement p;
    p.choice = Checked([&] { return ParseOrigins(ArgumentText(origins), "origins"); });
    p.text = OriginsName(p.choice);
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

// --- Long work ----------------------------------------------------------------

// Pictures up to this many pixels are read and counted on the calling thread
// alone: that takes microseconds, less than handing the work to other threads.
constexpr int64_t kTinyPixels = int64_t{256} * 256;

bool Tiny(int64_t width, int64_t height) {
    return width * height <= kTinyPixels;
}

// How often the caller of long work looks for a signal (Ctrl-C).
constexpr std::chrono::milliseconds kSignalPoll{25};

// Runs `work`, which must not touch Python, with the GIL released, so that
// other Python threads run meanwhile. Long work runs on a thread of its own
// while this thread takes the GIL between short waits to run the signal
// handlers: when one raises (KeyboardInterrupt on Ctrl-C), the work is told
// to stop, its unwinding (which frees its memory) awaited, and the handler's
// exception raised. Tiny work runs on this thread. The work's own exceptions
// are rethrown here, the GIL held again.
void RunInterruptible(bool tiny, const std::function<void()>& work) {
    bool stopped = false;
    {
        py::gil_scoped_release release;
        if (tiny) {
            work();
            return;
        }
        stopped = RunStoppable(
            work,
            [] {
                const py::gil_scoped_acquire gil;
                return PyErr_CheckSignals() != 0;
            },
            kSignalPoll);
    }
    if (stopped) {
        throw py::error_already_set();
    }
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

// os.fsencode and os.fsdecode, taken when the module is imported (a call
// imports nothing); references never released.
PyObject* g_fsencode = nullptr;
PyObject* g_fsdecode = nullptr;

// A file name as the system has it: os.fsencode of a str, bytes or
// os.PathLike; one holding a NUL is no name (as open() says).
std::string FileBytes(py::handle picture) {
    const py::bytes encoded = py::handle(g_fsencode)(picture);
    std::string bytes = encoded.cast<std::string>();
    if (bytes.find('\0') != std::string::npos) {
        PyErr_SetString(PyExc_ValueError, "embedded null byte in the file name");
        throw py::error_already_set();
    }
    return bytes;
}

// The name back as Python has names (os.fsdecode: surrogateescape).
py::object FileName(const std::string& bytes) {
    return py::handle(g_fsdecode)(py::bytes(bytes));
}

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
        RaiseValue(described + " is not a picture: " + kAccepted +
                   (a.ndim() == 3 ? "; a 3-D array (z, y, x) is counted as a volume with stack=True"
                                  : ""));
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
            const bool tiny = Tiny(view.width, view.height);
            RunInterruptible(tiny, [&] {
                if (threshold.automatic) {
                    rule = {WhiteRule::Kind::Luminance, OtsuLevel(HistogramOf(view))};
                }
                FillBitPlane(view, rule, out.plane, tiny ? nullptr : pool);
                if (rule.kind == WhiteRule::Kind::Red255 &&
                    view.layout != PixelView::Layout::Bool) {
                    out.colours = CountColours(view);
                }
            });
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
    out.file = FileBytes(picture);
    CountRequest request;
    request.maxPixels = maxPixels;
    request.words = ModuleWords();
    request.threshold = threshold.automatic                        ? ThresholdMode::Auto
                        : rule.kind == WhiteRule::Kind::Luminance ? ThresholdMode::Level
                                                                   : ThresholdMode::Window;
    request.thresholdLevel = rule.level;
    try {
        RunInterruptible(false, [&] {
            CountResult read;
            ReadCountPlane(out.file, request, out.plane, read, pool);
            if (read.threshold) {
                rule = {WhiteRule::Kind::Luminance, *read.threshold};
            }
            for (const CountNote& note : read.notes) {
                out.readerNotes.push_back(note.text);
            }
        });
    } catch (...) {
        RaiseCurrent(Stage::Reading, out.file);
    }
    return out;
}

PyObject* g_warning = nullptr;

// Each note as a quimbrel.Warning (an error where the warning filters say so).
void Warn(const std::vector<std::string>& notes) {
    for (const std::string& note : notes) {
        if (PyErr_WarnEx(g_warning, ShowText(note).c_str(), 1) != 0) {
            throw py::error_already_set();
        }
    }
}

// What the picture's reader said of a damaged picture, and quimbrel-count's
// note on a picture of more than two colours counted by the window's rule,
// added to `notes`.
void NotePicture(const Picture& p, std::vector<std::string>& notes) {
    notes.insert(notes.end(), p.readerNotes.begin(), p.readerNotes.end());
    if (p.colours > 2) {
        notes.push_back(ManyColoursWarning(PictureSubject(p.file), p.colours, ModuleWords()));
    }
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

// What count() returns: the core's result and what dimension() needs besides.
struct PyCount {
    // File (bytes, empty for an array), sizes, sums of the grid at (0, 0),
    // placements when counted (shown when more than the grid at (0, 0) was
    // asked for), origins, cover.
    ::CountResult core;
    WhiteRule rule;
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

// The threads of one call: up to `jobs` threads of the process's pool (made on
// the first call that wants more than one), none besides the caller for
// jobs = 1. Several calls at once share the pool's workers, each within its
// own number.
class CallThreads {
public:
    explicit CallThreads(unsigned jobs) {
        if (jobs > 1) {
            Pool.emplace(ThreadPool::Shared(), jobs);
        }
    }
    ThreadPool* get() { return Pool && Pool->Size() > 1 ? &*Pool : nullptr; }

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
    FitSet set = FitSet::Black;
    EdgeRule edge = EdgeRule::Weight;
    bool exact = false;
    // For files; 0: no limit.
    int64_t maxPixels = 0;
};

int64_t ParseMaxPixels(py::handle maxPixels) {
    if (maxPixels.is_none()) {
        return kDefaultMaxPixels;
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

FitSet ParseSetArg(const std::string& set) {
    return Checked([&] { return ParseSet(set); });
}

// edge="weight" or "whole", exact=True or False.
void ParseEdgeArgs(CountArgs& a, const std::string& edge, bool exact) {
    a.edge = Checked([&] { return ParseEdge(edge); });
    a.exact = exact;
}

// fit_sizes: None, "auto" or sizes.
struct FitSizesArg {
    bool automatic = false;
    std::vector<int32_t> sizes;
};
FitSizesArg ParseFitSizesArg(py::handle fitSizes) {
    if (py::isinstance<py::str>(fitSizes) && fitSizes.cast<std::string>() == "auto") {
        return {true, {}};
    }
    if (fitSizes.is_none()) {
        return {};
    }
    return {false, ParseSizes(fitSizes)};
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
    a.set = ParseSetArg(set);
    return a;
}

// The core's request for these arguments, in the module's words.
CountRequest RequestOf(const CountArgs& a, const WhiteRule& rule) {
    CountRequest r;
    r.words = ModuleWords();
    r.sizesGiven = !a.sizes.empty();
    if (r.sizesGiven) {
        r.sizes = a.sizes;
    }
    // Without sizes: the default series (none for a picture under 8 pixels a
    // side: a fit then finds no size).
    r.defaultSeries = true;
    r.origins = a.placement.choice;
    r.cover = a.placement.given;
    r.threshold = a.threshold.automatic                         ? ThresholdMode::Auto
                  : rule.kind == WhiteRule::Kind::Luminance ? ThresholdMode::Level
                                                             : ThresholdMode::Window;
    r.thresholdLevel = rule.level;
    r.set = a.set;
    r.edge = a.edge;
    r.exact = a.exact;
    r.maxPixels = a.maxPixels;
    r.jobs = a.jobs;
    return r;
}

// The picture as the core knows it before counting: its file, threshold and
// the warnings about it.
::CountResult Known(const Picture& p, const WhiteRule& rule) {
    ::CountResult known;
    known.file = p.file;
    if (rule.kind == WhiteRule::Kind::Luminance) {
        known.threshold = rule.level;
    }
    std::vector<std::string> notes;
    NotePicture(p, notes);
    for (std::string& n : notes) {
        known.notes.push_back({CountNote::Kind::Warning, std::move(n)});
    }
    return known;
}

PyCount CountPicture(Picture& p, const WhiteRule& rule, const CountArgs& a, ThreadPool* pool) {
    PyCount r;
    r.rule = rule;
    r.sizesGiven = !a.sizes.empty();
    r.bboxWhite = a.set == FitSet::White;
    const CountRequest request = RequestOf(a, rule);
    try {
        // Placements other than (0, 0) take long whatever the picture's size.
        const bool tiny = Tiny(p.plane.Width, p.plane.Height) && a.placement.single;
        RunInterruptible(tiny, [&] {
            r.core = Known(p, rule);
            CountPlane(p.plane, request, r.core, tiny ? nullptr : pool);
        });
    } catch (...) {
        RaiseCurrent(Stage::Counting, p.file);
    }
    r.core.notes.clear(); // said as warnings when the picture was read
    return r;
}

// --- Volumes ------------------------------------------------------------------

const char* const kVolumeAccepted =
    "with stack=True a volume is a file name (a multi-page TIFF) or a 3-D numpy array "
    "(z, y, x) of bool (True = the set, black) or uint8";

// The view of a 3-D array (z, y, x), read in place through its strides.
VolumeView VolumeViewOf(const py::array& a) {
    const py::dtype dt = a.dtype();
    const bool boolean = dt.kind() == 'b' && dt.itemsize() == 1;
    const bool bytes = dt.kind() == 'u' && dt.itemsize() == 1;
    std::string shape;
    for (py::ssize_t d = 0; d < a.ndim(); ++d) {
        shape += (d == 0 ? "" : " x ") + std::to_string(a.shape(d));
    }
    const std::string described =
        "an array of " + Repr(dt) + (shape.empty() ? " with no dimensions" : " of " + shape);
    if (a.ndim() != 3 || !(boolean || bytes)) {
        RaiseValue(described + " is not a volume: " + kVolumeAccepted);
    }
    for (py::ssize_t d = 0; d < 3; ++d) {
        if (a.shape(d) < 1) {
            RaiseValue(described + " has no voxels");
        }
        if (a.shape(d) > std::numeric_limits<int32_t>::max()) {
            RaiseValue(described + " is too large (at most 2147483647 voxels a side)");
        }
    }
    VolumeView v;
    v.data = static_cast<const uint8_t*>(a.data());
    v.depth = static_cast<int32_t>(a.shape(0));
    v.height = static_cast<int32_t>(a.shape(1));
    v.width = static_cast<int32_t>(a.shape(2));
    v.sliceStride = a.strides(0);
    v.rowStride = a.strides(1);
    v.voxelStride = a.strides(2);
    v.layout = boolean ? VolumeView::Layout::BoolBlack : VolumeView::Layout::Grey;
    return v;
}

// The bit volume of a 3-D array by the threshold (`rule`: the one used, an
// Otsu level for auto), with the warning about a grey volume of more than two
// levels under the window's rule in `known`, in `words`.
BitVolume ArrayVolume(const py::array& array, const CountArgs& a, ThreadPool* pool,
                      const FrontEndWords& words, WhiteRule& rule, ::CountResult& known) {
    const VolumeView view = VolumeViewOf(array);
    rule = a.threshold.rule;
    BitVolume bits;
    uint64_t colours = 0;
    try {
        RunInterruptible(false, [&] {
            if (a.threshold.automatic) {
                rule = {WhiteRule::Kind::Luminance, OtsuLevel(VolumeHistogram(view))};
            } else if (rule.kind == WhiteRule::Kind::Red255 &&
                       view.layout == VolumeView::Layout::Grey) {
                const LuminanceHistogram h = VolumeHistogram(view);
                colours = static_cast<uint64_t>(
                    std::count_if(h.begin(), h.end(), [](uint64_t n) { return n != 0; }));
            }
            FillBitVolume(view, rule, bits, pool, 0, "the volume");
        });
    } catch (...) {
        RaiseCurrent(Stage::Counting);
    }
    if (colours > 2) {
        known.notes.push_back(
            {CountNote::Kind::Warning, ManyColoursWarning("the volume", colours, words)});
    }
    return bits;
}

// count(..., stack=True): the volume of an array or a stack file, binarised
// by the threshold as pictures are, counted by the core's volume run.
PyCount CountVolumeCall(py::handle volume, const CountArgs& a, bool surface, ThreadPool* pool) {
    CountRequest request = RequestOf(a, a.threshold.rule);
    request.stack = true;
    request.surface = surface;
    PyCount r;
    r.sizesGiven = !a.sizes.empty();
    r.bboxWhite = a.set == FitSet::White;
    WhiteRule rule = a.threshold.rule;
    BitVolume bits;
    ::CountResult known;
    if (py::isinstance<py::array>(volume)) {
        bits = ArrayVolume(py::reinterpret_borrow<py::array>(volume), a, pool, ModuleWords(),
                           rule, known);
    } else {
        const bool pathLike = py::isinstance<py::str>(volume) ||
                              py::isinstance<py::bytes>(volume) ||
                              py::hasattr(volume, "__fspath__");
        if (!pathLike) {
            RaiseValue(Repr(py::type::of(volume).attr("__name__")) + " is not a volume: " +
                       kVolumeAccepted);
        }
        known.file = FileBytes(volume);
        try {
            RunInterruptible(false, [&] { ReadCountVolume(known.file, request, bits, known, pool); });
        } catch (...) {
            RaiseCurrent(Stage::Reading, known.file);
        }
        if (known.threshold) {
            rule = {WhiteRule::Kind::Luminance, *known.threshold};
        }
    }
    if (rule.kind == WhiteRule::Kind::Luminance) {
        known.threshold = rule.level;
    }
    std::vector<std::string> notes;
    for (const CountNote& n : known.notes) {
        notes.push_back(n.text);
    }
    Warn(notes);
    known.notes.clear(); // said as warnings now
    r.rule = rule;
    r.core = std::move(known);
    try {
        RunInterruptible(false, [&] {
            PrepareCountVolume(bits, request, pool);
            CountVolumeSeries(bits, request, r.core, pool);
        });
    } catch (...) {
        RaiseCurrent(Stage::Counting, r.core.file);
    }
    r.core.notes.clear();
    return r;
}

PyCount Count(py::handle picture, py::handle sizes, py::handle origins, py::handle cover,
              py::handle origin, py::handle threshold, int jobs, const std::string& set,
              py::handle maxPixels, bool stack, bool surface, const std::string& edge,
              bool exact) {
    CountArgs a = ParseCountArgs(sizes, origins, cover, origin, threshold, jobs, set, maxPixels);
    ParseEdgeArgs(a, edge, exact);
    {
        CountRequest request;
        request.words = ModuleWords();
        request.stack = stack;
        request.surface = surface;
        request.edge = a.edge;
        request.exact = a.exact;
        Checked([&] {
            CheckRequest(request);
            return 0;
        });
    }
    if (stack) {
        CallThreads threads(a.jobs);
        return CountVolumeCall(picture, a, surface, threads.get());
    }
    WhiteRule rule;
    CallThreads threads(a.jobs);
    Picture p = LoadPicture(picture, a.threshold, rule, threads.get(), a.maxPixels);
    WarnPicture(p);
    return CountPicture(p, rule, a, threads.get());
}

// What quimbrel-count refuses as a usage error before it counts, in the
// module's words.
void CheckFitSizes(bool sizesGiven, const std::vector<int32_t>& sizes,
                   const std::vector<int32_t>& fitSizes) {
    CountRequest request;
    request.words = ModuleWords();
    request.dimension = true;
    request.sizesGiven = sizesGiven;
    request.sizes = sizes;
    request.fitSizes = fitSizes;
    Checked([&] {
        CheckRequest(request);
        return 0;
    });
}

py::object Dimension(const PyCount& r, const std::string& set, py::handle fitSizes) {
    const FitSizesArg fit = ParseFitSizesArg(fitSizes);
    const std::vector<int32_t>& wanted = fit.sizes;
    CheckFitSizes(r.sizesGiven, r.core.sizes, wanted);
    const FitSet fitSet = ParseSetArg(set);
    const bool white = fitSet == FitSet::White;
    if (r.core.origins == "bbox" && white != r.bboxWhite) {
        RaiseValue(std::string("the grids were laid at the corner of the ") +
                   (r.bboxWhite ? "white" : "black") + " figure: count with set=" +
                   Quoted(white ? "white" : "black") + " to fit that set");
    }
    ::CountResult fitted = r.core;
    RefitCountResult(fitted, fitSet, wanted, ModuleWords(), fit.automatic);
    std::vector<std::string> notes;
    for (const CountNote& n : fitted.notes) {
        notes.push_back(n.text);
    }
    Warn(notes);
    if (!fitted.fit) {
        RaiseValue(fitted.error);
    }
    const DimensionFit& d = *fitted.fit;
    const FitSelection& chosen = fitted.selection;
    const py::object range = chosen.autoRange && chosen.rangeFirst != 0
                                 ? py::object(py::make_tuple(chosen.rangeFirst, chosen.rangeLast))
                                 : py::object(py::none());
    return g_dimensionType(d.value, d.stdError, d.ciLow, d.ciHigh, d.r2, d.sizes, range);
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
    const std::vector<int32_t> counted = SizesFor(RequestOf(a, rule), p.plane.Width, p.plane.Height);
    std::vector<std::optional<double>> values;
    try {
        const bool tiny = Tiny(p.plane.Width, p.plane.Height);
        RunInterruptible(tiny, [&] {
            values = LacunarityOf(p.plane, counted, a.set == FitSet::White,
                                  tiny ? nullptr : threads.get());
        });
    } catch (...) {
        RaiseCurrent(Stage::Counting);
    }
    return LacunarityArray(values);
}

// The local-dimension map of a picture as a 2-D float32 array, rows by
// columns, NaN where a window has no fit.
py::array_t<float> LocalMapCall(py::handle picture, py::handle window, py::handle step,
                                py::handle sizes, const std::string& set,
                                const std::string& edge, bool exact, py::handle threshold,
                                int jobs, py::handle maxPixels) {
    CountArgs a = ParseCountArgs(sizes, py::int_(1), py::none(), py::none(), threshold, jobs, set,
                                 maxPixels);
    ParseEdgeArgs(a, edge, exact);
    const auto length = [](py::handle value, const char* name) {
        if (PyIndex_Check(value.ptr()) == 0 || py::isinstance<py::bool_>(value)) {
            RaiseValue(std::string(name) + " " + Quoted(Repr(value)) +
                       " is not valid: it must be a whole number from 1 to 2147483647");
        }
        return Checked([&] { return ParseMapLength(Repr(value), name); });
    };
    WhiteRule rule;
    LocalMapRequest request;
    request.window = length(window, "window");
    request.step = step.is_none() ? 0 : length(step, "step");
    request.count = RequestOf(a, rule);
    Checked([&] {
        CheckLocalMapRequest(request);
        return 0;
    });
    CallThreads threads(a.jobs);
    Picture p = LoadPicture(picture, a.threshold, rule, threads.get(), a.maxPixels);
    WarnPicture(p);
    request.count = RequestOf(a, rule);
    LocalMapResult result;
    try {
        RunInterruptible(false, [&] { result = MapPlane(p.plane, request, threads.get()); });
    } catch (...) {
        RaiseCurrent(Stage::Counting, p.file);
    }
    const LocalMap& map = result.map;
    py::array_t<float> out({static_cast<py::ssize_t>(map.rows),
                            static_cast<py::ssize_t>(map.columns)});
    std::copy(map.values.begin(), map.values.end(), out.mutable_data());
    return out;
}

// One picture's summary row, as quimbrel-count --dimension --summary writes
// it, by the core's count and formatter in the command line's words; a
// picture that cannot be read or fitted gets its row with the error.
// What summary_row refuses of a volume (lacunarity, another edge rule) as
// count(..., stack=True) refuses it, in the module's words; nothing for a
// picture.
void CheckSummaryStack(const CountArgs& args, bool lacunarity, bool stack) {
    if (!stack) {
        return;
    }
    CountRequest request;
    request.words = ModuleWords();
    request.stack = stack;
    request.lacunarity = lacunarity;
    request.edge = args.edge;
    request.exact = args.exact;
    Checked([&] {
        CheckRequest(request);
        return 0;
    });
}

py::object SummaryRowCall(py::handle picture, py::handle sizes, const std::string& set,
                      py::handle fitSizes, py::handle threshold, py::handle origins,
                      py::handle cover, py::handle origin, bool lacunarity, int jobs,
                      py::handle maxPixels, const std::string& edge, bool exact, bool stack) {
    CountArgs args = ParseCountArgs(sizes, origins, cover, origin, threshold, jobs, set, maxPixels);
    ParseEdgeArgs(args, edge, exact);
    const FitSizesArg fitArg = ParseFitSizesArg(fitSizes);
    const std::vector<int32_t>& fit = fitArg.sizes;
    CheckFitSizes(!args.sizes.empty(), args.sizes, fit);
    CheckSummaryStack(args, lacunarity, stack);
    CountRequest request = RequestOf(args, args.threshold.rule);
    request.words = FrontEndWords{};
    request.dimension = true;
    request.lacunarity = lacunarity;
    request.fitSizes = fit;
    request.autoFitSizes = fitArg.automatic;
    request.stack = stack;
    CallThreads threads(args.jobs);
    ::CountResult result;
    if (stack && py::isinstance<py::array>(picture)) {
        WhiteRule rule;
        ::CountResult known;
        BitVolume bits = ArrayVolume(py::reinterpret_borrow<py::array>(picture), args,
                                     threads.get(), request.words, rule, known);
        if (rule.kind == WhiteRule::Kind::Luminance) {
            known.threshold = rule.level;
        }
        RunInterruptible(false, [&] {
            result = CountVolumeAnalysis(std::move(bits), request, std::move(known), threads.get());
        });
    } else if (py::isinstance<py::array>(picture)) {
        WhiteRule rule;
        Picture p = LoadPicture(picture, args.threshold, rule, threads.get(), args.maxPixels);
        ::CountResult known;
        if (rule.kind == WhiteRule::Kind::Luminance) {
            known.threshold = rule.level;
        }
        if (p.colours > 2) {
            known.notes.push_back({CountNote::Kind::Warning,
                                   ManyColoursWarning("the picture", p.colours, request.words)});
        }
        const bool tiny = Tiny(p.plane.Width, p.plane.Height) && args.placement.single;
        RunInterruptible(tiny, [&] {
            result = CountPictureAnalysis(p.plane, request, std::move(known),
                                          tiny ? nullptr : threads.get());
        });
    } else {
        const std::string file = FileBytes(picture);
        RunInterruptible(false, [&] { result = CountPictureFile(file, request, threads.get()); });
    }
    std::vector<std::string> notes;
    for (const CountNote& n : result.notes) {
        notes.push_back(ShowText(n.text));
    }
    return g_summaryRowType(::SummaryRow(result), result.status, ShowText(result.error),
                            py::tuple(py::cast(notes)));
}

py::object g_multifractalType;

// The moments: a text in the one q-list grammar, or a sequence of numbers,
// each written back as the shortest text of its double for the same parser.
std::vector<double> ParseQ(py::handle q) {
    if (py::isinstance<py::str>(q)) {
        const auto text = q.cast<std::string>();
        return Checked([&] { return ParseQList(text); });
    }
    if (py::isinstance<py::bytes>(q) || !py::isinstance<py::sequence>(q)) {
        RaiseValue("q must be a q list text ('-10:10:0.5') or a sequence of numbers, not " +
                   Quoted(Repr(q)));
    }
    std::string text;
    for (const py::handle item : q.cast<py::sequence>()) {
        const double value = py::isinstance<py::bool_>(item) || py::isinstance<py::str>(item)
                                 ? -1.0
                                 : PyFloat_AsDouble(item.ptr());
        if (py::isinstance<py::bool_>(item) || py::isinstance<py::str>(item) ||
            (value == -1.0 && PyErr_Occurred() != nullptr)) {
            PyErr_Clear();
            RaiseValue("q " + Quoted(Repr(item)) + " is not a number");
        }
        text += (text.empty() ? "" : ",") +
                (std::isfinite(value) ? ShortestDouble(value) : Repr(item));
    }
    return Checked([&] { return ParseQList(text); });
}

py::object Multifractal(py::handle picture, py::handle sizes, py::handle q,
                        const std::string& set, py::handle origin, py::handle origins,
                        py::handle threshold, int jobs, py::handle fitSizes,
                        py::handle maxPixels) {
    const CountArgs a =
        ParseCountArgs(sizes, origins, py::none(), origin, threshold, jobs, set, maxPixels);
    CountRequest request = RequestOf(a, a.threshold.rule);
    request.multifractal = true;
    request.q = ParseQ(q);
    const FitSizesArg fit = ParseFitSizesArg(fitSizes);
    request.fitSizes = fit.sizes;
    request.autoFitSizes = fit.automatic;
    Checked([&] {
        CheckRequest(request);
        return 0;
    });
    WhiteRule rule;
    CallThreads threads(a.jobs);
    Picture p = LoadPicture(picture, a.threshold, rule, threads.get(), a.maxPixels);
    WarnPicture(p);
    ::CountResult result;
    try {
        RunInterruptible(false, [&] {
            result.file = p.file;
            result.width = p.plane.Width;
            result.height = p.plane.Height;
            result.set = request.set;
            result.sizes = SizesFor(request, p.plane.Width, p.plane.Height);
            RunSpectrum(p.plane, request, result, threads.get());
        });
    } catch (...) {
        RaiseCurrent(Stage::Counting, p.file);
    }
    std::vector<std::string> notes;
    for (const CountNote& n : result.notes) {
        notes.push_back(n.text);
    }
    Warn(notes);
    if (!result.spectrum) {
        RaiseValue(result.error);
    }
    const MultifractalSpectrum& s = *result.spectrum;
    return g_multifractalType(ToArray(s.q), ToArray(s.tau), ToArray(s.D), ToArray(s.alpha),
                              ToArray(s.f), ToArray(s.r2_tau), ToArray(s.r2_alpha),
                              ToArray(s.r2_f), ToArray(s.se_tau), ToArray(s.se_alpha),
                              ToArray(s.se_f), ToArray(s.sizes));
}

} // namespace

PYBIND11_MODULE(quimbrel, m) {
    m.doc() = "Box counting, dimension fit and lacunarity of black-and-white pictures, "
              "with the counting rule of the Quimbrel desktop program and quimbrel-count.";
    m.attr("__version__") = QUIMBREL_VERSION;

    // Everything a call would otherwise import or look up on first use, taken
    // now, while the import holds the module to itself: a function-local static
    // that imports (numpy's C API behind every array, dtype and
    // py::isinstance<py::array>) would deadlock threads making their first
    // calls at once, one waiting for the static with the GIL held, the other
    // inside the static's import waiting for the GIL.
    py::detail::npy_api::get();
    // The buffer-format parser behind py::dtype(buffer_info), likewise static.
    const py::dtype formatParsed(py::buffer_info(nullptr, 1, "B", 1, {0}, {1}));
    const py::module_ os = py::module_::import("os");
    g_fsencode = py::object(os.attr("fsencode")).release().ptr();
    g_fsdecode = py::object(os.attr("fsdecode")).release().ptr();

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
    g_dimensionType = namedtuple("Dimension", "value std_error ci_low ci_high r2 sizes fit_range",
                                 py::arg("defaults") = py::make_tuple(py::none()),
                                 py::arg("module") = "quimbrel");
    g_summaryRowType =
        namedtuple("SummaryRow", "text status error notes", py::arg("module") = "quimbrel");
    g_countsType =
        namedtuple("Counts", "black white blackwhite b_plus_bw", py::arg("module") = "quimbrel");
    m.attr("Dimension") = g_dimensionType;
    m.attr("SummaryRow") = g_summaryRowType;
    m.attr("Counts") = g_countsType;
    g_multifractalType = namedtuple(
        "Multifractal", "q tau D alpha f r2_tau r2_alpha r2_f se_tau se_alpha se_f sizes",
        py::arg("module") = "quimbrel");
    m.attr("Multifractal") = g_multifractalType;
    for (py::object* type :
         {&g_dimensionType, &g_summaryRowType, &g_countsType, &g_multifractalType}) {
        type->inc_ref();
    }

    using R = PyCount;
    py::class_<PyCount>(m, "CountResult",
                            "Box counts of one picture for a series of grid sizes.")
        .def_property_readonly("sizes", [](const R& r) { return ToArray(r.core.sizes); })
        .def_property_readonly("black",
                               [](const R& r) { return ToArray(Column(r.core.sums, &BoxSums::Black)); })
        .def_property_readonly("white",
                               [](const R& r) { return ToArray(Column(r.core.sums, &BoxSums::White)); })
        .def_property_readonly(
            "blackwhite", [](const R& r) { return ToArray(Column(r.core.sums, &BoxSums::BlackWhite)); })
        .def_property_readonly(
            "b_plus_bw", [](const R& r) { return ToArray(Column(r.core.sums, &BoxSums::BPlusBW)); })
        .def_property_readonly("placements",
                               [](const R& r) -> py::object {
                                   if (!r.core.showPlacements) {
                                       return py::none();
                                   }
                                   std::vector<int64_t> n;
                                   for (const PlacementSummary& p : r.core.placements) {
                                       n.push_back(p.placements);
                                   }
                                   return ToArray(n);
                               })
        .def_property_readonly("min",
                               [](const R& r) -> py::object {
                                   if (!r.core.showPlacements) {
                                       return py::none();
                                   }
                                   std::vector<BoxSums> v;
                                   for (const PlacementSummary& p : r.core.placements) {
                                       v.push_back(p.min);
                                   }
                                   return CountsTuple(v);
                               })
        .def_property_readonly("mean",
                               [](const R& r) -> py::object {
                                   if (!r.core.showPlacements) {
                                       return py::none();
                                   }
                                   std::vector<BoxSums> v;
                                   for (const PlacementSummary& p : r.core.placements) {
                                       v.push_back(p.mean);
                                   }
                                   return CountsTuple(v);
                               })
        .def_property_readonly("max",
                               [](const R& r) -> py::object {
                                   if (!r.core.showPlacements) {
                                       return py::none();
                                   }
                                   std::vector<BoxSums> v;
                                   for (const PlacementSummary& p : r.core.placements) {
                                       v.push_back(p.max);
                                   }
                                   return CountsTuple(v);
                               })
        .def_property_readonly("width", [](const R& r) { return r.core.width; })
        .def_property_readonly("height", [](const R& r) { return r.core.height; })
        .def_property_readonly("depth",
                               [](const R& r) -> py::object {
                                   if (r.core.depth == 0) {
                                       return py::none();
                                   }
                                   return py::int_(r.core.depth);
                               })
        .def_property_readonly("surface", [](const R& r) { return r.core.surface; })
        .def_property_readonly("threshold", [](const R& r) { return ReportedThreshold(r.rule); })
        .def_property_readonly("origins",
                               [](const R& r) -> py::object {
                                   if (r.core.origins == "all" || r.core.origins == "bbox") {
                                       return py::str(r.core.origins);
                                   }
                                   return py::int_(std::stoll(r.core.origins));
                               })
        .def_property_readonly("cover", [](const R& r) { return std::string(CoverName(r.core.cover)); })
        .def_property_readonly("file",
                               [](const R& r) -> py::object {
                                   if (r.core.file.empty()) {
                                       return py::none();
                                   }
                                   return FileName(r.core.file);
                               })
        .def("__len__", [](const R& r) { return r.core.sizes.size(); })
        .def(py::pickle(
            [](const R& r) {
                const auto sums = [](const BoxSums& s) {
                    return py::make_tuple(s.Black, s.White, s.BlackWhite, s.BPlusBW);
                };
                py::list counts;
                for (const BoxSums& s : r.core.sums) {
                    counts.append(sums(s));
                }
                py::list placements;
                for (const PlacementSummary& p : r.core.placements) {
                    placements.append(py::make_tuple(
                        p.placements, sums(p.min), sums(p.mean), sums(p.max),
                        py::make_tuple(p.minWhitePlusBW, p.meanWhitePlusBW, p.maxWhitePlusBW)));
                }
                return py::make_tuple(py::bytes(r.core.file), r.core.width, r.core.height,
                                      static_cast<int>(r.rule.kind), r.rule.level, r.core.origins,
                                      std::string(CoverName(r.core.cover)), r.core.sizes, counts, placements, r.core.showPlacements,
                                      r.sizesGiven, r.bboxWhite, r.core.depth, r.core.surface,
                                      std::string(EdgeName(r.core.edge)), r.core.exact);
            },
            [](const py::tuple& t) {
                // 13 items: a picture's state from before volumes and edge rules.
                if (t.size() != 13 && t.size() != 17) {
                    RaiseValue("not the state of a quimbrel.CountResult");
                }
                const auto sums = [](py::handle item) {
                    const auto s = item.cast<py::tuple>();
                    return BoxSums{s[0].cast<double>(), s[1].cast<double>(),
                                   s[2].cast<double>(), s[3].cast<double>()};
                };
                R r;
                r.core.file = t[0].cast<std::string>();
                r.core.counted = true;
                r.core.width = t[1].cast<int32_t>();
                r.core.height = t[2].cast<int32_t>();
                r.rule = {t[3].cast<int>() == 0 ? WhiteRule::Kind::Red255
                                                : WhiteRule::Kind::Luminance,
                          t[4].cast<int>()};
                r.core.origins = t[5].cast<std::string>();
                r.core.cover = Checked([&] { return ParseCover(t[6].cast<std::string>()); });
                r.core.sizes = t[7].cast<std::vector<int32_t>>();
                for (py::handle item : t[8]) {
                    r.core.sums.push_back(sums(item));
                }
                for (py::handle item : t[9]) {
                    const auto p = item.cast<py::tuple>();
                    const auto white = p[4].cast<py::tuple>();
                    r.core.placements.push_back({p[0].cast<int64_t>(), sums(p[1]), sums(p[2]),
                                            sums(p[3]), white[0].cast<double>(),
                                            white[1].cast<double>(), white[2].cast<double>()});
                }
                r.core.showPlacements = t[10].cast<bool>();
                r.sizesGiven = t[11].cast<bool>();
                r.bboxWhite = t[12].cast<bool>();
                if (t.size() == 17) {
                    r.core.depth = t[13].cast<int32_t>();
                    r.core.surface = t[14].cast<bool>();
                    r.core.edge = Checked([&] { return ParseEdge(t[15].cast<std::string>()); });
                    r.core.exact = t[16].cast<bool>();
                }
                if (r.core.sums.size() != r.core.sizes.size() ||
                    (!r.core.placements.empty() && r.core.placements.size() != r.core.sizes.size())) {
                    RaiseValue("not the state of a quimbrel.CountResult");
                }
                return r;
            }))
        .def("__repr__", [](const R& r) {
            return "<quimbrel.CountResult " + std::to_string(r.core.width) + " x " +
                   std::to_string(r.core.height) +
                   (r.core.depth > 0 ? " x " + std::to_string(r.core.depth) : std::string()) +
                   ", " + std::to_string(r.core.sizes.size()) + " sizes" +
                   (r.core.file.empty() ? std::string() : ", " + Quoted(ShowText(r.core.file))) + ">";
        });

    m.def(
        "size_list",
        [](const std::string& text) {
            try {
                return ParseSizeList(text);
            } catch (...) {
                RaiseCurrent(Stage::Counting);
            }
        },
        py::arg("text"),
        "The sizes of a list as quimbrel-count's --sizes and count(sizes=...) take it: N, A-B or "
        "A-B:STEP separated by commas, spaces around them allowed (\"3, 9, 27\"), in order, "
        "duplicates kept.");
    m.def(
        "default_sizes",
        [](int32_t width, int32_t height, std::optional<int32_t> depth) {
            if (depth) {
                CountRequest request;
                request.defaultSeries = true;
                return VolumeSizesFor(request, width, height, *depth);
            }
            return DefaultSizeSeries(width, height);
        },
        py::arg("width"), py::arg("height"), py::arg("depth") = py::none(),
        "The sizes counted when none are given: round(2 * 2^(k/2)) while at most "
        "min(width, height) / 4 (min(width, height, depth) / 4 for a volume).");

    m.def("count", &Count, py::arg("picture"), py::arg("sizes") = py::none(), py::kw_only(),
          py::arg("origins") = 1, py::arg("cover") = py::none(), py::arg("origin") = py::none(),
          py::arg("threshold") = "window", py::arg("jobs") = 0, py::arg("set") = "black",
          py::arg("max_pixels") = py::none(), py::arg("stack") = false,
          py::arg("surface") = false, py::arg("edge") = "weight", py::arg("exact") = false,
          "Counts the Black, White and BlackWhite boxes of `picture` for each grid size in "
          "`sizes` (None: the default series), exactly as quimbrel-count does. With "
          "stack=True `picture` is a volume, N x N x N cubes: a 3-D array (z, y, x) of bool "
          "(True = the set, black) or uint8 (binarised by `threshold`), or a multi-page TIFF "
          "file (quimbrel-count --stack); surface=True counts only the set's surface voxels "
          "(quimbrel-count --surface).");
    m.def("dimension", &Dimension, py::arg("result"), py::kw_only(), py::arg("set") = "black",
          py::arg("fit_sizes") = py::none(),
          "Least-squares fit of the box-counting dimension of a count result.");
    m.def("lacunarity", &LacunarityCall, py::arg("picture"), py::arg("sizes") = py::none(),
          py::kw_only(), py::arg("set") = "black", py::arg("threshold") = "window",
          py::arg("jobs") = 0, py::arg("max_pixels") = py::none(),
          "Gliding-box lacunarity of the figure for each size: a float64 array, NaN where no "
          "box fits or the figure is empty.");
    m.def("local_map", &LocalMapCall, py::arg("picture"), py::arg("window"),
          py::arg("step") = py::none(), py::arg("sizes") = py::none(), py::kw_only(),
          py::arg("set") = "black", py::arg("edge") = "weight", py::arg("exact") = false,
          py::arg("threshold") = "window", py::arg("jobs") = 0, py::arg("max_pixels") = py::none(),
          "The local box-counting dimension: D of every window x window window at x = k step, "
          "y = l step that fits in the picture (step None: window / 4), each counted as a "
          "picture of its own over `sizes` (None: the default series up to window / 4), as "
          "quimbrel-count --local-map; a 2-D float32 array, rows by columns, NaN where a "
          "window has no fit.");
    m.def("summary_header", &SummaryHeader,
          "The header line of quimbrel-count's --summary CSV, with its line break.");
    m.def("summary_row", &SummaryRowCall, py::arg("picture"), py::arg("sizes") = py::none(),
          py::kw_only(), py::arg("set") = "black", py::arg("fit_sizes") = py::none(),
          py::arg("threshold") = "window", py::arg("origins") = 1, py::arg("cover") = py::none(),
          py::arg("origin") = py::none(), py::arg("lacunarity") = false, py::arg("jobs") = 1,
          py::arg("max_pixels") = py::none(), py::arg("edge") = "weight", py::arg("exact") = false,
          py::arg("stack") = false,
          "Counts and fits one picture and returns SummaryRow(text, status, error, notes): its "
          "row of quimbrel-count --dimension --summary, the exit status it stands for (0, 1 not "
          "read, 3 no fit), the error message (empty when none) and the notes quimbrel-count "
          "prints for the picture (a tuple of str; they come with the row, not as warnings). "
          "With stack=True the picture is a volume, as for count(..., stack=True), and the "
          "row is quimbrel-count --stack's, its depth filled. Bad arguments raise.");
    m.def(
        "check_summary_options",
        [](py::handle sizes, const std::string& set, py::handle fitSizes, py::handle threshold,
           py::handle origins, py::handle cover, py::handle origin, bool lacunarity,
           int jobs, py::handle maxPixels, const std::string& edge, bool exact, bool stack) {
            CountArgs args =
                ParseCountArgs(sizes, origins, cover, origin, threshold, jobs, set, maxPixels);
            ParseEdgeArgs(args, edge, stack && exact);
            CheckFitSizes(!args.sizes.empty(), args.sizes, ParseFitSizesArg(fitSizes).sizes);
            CheckSummaryStack(args, lacunarity, stack);
        },
        py::arg("sizes") = py::none(), py::kw_only(), py::arg("set") = "black",
        py::arg("fit_sizes") = py::none(), py::arg("threshold") = "window",
        py::arg("origins") = 1, py::arg("cover") = py::none(), py::arg("origin") = py::none(),
        py::arg("lacunarity") = false, py::arg("jobs") = 1, py::arg("max_pixels") = py::none(),
        py::arg("edge") = "weight", py::arg("exact") = false, py::arg("stack") = false,
        "Raises what summary_row would raise for these options, without a picture.");
    m.def("multifractal", &Multifractal, py::arg("picture"), py::arg("sizes") = py::none(),
          py::kw_only(), py::arg("q") = std::string(kDefaultQList), py::arg("set") = "black",
          py::arg("origin") = py::none(), py::arg("origins") = 1,
          py::arg("threshold") = "window", py::arg("jobs") = 0,
          py::arg("fit_sizes") = py::none(), py::arg("max_pixels") = py::none(),
          "The multifractal spectrum of the set (black, or white with set='white') over the "
          "sizes a dimension fit takes (every counted size up to the picture's shorter side, "
          "or fit_sizes; sizes None: the default series), as quimbrel-count --multifractal "
          "gives it: Multifractal(q, tau, D, alpha, f, r2_tau, r2_alpha, r2_f, se_tau, "
          "se_alpha, se_f, sizes) of numpy arrays, all but sizes parallel to q. Box masses come "
          "from the boxes wholly inside the picture (from its corner, or origin='bbox'); "
          "origins=K averages each sum over K placements. q: a q list ('-10:10:0.5', "
          "'0, 1, 2') or a sequence of numbers. Fewer than two sizes whose boxes hold pixels "
          "of the set raise InvalidValue.");
}
