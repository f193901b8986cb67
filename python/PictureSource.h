// Reading a picture file into a bit plane for the module: the one place where
// the module reaches the command line's readers (and through them Qt's image
// plugins for PNG, JPEG and the rest).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/Threshold.h"
#include "bitmap/BitPlane.h"


// `fileName` in the file system's bytes. Throws what the command line's reader
// throws, with the command line's messages.
// A picture of more than `maxPixels` pixels (0: no limit) is refused as the
// command line's --max-pixels refuses it.
// With `colours`, the number of distinct colours the picture holds goes there.
// With `notes`, what the reader said of a damaged picture it read all the same
// ("'FILE': Corrupt JPEG data: …") is added there, each once, instead of
// going to stderr.
void LoadPictureFile(const std::string& fileName, WhiteRule rule, BitPlane& plane,
                     int64_t maxPixels, uint64_t* colours = nullptr,
                     std::vector<std::string>* notes = nullptr);

// The luminance histogram of the picture in the file, read as LoadPictureFile
// reads it.
LuminanceHistogram LoadPictureHistogram(const std::string& fileName, int64_t maxPixels,
                                        std::vector<std::string>* notes = nullptr);

// The command line's default pixel limit.
int64_t DefaultMaxPixels();

// The file name as the command line would print it.
std::string DisplayFileName(const std::string& fileName);

// A size list as quimbrel-count's --sizes takes it ("2-64:2,100"), parsed by
// the command line's own parser; a bad list throws QuimbrelError (Usage) with
// its message.
std::vector<int32_t> ParseSizeText(const std::string& text);
