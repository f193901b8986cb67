// The options of quimbrel-count, parsed from its command line.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "paint/BoxPaint.h"
#include "analysis/GridPlacements.h"
#include "analysis/PlaneAnalysis.h"
#include "bitmap/BmpDecode.h"
#include "platform/Error.h"

enum class OutputFormat { Table, Csv, Json };
// How pixels are made white: the window's rule (red 255), a luminance level,
// or Otsu's level for each picture.
enum class ThresholdMode { Window, Level, Auto };
// Which counts the dimension is fitted for: Black + BlackWhite or White + BlackWhite.
enum class FitSet { Black, White };

struct CountOptions {
    std::vector<int32_t> sizes{20};
    // Whether --sizes was given; without it --dimension counts each picture's
    // default series (DefaultSizeSeries).
    bool sizesGiven = false;
    OutputFormat format = OutputFormat::Table;
    bool dimension = false;
    FitSet set = FitSet::Black;
    QString paintFile; // empty: no painted copy
    BoxPaintSettings paint;
    bool mesh = true;
    int32_t meshColor = kInitialMeshColor;
    QString plotFile; // empty: no plot
    // Threads counting at once (files, sizes and rows of boxes); 0 until parsed:
    // the number of hardware threads.
    unsigned jobs = 0;
    // --origins / --origin: where the grids go; {Count, 1} is the single grid at (0, 0).
    OriginChoice origins;
    // --cover; empty: min when placements are summarised, origin otherwise.
    std::optional<Cover> cover;
    // --fit-sizes; empty: every counted size up to the picture's shorter side.
    std::vector<int32_t> fitSizes;
    ThresholdMode threshold = ThresholdMode::Window;
    int thresholdLevel = 0; // for ThresholdMode::Level, 0 to 255
    bool lacunarity = false;
    QString summaryFile; // empty: no summary CSV
    int64_t maxPixels = kDefaultMaxPixels; // pictures of more pixels are refused; 0: no limit
    QStringList files;
};

// The most placements --origins K may ask for.
inline constexpr int64_t kMaxOrigins = 1000000;

// "--origins" value: "all" or a whole number from 1 to kMaxOrigins.
OriginChoice ParseOrigins(const QString& text);
// "--threshold" value: "window", "auto" or a level 0 to 255.
void ParseThreshold(const QString& text, CountOptions& options);
// "--cover" value: min, mean or origin.
Cover ParseCover(const QString& text);
// The text of the options' grid placement in outputs: "1", "16", "all", "bbox".
QString OriginsName(const OriginChoice& origins);
const char* CoverName(Cover cover);

// The most threads -j may ask for.
inline constexpr unsigned kMaxJobs = 1024;

// "-j" / "--jobs" value: a decimal number from 1 to kMaxJobs.
unsigned ParseJobs(const QString& text);

// The most sizes one --sizes list may expand to.
inline constexpr size_t kMaxSizes = 1000000;

// "20", "1-300", "2-64:2", comma-separated; order and duplicates kept.
std::vector<int32_t> ParseSizeList(const QString& text);
// "black,white", "blackwhite", "none": switches the classes on and all others off.
void ParseClassList(const QString& text, BoxPaintSettings& paint);
// "CLASS=RRGGBB" with CLASS one of mesh, black, white, blackwhite.
void ParseColorSetting(const QString& text, CountOptions& options);
// Whether the distinct sizes number at least two.
bool HasTwoDistinctSizes(const std::vector<int32_t>& sizes);

enum class CommandAction { Run, Help, Version };

struct ParsedCommand {
    CommandAction action = CommandAction::Run;
    CountOptions options;
    // The usage text for Help, the version line for Version.
    QString text;
};

// Parses the whole command line (arguments[0] is the program). A command line
// the program cannot run throws QuimbrelError (Usage) naming the option or value.
ParsedCommand ParseCommandLine(const QStringList& arguments, const QString& version);
