// Reading a multi-page TIFF file as a stack of slices: every page by the rules
// and layouts of ReadTiff (TiffFile.h), all pages of one size.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bitmap/BmpDecode.h"
#include "bitmap/RowSink.h"

struct TiffStackInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t pages = 0;
    // The z spacing ImageJ records as "spacing=" in the first page's
    // ImageDescription, in `unit`; empty when the file records none.
    std::optional<double> zSpacing;
    // 1 / XResolution and 1 / YResolution of the first page, when it has them
    // (ImageJ keeps the pixel size there, in the same unit as the spacing).
    std::optional<double> pixelWidth;
    std::optional<double> pixelHeight;
    // ImageJ's "unit=" (e.g. "micron"); empty when not given.
    std::string unit;
    // What the decoder complained of in pages read all the same (damaged
    // data it recovered from), each once, pages in order, at most 20:
    // "'FILE': page 3: what was said".
    std::vector<std::string> warnings;
};

// How many pages (directories) the TIFF file holds, at least 1. Throws as
// ReadTiff does when the file is not a readable TIFF file. (A stack's reader
// has the count from its scan: TiffStackFile::Info().pages.)
int32_t TiffPageCount(const std::string& fileName);

// Reads every page's tags, without the pixels, and checks the stack: each page
// must be a picture ReadTiff reads (refusals name the page: "'FILE': page 3:
// reason"), all of the first page's size (else Unsupported, "'FILE': page 3 is
// 100 x 90 pixels, page 1 is 100 x 100"), and W x H x pages voxels within
// `maxVoxels` (0: no limit; TooManyVoxels, VoxelBudget.h).
TiffStackInfo ScanTiffStack(const std::string& fileName, int64_t maxVoxels = 0);

// A stack file open for reading: scanned once, as ScanTiffStack scans it,
// then read as often as wanted (a histogram first, then the volume, say).
class TiffStackFile {
public:
    // Opens the file and checks its pages as ScanTiffStack does; throws what
    // it throws. With `jobs` (more than one thread), where the chain of the
    // pages' directories can be followed from the header on its own, the
    // pages' tags are checked on all threads; a stack refused so is scanned
    // again page by page, so that the refusal is the same either way.
    explicit TiffStackFile(const std::string& fileName, int64_t maxVoxels = 0,
                           const JobRunner* jobs = nullptr);
    ~TiffStackFile();
    TiffStackFile(const TiffStackFile&) = delete;
    TiffStackFile& operator=(const TiffStackFile&) = delete;

    // What the scan found (its warnings: what libtiff said of the pages' tags).
    const TiffStackInfo& Info() const;

    // Delivers the stack to `sink` as ReadTiffStack does, each run of pages
    // going straight to the directory of its first page; the result is
    // Info() with what libtiff said during this read added to its warnings.
    // One read at a time: the reads share the file's handles.
    TiffStackInfo Read(IRowSink& sink, const JobRunner* jobs = nullptr);

    struct State;

private:
    std::unique_ptr<State> S;
};

// TiffStackFile(fileName, maxVoxels, jobs).Read(sink, jobs): the stack
// scanned, then delivered to `sink` as one picture W x (H * pages): Begin(W,
// H * pages) once, then page k's rows as rows k * H ... k * H + H - 1, by
// ReadTiff's rules (alpha over white, 16 bits as v / 257 rounded (Narrow16),
// the Orientation tag). A histogram sink so gathers the histogram of the
// whole stack; BitVolumeSink (analysis/BitVolume.h) builds the bit
// volume. Pages of 8-bit grey go to a sink that takes grey rows as such
// (IRowSink::GreyRows), uncompressed strips read from the file without
// libtiff's copies. What libtiff said of pages it read all the same is in the
// result's warnings.
//
// With `jobs` (more than one thread) and a sink that makes parts, runs of
// pages are read at once, each by its own libtiff handle on the one open file;
// the sink receives the same rows, and the fault reported is the one of the
// earliest page. Refused before Begin() when H * pages exceeds 2147483647
// (Unsupported).
TiffStackInfo ReadTiffStack(const std::string& fileName, IRowSink& sink, int64_t maxVoxels = 0,
                            const JobRunner* jobs = nullptr);

// The value of "key=" in an ImageJ description ("ImageJ=1.54f\nimages=81\n
// spacing=2.5\nunit=micron\n"): the text after '=' on the first line that starts
// with `key` and '='; empty when there is none.
std::optional<std::string> ImageJField(const std::string& description, const std::string& key);

// The note for a stack whose voxels are not cubes, empty when they are (or
// the file does not say): "'FILE': the slices are 2.5 micron apart, the pixels
// 1 x 1 micron; the voxels are counted as cubes".
std::string VoxelShapeNote(const std::string& fileName, const TiffStackInfo& info);
