#include "CountOptions.h"

#include <QCommandLineParser>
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

// A decimal number from 1 to 2147483647, digits only.
int32_t ParseSize(const QString& number, const QString& item) {
    if (number.isEmpty()) {
        throw Usage("malformed size list item " + Quoted(item));
    }
    int64_t value = 0;
    for (const QChar c : number) {
        if (c < u'0' || c > u'9') {
            throw Usage("malformed size list item " + Quoted(item));
        }
        value = value * 10 + (c.unicode() - u'0');
        if (value > std::numeric_limits<int32_t>::max()) {
            throw Usage("size " + Quoted(number) + " is too large (at most 2147483647)");
        }
    }
    if (value < 1) {
        throw Usage("size " + Quoted(number) + " is below 1");
    }
    return static_cast<int32_t>(value);
}

} // namespace

std::vector<int32_t> ParseSizeList(const QString& text) {
    if (text.isEmpty()) {
        throw Usage("the size list is empty");
    }
    std::vector<int32_t> sizes;
    const auto tooMany = [&text] {
        return Usage("the size list " + Quoted(text) + " has more than " +
                     std::to_string(kMaxSizes) + " sizes");
    };
    for (const QString& item : text.split(u',')) {
        const qsizetype dash = item.indexOf(u'-');
        if (dash < 0) {
            if (item.contains(u':')) {
                throw Usage("malformed size list item " + Quoted(item) +
                            " (a step needs a range A-B:STEP)");
            }
            if (sizes.size() == kMaxSizes) {
                throw tooMany();
            }
            sizes.push_back(ParseSize(item, item));
            continue;
        }
        const QString rest = item.mid(dash + 1);
        const qsizetype colon = rest.indexOf(u':');
        const int32_t a = ParseSize(item.left(dash), item);
        const int32_t b = ParseSize(colon < 0 ? rest : rest.left(colon), item);
        const int32_t step = colon < 0 ? 1 : ParseSize(rest.mid(colon + 1), item);
        if (a > b) {
            throw Usage("size range " + Quoted(item) + " runs backwards");
        }
        const int64_t count = (static_cast<int64_t>(b) - a) / step + 1;
        if (static_cast<int64_t>(sizes.size()) + count > static_cast<int64_t>(kMaxSizes)) {
            throw tooMany();
        }
        for (int64_t n = a; n <= b; n += step) {
            sizes.push_back(static_cast<int32_t>(n));
        }
    }
    return sizes;
}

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

unsigned ParseJobs(const QString& text) {
    bool ok = !text.isEmpty();
    uint64_t value = 0;
    for (const QChar c : text) {
        ok = ok && c >= u'0' && c <= u'9';
        value = ok ? std::min<uint64_t>(value * 10 + (c.unicode() - u'0'), kMaxJobs + 1) : 0;
    }
    if (!ok || value < 1 || value > kMaxJobs) {
        throw Usage("--jobs " + Quoted(text) +
                         " is not valid: it must be a whole number from 1 to " +
                         std::to_string(kMaxJobs));
    }
    return static_cast<unsigned>(value);
}

OriginChoice ParseOrigins(const QString& text) {
    if (text == u"all") {
        return {OriginChoice::Kind::All, 0};
    }
    bool ok = !text.isEmpty();
    int64_t value = 0;
    for (const QChar c : text) {
        ok = ok && c >= u'0' && c <= u'9';
        value = ok ? std::min<int64_t>(value * 10 + (c.unicode() - u'0'), kMaxOrigins + 1) : 0;
    }
    if (!ok || value < 1 || value > kMaxOrigins) {
        throw Usage("--origins " + Quoted(text) + " is not valid: it must be 'all' or a whole " +
                    "number from 1 to " + std::to_string(kMaxOrigins));
    }
    return {OriginChoice::Kind::Count, value};
}

void ParseThreshold(const QString& text, CountOptions& options) {
    if (text == u"window") {
        options.threshold = ThresholdMode::Window;
        return;
    }
    if (text == u"auto") {
        options.threshold = ThresholdMode::Auto;
        return;
    }
    bool ok = !text.isEmpty() && text.size() <= 3;
    int value = 0;
    for (const QChar c : text) {
        ok = ok && c >= u'0' && c <= u'9';
        value = ok ? value * 10 + (c.unicode() - u'0') : 0;
    }
    if (!ok || value > 255) {
        throw Usage("--threshold " + Quoted(text) +
                    " is not valid: it must be 'window', 'auto' or a level from 0 to 255");
    }
    options.threshold = ThresholdMode::Level;
    options.thresholdLevel = value;
}

Cover ParseCover(const QString& text) {
    if (text == u"min") {
        return Cover::Min;
    }
    if (text == u"mean") {
        return Cover::Mean;
    }
    if (text == u"origin") {
        return Cover::Origin;
    }
    throw Usage("unknown cover " + Quoted(text) + " (min, mean or origin)");
}

QString OriginsName(const OriginChoice& origins) {
    switch (origins.kind) {
    case OriginChoice::Kind::All:
        return QStringLiteral("all");
    case OriginChoice::Kind::BoundingBox:
        return QStringLiteral("bbox");
    case OriginChoice::Kind::Count:
        break;
    }
    return QString::number(origins.count);
}

const char* CoverName(Cover cover) {
    switch (cover) {
    case Cover::Min:
        return "min";
    case Cover::Mean:
        return "mean";
    case Cover::Origin:
        break;
    }
    return "origin";
}

bool HasTwoDistinctSizes(const std::vector<int32_t>& sizes) {
    return std::set<int32_t>(sizes.begin(), sizes.end()).size() >= 2;
}

ParsedCommand ParseCommandLine(const QStringList& arguments, const QString& version) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Counts the boxes of black-and-white pictures for a series of grid sizes, with the\n"
        "desktop program's counting rule, and fits the box-counting dimension.\n"
        "A pixel is white when its red channel is 255, black otherwise (see --threshold);\n"
        "transparent pixels are first composited over white.\n"
        "Pictures: BMP, TIFF (first page only) and whatever Qt reads (PNG, JPEG, ...),\n"
        "told apart by their first bytes, not their names.\n"
        "With -f csv and --dimension the per-size rows come first, then an empty line,\n"
        "then one summary row per file with the fit (the columns of --summary).\n"
        "Exit status: 0 every file counted (and fitted when asked); 1 a file could not\n"
        "be read or written (takes precedence); 3 a fit was impossible for a file\n"
        "(fewer than two usable sizes); 2 a usage error.");
    const QCommandLineOption helpOption({"h", "help"}, "Show this usage text and exit.");
    const QCommandLineOption versionOption("version", "Show the version and exit.");
    const QCommandLineOption sizesOption(
        {"s", "sizes"},
        "Grid sizes in pixels: comma-separated N, A-B or A-B:STEP, counted in the order given "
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
        "counted size up to the picture's shorter side, larger ones left out with a note).",
        "LIST");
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
    const QCommandLineOption summaryOption(
        "summary",
        "Write one CSV row per FILE, in order: file, width, height, threshold, origins, cover, "
        "sizes_fitted, dimension, std_error, ci_low, ci_high, r2, lacunarity_mean, error.",
        "FILE.csv");
    const QCommandLineOption setOption(
        "set", "Counts the fit uses: black (B + BW) or white (White + BW) (default black).", "SET");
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
        "plot", "Write a log-log plot of the series as SVG (with the fit when --dimension).",
        "OUT.svg");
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
    parser.addOptions({helpOption, versionOption, sizesOption, formatOption, dimensionOption,
                       setOption, paintOption, classesOption, meshOption, noMeshOption, colorOption,
                       plotOption, jobsOption, maxPixelsOption, fitSizesOption, originsOption,
                       originOption, coverOption, thresholdOption, lacunarityOption,
                       summaryOption});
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
    if (parser.isSet(sizesOption)) {
        o.sizes = ParseSizeList(parser.value(sizesOption));
        o.sizesGiven = true;
    }
    if (parser.isSet(fitSizesOption)) {
        o.fitSizes = ParseSizeList(parser.value(fitSizesOption));
    }
    if (parser.isSet(originsOption)) {
        o.origins = ParseOrigins(parser.value(originsOption));
    }
    if (parser.isSet(originOption)) {
        if (parser.value(originOption) != u"bbox") {
            throw Usage("--origin " + Quoted(parser.value(originOption)) +
                        " is not valid: the only placement it takes is 'bbox'");
        }
        if (parser.isSet(originsOption) && SummarisesPlacements(o.origins)) {
            throw Usage("--origin bbox lays one grid: it cannot be combined with --origins " +
                        parser.value(originsOption).toStdString());
        }
        o.origins = {OriginChoice::Kind::BoundingBox, 1};
    }
    if (parser.isSet(coverOption)) {
        o.cover = ParseCover(parser.value(coverOption));
    }
    if (parser.isSet(thresholdOption)) {
        ParseThreshold(parser.value(thresholdOption), o);
    }
    o.lacunarity = parser.isSet(lacunarityOption);
    o.summaryFile = parser.value(summaryOption);
    if (parser.isSet(summaryOption) && o.summaryFile.isEmpty()) {
        throw Usage("--summary needs a file name");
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
    o.dimension = parser.isSet(dimensionOption);
    if (parser.isSet(setOption)) {
        const QString s = parser.value(setOption);
        if (s == u"black") {
            o.set = FitSet::Black;
        } else if (s == u"white") {
            o.set = FitSet::White;
        } else {
            throw Usage("unknown set " + Quoted(s) + " (black or white)");
        }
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
    o.jobs = parser.isSet(jobsOption)
                 ? ParseJobs(parser.value(jobsOption))
                 : std::min(kMaxJobs, std::max(1U, std::thread::hardware_concurrency()));
    if (parser.isSet(maxPixelsOption)) {
        const QString n = parser.value(maxPixelsOption);
        bool ok = false;
        o.maxPixels = n.toLongLong(&ok);
        // Digits only: no sign, spaces or base prefix.
        if (!ok || n.isEmpty() || !n.front().isDigit() || o.maxPixels < 0) {
            throw Usage("--max-pixels " + Quoted(n) + " is not a pixel count (0 or more)");
        }
    }
    o.paintFile = parser.value(paintOption);
    o.plotFile = parser.value(plotOption);
    if (parser.isSet(paintOption) && o.paintFile.isEmpty()) {
        throw Usage("--paint needs a file name");
    }
    if (parser.isSet(plotOption) && o.plotFile.isEmpty()) {
        throw Usage("--plot needs a file name");
    }
    o.files = parser.positionalArguments();
    if (o.files.isEmpty()) {
        throw Usage("no picture file given");
    }
    if (!o.paintFile.isEmpty() && o.files.size() > 1) {
        throw Usage("--paint takes one FILE only, " + std::to_string(o.files.size()) + " given");
    }
    if (o.dimension && o.sizesGiven && !HasTwoDistinctSizes(o.sizes)) {
        throw Usage("--dimension needs at least two distinct sizes");
    }
    if (!o.fitSizes.empty()) {
        if (!o.dimension) {
            throw Usage("--fit-sizes picks the sizes of the fit: it needs --dimension");
        }
        if (!HasTwoDistinctSizes(o.fitSizes)) {
            throw Usage("--fit-sizes needs at least two distinct sizes");
        }
        if (o.sizesGiven) {
            for (const int32_t n : o.fitSizes) {
                if (std::find(o.sizes.begin(), o.sizes.end(), n) == o.sizes.end()) {
                    throw Usage("fit size " + std::to_string(n) +
                                " is not among the counted sizes (--sizes)");
                }
            }
        }
    }
    if (!o.paintFile.isEmpty() && o.threshold != ThresholdMode::Window) {
        throw Usage("--paint paints by the window's rule: it cannot be combined with "
                    "--threshold auto or a level");
    }
    return command;
}
