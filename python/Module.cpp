// The Python module quimbrel: box counts, dimension fit and lacunarity of
// pictures given as numpy arrays or file names, on the same core as
// quimbrel-count, with the same results and the same messages.
#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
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
//   FileError (also an OSError): a file that cannot be opened or read, with
//     errno, strerror and filename set as open() sets them where the system
//     said why; raised as one of the private subclasses _FileNotFound (also a
//     FileNotFoundError), _PermissionDenied (PermissionError) and
//     _IsADirectory (IsADirectoryError) when that is why, so that the
//     built-in types catch it too;
//   BadPicture (a FileError and an InvalidValue): a file that is there but
//     holds no picture the readers accept ("is not a bitmap file", a broken or
//     unsupported picture), so that both `except OSError` around a loop over
//     files and `except ValueError` for bad contents catch it.
// Every instance carries `kind`: "malformed", "unsupported", "file", "usage",
// "value" or "memory". str() of a file error is the command line's message
// (not OSError's "[Errno 2] ..."), and it pickles with its attributes.
struct ErrorTypes {
    PyObject* error = nullptr;
    PyObject* invalidValue = nullptr;
    PyObject* fileError = nullptr;
    PyObject* badPicture = nullptr;
    PyObject* fileNotFound = nullptr;
    PyObject* permissionDenied = nullptr;
    PyObject* isADirectory = nullptr;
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

py::object NewInstance(PyObject* type, const std::string& message, const char* kind) {
    // Names in messages are the system's bytes: shown as the command line shows them.
    py::object instance = py::reinterpret_borrow<py::object>(type)(py::str(ShowText(message)));
    instance.attr("kind") = py::str(kind);
    return instance;
}

[[noreturn]] void Throw(PyObject* type, const py::object& instance) {
    PyErr_SetObject(type, instance.ptr());
    throw py::error_already_set();
}

[[noreturn]] void Raise(PyObject* type, const std::string& message, const char* kind) {
    Throw(type, NewInstance(type, message, kind));
}

[[noreturn]] void RaiseValue(const std::string& message) {
    Raise(g_errors.invalidValue, message, "value");
}

py::object FileName(const std::string& bytes);

// A file error: the type the errno calls for, errno, strerror and filename
// (the name as os.fsdecode gives it back) set.
[[noreturn]] void RaiseFile(PyObject* type, const std::string& message, const char* kind,
                            int systemError, const std::string& file) {
    if (type == g_errors.fileError) {
        switch (systemError) {
        case ENOENT:
            type = g_errors.fileNotFound;
            break;
        case EACCES:
        case EPERM:
            type = g_errors.permissionDenied;
            break;
        case EISDIR:
            type = g_errors.isADirectory;
            break;
        default:
            break;
        }
    }
    py::object instance = NewInstance(type, message, kind);
    if (systemError != 0) {
        instance.attr("errno") = py::int_(systemError);
        instance.attr("strerror") = py::str(std::generic_category().message(systemError));
    }
    if (!file.empty()) {
        instance.attr("filename") = FileName(file);
    }
    Throw(type, instance);
}

// Where a failure came from: reading the file, or working on the picture.
enum class Stage { Reading, Counting };

// Turns the C++ exception in flight into the module's exception. Call from a
// catch (...) block with the GIL held.
// `file` (as the command line prints it, empty for an array) names the picture
// in the message of a picture too large for memory, as quimbrel-count names it,
// and is the filename of a file error.
[[noreturn]] void RaiseCurrent(Stage stage, const std::string& file = {}) {
    try {
        throw;
    } catch (const py::error_already_set&) {
        throw;
    } catch (const QuimbrelError& e) {
        if (stage == Stage::Reading && e.Kind() == ErrorKind::Value) {
            // Only the pixel limit refuses a picture file as a value.
            RaiseFile(g_errors.badPicture, e.what() + std::string(" (raise it with max_pixels=N)"),
                      KindName(e.Kind()), 0, file);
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
        if (type == g_errors.invalidValue) {
            Raise(type, e.what(), KindName(e.Kind()));
        }
        RaiseFile(type, e.what(), KindName(e.Kind()), e.SystemError(), file);
    } catch (const std::bad_alloc&) {
        const std::string message =
            TooLargeForMemory(PictureSubject(file));
        PyErr_SetString(PyExc_MemoryError, ShowText(message).c_str());
        throw py::error_already_set();
    }
}

PyObject* NewError(const char* name, const char* doc, py::handle bases,
                   py::handle methods = py::handle()) {
    PyObject* type = PyErr_NewExceptionWithDoc(name, doc, bases.ptr(), methods.ptr());
    if (type == nullptr) {
        throw py::error_already_set();
    }
    return type;
}

// What the file errors add to OSError: str() is the message alone, and a
// pickle keeps errno, strerror and filename (OSError's own would rebuild the
// error from them, with another message).
py::dict FileErrorMethods() {
    py::dict scope;
    py::exec(R"(
def __str__(self):
    return str(self.args[0]) if self.args else ''

def __reduce__(self):
    state = dict(self.__dict__)
    state.update(errno=self.errno, strerror=self.strerror, filename=self.filename)
    return (type(self), self.args, state)
)",
             scope);
    py::dict methods;
    methods["__str__"] = scope["__str__"];
    methods["__reduce__"] = scope["__reduce__"];
    return methods;
}

// --- Arguments ----------------------------------------------------------------

// "an array of float64 of 4 x 4": what messages say of an array.
std::string DescribeArray(const py::array& a) {
    std::string shape;
    for (py::ssize_t d = 0; d < a.ndim(); ++d) {
        shape += (d == 0 ? "" : " x ") + std::to_string(a.shape(d));
    }
    return "an array of " + py::str(a.dtype()).cast<std::string>() +
           (shape.empty() ? " with no dimensions" : " of " + shape);
}

// A value as messages show it: its text, cut short (an argument may be any
// object, a whole array or a long list), an array by its type and shape.
std::string Repr(py::handle value) {
    if (py::isinstance<py::array>(value) && py::reinterpret_borrow<py::array>(value).ndim() > 0) {
        return DescribeArray(py::reinterpret_borrow<py::array>(value));
    }
    constexpr size_t kLongest = 80;
    std::string text = py::str(value).cast<std::string>();
    if (text.size() > kLongest) {
        text.resize(kLongest - 3);
        text += "...";
    }
    return text;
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

// A whole number, not a bool (numpy integers too); nothing otherwise.
std::optional<py::int_> WholeNumber(py::handle value) {
    if (PyIndex_Check(value.ptr()) == 0 || py::isinstance<py::bool_>(value) ||
        py::isinstance(value, py::module_::import("numpy").attr("bool_"))) {
        return std::nullopt;
    }
    py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    if (!number) {
        // An array of more than one number offers an index and refuses it.
        PyErr_Clear();
        return std::nullopt;
    }
    return number;
}

// Sizes as a sequence of whole numbers, one number, or the text of a size
// list ("2-8", "3, 9, 27", "2-16:2"). `name` is the argument: the messages
// about fit_sizes say so, those about sizes are quimbrel-count's.
std::vector<int32_t> ParseSizes(py::handle sizes, const char* name = "sizes") {
    const std::string prefix = std::string(name) == "sizes" ? "" : std::string(name) + ": ";
    const auto refuse = [&](const std::string& why) { RaiseValue(prefix + why); };
    if (py::isinstance<py::str>(sizes)) {
        // The one size-list grammar: "2-8", "3, 9, 27".
        const auto text = sizes.cast<std::string>();
        try {
            return ParseSizeList(text);
        } catch (const QuimbrelError& e) {
            refuse(e.what());
        }
    }
    if (py::isinstance<py::bytes>(sizes)) {
        RaiseValue(std::string(name) + " must be a sequence of whole numbers, not the text " +
                   Quoted(Repr(sizes)));
    }
    if (PyIndex_Check(sizes.ptr()) != 0 && !py::hasattr(sizes, "__iter__")) {
        // A single size (an int, a numpy integer; arrays are iterated).
        py::list one;
        one.append(sizes);
        return ParseSizes(one, name);
    }
    py::iterator it;
    try {
        it = py::iter(sizes);
    } catch (py::error_already_set&) {
        RaiseValue(std::string(name) + " must be a sequence of whole numbers, not " +
                   Repr(sizes));
    }
    std::vector<int32_t> out;
    for (py::handle item : it) {
        if (out.size() == kMaxSizes) {
            refuse("the size list has more than " + std::to_string(kMaxSizes) + " sizes");
        }
        const std::optional<py::int_> number = WholeNumber(item);
        if (!number) {
            refuse("malformed size list item " + Quoted(Repr(item)));
        }
        const py::int_& value = *number;
        const py::int_ largest(std::numeric_limits<int32_t>::max());
        if (value.attr("__lt__")(py::int_(1)).cast<bool>()) {
            refuse("size " + Quoted(Repr(value)) + " is below 1");
        }
        if (value.attr("__gt__")(largest).cast<bool>()) {
            refuse("size " + Quoted(Repr(value)) + " is too large (at most 2147483647)");
        }
        out.push_back(value.cast<int32_t>());
    }
    if (out.empty()) {
        refuse("the size list is empty");
    }
    return out;
}

// True or False (a numpy bool too), for the argument `name`.
bool ParseFlag(py::handle value, const char* name) {
    if (py::isinstance<py::bool_>(value) ||
        py::isinstance(value, py::module_::import("numpy").attr("bool_"))) {
        return py::cast<bool>(py::bool_(py::reinterpret_borrow<py::object>(value)));
    }
    RaiseValue(std::string(name) + " " + Quoted(Repr(value)) +
               " is not valid: it must be True or False");
}

// A text argument; anything else is refused by the parser, which quotes it.
std::string TextArgument(py::handle value) {
    return py::isinstance<py::str>(value) ? value.cast<std::string>() : Repr(value);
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
    if (const std::optional<py::int_> number = WholeNumber(value)) {
        return Repr(*number);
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

unsigned ParseJobs(py::handle jobsArg) {
    const std::optional<py::int_> number = WholeNumber(jobsArg);
    const auto refuse = [](const std::string& shown) {
        RaiseValue("jobs " + shown + " is not valid: 0 (every core) or a number of threads " +
                   "from 1 to " + std::to_string(kMaxJobs));
    };
    if (!number) {
        refuse(Quoted(Repr(jobsArg)));
    }
    if (number->attr("__lt__")(py::int_(0)).cast<bool>() ||
        number->attr("__gt__")(py::int_(kMaxJobs)).cast<bool>()) {
        refuse(Repr(*number));
    }
    const auto jobs = number->cast<unsigned>();
    if (jobs == 0) {
        // Every processor the process may use: the process's pool, whole.
        return ThreadPool::Shared().Size();
    }
    return jobs;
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
        const Cover given = Checked([&] { return ParseCover(TextArgument(coverArg)); });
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
    // An array of integers holding only 0 and 1, and 1 somewhere: a mask
    // given as numbers, counted as grey levels (all black under most rules).
    bool maskLike = false;
    // What the file's reader said of a damaged picture it read all the same.
    std::vector<std::string> readerNotes;
};

// os.fsencode and os.fsdecode, taken when the module is imported (a call
// imports nothing); references never released.
PyObject* g_fsencode = nullptr;
PyObject* g_fsdecode = nullptr;

// A file name as the system has it: os.fsencode of a str, bytes or
// os.PathLike; one holding a NUL is no name (as open() says), never the name
// up to the NUL.
std::string FileBytes(py::handle picture, const char* argument = "picture") {
    const py::bytes encoded = py::handle(g_fsencode)(picture);
    std::string bytes = encoded.cast<std::string>();
    if (bytes.find('\0') != std::string::npos) {
        RaiseValue(std::string(argument) + " " + Quoted(bytes) +
                   " is not a file name: it holds an embedded null byte");
    }
    return bytes;
}

// The name back as Python has names (os.fsdecode: surrogateescape).
py::object FileName(const std::string& bytes) {
    return py::handle(g_fsdecode)(py::bytes(bytes));
}

bool IsPathLike(py::handle value) {
    return py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value) ||
           py::hasattr(value, "__fspath__");
}

const char* const kAccepted =
    "a picture is a file name, a PIL image or a numpy array of height x width (or height x "
    "width x 1): bool (True = the figure, black), uint8 or uint16 grey levels, float grey "
    "levels from 0 to 1, or other integers from 0 to 255; or uint8 of height x width x 3 "
    "(RGB) or x 4 (RGBA)";

// The note on an array of integers that holds only 0 and 1.
std::string MaskWarning(const std::string& subject) {
    return subject + " holds only the integers 0 and 1, as a mask does: as grey levels both "
                     "are black; pass mask.astype(bool) to count the 1s as the figure";
}

// An array of floats or of integers other than uint8 as 8-bit grey levels in
// C order: a float v as round(v * 255) to the nearest, halves to even (as
// numpy rounds), from 0 to 1 only; an integer as itself, from 0 to 255 only;
// with `narrow16`, uint16 as the readers take 16-bit samples (Narrow16).
struct GreyCopy {
    std::vector<uint8_t> levels;
    // The first value refused, and where (the array's indices).
    bool refused = false;
    std::string value;
    std::string where;
};

struct Extent {
    // Depth 1 for a picture; strides in bytes.
    py::ssize_t depth = 1, height = 0, width = 0;
    py::ssize_t sliceStride = 0, rowStride = 0, pixelStride = 0;
};

template <class T, class ToLevel>
void CopySamples(const uint8_t* data, const Extent& e, bool volume, GreyCopy& out,
                 ToLevel toLevel) {
    out.levels.resize(static_cast<size_t>(e.depth * e.height * e.width));
    uint8_t* to = out.levels.data();
    for (py::ssize_t z = 0; z < e.depth; ++z) {
        for (py::ssize_t y = 0; y < e.height; ++y) {
            const uint8_t* px = data + z * e.sliceStride + y * e.rowStride;
            for (py::ssize_t x = 0; x < e.width; ++x, px += e.pixelStride) {
                T v;
                std::memcpy(&v, px, sizeof v);
                if (!toLevel(v, *to++)) {
                    out.refused = true;
                    if constexpr (std::is_floating_point_v<T>) {
                        out.value = std::isnan(v)   ? "nan"
                                    : std::isinf(v) ? (v < 0 ? "-inf" : "inf")
                                                    : ShortestDouble(static_cast<double>(v));
                    } else {
                        out.value = std::to_string(v);
                    }
                    out.where = "(" + (volume ? std::to_string(z) + ", " : std::string()) +
                                std::to_string(y) + ", " + std::to_string(x) + ")";
                    return;
                }
            }
        }
    }
}

template <class T> bool FloatLevel(T v, uint8_t& level) {
    if (!(v >= T(0) && v <= T(1))) { // NaN fails both
        return false;
    }
    level = static_cast<uint8_t>(std::nearbyint(static_cast<double>(v) * 255.0));
    return true;
}

template <class T> bool IntegerLevel(T v, uint8_t& level) {
    if constexpr (std::is_signed_v<T>) {
        if (v < 0) {
            return false;
        }
    }
    if (static_cast<uint64_t>(v) > 255) {
        return false;
    }
    level = static_cast<uint8_t>(v);
    return true;
}

// Whether `a` (its dtype) is one the copy converts; fills `out` with the GIL
// released, and raises for a refused value, naming `argument`.
bool CopyGrey(const py::array& a, const Extent& e, bool volume, bool narrow16,
              const char* argument, GreyCopy& out) {
    const char kind = a.dtype().kind();
    const py::ssize_t size = a.dtype().itemsize();
    const auto* data = static_cast<const uint8_t*>(a.data());
    std::function<void()> copy;
    if (kind == 'f' && size == 4) {
        copy = [&] { CopySamples<float>(data, e, volume, out, FloatLevel<float>); };
    } else if (kind == 'f' && size == 8) {
        copy = [&] { CopySamples<double>(data, e, volume, out, FloatLevel<double>); };
    } else if (kind == 'u' && size == 2 && narrow16) {
        copy = [&] {
            CopySamples<uint16_t>(data, e, volume, out, [](uint16_t v, uint8_t& level) {
                level = Narrow16(v);
                return true;
            });
        };
    } else if (kind == 'i' && size == 1) {
        copy = [&] { CopySamples<int8_t>(data, e, volume, out, IntegerLevel<int8_t>); };
    } else if (kind == 'i' && size == 2) {
        copy = [&] { CopySamples<int16_t>(data, e, volume, out, IntegerLevel<int16_t>); };
    } else if (kind == 'i' && size == 4) {
        copy = [&] { CopySamples<int32_t>(data, e, volume, out, IntegerLevel<int32_t>); };
    } else if (kind == 'i' && size == 8) {
        copy = [&] { CopySamples<int64_t>(data, e, volume, out, IntegerLevel<int64_t>); };
    } else if (kind == 'u' && size == 4) {
        copy = [&] { CopySamples<uint32_t>(data, e, volume, out, IntegerLevel<uint32_t>); };
    } else if (kind == 'u' && size == 8) {
        copy = [&] { CopySamples<uint64_t>(data, e, volume, out, IntegerLevel<uint64_t>); };
    } else {
        return false;
    }
    try {
        py::gil_scoped_release release;
        copy();
    } catch (...) {
        RaiseCurrent(Stage::Counting);
    }
    if (out.refused) {
        RaiseValue(std::string(argument) + " holds " + out.value + " at " + out.where + ": " +
                   (kind == 'f' ? "float grey levels run from 0 (black) to 1 (white)"
                                : "integer grey levels run from 0 (black) to 255 (white)"));
    }
    return true;
}

// An array in the machine's byte order, and float16 or long double as a
// float type the copy reads.
py::array Normalised(py::array a) {
    const py::dtype dt = a.dtype();
    if (dt.kind() == 'f' && (dt.itemsize() == 2 || dt.itemsize() > 8)) {
        return a.attr("astype")(dt.itemsize() == 2 ? "float32" : "float64");
    }
    if (!dt.attr("isnative").cast<bool>()) {
        return a.attr("astype")(dt.attr("newbyteorder")("="));
    }
    return a;
}

// What numpy.asarray makes of an object that offers its pixels as an array
// (a PIL image and the like), or None. Of PIL images only the modes that are
// pictures as they stand: '1' (black and white: its False pixels are the
// black ones), 'L', 'RGB', 'RGBA', 'I;16'.
py::object AsArray(py::handle picture) {
    if (!py::hasattr(picture, "__array_interface__") && !py::hasattr(picture, "__array__") &&
        !py::hasattr(picture, "__array_struct__")) {
        return py::none();
    }
    const py::module_ numpy = py::module_::import("numpy");
    const std::string module =
        py::str(py::type::of(picture).attr("__module__")).cast<std::string>();
    if (module.rfind("PIL.", 0) == 0 && py::hasattr(picture, "mode")) {
        const std::string mode = py::str(picture.attr("mode")).cast<std::string>();
        if (mode == "1") {
            // True there is white; here True is the figure.
            return numpy.attr("logical_not")(numpy.attr("asarray")(picture));
        }
        if (mode != "L" && mode != "RGB" && mode != "RGBA" && mode.rfind("I;16", 0) != 0) {
            RaiseValue("picture is a PIL image of mode " + Quoted(mode) +
                       ": convert it to '1', 'L', 'RGB' or 'RGBA' first");
        }
    }
    return numpy.attr("asarray")(picture);
}

// An array as the picture it holds: a view of it in place, or of an 8-bit
// copy (floats, integers other than uint8 and uint16).
struct ArrayPicture {
    py::object owner; // what the view reads: the array, or what it became
    GreyCopy copy;
    PixelView view;
    // Integers: the note on a mask given as 0 and 1 applies.
    bool integers = false;
};

void PictureOfArray(py::array a, ArrayPicture& out) {
    a = Normalised(std::move(a));
    out.owner = a;
    const py::dtype dt = a.dtype();
    const char kind = dt.kind();
    const std::string described = DescribeArray(a);
    const bool grey = a.ndim() == 2 || (a.ndim() == 3 && a.shape(2) == 1);
    const bool colour =
        a.ndim() == 3 && kind == 'u' && dt.itemsize() == 1 && (a.shape(2) == 3 || a.shape(2) == 4);
    if (!grey && !colour) {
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
    PixelView& v = out.view;
    v.data = static_cast<const uint8_t*>(a.data());
    v.height = static_cast<int32_t>(a.shape(0));
    v.width = static_cast<int32_t>(a.shape(1));
    v.rowStride = a.strides(0);
    v.pixelStride = a.strides(1);
    out.integers = kind == 'i' || kind == 'u';
    if (colour) {
        v.layout = a.shape(2) == 3 ? PixelView::Layout::Rgb : PixelView::Layout::Rgba;
        v.channelStride = a.strides(2);
    } else if (kind == 'b') {
        v.layout = PixelView::Layout::Bool;
    } else if (kind == 'u' && dt.itemsize() == 1) {
        v.layout = PixelView::Layout::Grey;
    } else if (kind == 'u' && dt.itemsize() == 2) {
        v.layout = PixelView::Layout::Grey16;
    } else {
        Extent e;
        e.height = a.shape(0);
        e.width = a.shape(1);
        e.rowStride = a.strides(0);
        e.pixelStride = a.strides(1);
        if (!CopyGrey(a, e, false, false, "picture", out.copy)) {
            RaiseValue(described + " is not a picture: " + kAccepted);
        }
        v.layout = PixelView::Layout::Grey;
        v.data = out.copy.levels.data();
        v.rowStride = v.width;
        v.pixelStride = 1;
    }
}

// Makes the bit plane of `picture` with the GIL released, by the threshold's
// rule; for "auto" the picture is read twice, for its histogram and then for
// its plane by Otsu's level, which `rule` returns.
Picture LoadPicture(py::handle picture, const Threshold& threshold, WhiteRule& rule,
                    ThreadPool* pool, int64_t maxPixels) {
    Picture out;
    rule = threshold.rule;
    py::object array = py::isinstance<py::array>(picture)
                           ? py::reinterpret_borrow<py::object>(picture)
                           : AsArray(picture);
    if (!array.is_none()) {
        ArrayPicture a;
        PictureOfArray(py::reinterpret_borrow<py::array>(array), a);
        const PixelView& view = a.view;
        try {
            const bool tiny = Tiny(view.width, view.height);
            RunInterruptible(tiny, [&] {
                ThreadPool* const threads = tiny ? nullptr : pool;
                if (view.layout == PixelView::Layout::Grey16) {
                    rule = FillDeepPlane(view, rule, threshold.automatic, out.plane, out.colours);
                    out.maskLike = MaskLike16(view);
                } else {
                    if (threshold.automatic) {
                        // A bool picture is black and white already: Otsu's level
                        // of black and white alone is 128.
                        rule = {WhiteRule::Kind::Luminance,
                                view.layout == PixelView::Layout::Bool ? 128
                                                                       : OtsuLevel(HistogramOf(view))};
                    }
                    const bool grey = view.layout == PixelView::Layout::Grey;
                    GreyLevelSet levels;
                    FillBitPlane(view, rule, out.plane, threads, grey ? &levels : nullptr);
                    if (rule.kind == WhiteRule::Kind::Red255 &&
                        view.layout != PixelView::Layout::Bool) {
                        out.colours = grey ? levels.Count() : CountColours(view);
                    }
                    out.maskLike = grey && a.integers && levels.MaskLike();
                }
            });
        } catch (...) {
            RaiseCurrent(Stage::Counting);
        }
        return out;
    }
    if (!IsPathLike(picture)) {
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
    if (p.maskLike) {
        notes.push_back(MaskWarning(PictureSubject(p.file)));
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
    if (const std::optional<py::int_> number = WholeNumber(maxPixels)) {
        const py::int_& value = *number;
        if (!value.attr("__lt__")(py::int_(0)).cast<bool>() &&
            !value.attr("__gt__")(py::int_(std::numeric_limits<int64_t>::max())).cast<bool>()) {
            return value.cast<int64_t>();
        }
    }
    RaiseValue("max_pixels " + Quoted(Repr(maxPixels)) + " is not a pixel count (0 or more)");
}

FitSet ParseSetArg(py::handle set) {
    return Checked([&] { return ParseSet(TextArgument(set)); });
}

// edge="weight" or "whole", exact=True or False.
void ParseEdgeArgs(CountArgs& a, py::handle edge, py::handle exact) {
    a.edge = Checked([&] { return ParseEdge(TextArgument(edge)); });
    a.exact = ParseFlag(exact, "exact");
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
    return {false, ParseSizes(fitSizes, "fit_sizes")};
}

CountArgs ParseCountArgs(py::handle sizes, py::handle origins, py::handle cover,
                         py::handle origin, py::handle threshold, py::handle jobs,
                         py::handle set, py::handle maxPixels) {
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
    "(z, y, x) of bool (True = the set, black), uint8 or uint16 grey levels (16 bits taken "
    "as the stack files' are), float grey levels from 0 to 1, or other integers from 0 to 255";

// The view of a 3-D array (z, y, x), read in place through its strides, or of
// its 8-bit copy in `copy` (floats, integers other than uint8); `maskLike`
// when its integers are only 0 and 1, and 1 somewhere.
VolumeView VolumeViewOf(py::array a, GreyCopy& copy, bool& maskLike) {
    a = Normalised(std::move(a));
    const py::dtype dt = a.dtype();
    const bool boolean = dt.kind() == 'b';
    const std::string described = DescribeArray(a);
    if (a.ndim() != 3) {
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
    const bool integers = dt.kind() == 'i' || dt.kind() == 'u';
    if (!boolean && !(dt.kind() == 'u' && dt.itemsize() == 1)) {
        Extent e{a.shape(0), a.shape(1), a.shape(2), a.strides(0), a.strides(1), a.strides(2)};
        if (!CopyGrey(a, e, true, true, "picture", copy)) {
            RaiseValue(described + " is not a volume: " + kVolumeAccepted);
        }
        v.data = copy.levels.data();
        v.sliceStride = static_cast<ptrdiff_t>(v.width) * v.height;
        v.rowStride = v.width;
        v.voxelStride = 1;
    }
    // Of the values as given: 0 and 1 of uint16 are both 0 at 8 bits.
    maskLike = integers && a.attr("max")().cast<py::int_>().equal(py::int_(1)) &&
               a.attr("min")().cast<py::int_>().attr("__ge__")(py::int_(0)).cast<bool>();
    return v;
}

// The bit volume of a 3-D array by the threshold (`rule`: the one used, an
// Otsu level for auto), with the warnings about a grey volume of more than two
// levels under the window's rule and about a mask given as integers in
// `known`, in `words`.
BitVolume ArrayVolume(const py::array& array, const CountArgs& a, ThreadPool* pool,
                      const FrontEndWords& words, WhiteRule& rule, ::CountResult& known) {
    GreyCopy copy;
    bool maskLike = false;
    const VolumeView view = VolumeViewOf(array, copy, maskLike);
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
    if (maskLike) {
        known.notes.push_back({CountNote::Kind::Warning, MaskWarning("the volume")});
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
        if (!IsPathLike(volume)) {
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
              py::handle origin, py::handle threshold, py::handle jobs, py::handle set,
              py::handle maxPixels, py::handle stackArg, py::handle surfaceArg, py::handle edge,
              py::handle exact) {
    CountArgs a = ParseCountArgs(sizes, origins, cover, origin, threshold, jobs, set, maxPixels);
    ParseEdgeArgs(a, edge, exact);
    const bool stack = ParseFlag(stackArg, "stack");
    const bool surface = ParseFlag(surfaceArg, "surface");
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

py::object Dimension(py::handle result, py::handle set, py::handle fitSizes) {
    if (!py::isinstance<PyCount>(result)) {
        RaiseValue("result " + Quoted(Repr(result)) +
                   " is not valid: it must be a quimbrel.CountResult, what count() returns");
    }
    const PyCount& r = result.cast<const PyCount&>();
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

py::tuple LacunarityCall(py::handle picture, py::handle sizes, py::handle set,
                         py::handle threshold, py::handle jobs, py::handle maxPixels) {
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
    return py::make_tuple(ToArray(counted), LacunarityArray(values));
}

// The local-dimension map of a picture as a 2-D float32 array, rows by
// columns, NaN where a window has no fit.
py::array_t<float> LocalMapCall(py::handle picture, py::handle window, py::handle step,
                                py::handle sizes, py::handle set, py::handle edge,
                                py::handle exact, py::handle threshold, py::handle jobs,
                                py::handle maxPixels) {
    CountArgs a = ParseCountArgs(sizes, py::int_(1), py::none(), py::none(), threshold, jobs, set,
                                 maxPixels);
    ParseEdgeArgs(a, edge, exact);
    const auto length = [](py::handle value, const char* name) {
        const std::optional<py::int_> number = WholeNumber(value);
        if (!number) {
            RaiseValue(std::string(name) + " " + Quoted(Repr(value)) +
                       " is not valid: it must be a whole number from 1 to 2147483647");
        }
        return Checked([&] { return ParseMapLength(Repr(*number), name); });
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

py::object SummaryRowCall(py::handle picture, py::handle sizes, py::handle set,
                      py::handle fitSizes, py::handle threshold, py::handle origins,
                      py::handle cover, py::handle origin, py::handle lacunarityArg,
                      py::handle jobs, py::handle maxPixels, py::handle edge, py::handle exact,
                      py::handle stackArg) {
    CountArgs args = ParseCountArgs(sizes, origins, cover, origin, threshold, jobs, set, maxPixels);
    ParseEdgeArgs(args, edge, exact);
    const bool lacunarity = ParseFlag(lacunarityArg, "lacunarity");
    const bool stack = ParseFlag(stackArg, "stack");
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
        if (p.maskLike) {
            known.notes.push_back({CountNote::Kind::Warning, MaskWarning("the picture")});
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
                        py::handle set, py::handle origin, py::handle origins,
                        py::handle threshold, py::handle jobs, py::handle fitSizes,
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

// The extension inside the package quimbrel (python/quimbrel/__init__.py
// imports it and re-exports its names). Signatures are written into each
// docstring by hand, in Python's types: pybind11's own would read
// "picture: handle -> object" for the arguments the module parses itself.
PYBIND11_MODULE(_quimbrel, m) {
    py::options options;
    options.disable_function_signatures();
    m.doc() = "Box counting, dimension fit and lacunarity of black-and-white pictures, "
              "with the counting rule of the Quimbrel desktop program and quimbrel-count "
              "(the native part of the package quimbrel).";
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
    g_errors.fileError = NewError(
        "quimbrel.FileError",
        "A picture file that cannot be opened or read; errno, strerror and filename are set "
        "where the system said why. A missing file, a denied one and a folder are raised as "
        "private subclasses that are also FileNotFoundError, PermissionError and "
        "IsADirectoryError.",
        py::make_tuple(py::handle(g_errors.error), py::handle(PyExc_OSError)),
        FileErrorMethods());
    const auto fileErrorAlso = [](const char* name, PyObject* builtin) {
        return NewError(name, nullptr,
                        py::make_tuple(py::handle(g_errors.fileError), py::handle(builtin)));
    };
    g_errors.fileNotFound = fileErrorAlso("quimbrel._FileNotFound", PyExc_FileNotFoundError);
    g_errors.permissionDenied =
        fileErrorAlso("quimbrel._PermissionDenied", PyExc_PermissionError);
    g_errors.isADirectory = fileErrorAlso("quimbrel._IsADirectory", PyExc_IsADirectoryError);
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
    // Not part of the interface; reachable by name so that pickles find them.
    m.attr("_FileNotFound") = py::handle(g_errors.fileNotFound);
    m.attr("_PermissionDenied") = py::handle(g_errors.permissionDenied);
    m.attr("_IsADirectory") = py::handle(g_errors.isADirectory);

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
    py::class_<PyCount>(
        m, "CountResult",
        "Box counts of one picture (or volume) for a series of grid sizes N in pixels, as "
        "quimbrel-count counts them: for each size the Black, White and BlackWhite boxes of the "
        "grid at (0, 0) as weighted sums (a box cut by the edge weighs its area inside / N^2 "
        "under edge='weight', 1 under edge='whole'), and with more placements their min, mean "
        "and max. Iterating gives one CountRecord per size; to_dict(), to_pandas() and "
        "numpy.asarray() give the table. Results pickle.")
        .def_property_readonly(
            "sizes", [](const R& r) { return ToArray(r.core.sizes); },
            "The grid sizes N counted, in pixels, in the order given (duplicates kept): a "
            "read-only int32 array.")
        .def_property_readonly(
            "black", [](const R& r) { return ToArray(Column(r.core.sums, &BoxSums::Black)); },
            "Black boxes (only pixels of the figure's colour black) of the grid at (0, 0) for each "
            "size: a read-only float64 array of weighted sums. A box cut by the picture's edge "
            "weighs its area inside / N^2 under edge='weight' (the window's 32-bit sums unless "
            "exact=True), 1 under edge='whole'.")
        .def_property_readonly(
            "white", [](const R& r) { return ToArray(Column(r.core.sums, &BoxSums::White)); },
            "White boxes (only white pixels) of the grid at (0, 0) for each size: a read-only "
            "float64 array of weighted sums, cut boxes weighed as for `black`.")
        .def_property_readonly(
            "blackwhite",
            [](const R& r) { return ToArray(Column(r.core.sums, &BoxSums::BlackWhite)); },
            "BlackWhite boxes (both colours) of the grid at (0, 0) for each size: a read-only "
            "float64 array of weighted sums, cut boxes weighed as for `black`.")
        .def_property_readonly(
            "b_plus_bw", [](const R& r) { return ToArray(Column(r.core.sums, &BoxSums::BPlusBW)); },
            "Black + BlackWhite for each size, the boxes the black set's fit takes: a read-only "
            "float64 array of weighted sums.")
        .def_property_readonly(
            "placements",
            [](const R& r) -> py::object {
                if (!r.core.showPlacements) {
                    return py::none();
                }
                std::vector<int64_t> n;
                for (const PlacementSummary& p : r.core.placements) {
                    n.push_back(p.placements);
                }
                return ToArray(n);
            },
            "How many grid placements were counted for each size (int64 array), or None when only "
            "the grid at (0, 0) was asked for.")
        .def_property_readonly(
            "min",
            [](const R& r) -> py::object {
                if (!r.core.showPlacements) {
                    return py::none();
                }
                std::vector<BoxSums> v;
                for (const PlacementSummary& p : r.core.placements) {
                    v.push_back(p.min);
                }
                return CountsTuple(v);
            },
            "The least count over the placements for each size, every quantity on its own: "
            "Counts(black, white, blackwhite, b_plus_bw) of float64 arrays, exact; None with only "
            "the grid at (0, 0).")
        .def_property_readonly(
            "mean",
            [](const R& r) -> py::object {
                if (!r.core.showPlacements) {
                    return py::none();
                }
                std::vector<BoxSums> v;
                for (const PlacementSummary& p : r.core.placements) {
                    v.push_back(p.mean);
                }
                return CountsTuple(v);
            },
            "The mean count over the placements for each size, every quantity on its own: Counts "
            "of float64 arrays, exact; None with only the grid at (0, 0).")
        .def_property_readonly(
            "max",
            [](const R& r) -> py::object {
                if (!r.core.showPlacements) {
                    return py::none();
                }
                std::vector<BoxSums> v;
                for (const PlacementSummary& p : r.core.placements) {
                    v.push_back(p.max);
                }
                return CountsTuple(v);
            },
            "The largest count over the placements for each size, every quantity on its own: "
            "Counts of float64 arrays, exact; None with only the grid at (0, 0).")
        .def_property_readonly(
            "width", [](const R& r) { return r.core.width; },
            "The picture's width in pixels (voxels along x for a volume).")
        .def_property_readonly(
            "height", [](const R& r) { return r.core.height; },
            "The picture's height in pixels (voxels along y for a volume).")
        .def_property_readonly(
            "depth",
            [](const R& r) -> py::object {
                if (r.core.depth == 0) {
                    return py::none();
                }
                return py::int_(r.core.depth);
            },
            "A volume's depth in voxels (slices along z); None for a picture.")
        .def_property_readonly(
            "surface", [](const R& r) { return r.core.surface; },
            "Whether only the set's surface voxels were counted (count(..., surface=True)).")
        .def_property_readonly(
            "threshold", [](const R& r) { return ReportedThreshold(r.rule); },
            "How pixels became black or white: \"window\" (red = 255 is white), or the luminance "
            "level used (an int, Otsu's pick for threshold=\"auto\").")
        .def_property_readonly(
            "origins",
            [](const R& r) -> py::object {
                if (r.core.origins == "all" || r.core.origins == "bbox") {
                    return py::str(r.core.origins);
                }
                return py::int_(std::stoll(r.core.origins));
            },
            "The grid placements asked for: 1, K, \"all\" or \"bbox\".")
        .def_property_readonly(
            "cover", [](const R& r) { return std::string(CoverName(r.core.cover)); },
            "What dimension() fits: \"origin\" (the grid at (0, 0)), \"min\" or \"mean\" over the "
            "placements.")
        .def_property_readonly(
            "file",
            [](const R& r) -> py::object {
                if (r.core.file.empty()) {
                    return py::none();
                }
                return FileName(r.core.file);
            },
            "The picture file's name as given (str), or None for an array.")
        .def_property_readonly(
            "edge", [](const R& r) { return std::string(EdgeName(r.core.edge)); },
            "How boxes cut by the picture's edge counted: \"weight\" (by their area inside / "
            "N^2) or \"whole\" (as one box).")
        .def_property_readonly(
            "exact", [](const R& r) { return r.core.exact; },
            "Whether the (0, 0) counts were summed exactly in double precision (exact=True) "
            "rather than as the window's 32-bit sums.")
        .def(
            "__len__", [](const R& r) { return r.core.sizes.size(); },
            "__len__(self) -> int\n\nThe number of sizes counted.")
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
            }));

    m.def(
        "size_list",
        [](py::handle text) {
            if (!py::isinstance<py::str>(text)) {
                RaiseValue("text " + Quoted(Repr(text)) + " is not a size list text");
            }
            try {
                return ParseSizeList(text.cast<std::string>());
            } catch (...) {
                RaiseCurrent(Stage::Counting);
            }
        },
        py::arg("text"),
        "size_list(text: str) -> list[int]\n\n"
        "The sizes (in pixels) of a size list as quimbrel-count's --sizes and count(sizes=...) "
        "take it: N, A-B or A-B:STEP separated by commas, spaces around them allowed "
        "(\"3, 9, 27\"), in order, duplicates kept. A bad list raises InvalidValue.");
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
        "default_sizes(width: int, height: int, depth: int | None = None) -> list[int]\n\n"
        "The sizes counted when none are given, in pixels: round(2 * 2^(k/2)) while at most "
        "min(width, height) / 4 (min(width, height, depth) / 4 for a volume).");

    m.def("count", &Count, py::arg("picture"), py::arg("sizes") = py::none(), py::kw_only(),
          py::arg("origins") = 1, py::arg("cover") = py::none(), py::arg("origin") = py::none(),
          py::arg("threshold") = "window", py::arg("jobs") = 0, py::arg("set") = "black",
          py::arg("max_pixels") = py::none(), py::arg("stack") = false, py::arg("surface") = false,
          py::arg("edge") = "weight", py::arg("exact") = false,
          "count(picture: str | bytes | os.PathLike[str] | numpy.ndarray, "
          "sizes: Iterable[int] | int | str | None = None, *, origins: int | str = 1, "
          "cover: str | None = None, origin: str | None = None, threshold: str | int = "
          "'window', jobs: int = 0, set: str = 'black', max_pixels: int | None = None, "
          "stack: bool = False, surface: bool = False, edge: str = 'weight', "
          "exact: bool = False) -> CountResult\n\n"
          "Counts the Black, White and BlackWhite boxes of `picture` for each grid size N in "
          "`sizes` (pixels; None: the default series), exactly as quimbrel-count does, and "
          "returns a CountResult. Counts are weighted sums: a box cut by the picture's edge "
          "weighs its area inside / N^2 with edge='weight' (the window's rule; the window's "
          "32-bit sums unless exact=True, then exact doubles) and 1 with edge='whole'.\n\n"
          "picture: a file name (every format quimbrel-count reads), a PIL image or an array: "
          "bool (True = the figure, black), uint8, uint16, float (0 to 1) or other integer "
          "(0 to 255) grey levels, or H x W x 3 / H x W x 4 uint8 RGB / RGBA. origins: 1 (the grid "
          "at (0, 0)), K placements or 'all'; origin='bbox' lays one grid at the figure's "
          "corner; cover: 'origin', 'min' or 'mean', what dimension() fits. threshold: "
          "'window' (red = 255 is white), a level 0-255 of the luminance, or 'auto' (Otsu). "
          "jobs: threads, 0 = every core. max_pixels: refuse larger picture files (None: "
          "268435456, 0: no limit). With stack=True `picture` is a volume, N x N x N cubes: a "
          "3-D array (z, y, x) of bool (True = the set, black) or grey levels as above "
          "(binarised by `threshold`), or a multi-page TIFF file (quimbrel-count --stack); surface=True "
          "counts only the set's surface voxels (quimbrel-count --surface).");
    m.def("dimension", &Dimension, py::arg("result"), py::kw_only(), py::arg("set") = "black",
          py::arg("fit_sizes") = py::none(),
          "dimension(result: CountResult, *, set: str = 'black', "
          "fit_sizes: Iterable[int] | int | str | None = None) -> Dimension\n\n"
          "Least-squares fit of log(count) over log(1/size) of a count result, as "
          "quimbrel-count --dimension: the counts of B + BW (set='black'), White + BlackWhite "
          "('white') or BlackWhite alone ('blackwhite'), by the result's cover, over "
          "`fit_sizes` among the counted sizes (None: every counted size up to the picture's "
          "shorter side; 'auto': the straightest run). Returns Dimension(value, std_error, "
          "ci_low, ci_high, r2, sizes, fit_range); no fit raises InvalidValue.");
    // quimbrel.lacunarity (python/quimbrel/_results.py) makes its Lacunarity of the two.
    m.def("_lacunarity", &LacunarityCall, py::arg("picture"), py::arg("sizes") = py::none(),
          py::kw_only(), py::arg("set") = "black", py::arg("threshold") = "window",
          py::arg("jobs") = 0, py::arg("max_pixels") = py::none(),
          "_lacunarity(picture, sizes=None, *, set='black', threshold='window', jobs=0, "
          "max_pixels=None) -> tuple[numpy.ndarray, numpy.ndarray]\n\n"
          "The sizes counted (int32) and the gliding-box lacunarity for each (float64, NaN "
          "where no box fits or the figure is empty).");
    m.def("local_map", &LocalMapCall, py::arg("picture"), py::arg("window"),
          py::arg("step") = py::none(), py::arg("sizes") = py::none(), py::kw_only(),
          py::arg("set") = "black", py::arg("edge") = "weight", py::arg("exact") = false,
          py::arg("threshold") = "window", py::arg("jobs") = 0, py::arg("max_pixels") = py::none(),
          "local_map(picture: str | bytes | os.PathLike[str] | numpy.ndarray, window: int, "
          "step: int | None = None, sizes: Iterable[int] | int | str | None = None, *, "
          "set: str = 'black', edge: str = 'weight', exact: bool = False, "
          "threshold: str | int = 'window', jobs: int = 0, max_pixels: int | None = None) "
          "-> numpy.ndarray\n\n"
          "The local box-counting dimension: D of every window x window window (pixels) at x = k "
          "step, "
          "y = l step that fits in the picture (step None: window / 4), each counted as a "
          "picture of its own over `sizes` (None: the default series up to window / 4), as "
          "quimbrel-count --local-map; a 2-D float32 array, rows by columns, NaN where a "
          "window has no fit.");
    m.def("summary_header", &SummaryHeader,
          "summary_header() -> str\n\n"
          "The header line of quimbrel-count's --summary CSV, with its line break.");
    m.def("summary_row", &SummaryRowCall, py::arg("picture"), py::arg("sizes") = py::none(),
          py::kw_only(), py::arg("set") = "black", py::arg("fit_sizes") = py::none(),
          py::arg("threshold") = "window", py::arg("origins") = 1, py::arg("cover") = py::none(),
          py::arg("origin") = py::none(), py::arg("lacunarity") = false, py::arg("jobs") = 1,
          py::arg("max_pixels") = py::none(), py::arg("edge") = "weight", py::arg("exact") = false,
          py::arg("stack") = false,
          "summary_row(picture: str | bytes | os.PathLike[str] | numpy.ndarray, "
          "sizes: Iterable[int] | int | str | None = None, *, set: str = 'black', "
          "fit_sizes: Iterable[int] | int | str | None = None, threshold: str | int = 'window', "
          "origins: int | str = 1, cover: str | None = None, origin: str | None = None, "
          "lacunarity: bool = False, jobs: int = 1, max_pixels: int | None = None, "
          "edge: str = 'weight', exact: bool = False, stack: bool = False) -> SummaryRow\n\n"
          "Counts and fits one picture and returns SummaryRow(text, status, error, notes): its "
          "row of quimbrel-count --dimension --summary, the exit status it stands for (0, 1 not "
          "read, 3 no fit), the error message (empty when none) and the notes quimbrel-count "
          "prints for the picture (a tuple of str; they come with the row, not as warnings). "
          "With stack=True the picture is a volume, as for count(..., stack=True), and the "
          "row is quimbrel-count --stack's, its depth filled. Bad arguments raise.");
    m.def(
        "check_summary_options",
        [](py::handle sizes, py::handle set, py::handle fitSizes, py::handle threshold,
           py::handle origins, py::handle cover, py::handle origin, py::handle lacunarityArg,
           py::handle jobs, py::handle maxPixels, py::handle edge, py::handle exact,
           py::handle stackArg) {
            CountArgs args =
                ParseCountArgs(sizes, origins, cover, origin, threshold, jobs, set, maxPixels);
            ParseEdgeArgs(args, edge, exact);
            const bool lacunarity = ParseFlag(lacunarityArg, "lacunarity");
            const bool stack = ParseFlag(stackArg, "stack");
            CheckFitSizes(!args.sizes.empty(), args.sizes, ParseFitSizesArg(fitSizes).sizes);
            CheckSummaryStack(args, lacunarity, stack);
        },
        py::arg("sizes") = py::none(), py::kw_only(), py::arg("set") = "black",
        py::arg("fit_sizes") = py::none(), py::arg("threshold") = "window", py::arg("origins") = 1,
        py::arg("cover") = py::none(), py::arg("origin") = py::none(),
        py::arg("lacunarity") = false, py::arg("jobs") = 1, py::arg("max_pixels") = py::none(),
        py::arg("edge") = "weight", py::arg("exact") = false, py::arg("stack") = false,
        "check_summary_options(sizes: Iterable[int] | int | str | None = None, *, set: str = "
        "'black', fit_sizes: Iterable[int] | int | str | None = None, threshold: str | int = "
        "'window', origins: int | str = 1, cover: str | None = None, origin: str | None = "
        "None, lacunarity: bool = False, jobs: int = 1, max_pixels: int | None = None, "
        "edge: str = 'weight', exact: bool = False, stack: bool = False) -> None\n\n"
        "Raises what summary_row would raise for these options, without a picture.");
    m.def("multifractal", &Multifractal, py::arg("picture"), py::arg("sizes") = py::none(),
          py::kw_only(), py::arg("q") = std::string(kDefaultQList), py::arg("set") = "black",
          py::arg("origin") = py::none(), py::arg("origins") = 1, py::arg("threshold") = "window",
          py::arg("jobs") = 0, py::arg("fit_sizes") = py::none(),
          py::arg("max_pixels") = py::none(),
          "multifractal(picture: str | bytes | os.PathLike[str] | numpy.ndarray, "
          "sizes: Iterable[int] | int | str | None = None, *, q: str | Iterable[float] = "
          "'-10:10:0.5', set: str = 'black', origin: str | None = None, "
          "origins: int | str = 1, threshold: str | int = 'window', jobs: int = 0, "
          "fit_sizes: Iterable[int] | int | str | None = None, max_pixels: int | None = None) "
          "-> Multifractal\n\n"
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
