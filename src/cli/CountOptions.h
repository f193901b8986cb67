// The options of quimbrel-count, parsed from its command line into the count's
// request (count/CountRequest.h) and what only the command line does with
// results (outputs, the painted copy, the plot).
#pragma once

#include <string>
#include <string_view>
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
void ParseClassList(std::string_view text, BoxPaintSettings& paint);
// "CLASS=RRGGBB" with CLASS one of mesh, black, white, blackwhite.
void ParseColorSetting(std::string_view text, CountOptions& options);

enum class CommandAction { Run, Help, Version };

struct ParsedCommand {
    CommandAction action = CommandAction::Run;
    CountOptions options;
    // The usage text for Help, the version line for Version.
    std::string text;
};

// Parses the whole command line, `arguments` as the system gave them (argv,
// arguments[0] the program): file names keep their bytes, other values are
// read as UTF-8. A command line the program cannot run throws QuimbrelError
// (Usage) naming the option or value.
ParsedCommand ParseCommandLine(const std::vector<std::string>& arguments,
                               std::string_view version);
