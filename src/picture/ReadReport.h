// What reading a picture said besides its pixels, returned by every reader of
// this layer so that the callers can print it, put it in their results or both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitmap/BmpDecode.h"

struct ReadReport {
    // What a decoder complained of in a picture it read all the same (damaged
    // data it recovered from), each once: "'FILE': what was said".
    std::vector<std::string> warnings;
    // What the reader has to say of a sound picture: "'FILE': page 1 of 3 counted".
    std::vector<std::string> notes;
    // The pages (TIFF directories) in the file; 1 for formats of one picture.
    uint32_t pages = 1;
    // The picture has more than 8 bits per sample and went to a sink that
    // takes deep rows as such (IRowSink::DeepRows).
    bool deep = false;

    // Adds `text` to `warnings` unless it is there already.
    void Warn(const std::string& text);
    void Note(const std::string& text);
    // Adds in what another read of the same file said, each once.
    void Merge(const ReadReport& other);
};

// What a read may cost: the pixel limit (counted at the bit plane's padded
// width, CheckPixelLimit), the threads an uncompressed bitmap file may be
// decoded on, and what the sink keeps per pixel, so that the read can ask the
// shared budget (DecodeBudget) for what the picture will take in all.
struct ReadLimits {
    int64_t maxPixels = kDefaultMaxPixels; // 0: no limit
    const JobRunner* jobs = nullptr;
    double sinkBytesPerPixel = 0.125; // a bit plane's
};
