// libtiff, loaded when a TIFF file is first read or written rather than when
// the program starts: most runs read bitmap files only, and the loader would
// otherwise map and relocate libtiff and each of its codec libraries at every
// start. <tiffio.h> still gives the types, the tag constants and each
// function's type; the calls go through a table filled by dlopen and dlsym.
#pragma once

#include <tiffio.h>

#include <string>

// Every libtiff function the readers and writers call, without the "TIFF" of
// its name: each is a member of LibTiff of the function's own type.
#define QUIMBREL_LIBTIFF_FUNCTIONS(X)                                                              \
    X(ClientOpenExt)                                                                               \
    X(Clientdata)                                                                                  \
    X(Close)                                                                                       \
    X(CurrentDirOffset)                                                                            \
    X(FileName)                                                                                    \
    X(Flush)                                                                                       \
    X(GetField)                                                                                    \
    X(GetFieldDefaulted)                                                                           \
    X(GetReadProc)                                                                                 \
    X(GetSeekProc)                                                                                 \
    X(GetSizeProc)                                                                                 \
    X(GetStrileByteCount)                                                                          \
    X(GetStrileOffset)                                                                             \
    X(IsCODECConfigured)                                                                           \
    X(IsTiled)                                                                                     \
    X(LastDirectory)                                                                               \
    X(NumberOfDirectories)                                                                         \
    X(NumberOfStrips)                                                                              \
    X(Open)                                                                                        \
    X(OpenOptionsAlloc)                                                                            \
    X(OpenOptionsFree)                                                                             \
    X(OpenOptionsSetErrorHandlerExtR)                                                              \
    X(OpenOptionsSetMaxSingleMemAlloc)                                                             \
    X(OpenOptionsSetWarningHandlerExtR)                                                            \
    X(ReadDirectory)                                                                               \
    X(ReadScanline)                                                                                \
    X(ReadTile)                                                                                    \
    X(ScanlineSize)                                                                                \
    X(SetErrorHandler)                                                                             \
    X(SetField)                                                                                    \
    X(SetSubDirectory)                                                                             \
    X(SetWarningHandler)                                                                           \
    X(StripSize)                                                                                   \
    X(TileRowSize)                                                                                 \
    X(TileSize)                                                                                    \
    X(WriteScanline)

// The functions of the loaded libtiff: `GetField` is TIFFGetField (variadic
// as it is), `Open` TIFFOpen, and so on. All are set in a table that
// LoadLibTiff hands out.
struct LibTiff {
#define QUIMBREL_LIBTIFF_MEMBER(name) decltype(&::TIFF##name) name = nullptr;
    QUIMBREL_LIBTIFF_FUNCTIONS(QUIMBREL_LIBTIFF_MEMBER)
#undef QUIMBREL_LIBTIFF_MEMBER
};

// The library loaded is the one the build found (its soname, so that the
// loader looks for it where it looks for any library), unless the environment
// variable QUIMBREL_LIBTIFF names another (a soname or a path), which lets a
// test or a user try a program without libtiff or with another build of it.
// It is read on the first load.
inline constexpr const char* kLibTiffVariable = "QUIMBREL_LIBTIFF";

// The table, libtiff loaded on the first call (once per process, safe from
// any thread); nullptr when it cannot be loaded or lacks one of the functions,
// with `why` set to "libtiff cannot be loaded (what the loader said)". The
// outcome is kept: later calls give the same table or the same reason.
const LibTiff* LoadLibTiff(std::string& why);

// The table, for reading or writing `fileName`; throws QuimbrelError of kind
// File, "'FILE': libtiff cannot be loaded (...)", when LoadLibTiff fails.
const LibTiff& LibTiffFor(const std::string& fileName);
