// The options of quimbrel-count, parsed from its command line into the count's
// request (count/CountRequest.h) and what only the command line does with
// results (outputs, the painted copy, the plot).
#pragma once

#include <QStringList>
#include <string>
#include <vector>

#include "count/CountRequest.h"
#include "paint/BoxPaint.h"
#include "platform/Error.h"

enum class OutputFormat { Table, Csv, Json };

struct CountOptions {
    CountRequest request;
    OutputFormat format = OutputFormat::Table;
    // File names in the file system's bytes, as the command line gave them.
    std::string paintFile; // empty: no painted copy
    BoxPaintSettings paint;
    bool mesh = true;
    int32_t meshColor = kInitialMeshColor;
    std::string plotFile;    // empty: no plot
    std::string summaryFile; // empty: no summary CSV
    // --local-map: the map's file (empty: none), its window and step (0:
    // window / 4); the map replaces the count's outputs.
    std::string localMapFile;
    int32_t mapWindow = 0;
    int32_t mapStep = 0;
    std::vector<std::string> files;
};

// "black,white", "blackwhite", "none": switches the classes on and all others off.
void ParseClassList(const QString& text, BoxPaintSettings& paint);
// "CLASS=RRGGBB" with CLASS one of mesh, black, white, blackwhite.
void ParseColorSetting(const QString& text, CountOptions& options);

enum class CommandAction { Run, Help, Version };

struct ParsedCommand {
    CommandAction action = CommandAction::Run;
    CountOptions options;
    // The usage text for Help, the version line for Version.
    QString text;
};

// Parses the whole command line, `arguments` as Qt decoded them, `raw` the
// same arguments as the system gave them (argv): file names are taken from
// `raw`, so that names that are not UTF-8 keep their bytes. arguments[0] is
// the program. A command line the program cannot run throws QuimbrelError
// (Usage) naming the option or value.
ParsedCommand ParseCommandLine(const QStringList& arguments, const std::vector<std::string>& raw,
                               const QString& version);
