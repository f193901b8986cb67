// Pictures of the formats this layer does not decode itself (PNG, JPEG, GIF
// and the rest) are read by Qt's image plugins. The code that uses them lives
// in the program's Qt module, a shared object loaded only when a picture
// needs it, so that a program reading bitmap and TIFF files starts without
// loading Qt's graphics libraries. A program that links the Qt reader in sets
// it here instead.
#pragma once

#include <cstdint>
#include <string>

#include "bitmap/RowSink.h"
#include "picture/MemoryBudget.h"
#include "picture/ReadReport.h"
#include "platform/File.h"

struct OtherFormatReader {
    // Whether the reader recognises the bytes of the open file (`size` bytes).
    bool (*canRead)(const file::Fd& fd, uint64_t size) = nullptr;
    // Reads the picture in the open file into `sink`, as ReadQtPicture does,
    // taking what it holds from `budget`.
    ReadReport (*read)(const file::Fd& fd, uint64_t size, const std::string& name, IRowSink& sink,
                       const ReadLimits& limits, MemoryBudget& budget) = nullptr;
};

// The reader of other formats from now on; null: the Qt module's (the default).
void SetOtherFormatReader(const OtherFormatReader* reader);

// The reader set, else the Qt module's, the module loaded on the first call.
// Throws QuimbrelError (Unsupported) when the module cannot be loaded.
const OtherFormatReader& OtherFormats();

// The address of `symbol` in the Qt module, loaded on the first call (once
// per process); throws QuimbrelError (Unsupported) naming what went wrong when
// the module or the symbol cannot be found. The module is looked for beside
// the code that asks (the program or the Python module), in the install
// layout's library folder relative to it, in the build tree and in the
// installed library folder.
void* QtModuleSymbol(const char* symbol);

// The name of the entry point through which the module hands out its reader
// (an OtherFormatReader, returned by a function of no arguments).
inline constexpr const char* kQtReaderEntry = "quimbrel_qt_reader";
