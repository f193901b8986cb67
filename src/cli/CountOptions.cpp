/*
 * Turns the program's arguments into one ParsedCommand: a checked count or local map request, or
 * the text that --help or --version prints. ParseCommandLine registers the options, lets
 * CommandLine split the arguments, and then copies the values over one option at a time, leaving
 * most value grammars to the core's Parse functions. Checks that compare two options stand after
 * the blocks that store both, so the order of the blocks matters. A mistake found here is thrown
 * as a QuimbrelError of kind Usage, which Main answers with exit status 2, before a picture is
 * opened or an output written.
 */
#include "cli/CountOptions.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <stdexcept>
#include <utility>

#include "analysis/QList.h"
#include "cli/CommandLine.h"
#include "cli/LocalMapFile.h"
#include "count/LocalMapRun.h"
#include "count/ShowText.h"
#include "plot/PlotFormat.h"

namespace {

// Quotes a piece of the user's input for a message. It goes through ShowText here, so callers pass
// the bytes as they came.
std::string Shown(std::string_view text) {
    return "'" + ShowText(text) + "'";
}

// Builds the error but does not throw it: callers write "throw Usage(...)", which also shows the
// compiler that the path ends there. The kind matters, since Main prints the hint about --help and
// returns 2 for Usage alone; another kind gives 1.
QuimbrelError Usage(const std::string& message) {
    return {ErrorKind::Usage, message};
}

// An option's value as text for the core's parsers, which take UTF-8: bytes
// that are not UTF-8 become U+FFFD, as a text decoder shows them.
std::string Text(const std::string& value) {
    return Utf8Text(value);
}

// Keeps empty items: "a,,b" gives "a", "" and "b", and an empty text gives one empty item, so the
// result has at least one element. The items are views into `text` and are valid as long as its
// characters are.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> items;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        // With no further separator the length passed is npos, which substr cuts to the rest of
        // the text, so the last item needs no case of its own.
        items.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) {
            return items;
        }
        // A separator at the very end leaves start equal to the size, which find and substr both
        // accept; the next round then adds the empty last item.
        start = end + 1;
    }
}

} // namespace

// The list replaces the classes set before rather than adding to them: "white" alone turns black
// and blackwhite off. The flags are gathered in locals and stored after the last item has passed,
// so a list that throws leaves `paint` as it was.
void ParseClassList(std::string_view text, BoxPaintSettings& paint) {
    bool black = false;
    bool white = false;
    bool blackWhite = false;
    const std::vector<std::string_view> items = Split(text, ',');
    // "none" is accepted as the whole list and nowhere else. In "black,none" the size is 2, so the
    // loop below meets the word and refuses it.
    if (items.size() == 1 && items.front() == "none") {
        paint.black.on = paint.white.on = paint.blackWhite.on = false;
        return;
    }
    // Naming a class twice does no harm. Items are compared exactly, without trimming or case
    // folding, so "black, white" fails on " white" and "black," fails on its empty last item.
    for (const std::string_view item : items) {
        if (item == "black") {
            black = true;
        } else if (item == "white") {
            white = true;
        } else if (item == "blackwhite") {
            blackWhite = true;
        } else if (item == "none") {
            throw Usage("class list " + Shown(text) + ": 'none' cannot be combined");
        } else {
            throw Usage("unknown class " + Shown(item) + " in " + Shown(text) +
                        " (black, white, blackwhite or none)");
        }
    }
    paint.black.on = black;
    paint.white.on = white;
    paint.blackWhite.on = blackWhite;
}

// Sets one colour from CLASS=RRGGBB. The target is found first and written last, after the digits
// are checked, so a malformed setting changes nothing in `options`.
void ParseColorSetting(std::string_view text, CountOptions& options) {
    // The first '=' divides the text; a second one falls into the hex part and is refused there as
    // a character that is no digit.
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
        throw Usage("malformed colour " + Shown(text) + " (CLASS=RRGGBB)");
    }
    const std::string_view name = text.substr(0, eq);
    const std::string_view hex = text.substr(eq + 1);
    // Null until a name matches; the branch for an unknown name throws, so the pointer is set
    // wherever it is written through below.
    int32_t* target = nullptr;
    if (name == "mesh") {
        target = &options.meshColor;
    } else if (name == "black") {
        target = &options.paint.black.color;
    } else if (name == "white") {
        target = &options.paint.white.color;
    } else if (name == "blackwhite") {
        target = &options.paint.blackWhite.color;
    } else {
        throw Usage("unknown colour target " + Shown(name) +
                    " (mesh, black, white or blackwhite)");
    }
    uint32_t rgb = 0;
    // The length is judged before the loop and the digits inside it, and `ok` can only go from
    // true to false. The loop still runs over a text of the wrong length; its shifts are on an
    // unsigned value, so surplus digits drop out at the top without overflow, and the result is
    // not used.
    bool ok = hex.size() == 6;
    for (const char c : hex) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        ok = ok && digit >= 0;
        // Masking turns the -1 of a bad character into 15, which keeps the operand within four
        // bits; `ok` is already false by then, so that value is never stored.
        rgb = (rgb << 4) | static_cast<uint32_t>(digit & 0xF);
    }
    if (!ok) {
        throw Usage("malformed colour " + Shown(hex) + " for " + ShowText(name) +
                    " (six hexadecimal digits RRGGBB)");
    }
    // Colour values keep red in the low byte: 0x00BBGGRR.
    const uint32_t r = (rgb >> 16) & 0xFF;
    // Red and blue trade places on the way from the text to the stored value: "FF8000" is read as
    // rgb = 0xFF8000, gives r = 0xFF, g = 0x80 and b = 0, and is stored as 0x000080FF.
    const uint32_t g = (rgb >> 8) & 0xFF;
    const uint32_t b = rgb & 0xFF;
    *target = static_cast<int32_t>(r | (g << 8) | (b << 16));
}

namespace {

// --local-map with its window and step: one FILE, and none of the count's
// own outputs or placements.
void ParseLocalMap(const CommandLine& parser, CountOptions& o) {
    // The caller comes here when at least one of the three options is given, so without
    // --local-map it was --window or --step that led here. With both of them present the message
    // names --window.
    if (!parser.IsSet("local-map")) {
        throw Usage(std::string(parser.IsSet("window") ? "--window" : "--step") +
                    " is the local map's: it needs --local-map");
    }
    o.localMapFile = parser.Value("local-map");
    if (o.localMapFile.empty()) {
        throw Usage("--local-map needs a file name");
    }
    // Tested now, because the map is written after all its windows have been computed: a name with
    // the wrong ending should not cost that work first.
    if (!MapFileFormatOf(o.localMapFile)) {
        throw Usage("--local-map " + Shown(o.localMapFile) +
                    ": the name must end in .tif, .tiff or .png");
    }
    if (!parser.IsSet("window")) {
        throw Usage("--local-map needs --window W");
    }
    o.mapWindow = ParseMapLength(Text(parser.Value("window")), "--window");
    // Without --step, o.mapStep keeps its initial value, and that value is what the check at the
    // end receives.
    if (parser.IsSet("step")) {
        o.mapStep = ParseMapLength(Text(parser.Value("step")), "--step");
    }
    // What counts is that the option was given, not its value: "--format table" is refused just as
    // "--format csv" is. When several are present, the message names the one that comes first in
    // this list, not on the command line.
    for (const char* other :
         {"paint", "plot", "summary", "origins", "origin", "cover", "lacunarity", "format"}) {
        if (parser.IsSet(other)) {
            throw Usage(std::string("--local-map writes the map alone: it cannot be combined "
                                    "with --") +
                        other);
        }
    }
    // Relies on the caller having filled o.files. RunLocalMap reads files.front() and no other, so
    // a second FILE would be passed over without a word.
    if (o.files.size() != 1) {
        throw Usage("--local-map takes one FILE only, " + std::to_string(o.files.size()) +
                    " given");
    }
    // A request put together for the check alone; RunLocalMap builds its own from the same three
    // members of `o`. Since o.request is copied as it stands, the caller must have finished
    // filling it before this function runs.
    LocalMapRequest map;
    map.count = o.request;
    map.window = o.mapWindow;
    map.step = o.mapStep;
    CheckLocalMapRequest(map);
}

} // namespace

// Works in three stages: split the arguments, answer --help or --version, then fill and check the
// options. The second stage returns before a value is interpreted, so "--help --sizes junk" prints
// the help and needs no FILE, while an unknown option still fails, because Parse runs before it.
ParsedCommand ParseCommandLine(const std::vector<std::string>& arguments,
                               std::string_view version) {
    // Help prints this text without wrapping it, so the line breaks written here are the ones the
    // user sees, and an edited line has to be broken by hand.
    const std::string_view description =
        "Counts the boxes of black-and-white pictures for a series of grid sizes, with\n"
        "the desktop program's counting rule, and fits the box-counting dimension.\n"
        "A pixel is white when its red channel is 255, black otherwise (see\n"
        "--threshold); transparent pixels are first composited over white.\n"
        "Pictures: BMP, TIFF (the first page, noted when there are more; every page as a\n"
        "volume with --stack) and whatever Qt reads (PNG, JPEG, ...),\n"
        "told apart by their first bytes, not their names. With --stack each FILE is a\n"
        "multi-page TIFF counted as a volume: N x N x N cubes of its pages as slices.\n"
        "With -f csv and --dimension the per-size rows come first, then an empty line,\n"
        "then one summary row per file with the fit (the columns of --summary).\n"
        "Exit status: 0 every file counted (and fitted when asked); 1 a file could not\n"
        "be read or written (takes precedence); 3 a fit was impossible for a file\n"
        "(fewer than two usable sizes); 2 a usage error.\n"
        "In CSV, text cells (file, notes, error) that begin with =, +, -, @, tab or\n"
        "carriage return get a leading ' so that spreadsheets do not run them as\n"
        "formulas; control characters and bytes that are not UTF-8 in names are shown\n"
        "as \\xHH (in JSON as \\udcHH escapes, Python's surrogateescape).";
    // A third string makes an option take a value; an entry without one is a switch. Each name
    // looked up further down must be registered here, or the lookup throws std::logic_error.
    // Lookups accept any name of an entry, but Found reports the first: -s and --sizes both answer
    // to "sizes" and are both reported as "s".
    CommandLine parser({
        {{"stack"},
         "Count each FILE, a multi-page TIFF whose pages are all of one size, as a volume: "
         "its pages are the slices, voxels are taken as cubes (a note says when the file "
         "records another z spacing), the sizes are cube sides, the default series runs up to "
         "a quarter of the shortest side, --origins places the cubes in 3-D (K or all N^3 "
         "placements), --threshold auto takes one level for the whole stack and --max-pixels "
         "counts voxels. Not with --paint or --lacunarity."},
        {{"surface"},
         "With --stack: count only the surface of the fitted set, its voxels with at least "
         "one voxel of the other colour among their 26 neighbours (voxels outside the volume "
         "are not of the set)."},
        {{"h", "help"},
         "Show this usage text and exit."},
        {{"version"},
         "Show the version and exit."},
        {{"s", "sizes"},
         "Grid sizes in pixels: N, A-B or A-B:STEP separated by commas (spaces around them "
         "allowed: \"3, 9, 27\"), counted in the order given "
         "(default 20; with --dimension each picture's series 2, 3, 4, 6, 8, 11, 16, ... "
         "round(2 * 2^(k/2)) up to a quarter of its shorter side).",
         "LIST"},
        {{"f", "format"},
         "Output: table, csv or json (default table).",
         "FORMAT"},
        {{"dimension"},
         "Fit log(count) over log(1/size) and report the dimension D, its standard error, "
         "95 % confidence interval (from 3 sizes), R^2 and the number of sizes fitted."},
        {{"set"},
         "Counts the fit uses: black (B + BW), white (White + BW) or blackwhite (BlackWhite "
         "alone: the boundary between the two) (default black).",
         "SET"},
        {{"paint"},
         "Write the painted copy for the last size as the desktop program saves it "
         "(one FILE only).",
         "OUT.bmp"},
        {{"classes"},
         "Classes --paint paints: black, white, blackwhite or none (default black,white).",
         "LIST"},
        {{"mesh"},
         "Draw the grid mesh in --paint output (default)."},
        {{"no-mesh"},
         "Leave the grid mesh out of --paint output."},
        {{"color"},
         "Colour of mesh, black, white or blackwhite as hex RRGGBB; may repeat.",
         "CLASS=RRGGBB"},
        {{"plot"},
         "Write a log-log plot of the series (with the fit when --dimension): PNG for a name "
         "ending in .png, SVG for .svg or no extension (any letter case); the version and the "
         "options are kept in its description.",
         "OUT.svg|OUT.png"},
        {{"j", "jobs"},
         "Threads to count with: files, sizes and rows of boxes are shared among them; the "
         "output is the same for any N (default: the number of processor threads).",
         "N"},
        {{"max-pixels"},
         "Refuse pictures of more than N pixels (default 268435456, 16384 x 16384); 0 for no "
         "limit.",
         "N"},
        {{"fit-sizes"},
         "Sizes the fit uses, among those counted (same form as --sizes; default: every "
         "counted size up to the picture's shorter side, larger ones left out with a note), "
         "or auto: among those sizes with a count above 0, the run of at least 4 consecutive "
         "ones with the highest adjusted R^2 (rounded to 3 decimals; a tie to the longer run, "
         "then the smaller sizes), printed as 'fit range: FIRST-LAST' (JSON fit_range, summary "
         "fit_range).",
         "LIST|auto"},
        {{"origins"},
         "Lay each grid at K placements (0, 0) first, then a Halton sequence in bases 2 and 3 "
         "(every placement when K >= N^2), or at all N^2 placements computed exactly in one "
         "pass; adds the min, mean and max of each count over the placements (default 1).",
         "K|all"},
        {{"origin"},
         "bbox: one grid through the top-left corner of the fitted set's bounding box.",
         "bbox"},
        {{"cover"},
         "Count the fit uses: min or mean over the placements, or origin, the (0, 0) count "
         "(default min with more than one placement or --origin bbox, else origin).",
         "min|mean|origin"},
        {{"threshold"},
         "White pixels: window (red = 255, the default; warns about pictures of more than two "
         "colours), V (luminance (299 R + 587 G + 114 B + 500) div 1000 >= V, 0-255) or auto "
         "(V by Otsu's method on each picture, reported).",
         "window|auto|V"},
        {{"lacunarity"},
         "Add the gliding-box lacunarity E[M^2] / E[M]^2 of the fitted set per size (empty "
         "where no box fits or the set is empty)."},
        {{"summary"},
         "Write one CSV row per FILE, in order: file, width, height, threshold, origins, cover, "
         "sizes_fitted, dimension, std_error, ci_low, ci_high, r2, lacunarity_mean, error, set, "
         "notes (joined by '; '), version, then fit_range, depth, d0, d1, d2, alpha_min, "
         "alpha_max (empty unless an option fills them: --multifractal fills D at q = 0, 1, 2 "
         "and alpha at the largest and the smallest q).",
         "FILE.csv"},
        {{"multifractal"},
         "Add the multifractal spectrum of the fitted set over the sizes the fit takes (every "
         "counted size up to the picture's shorter side, or --fit-sizes): per q, tau(q) (slope "
         "of ln sum P^q over ln N), D(q) = tau / (q - 1) (at q = 1 the slope of sum P ln P), "
         "alpha(q) and f(q), with R^2 and standard errors. The mass of a box is its number of "
         "pixels of the set; only boxes wholly inside the picture are taken (the picture "
         "cropped to a whole number of boxes from its corner, or from --origin bbox), because "
         "a box cut by the edge holds only a fraction of its mass and a negative q magnifies "
         "that fraction. --origins K averages each sum over the K placements; --origins all "
         "is refused. --plot adds the f(alpha) and D(q) panels."},
        {{"q"},
         "Moments of --multifractal: numbers and FROM:TO:STEP ranges separated by commas "
         "(q = FROM + k * STEP while q <= TO; default -10:10:0.5, 41 values).",
         "LIST"},
        {{"edge"},
         "Boxes cut by the picture's edge: weight, the fraction inside (the window's rule, the "
         "default; right for a texture seen through the frame), or whole, one box each (for "
         "an object that touches the frame; with --origin bbox the counts of the usual "
         "bounding-box grid), at (0, 0) and in every placement.",
         "weight|whole"},
        {{"exact"},
         "Count in double precision, every cut box weighing exactly its area inside / N^2, "
         "at (0, 0) as in every placement. Without it the (0, 0) counts are the window's "
         "32-bit sums (off by about 1e-5 relative on large pictures); placements, --cover and "
         "--edge whole are exact always."},
        {{"local-map"},
         "Instead of the count, write the local dimension: D of every W x W window at x = k S, "
         "y = l S that fits in the picture, one pixel per window, each window fitted over "
         "--sizes (default: the default series up to W / 4) as a picture of its own. A 32-bit "
         "float TIFF (NaN where no fit) for .tif or .tiff, a colour-coded PNG with a colour bar "
         "for .png. One FILE; needs --window.",
         "OUT.tif|OUT.png"},
        {{"window"},
         "The local map's window side W in pixels.",
         "W"},
        {{"step"},
         "The local map's step S between windows in pixels (default W / 4).",
         "S"},
    });
    parser.Parse(arguments);
    ParsedCommand command;
    // Asked before --version, so a command line with both prints the help.
    if (parser.IsSet("help")) {
        command.action = CommandAction::Help;
        command.text = parser.Help("Usage: quimbrel-count [options] FILE...", description,
                                   {{"FILE", "Pictures to count (BMP, TIFF, or any format Qt "
                                             "reads)."}});
        return command;
    }
    if (parser.IsSet("version")) {
        command.action = CommandAction::Version;
        command.text = "quimbrel-count " + std::string(version) + "\n";
        return command;
    }

    // Both are references into `command`, so filling them fills the result; an option that is not
    // given leaves its member as constructed, unless it is assigned below without a condition.
    CountOptions& o = command.options;
    CountRequest& r = o.request;
    if (parser.IsSet("sizes")) {
        r.sizes = ParseSizeList(Text(parser.Value("sizes")));
        r.sizesGiven = true;
    }
    if (parser.IsSet("fit-sizes")) {
        // Not const, so that the list can be moved out. The word "auto" travels as a flag beside
        // the list, not as a special size.
        FitSizesChoice fit = ParseFitSizes(Text(parser.Value("fit-sizes")));
        r.autoFitSizes = fit.automatic;
        r.fitSizes = std::move(fit.sizes);
    }
    if (parser.IsSet("edge")) {
        r.edge = ParseEdge(Text(parser.Value("edge")));
    }
    r.exact = parser.IsSet("exact");
    if (parser.IsSet("origins")) {
        r.origins = ParseOrigins(Text(parser.Value("origins")));
    }
    if (parser.IsSet("origin")) {
        if (parser.Value("origin") != "bbox") {
            throw Usage("--origin " + Shown(parser.Value("origin")) +
                        " is not valid: the only placement it takes is 'bbox'");
        }
        // Needs r.origins as the --origins block above left it. Only a choice that summarises
        // several placements is refused; any other is replaced by the bounding box below, wherever
        // the two options stood on the command line.
        if (parser.IsSet("origins") && SummarisesPlacements(r.origins)) {
            throw Usage("--origin bbox lays one grid: it cannot be combined with --origins " +
                        Text(parser.Value("origins")));
        }
        r.origins = {OriginChoice::Kind::BoundingBox, 1};
    }
    if (parser.IsSet("cover")) {
        r.cover = ParseCover(Text(parser.Value("cover")));
    }
    if (parser.IsSet("threshold")) {
        const ThresholdChoice t = ParseThreshold(Text(parser.Value("threshold")));
        r.threshold = t.mode;
        r.thresholdLevel = t.level;
    }
    r.lacunarity = parser.IsSet("lacunarity");
    r.stack = parser.IsSet("stack");
    r.surface = parser.IsSet("surface");
    if (parser.IsSet("summary")) {
        // File names skip Text and stay the bytes the system passed: replacing a byte that is not
        // UTF-8 with U+FFFD would name a different file.
        o.summaryFile = parser.Value("summary");
        // "--summary=" sets the option with an empty value. Run takes an empty name to mean that
        // no summary was asked for, so without this test the request would be dropped in silence.
        if (o.summaryFile.empty()) {
            throw Usage("--summary needs a file name");
        }
    }
    if (parser.IsSet("format")) {
        const std::string f = Text(parser.Value("format"));
        if (f == "table") {
            o.format = OutputFormat::Table;
        } else if (f == "csv") {
            o.format = OutputFormat::Csv;
        } else if (f == "json") {
            o.format = OutputFormat::Json;
        } else {
            throw Usage("unknown format " + Shown(f) + " (table, csv or json)");
        }
    }
    r.dimension = parser.IsSet("dimension");
    r.multifractal = parser.IsSet("multifractal");
    if (parser.IsSet("q")) {
        // Tests the member assigned just above, so this block has to stay after it. Without --q,
        // r.q keeps its initial value.
        if (!r.multifractal) {
            throw Usage("--q picks the moments of the spectrum: it needs --multifractal");
        }
        r.q = ParseQList(Text(parser.Value("q")));
    }
    // Without --sizes a fit or a spectrum takes each picture's default series.
    r.defaultSeries = r.dimension || r.multifractal;
    if (parser.IsSet("set")) {
        r.set = ParseSet(Text(parser.Value("set")));
    }
    if (parser.IsSet("classes")) {
        ParseClassList(Text(parser.Value("classes")), o.paint);
    }
    // Goes through every value, not just the last: "--color mesh=FF0000 --color black=00FF00" sets
    // both colours. For the same target the later one wins, but an earlier malformed one is still
    // an error.
    for (const std::string& c : parser.Values("color")) {
        ParseColorSetting(Text(c), o);
    }
    // The later of --mesh and --no-mesh wins.
    for (const std::string& name : parser.Found()) {
        // Each match overwrites the one before it, so "--no-mesh --mesh" ends with the mesh on.
        // The comparison works because "mesh" and "no-mesh" are the first names of their entries;
        // with neither given, o.mesh stays as constructed.
        if (name == "mesh") {
            o.mesh = true;
        } else if (name == "no-mesh") {
            o.mesh = false;
        }
    }
    r.jobs = parser.IsSet("jobs") ? ParseJobs(Text(parser.Value("jobs"))) : DefaultJobs();
    if (parser.IsSet("max-pixels")) {
        const std::string n = Text(parser.Value("max-pixels"));
        // Digits only: no sign, spaces or base prefix.
        const char* end = n.data() + n.size();
        const auto [stop, error] = std::from_chars(n.data(), end, r.maxPixels);
        // The test for empty text comes first because front() needs a character. The tests on the
        // first character turn away "-5", which from_chars would read for a signed type; `error`
        // catches a number too large for the member, and `stop` catches "12x", where reading ends
        // after 12. That 12 is already in r.maxPixels, but the throw discards the whole command.
        // "0" passes and stands for no limit.
        if (n.empty() || n.front() < '0' || n.front() > '9' || error != std::errc() ||
            stop != end) {
            throw Usage("--max-pixels " + Shown(n) + " is not a pixel count (0 or more)");
        }
    }
    if (parser.IsSet("paint")) {
        o.paintFile = parser.Value("paint");
        // An empty paintFile is how the checks below and CountFiles recognise that nothing is to
        // be painted, so an empty name cannot be let through as a request to paint.
        if (o.paintFile.empty()) {
            throw Usage("--paint needs a file name");
        }
    }
    if (parser.IsSet("plot")) {
        o.plotFile = parser.Value("plot");
        if (o.plotFile.empty()) {
            throw Usage("--plot needs a file name");
        }
        // Settles the ending before the count, since Run writes the plot after all files have been
        // counted and printed.
        if (!PlotFormatOf(o.plotFile)) {
            throw Usage("--plot " + Shown(o.plotFile) +
                        ": the name must end in .svg or .png (or have no extension: SVG)");
        }
    }
    o.files = parser.Positional();
    if (o.files.empty()) {
        throw Usage("no picture file given");
    }
    // CountFiles gives the paint step to every file and runs the files in parallel, so two of them
    // would write the same output at the same time.
    if (!o.paintFile.empty() && o.files.size() > 1) {
        throw Usage("--paint takes one FILE only, " + std::to_string(o.files.size()) + " given");
    }
    if (!o.paintFile.empty() && r.stack) {
        throw Usage("--paint paints pictures: it cannot be combined with --stack");
    }
    // Any of the three options leads here, so that --window or --step alone gets an error instead
    // of being ignored. The block stands after o.files and all of `r` are filled, because
    // ParseLocalMap checks both.
    if (parser.IsSet("local-map") || parser.IsSet("window") || parser.IsSet("step")) {
        if (r.stack) {
            throw Usage("--local-map maps pictures: it cannot be combined with --stack");
        }
        if (r.multifractal) {
            throw Usage("--local-map cannot be combined with --multifractal");
        }
        ParseLocalMap(parser, o);
        // A map leaves before CheckRequest; its request has been through CheckLocalMapRequest
        // instead. The check of --paint against the threshold is not needed either, as
        // ParseLocalMap refuses --paint.
        return command;
    }
    // Runs once everything in `r` is set, so it judges the combination as a whole and not the
    // order in which the options were typed.
    CheckRequest(r);
    // Paint hands CountBoxes the size, the pictures and o.paint, and the threshold is not copied
    // into o.paint, so a level chosen for the count would not show in the painted copy. The test
    // looks at the mode and not at whether --threshold was given, so naming the window rule
    // explicitly goes together with --paint.
    if (!o.paintFile.empty() && r.threshold != ThresholdMode::Window) {
        throw Usage("--paint paints by the window's rule: it cannot be combined with "
                    "--threshold auto or a level");
    }
    return command;
}
