// Reading bitmap files band by band: the header is read and checked first, then
// the picture is decoded a few rows at a time straight from the file and handed
// to a row sink, so that decoding holds no more than a band of rows beyond what
// the sink keeps. Every kind of file the reader accepts goes through here: 1, 2,
// 4, 8, 16, 24 and 32 bits per pixel, colour tables, bit fields, RLE8 and RLE4,
// the 12-byte core header, the 16- and 64-byte headers of the second core
// generation and the 40-byte header with its longer successors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bitmap/RowSink.h"
#include "platform/Error.h"
#include "platform/File.h"

// The pixel limit that applies unless the caller raises it: 2^28 pixels, so
// that a 16384 x 16384 picture still loads.
inline constexpr int64_t kDefaultMaxPixels = int64_t{1} << 28;

// "'FILE' is too large: W × H pixels, above the limit of N pixels", of kind
// Value: the one refusal a larger limit would turn into a load.
QuimbrelError TooManyPixels(const std::string& name, int64_t width, int64_t height, int64_t limit);

// What a bitmap file's header says, once read and checked.
struct BmpHeader {
    int32_t width = 0;
    int32_t height = 0;   // rows, always positive
    bool bottomUp = true; // the file's first row is the picture's bottom row
    uint16_t bitCount = 0;
    uint32_t compression = 0; // 0 uncompressed, 1 RLE8, 2 RLE4, 3 and 6 bit fields
};

// Runs jobs 0 .. count - 1 and returns when every one has returned; up to
// `threads` of them may run at once, each on a thread of its own. The jobs it
// is given never throw.
struct JobRunner {
    unsigned threads = 1;
    std::function<void(size_t count, const std::function<void(size_t)>& job)> run;
};

// A runner that starts `threads` threads of its own for each run (at most one
// per job) and joins them before it returns; for callers without a pool.
JobRunner OwnThreads(unsigned threads);

// What a reader does with an alpha channel that a file declares. OverWhite:
// each pixel is composited over white, as for every picture format with alpha
// that the command line and the module read. Ignore: the colour channels as
// they are, alpha dropped (the window's load).
//
// The rule for which files have alpha: a 16- or 32-bit bit-field file
// (BI_BITFIELDS with a header of 56 bytes or more that names an alpha mask,
// BI_ALPHABITFIELDS) or a 32-bit BI_RGB file whose header (56 bytes or more)
// names 0xFF000000 as its alpha mask. Even then the channel is used only when
// some pixel has a non-zero alpha: many writers leave the fourth byte 0, and
// such a file must not read as transparent throughout. Compressed, indexed
// and 24-bit files, and 32-bit BI_RGB files under a 40-byte header, have none.
enum class BmpAlpha { OverWhite, Ignore };

class BmpDecoder {
public:
    // Opens the file, or takes `size` bytes at `data` (which must stay valid as
    // long as the decoder), and reads and checks the header; `name` stands for
    // the file in messages. Nothing of the picture is read yet. A picture of
    // more than `maxPixels` pixels is refused (0: no limit). Every refusal is a
    // QuimbrelError whose message names the file and the reason.
    // `alpha`: what Decode does with a declared alpha channel.
    static std::unique_ptr<BmpDecoder> OpenFile(const std::string& fileName, int64_t maxPixels,
                                                BmpAlpha alpha = BmpAlpha::OverWhite);
    // The same for a file already open for reading, `size` bytes long.
    static std::unique_ptr<BmpDecoder> OpenDescriptor(file::Fd fd, uint64_t size,
                                                      const std::string& name, int64_t maxPixels,
                                                      BmpAlpha alpha = BmpAlpha::OverWhite);
    static std::unique_ptr<BmpDecoder> OpenMemory(const uint8_t* data, size_t size,
                                                  const std::string& name, int64_t maxPixels,
                                                  BmpAlpha alpha = BmpAlpha::OverWhite);
    ~BmpDecoder();
    BmpDecoder(const BmpDecoder&) = delete;
    BmpDecoder& operator=(const BmpDecoder&) = delete;

    const BmpHeader& Header() const;

    // Reads the colour table and the pixel data and delivers the picture to
    // `sink`: Begin() once everything that can be checked without decoding is
    // checked (a table or uncompressed data cut short is refused before the sink
    // sees anything), then the rows in bands, bottom band first for a bottom-up
    // file. Pixels a compressed stream skips are black. A fault found while
    // decoding (corrupt or cut-short compressed data, a read error) throws after
    // some bands have been delivered: the sink's picture is then unfinished.
    // Called at most once.
    //
    // With `jobs` (more than one thread) and a sink that makes parts
    // (IRowSink::Part), the bands of an uncompressed file are shared out among
    // the threads, each reading its bands with a buffer of its own; what the
    // sink receives is the same, and so is the first fault reported (the one
    // nearest the start of the file). Compressed files are decoded in order.
    void Decode(IRowSink& sink, const JobRunner* jobs = nullptr);

    struct State;

private:
    explicit BmpDecoder(std::unique_ptr<State> state);
    std::unique_ptr<State> S;
};

// Open and Decode in one.
void DecodeBmpFile(const std::string& fileName, IRowSink& sink, int64_t maxPixels,
                   const JobRunner* jobs = nullptr, BmpAlpha alpha = BmpAlpha::OverWhite);
void DecodeBmpMemory(const uint8_t* data, size_t size, const std::string& name, IRowSink& sink,
                     int64_t maxPixels, BmpAlpha alpha = BmpAlpha::OverWhite);
