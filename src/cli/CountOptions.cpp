#include "cli/CountOptions.h"

#include <QCommandLineParser>
#include <stdexcept>
#include <utility>

#include "analysis/QList.h"
#include "cli/LocalMapFile.h"
#include "count/LocalMapRun.h"
#include "count/ShowText.h"
#include "plot/PlotFormat.h"
#include <algorithm>
#include <limits>
#include <set>
#include <thread>

namespace {

std::string Quoted(const QString& text) {
    return "'" + text.toStdString() + "'";
}

QuimbrelError Usage(const std::string& message) {
    return {ErrorKind::Usage, message};
}

// Qt's parser words its errors as sentences ("Unknown option 'bogus'."); the
// program's messages start in lower case and end without a full stop.
std::string ParserMessage(QString text) {
    if (text.endsWith(u'.')) {
        text.chop(1);
    }
    if (!text.isEmpty()) {
        text[0] = text[0].toLower();
    }
    return text.toStdString();
}

} // namespace

void ParseClassList(const QString& text, BoxPaintSettings& paint) {
    bool black = false;
    bool white = false;
    bool blackWhite = false;
    const QStringList items = text.split(u',');
    if (items == QStringList{QStringLiteral("none")}) {
        paint.black.on = paint.white.on = paint.blackWhite.on = false;
        return;
    }
    for (const QString& item : items) {
        if (item == u"black") {
            black = true;
        } else if (item == u"white") {
            white = true;
        } else if (item == u"blackwhite") {
            blackWhite = true;
        } else if (item == u"none") {
            throw Usage("class list " + Quoted(text) + ": 'none' cannot be combined");
        } else {
            throw Usage("unknown class " + Quoted(item) + " in " + Quoted(text) +
                        " (black, white, blackwhite or none)");
        }
    }
    paint.black.on = black;
    paint.white.on = white;
    paint.blackWhite.on = blackWhite;
}

void ParseColorSetting(const QString& text, CountOptions& options) {
    const qsizetype eq = text.indexOf(u'=');
    if (eq < 0) {
        throw Usage("malformed colour " + Quoted(text) + " (CLASS=RRGGBB)");
    }
    const QString name = text.left(eq);
    const QString hex = text.mid(eq + 1);
    int32_t* target = nullptr;
    if (name == u"mesh") {
        target = &options.meshColor;
    } else if (name == u"black") {
        target = &options.paint.black.color;
    } else if (name == u"white") {
        target = &options.paint.white.color;
    } else if (name == u"blackwhite") {
        target = &options.paint.blackWhite.color;
    } else {
        throw Usage("unknown colour target " + Quoted(name) +
                    " (mesh, black, white or blackwhite)");
    }
    bool ok = hex.size() == 6;
    for (const QChar c : hex) {
        const char16_t u = c.unicode();
        ok = ok &&
             ((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F'));
    }
    const uint32_t rgb = ok ? hex.toUInt(&ok, 16) : 0;
    if (!ok) {
        throw Usage("malformed colour " + Quoted(hex) + " for " + name.toStdString() +
                    " (six hexadecimal digits RRGGBB)");
    }
    // Colour values keep red in the low byte: 0x00BBGGRR.
    const uint32_t r = (rgb >> 16) & 0xFF;
    const uint32_t g = (rgb >> 8) & 0xFF;
    const uint32_t b = rgb & 0xFF;
    *target = static_cast<int32_t>(r | (g << 8) | (b << 16));
}

namespace {

// The arguments that are no option or option value, and the last value of
// each option, in the bytes of `raw`, found by the rules of Qt's parser
// (compacted short options, "--name=value", "--" ending the options), which
// has accepted the same arguments already.
struct RawArguments {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> values; // (option name, value)

    std::string Last(const QStringList& names) const {
        for (auto it = values.rbegin(); it != values.rend(); ++it) {
            if (names.contains(QString::fromStdString(it->first))) {
                return it->second;
            }
        }
        return {};
    }
};

RawArguments SplitRaw(const std::vector<std::string>& raw,
                      const QList<QCommandLineOption>& options) {
    const auto takesValue = [&](const std::string& name) {
        for (const QCommandLineOption& o : options) {
            if (o.names().contains(QString::fromStdString(name))) {
                return !o.valueName().isEmpty();
            }
        }
        return false;
    };
    RawArguments out;
    bool optionsEnded = false;
    for (size_t i = 1; i < raw.size(); ++i) {
        const std::string& a = raw[i];
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            out.positional.push_back(a);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a[1] == '-') {
            const size_t eq = a.find('=');
            const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos
                                                                          : eq - 2);
            if (eq != std::string::npos) {
                out.values.emplace_back(name, a.substr(eq + 1));
            } else if (takesValue(name) && i + 1 < raw.size()) {
                out.values.emplace_back(name, raw[++i]);
            }
        } else {
            for (size_t k = 1; k < a.size(); ++k) {
                const std::string name(1, a[k]);
                if (takesValue(name)) {
                    if (k + 1 < a.size()) {
                        out.values.emplace_back(name, a.substr(k + 1));
                    } else if (i + 1 < raw.size()) {
                        out.values.emplace_back(name, raw[++i]);
                    }
                    break;
                }
                if (k + 1 < a.size() && a[k + 1] == '=') {
                    break;
                }
            }
        }
    }
    return out;
}

// The core's parsers take the command line's text as UTF-8.
std::string Text(const QString& text) {
    return text.toStdString();
}

// --local-map with its window and step: one FILE, and none of the count's
// own outputs or placements.
void ParseLocalMap(const QCommandLineParser& parser, const RawArguments& raw,
                   const QCommandLineOption& mapOption, const QCommandLineOption& windowOption,
                   const QCommandLineOption& stepOption, CountOptions& o) {
    if (!parser.isSet(mapOption)) {
        throw Usage(std::string(parser.isSet(windowOption) ? "--window" : "--step") +
                    " is the local map's: it needs --local-map");
    }
    o.localMapFile = raw.Last(mapOption.names());
    if (o.localMapFile.empty()) {
        throw Usage("--local-map needs a file name");
    }
    if (!MapFileFormatOf(o.localMapFile)) {
        throw Usage("--local-map " + Quoted(QString::fromStdString(ShowText(o.localMapFile))) +
                    ": the name must end in .tif, .tiff or .png");
    }
    if (!parser.isSet(windowOption)) {
        throw Usage("--local-map needs --window W");
    }
    o.mapWindow = ParseMapLength(Text(parser.value(windowOption)), "--window");
    if (parser.isSet(stepOption)) {
        o.mapStep = ParseMapLength(Text(parser.value(stepOption)), "--step");
    }
    for (const char* other :
         {"paint", "plot", "summary", "origins", "origin", "cover", "lacunarity", "format"}) {
        if (parser.isSet(QString::fromLatin1(other))) {
            throw Usage(std::string("--local-map writes the map alone: it cannot be combined "
                                    "with --") +
                        other);
        }
    }
    if (o.files.size() != 1) {
        throw Usage("--local-map takes one FILE only, " + std::to_string(o.files.size()) +
                    " given");
    }
    LocalMapRequest map;
    map.count = o.request;
    map.window = o.mapWindow;
    map.step = o.mapStep;
    CheckLocalMapRequest(map);
}

} // namespace

ParsedCommand ParseCommandLine(const QStringList& arguments, const std::vector<std::string>& raw,
                               const QString& version) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Counts the boxes of black-and-white pictures for a series of grid sizes, with the\n"
        "desktop program's counting rule, and fits the box-counting dimension.\n"
        "A pixel is white when its red channel is 255, black otherwise (see --threshold);\n"
        "transparent pixels are first composited over white.\n"
        "Pictures: BMP, TIFF (the first page, noted when there are more; every page as a\n"
        "volume with --stack) and whatever Qt reads (PNG, JPEG, ...),\n"
        "told apart by their first bytes, not their names. With --stack each FILE is a\n"
        "multi-page TIFF counted as a volume: N x N x N cubes of its pages as slices.\n"
        "With -f csv and --dimension the per-size rows come first, then an empty line,\n"
        "then one summary row per file with the fit (the columns of --summary).\n"
        "Exit status: 0 every file counted (and fitted when asked); 1 a file could not\n"
        "be read or written (takes precedence); 3 a fit was impossible for a file\n"
        "(fewer than two usable sizes); 2 a usage error.\n"
        "In CSV, text cells (file, notes, error) that begin with =, +, -, @, tab or carriage\n"
        "return get a leading ' so that spreadsheets do not run them as formulas; control\n"
        "characters and bytes that are not UTF-8 in names are shown as \\xHH (in JSON as\n"
        "\\udcHH escapes, Python's surrogateescape).");
    const QCommandLineOption helpOption({"h", "help"}, "Show this usage text and exit.");
    const QCommandLineOption versionOption("version", "Show the version and exit.");
    const QCommandLineOption sizesOption(
        {"s", "sizes"},
        "Grid sizes in pixels: N, A-B or A-B:STEP separated by commas (spaces around them "
        "allowed: \"3, 9, 27\"), counted in the order given "
        "(default 20; with --dimension each picture's series 2, 3, 4, 6, 8, 11, 16, ... "
        "round(2 * 2^(k/2)) up to a quarter of its shorter side).",
        "LIST");
    const QCommandLineOption formatOption({"f", "format"},
                                          "Output: table, csv or json (default table).", "FORMAT");
    const QCommandLineOption dimensionOption(
        "dimension",
        "Fit log(count) over log(1/size) and report the dimension D, its standard error, "
        "95 % confidence interval (from 3 sizes), R^2 and the number of sizes fitted.");
    const QCommandLineOption fitSizesOption(
        "fit-sizes",
        "Sizes the fit uses, among those counted (same form as --sizes; default: every "
        "counted size up to the picture's shorter side, larger ones left out with a note), "
        "or auto: among those sizes with a count above 0, the run of at least 4 consecutive "
        "ones with the highest adjusted R^2 (rounded to 3 decimals; a tie to the longer run, "
        "then the smaller sizes), printed as 'fit range: FIRST-LAST' (JSON fit_range, summary "
        "fit_range).",
        "LIST|auto");
    const QCommandLineOption originsOption(
        "origins",
        "Lay each grid at K placements (0, 0) first, then a Halton sequence in bases 2 and 3 "
        "(every placement when K >= N^2), or at all N^2 placements computed exactly in one "
        "pass; adds the min, mean and max of each count over the placements (default 1).",
        "K|all");
    const QCommandLineOption originOption(
        "origin", "bbox: one grid through the top-left corner of the fitted set's bounding box.",
        "bbox");
    const QCommandLineOption coverOption(
        "cover",
        "Count the fit uses: min or mean over the placements, or origin, the (0, 0) count "
        "(default min with more than one placement or --origin bbox, else origin).",
        "min|mean|origin");
    const QCommandLineOption thresholdOption(
        "threshold",
        "White pixels: window (red = 255, the default; warns about pictures of more than two "
        "colours), V (luminance (299 R + 587 G + 114 B + 500) div 1000 >= V, 0-255) or auto "
        "(V by Otsu's method on each picture, reported).",
        "window|auto|V");
    const QCommandLineOption lacunarityOption(
        "lacunarity",
        "Add the gliding-box lacunarity E[M^2] / E[M]^2 of the fitted set per size (empty "
        "where no box fits or the set is empty).");
    const QCommandLineOption multifractalOption(
        "multifractal",
        "Add the multifractal spectrum of the fitted set over the sizes the fit takes (every "
        "counted size up to the picture's shorter side, or --fit-sizes): per q, tau(q) (slope "
        "of ln sum P^q over ln N), D(q) = tau / (q - 1) (at q = 1 the slope of sum P ln P), "
        "alpha(q) and f(q), with R^2 and standard errors. The mass of a box is its number of "
        "pixels of the set; only boxes wholly inside the picture are taken (the picture "
        "cropped to a whole number of boxes from its corner, or from --origin bbox), because "
        "a box cut by the edge holds only a fraction of its mass and a negative q magnifies "
        "that fraction. --origins K averages each sum over the K placements; --origins all "
        "is refused. --plot adds the f(alpha) and D(q) panels.");
    const QCommandLineOption qOption(
        "q",
        "Moments of --multifractal: numbers and FROM:TO:STEP ranges separated by commas "
        "(q = FROM + k * STEP while q <= TO; default -10:10:0.5, 41 values).",
        "LIST");
    const QCommandLineOption summaryOption(
        "summary",
        "Write one CSV row per FILE, in order: file, width, height, threshold, origins, cover, "
        "sizes_fitted, dimension, std_error, ci_low, ci_high, r2, lacunarity_mean, error, set, "
        "notes (joined by '; '), version, then fit_range, depth, d0, d1, d2, alpha_min, "
        "alpha_max (empty unless an option fills them: --multifractal fills D at q = 0, 1, 2 "
        "and alpha at the largest and the smallest q).",
        "FILE.csv");
    const QCommandLineOption setOption(
        "set",
        "Counts the fit uses: black (B + BW), white (White + BW) or blackwhite (BlackWhite "
        "alone: the boundary between the two) (default black).",
        "SET");
    const QCommandLineOption edgeOption(
        "edge",
        "Boxes cut by the picture's edge: weight, the fraction inside (the window's rule, the "
        "default; right for a texture seen through the frame), or whole, one box each (for "
        "an object that touches the frame; with --origin bbox the counts of the usual "
        "bounding-box grid), at (0, 0) and in every placement.",
        "weight|whole");
    const QCommandLineOption exactOption(
        "exact",
        "Count in double precision, every cut box weighing exactly its area inside / N^2, "
        "at (0, 0) as in every placement. Without it the (0, 0) counts are the window's "
        "32-bit sums (off by about 1e-5 relative on large pictures); placements, --cover and "
        "--edge whole are exact always.");
    const QCommandLineOption localMapOption(
        "local-map",
        "Instead of the count, write the local dimension: D of every W x W window at x = k S, "
        "y = l S that fits in the picture, one pixel per window, each window fitted over "
        "--sizes (default: the default series up to W / 4) as a picture of its own. A 32-bit "
        "float TIFF (NaN where no fit) for .tif or .tiff, a colour-coded PNG with a colour bar "
        "for .png. One FILE; needs --window.",
        "OUT.tif|OUT.png");
    const QCommandLineOption windowOption("window", "The local map's window side W in pixels.",
                                          "W");
    const QCommandLineOption stepOption(
        "step", "The local map's step S between windows in pixels (default W / 4).", "S");
    const QCommandLineOption paintOption(
        "paint",
        "Write the painted copy for the last size as the desktop program saves it "
        "(one FILE only).",
        "OUT.bmp");
    const QCommandLineOption classesOption(
        "classes",
        "Classes --paint paints: black, white, blackwhite or none (default black,white).", "LIST");
    const QCommandLineOption meshOption("mesh", "Draw the grid mesh in --paint output (default).");
    const QCommandLineOption noMeshOption("no-mesh", "Leave the grid mesh out of --paint output.");
    const QCommandLineOption colorOption(
        "color", "Colour of mesh, black, white or blackwhite as hex RRGGBB; may repeat.",
        "CLASS=RRGGBB");
    const QCommandLineOption plotOption(
        "plot",
        "Write a log-log plot of the series (with the fit when --dimension): PNG for a name "
        "ending in .png, SVG for .svg or no extension (any letter case); the version and the "
        "options are kept in its description.",
        "OUT.svg|OUT.png");
    const QCommandLineOption jobsOption(
        {"j", "jobs"},
        "Threads to count with: files, sizes and rows of boxes are shared among them; the "
        "output is the same for any N (default: the number of processor threads).",
        "N");
    const QCommandLineOption maxPixelsOption(
        "max-pixels",
        "Refuse pictures of more than N pixels (default 268435456, 16384 x 16384); 0 for no "
        "limit.",
        "N");
    const QCommandLineOption stackOption(
        "stack",
        "Count each FILE, a multi-page TIFF whose pages are all of one size, as a volume: "
        "its pages are the slices, voxels are taken as cubes (a note says when the file "
        "records another z spacing), the sizes are cube sides, the default series runs up to "
        "a quarter of the shortest side, --origins places the cubes in 3-D (K or all N^3 "
        "placements), --threshold auto takes one level for the whole stack and --max-pixels "
        "counts voxels. Not with --paint or --lacunarity.");
    const QCommandLineOption surfaceOption(
        "surface",
        "With --stack: count only the surface of the fitted set, its voxels with at least "
        "one voxel of the other colour among their 26 neighbours (voxels outside the volume "
        "are not of the set).");
    const QList<QCommandLineOption> options{
        stackOption,    surfaceOption,
        helpOption,     versionOption,  sizesOption,   formatOption,    dimensionOption,
        setOption,      paintOption,    classesOption, meshOption,      noMeshOption,
        colorOption,    plotOption,     jobsOption,    maxPixelsOption, fitSizesOption,
        originsOption,  originOption,   coverOption,   thresholdOption, lacunarityOption,
        summaryOption,  multifractalOption, qOption,   edgeOption,      exactOption,
        localMapOption, windowOption,   stepOption};
    parser.addOptions(options);
    parser.addPositionalArgument("FILE", "Pictures to count (BMP, TIFF, or any format Qt reads).",
                                 "FILE...");

    if (!parser.parse(arguments)) {
        throw Usage(ParserMessage(parser.errorText()));
    }
    ParsedCommand command;
    if (parser.isSet(helpOption)) {
        command.action = CommandAction::Help;
        // Qt names the program by the path it was started with.
        command.text = parser.helpText();
        const qsizetype lineEnd = command.text.indexOf(u'\n');
        command.text.replace(0, lineEnd, QStringLiteral("Usage: quimbrel-count [options] FILE..."));
        return command;
    }
    if (parser.isSet(versionOption)) {
        command.action = CommandAction::Version;
        command.text = QStringLiteral("quimbrel-count %1\n").arg(version);
        return command;
    }

    CountOptions& o = command.options;
    CountRequest& r = o.request;
    const RawArguments rawArguments = SplitRaw(raw, options);
    if (parser.isSet(sizesOption)) {
        r.sizes = ParseSizeList(Text(parser.value(sizesOption)));
        r.sizesGiven = true;
    }
    if (parser.isSet(fitSizesOption)) {
        FitSizesChoice fit = ParseFitSizes(Text(parser.value(fitSizesOption)));
        r.autoFitSizes = fit.automatic;
        r.fitSizes = std::move(fit.sizes);
    }
    if (parser.isSet(edgeOption)) {
        r.edge = ParseEdge(Text(parser.value(edgeOption)));
    }
    r.exact = parser.isSet(exactOption);
    if (parser.isSet(originsOption)) {
        r.origins = ParseOrigins(Text(parser.value(originsOption)));
    }
    if (parser.isSet(originOption)) {
        if (parser.value(originOption) != u"bbox") {
            throw Usage("--origin " + Quoted(parser.value(originOption)) +
                        " is not valid: the only placement it takes is 'bbox'");
        }
        if (parser.isSet(originsOption) && SummarisesPlacements(r.origins)) {
            throw Usage("--origin bbox lays one grid: it cannot be combined with --origins " +
                        Text(parser.value(originsOption)));
        }
        r.origins = {OriginChoice::Kind::BoundingBox, 1};
    }
    if (parser.isSet(coverOption)) {
        r.cover = ParseCover(Text(parser.value(coverOption)));
    }
    if (parser.isSet(thresholdOption)) {
        const ThresholdChoice t = ParseThreshold(Text(parser.value(thresholdOption)));
        r.threshold = t.mode;
        r.thresholdLevel = t.level;
    }
    r.lacunarity = parser.isSet(lacunarityOption);
    r.stack = parser.isSet(stackOption);
    r.surface = parser.isSet(surfaceOption);
    if (parser.isSet(summaryOption)) {
        o.summaryFile = rawArguments.Last(summaryOption.names());
        if (o.summaryFile.empty()) {
            throw Usage("--summary needs a file name");
        }
    }
    if (parser.isSet(formatOption)) {
        const QString f = parser.value(formatOption);
        if (f == u"table") {
            o.format = OutputFormat::Table;
        } else if (f == u"csv") {
            o.format = OutputFormat::Csv;
        } else if (f == u"json") {
            o.format = OutputFormat::Json;
        } else {
            throw Usage("unknown format " + Quoted(f) + " (table, csv or json)");
        }
    }
    r.dimension = parser.isSet(dimensionOption);
    r.multifractal = parser.isSet(multifractalOption);
    if (parser.isSet(qOption)) {
        if (!r.multifractal) {
            throw Usage("--q picks the moments of the spectrum: it needs --multifractal");
        }
        r.q = ParseQList(Text(parser.value(qOption)));
    }
    // Without --sizes a fit or a spectrum takes each picture's default series.
    r.defaultSeries = r.dimension || r.multifractal;
    if (parser.isSet(setOption)) {
        r.set = ParseSet(Text(parser.value(setOption)));
    }
    if (parser.isSet(classesOption)) {
        ParseClassList(parser.value(classesOption), o.paint);
    }
    for (const QString& c : parser.values(colorOption)) {
        ParseColorSetting(c, o);
    }
    // The later of --mesh and --no-mesh wins.
    for (const QString& name : parser.optionNames()) {
        if (name == u"mesh") {
            o.mesh = true;
        } else if (name == u"no-mesh") {
            o.mesh = false;
        }
    }
    r.jobs = parser.isSet(jobsOption) ? ParseJobs(Text(parser.value(jobsOption))) : DefaultJobs();
    if (parser.isSet(maxPixelsOption)) {
        const QString n = parser.value(maxPixelsOption);
        bool ok = false;
        r.maxPixels = n.toLongLong(&ok);
        // Digits only: no sign, spaces or base prefix.
        if (!ok || n.isEmpty() || !n.front().isDigit() || r.maxPixels < 0) {
            throw Usage("--max-pixels " + Quoted(n) + " is not a pixel count (0 or more)");
        }
    }
    if (parser.isSet(paintOption)) {
        o.paintFile = rawArguments.Last(paintOption.names());
        if (o.paintFile.empty()) {
            throw Usage("--paint needs a file name");
        }
    }
    if (parser.isSet(plotOption)) {
        o.plotFile = rawArguments.Last(plotOption.names());
        if (o.plotFile.empty()) {
            throw Usage("--plot needs a file name");
        }
        if (!PlotFormatOf(o.plotFile)) {
            throw Usage("--plot " + Quoted(ShowText(o.plotFile)) +
                        ": the name must end in .svg or .png (or have no extension: SVG)");
        }
    }
    o.files = rawArguments.positional;
    if (o.files.size() != static_cast<size_t>(parser.positionalArguments().size())) {
        throw std::logic_error("the command line's file names were not found in its arguments");
    }
    if (o.files.empty()) {
        throw Usage("no picture file given");
    }
    if (!o.paintFile.empty() && o.files.size() > 1) {
        throw Usage("--paint takes one FILE only, " + std::to_string(o.files.size()) + " given");
    }
    if (!o.paintFile.empty() && r.stack) {
        throw Usage("--paint paints pictures: it cannot be combined with --stack");
    }
    if (parser.isSet(localMapOption) || parser.isSet(windowOption) || parser.isSet(stepOption)) {
        if (r.stack) {
            throw Usage("--local-map maps pictures: it cannot be combined with --stack");
        }
        if (r.multifractal) {
            throw Usage("--local-map cannot be combined with --multifractal");
        }
        ParseLocalMap(parser, rawArguments, localMapOption, windowOption, stepOption, o);
        return command;
    }
    CheckRequest(r);
    if (!o.paintFile.empty() && r.threshold != ThresholdMode::Window) {
        throw Usage("--paint paints by the window's rule: it cannot be combined with "
                    "--threshold auto or a level");
    }
    return command;
}
