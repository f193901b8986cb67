/*
 * Writes small TIFF pictures whose samples come from a formula, reads them back through
 * ReadTiffFile and compares every delivered pixel with a value worked out here. WriteFixture turns
 * a TiffCase into a file through SampleAt and the palette functions, and Expected starts from the
 * same functions, so a change to a formula moves both sides together. RecordingSink stands between
 * them: it keeps the rows in delivery order's place and counts how often each one came. The
 * failure tests go through ExpectFailure, which looks at the error's kind, its message and stderr.
 * Two tests pick their fixture out of kCases by index and so depend on its order.
 */
#include "picture/TiffFile.h"
#include "picture/PictureFile.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bitmap/PictureFormat.h"
#include "platform/Error.h"

namespace {

namespace fs = std::filesystem;

// Collects what a reader delivers, and checks that every row comes once.
class RecordingSink : public IRowSink {
public:
    // Starts an empty picture but lets begins run on, so a sink used for two reads still shows how
    // often a reader called it.
    void Begin(int32_t w, int32_t h) override {
        ++begins;
        width = w;
        height = h;
        // Three bytes a pixel with no padding between rows, the layout that Rows writes and the
        // tests index.
        pixels.assign(3 * static_cast<size_t>(w) * static_cast<size_t>(h), 0);
        seen.assign(static_cast<size_t>(h), 0);
    }
    // Copies count rows that start at row y of the picture. Source rows lie stride bytes apart,
    // which may be more than the 3 * width bytes taken from each.
    void Rows(int32_t y, int32_t count, const uint8_t* px, size_t stride) override {
        for (int32_t r = 0; r < count; ++r) {
            // The at() comes before the copy on purpose: a row outside the picture, or one sent
            // before Begin, throws here instead of writing outside pixels.
            ++seen.at(static_cast<size_t>(y + r));
            std::memcpy(pixels.data() + 3 * static_cast<size_t>(width) * static_cast<size_t>(y + r),
                        px + stride * static_cast<size_t>(r), 3 * static_cast<size_t>(width));
        }
    }
    int begins = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
    std::vector<int> seen;
};

// One file layout to write and read back. The same record drives WriteFixture and Expected, so a
// field that only one of them honoured would show up as wrong pixels.
struct TiffCase {
    const char* name;
    uint16_t bits;
    uint16_t samples;
    uint16_t photometric;
    uint16_t compression;
    bool tiled;
    bool big;
    uint16_t extra; // the extra sample's meaning, when samples exceed the colours
};

// The sample value a fixture holds at (x, y), sample s.
uint32_t SampleAt(const TiffCase& c, uint32_t x, uint32_t y, uint32_t s) {
    // The factors differ for x, y and s, so swapped axes or channels change the value. At x = 3, y
    // = 2, s = 1 it is 21 + 26 + 29 + 1 = 77.
    const uint32_t v = x * 7 + y * 13 + s * 29 + (x * y) % 5;
    if (c.bits == 16) {
        // Spreads the small values over the 16-bit range and wraps: 77 * 2731 = 210287, which
        // leaves 13679.
        return (v * 2731) & 0xFFFF;
    }
    if (c.bits == 1 && c.compression != COMPRESSION_NONE) {
        // Runs, as fax pictures have them.
        return ((x / 3 + y / 2) % 3 == 0) ? 1 : 0;
    }
    // Keeps the low bits only, so 77 stays 77 at 8 bits and becomes 13 at 4 bits.
    return v & ((1U << c.bits) - 1);
}

// The palette the fixtures use: entry i has red i * 4099, green 65535 - i * 257, blue i * 131.
uint16_t PaletteRed(size_t i) {
    // Wraps from entry 16 on: 16 * 4099 = 65584 gives 48. Neighbouring entries therefore differ
    // strongly in red.
    return static_cast<uint16_t>(i * 4099 % 65536);
}
uint16_t PaletteGreen(size_t i) {
    // Reaches exactly 0 at entry 255, the last one of an 8-bit palette, so it does not wrap for
    // the palettes used here.
    return static_cast<uint16_t>(65535 - i * 257);
}
uint16_t PaletteBlue(size_t i) {
    return static_cast<uint16_t>(i * 131);
}

// Scales a sample of the given width to 0..255. Below 16 bits the division is exact for the widths
// in kCases: 4-bit 13 becomes 13 * 255 / 15 = 221, and a set single bit becomes 255.
uint8_t Eight(uint32_t v, unsigned bits) {
    if (bits == 16) {
        // Adding half the divisor rounds to the nearest: 13679 gives 27615 / 514 = 53, and 65535
        // gives 255.
        return static_cast<uint8_t>((v * 2 + 257) / 514); // v / 257, to the nearest
    }
    const uint32_t max = (1U << bits) - 1;
    return static_cast<uint8_t>(v * 255 / max);
}

// Changes maxPixels alone; the other limits keep their defaults.
ReadLimits Limit(int64_t maxPixels) {
    ReadLimits limits;
    limits.maxPixels = maxPixels;
    return limits;
}

// The fixtures' pixels with each row counted at the bit plane's padded width.
int64_t PaddedPixels();

// The red, green, blue at 16 bits of a 16-bit grey or RGB fixture's pixel,
// alpha composited over white at 16 bits.
void Expected16(const TiffCase& c, uint32_t x, uint32_t y, uint32_t out[3]) {
    // Counts the samples that carry colour. It is also the index of the extra sample, which
    // follows them in the pixel.
    int colours = 1;
    if (c.photometric == PHOTOMETRIC_RGB) {
        colours = 3;
        for (uint32_t s = 0; s < 3; ++s) {
            out[s] = SampleAt(c, x, y, s);
        }
    } else {
        const uint32_t v = SampleAt(c, x, y, 0);
        // Min-is-white stores 0 for white, so the value is turned round before alpha is applied;
        // compositing over white needs real light levels.
        out[0] = out[1] = out[2] = c.photometric == PHOTOMETRIC_MINISWHITE ? 65535 - v : v;
    }
    // An extra sample counts as alpha only when its tag says so. With the unspecified meaning the
    // colours stay as they are.
    if (c.samples > colours &&
        (c.extra == EXTRASAMPLE_UNASSALPHA || c.extra == EXTRASAMPLE_ASSOCALPHA)) {
        const uint32_t a = SampleAt(c, x, y, static_cast<uint32_t>(colours));
        for (int s = 0; s < 3; ++s) {
            // Unassociated colour is weighted by alpha here, with 32767 added to round to the
            // nearest. Associated colour already holds that weight and only gets the white part,
            // 65535 - a. The fixture's colours may exceed their alpha, hence the cap. In both
            // branches alpha 0 ends as white.
            out[s] = c.extra == EXTRASAMPLE_UNASSALPHA
                         ? static_cast<uint32_t>((uint64_t{out[s]} * a +
                                                  uint64_t{65535} * (65535 - a) + 32767) /
                                                 65535)
                         : std::min<uint32_t>(65535, out[s] + 65535 - a);
        }
    }
}

// The blue, green, red a reader must deliver for the fixture's pixel.
void Expected(const TiffCase& c, uint32_t x, uint32_t y, uint8_t out[3]) {
    // Composites at 16 bits and reduces once at the end, since reducing first could round to
    // another 8-bit value. Palette pictures are kept out because their samples are indices, not
    // light levels.
    if (c.bits == 16 && c.photometric != PHOTOMETRIC_PALETTE) {
        uint32_t wide[3];
        Expected16(c, x, y, wide);
        // Index 2 is red and index 0 is blue, so this swap yields the blue, green, red order that
        // the sink receives.
        out[0] = Eight(wide[2], 16);
        out[1] = Eight(wide[1], 16);
        out[2] = Eight(wide[0], 16);
        return;
    }
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    int colours = 1;
    if (c.photometric == PHOTOMETRIC_RGB) {
        colours = 3;
        r = Eight(SampleAt(c, x, y, 0), c.bits);
        g = Eight(SampleAt(c, x, y, 1), c.bits);
        b = Eight(SampleAt(c, x, y, 2), c.bits);
    } else if (c.photometric == PHOTOMETRIC_PALETTE) {
        const size_t i = SampleAt(c, x, y, 0);
        // Colour map entries are 16 bits wide whatever the width of the index, so they are reduced
        // as 16-bit values.
        r = Eight(PaletteRed(i), 16);
        g = Eight(PaletteGreen(i), 16);
        b = Eight(PaletteBlue(i), 16);
    } else {
        const uint8_t v = Eight(SampleAt(c, x, y, 0), c.bits);
        r = g = b = c.photometric == PHOTOMETRIC_MINISWHITE ? static_cast<uint8_t>(255 - v) : v;
    }
    // The same rule as at 16 bits: an extra sample of unspecified meaning leaves the colours
    // alone.
    if (c.samples > colours &&
        (c.extra == EXTRASAMPLE_UNASSALPHA || c.extra == EXTRASAMPLE_ASSOCALPHA)) {
        // Alpha is brought to 8 bits first and the compositing is done at that width. In the
        // associated case colour 200 with alpha 100 gives 200 + 155 = 355, capped to 255.
        const uint8_t a = Eight(SampleAt(c, x, y, static_cast<uint32_t>(colours)), c.bits);
        for (uint8_t* ch : {&r, &g, &b}) {
            *ch = c.extra == EXTRASAMPLE_UNASSALPHA
                      ? OverWhite(*ch, a)
                      : static_cast<uint8_t>(std::min(255, *ch + 255 - a));
        }
    }
    out[0] = b;
    out[1] = g;
    out[2] = r;
}

// Packs samples most significant bits first, 16-bit ones in host order.
void PutSample(uint8_t* row, size_t i, unsigned bits, uint32_t v) {
    // libtiff takes 16-bit samples in host order and handles the file's byte order itself. memcpy
    // avoids a misaligned store into the byte buffer.
    if (bits == 16) {
        const auto s = static_cast<uint16_t>(v);
        std::memcpy(row + 2 * i, &s, 2);
    } else if (bits == 8) {
        row[i] = static_cast<uint8_t>(v);
    } else {
        // Sub-byte samples are ORed in, so the row must start zeroed. Sample 2 at 4 bits starts at
        // bit 8 and is shifted by 4 into the high half of byte 1; sample 3 is shifted by 0 into
        // the low half. Widths that divide 8 never straddle a byte.
        const size_t bit = i * bits;
        row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | (v << (8 - bits - bit % 8)));
    }
}

// 37 x 23 is uneven on purpose of coverage: a bilevel row ends inside its fifth byte, tiles of 16
// overhang the right and bottom edges, and strips of 5 rows leave a last strip of 3.
constexpr uint32_t kW = 37;
constexpr uint32_t kH = 23;

int64_t PaddedPixels() {
    // Rounds the width up to a multiple of 64: 37 becomes 64, and 64 * 23 = 1472 pixels, against
    // 851 real ones.
    return int64_t{(kW + 63) / 64 * 64} * kH;
}
// TIFF requires tile sides to be multiples of 16, so this is the smallest tile.
constexpr uint32_t kTile = 16;

std::string TempPath(const std::string& name) {
    // The process id keeps test processes that run at the same time out of each other's files.
    // Within one process, equal names mean the same file.
    const fs::path dir = fs::temp_directory_path() / ("quimbrel-tiff-" + std::to_string(getpid()));
    fs::create_directories(dir);
    return (dir / name).string();
}

// Writes the fixture with libtiff; `pages` copies of the picture, the later
// ones inverted, so that a reader of the wrong page is seen.
void WriteFixture(const TiffCase& c, const std::string& path, int pages = 1) {
    TIFF* t = TIFFOpen(path.c_str(), c.big ? "w8" : "w");
    // A failed ASSERT leaves only this function, which must return void for it; the caller goes on
    // and fails when it reads the file.
    ASSERT_NE(t, nullptr);
    for (int page = 0; page < pages; ++page) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bits);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, c.samples);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.photometric);
        TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        const int colours = c.photometric == PHOTOMETRIC_RGB ? 3 : 1;
        // The tag is written only when there are more samples than colours. It takes a count and a
        // pointer, hence the local copy.
        if (c.samples > colours) {
            uint16_t extra = c.extra;
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        std::vector<uint16_t> red, green, blue;
        if (c.photometric == PHOTOMETRIC_PALETTE) {
            // A colour map needs exactly 2 to the power of bits entries per channel, because
            // libtiff reads that many from each pointer.
            for (size_t i = 0; i < (size_t{1} << c.bits); ++i) {
                red.push_back(PaletteRed(i));
                green.push_back(PaletteGreen(i));
                blue.push_back(PaletteBlue(i));
            }
            TIFFSetField(t, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
        }
        if (page > 0) {
            TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        }
        // Rounded up to whole bytes: 37 pixels take 5 bytes at 1 bit and 19 bytes at 4 bits.
        const size_t rowBytes = (size_t{kW} * c.bits * c.samples + 7) / 8;
        // Fills one buffer row with the columns from x0 on. Buffer positions count from 0 while
        // SampleAt gets the picture's column, so strips and tiles share this code.
        const auto fill = [&](uint8_t* row, uint32_t y, uint32_t x0, uint32_t cols) {
            for (uint32_t x = 0; x < cols; ++x) {
                for (uint32_t s = 0; s < c.samples; ++s) {
                    // Tile columns past the right edge have no pixel and get 0; a reader that let
                    // them through would deliver values that Expected does not give.
                    uint32_t v = x0 + x < kW ? SampleAt(c, x0 + x, y, s) : 0;
                    if (page > 0) {
                        // Complements within the sample's width, so 13 at 4 bits becomes 2 on a
                        // later page.
                        v = ((1U << c.bits) - 1) - v;
                    }
                    PutSample(row, size_t{x} * c.samples + s, c.bits, v);
                }
            }
        };
        if (c.tiled) {
            TIFFSetField(t, TIFFTAG_TILEWIDTH, kTile);
            TIFFSetField(t, TIFFTAG_TILELENGTH, kTile);
            // A tile row is always 16 pixels wide, even where the picture ends inside it, so it
            // has its own byte count.
            const size_t tileRow = (size_t{kTile} * c.bits * c.samples + 7) / 8;
            for (uint32_t y0 = 0; y0 < kH; y0 += kTile) {
                for (uint32_t x0 = 0; x0 < kW; x0 += kTile) {
                    // A new zeroed buffer for each tile serves the ORing in PutSample and leaves
                    // the rows below the picture at 0.
                    std::vector<uint8_t> tile(tileRow * kTile, 0);
                    for (uint32_t r = 0; r < kTile && y0 + r < kH; ++r) {
                        fill(tile.data() + tileRow * r, y0 + r, x0, kTile);
                    }
                    ASSERT_GE(TIFFWriteTile(t, tile.data(), x0, y0, 0, 0), 0);
                }
            }
        } else {
            // 23 rows give four full strips and one of 3 rows.
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 5U);
            for (uint32_t y = 0; y < kH; ++y) {
                // Zeroed anew for every row, since bits left from the row before would be ORed
                // into this one.
                std::vector<uint8_t> row(rowBytes, 0);
                fill(row.data(), y, 0, kW);
                ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
            }
        }
        // Ends the page and starts an empty directory, which is why each pass of the loop sets
        // every tag again.
        ASSERT_EQ(TIFFWriteDirectory(t), 1);
    }
    TIFFClose(t);
}

// Serves both the layouts without an extra sample, where it is never written, and the one whose
// fourth sample must be ignored.
constexpr uint16_t kNoExtra = EXTRASAMPLE_UNSPECIFIED;

// The order matters: the pixel limit test takes entry 0 and the orientation test entry 8, so new
// layouts belong at the end. Names become test names and file names, so they must be unique and
// use only letters, digits and underscores.
const TiffCase kCases[] = {
    {"bilevel_none_min_is_white", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, false, false,
     kNoExtra},
    {"bilevel_none_min_is_black", 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, false, false,
     kNoExtra},
    {"bilevel_packbits", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_PACKBITS, false, false,
     kNoExtra},
    {"bilevel_ccitt_g3", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3, false, false,
     kNoExtra},
    {"bilevel_ccitt_g4", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, false, false,
     kNoExtra},
    {"bilevel_tiled", 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, true, false, kNoExtra},
    {"bilevel_g4_tiled_bigtiff", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, true, true,
     kNoExtra},
    {"grey4_min_is_black", 4, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, false, false, kNoExtra},
    {"grey8_none", 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, false, false, kNoExtra},
    {"grey8_min_is_white_lzw", 8, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_LZW, false, false,
     kNoExtra},
    {"grey8_deflate_tiled", 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, true, false,
     kNoExtra},
    {"grey16_none", 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, false, false, kNoExtra},
    {"grey16_lzw_tiled_bigtiff", 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, true, true,
     kNoExtra},
    {"grey8_alpha", 8, 2, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, false, false,
     EXTRASAMPLE_UNASSALPHA},
    {"palette8_packbits", 8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_PACKBITS, false, false, kNoExtra},
    {"palette4_tiled", 4, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, true, false, kNoExtra},
    {"palette1", 1, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, false, false, kNoExtra},
    {"rgb8_none", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, false, false, kNoExtra},
    {"rgb8_lzw", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, false, false, kNoExtra},
    {"rgb8_deflate_tiled", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, true, false, kNoExtra},
    {"rgb16_deflate", 16, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, false, false, kNoExtra},
    {"rgb8_bigtiff", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, false, true, kNoExtra},
    {"rgba8_none", 8, 4, PHOTOMETRIC_RGB, COMPRESSION_NONE, false, false, EXTRASAMPLE_UNASSALPHA},
    {"rgba8_lzw_tiled", 8, 4, PHOTOMETRIC_RGB, COMPRESSION_LZW, true, false,
     EXTRASAMPLE_UNASSALPHA},
    {"rgba8_premultiplied_deflate", 8, 4, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, false, false,
     EXTRASAMPLE_ASSOCALPHA},
    {"rgba16_deflate", 16, 4, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, false, false,
     EXTRASAMPLE_UNASSALPHA},
    {"rgb8_unspecified_extra_ignored", 8, 4, PHOTOMETRIC_RGB, COMPRESSION_NONE, false, false,
     kNoExtra},
};

class TiffRead : public ::testing::TestWithParam<TiffCase> {};

TEST_P(TiffRead, DeliversThePictureWrittenRowByRow) {
    const TiffCase& c = GetParam();
    const std::string path = TempPath(std::string(c.name) + ".tif");
    // Two pages, the second inverted: a reader that took the last page, or ran on into it, would
    // fail the pixel or row checks.
    WriteFixture(c, path, 2);
    RecordingSink sink;
    ::testing::internal::CaptureStderr();
    ReadTiffFile(path, sink);
    // libtiff prints its warnings and errors to stderr unless its handlers are replaced, so any
    // output here means that a message slipped past the reader.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // The calls and sizes are asserted before the loops, which index the sink's buffers by kW and
    // kH.
    ASSERT_EQ(sink.begins, 1);
    ASSERT_EQ(sink.width, static_cast<int32_t>(kW));
    ASSERT_EQ(sink.height, static_cast<int32_t>(kH));
    for (uint32_t y = 0; y < kH; ++y) {
        ASSERT_EQ(sink.seen[y], 1) << "row " << y;
        for (uint32_t x = 0; x < kW; ++x) {
            uint8_t want[3];
            Expected(c, x, y, want);
            const uint8_t* got = sink.pixels.data() + 3 * (size_t{y} * kW + x);
            ASSERT_TRUE(std::equal(want, want + 3, got))
                << "pixel (" << x << ", " << y << "): want " << int{want[2]} << "," << int{want[1]}
                << "," << int{want[0]} << " got " << int{got[2]} << "," << int{got[1]} << ","
                << int{got[0]};
        }
    }
    // Run over every layout, so the BigTIFF files are recognised from disk as well.
    EXPECT_EQ(SniffPictureFile(path), PictureFormat::Tiff);
    fs::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Layouts, TiffRead, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TiffCase>& param) {
                             return std::string(param.param.name);
                         });

// The kind and the message shape of a failure, with nothing on stderr.
void ExpectFailure(const std::string& path, ErrorKind kind, const std::string& contains) {
    RecordingSink sink;
    ::testing::internal::CaptureStderr();
    try {
        ReadTiffFile(path, sink);
        ::testing::internal::GetCapturedStderr();
        ADD_FAILURE() << path << " was read";
    } catch (const QuimbrelError& e) {
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << path;
        EXPECT_EQ(e.Kind(), kind) << e.what();
        const std::string what = e.what();
        // rfind with position 0 tests for a prefix: the message must open with the quoted path, a
        // colon and a space.
        EXPECT_EQ(what.rfind("'" + path + "': ", 0), 0U) << what;
        EXPECT_NE(what.find(contains), std::string::npos) << what;
    }
}

TEST(TiffReadErrors, MissingDirectoryNotTiffAndUnsupported) {
    // The system's reason alone, as the bitmap reader gives it.
    const std::string missing = TempPath("does-not-exist.tif");
    ExpectFailure(missing, ErrorKind::File, "'" + missing + "': No such file or directory");
    const std::string folder = fs::temp_directory_path().string();
    ExpectFailure(folder, ErrorKind::File, "'" + folder + "': Is a directory");

    const std::string junk = TempPath("junk.tif");
    std::ofstream(junk) << "II*\0 this is not really a TIFF file";
    ExpectFailure(junk, ErrorKind::Malformed, "not a readable TIFF file");

    const std::string tail = TempPath("tail.tif");
    {
        // A header that points to a directory past the end of the file.
        std::ofstream out(tail, std::ios::binary);
        // Little-endian, so the last four bytes put the directory at 0x1000 = 4096 in a file of 8
        // bytes.
        const uint8_t header[] = {'I', 'I', 42, 0, 0x00, 0x10, 0, 0};
        out.write(reinterpret_cast<const char*>(header), sizeof header);
    }
    ExpectFailure(tail, ErrorKind::Malformed, "not a readable TIFF file");

    // 32-bit floating-point grey: valid, not handled.
    const std::string flt = TempPath("float.tif");
    {
        TIFF* t = TIFFOpen(flt.c_str(), "w");
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 3U);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2U);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        std::vector<float> row(3, 0.5F);
        for (uint32_t y = 0; y < 2; ++y) {
            TIFFWriteScanline(t, row.data(), y, 0);
        }
        TIFFClose(t);
    }
    // 3 is the value of SAMPLEFORMAT_IEEEFP; the message must name the tag value that was refused.
    ExpectFailure(flt, ErrorKind::Unsupported, "sample format 3");

    // CMYK: valid, not handled.
    const std::string cmyk = TempPath("cmyk.tif");
    {
        TIFF* t = TIFFOpen(cmyk.c_str(), "w");
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 3U);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2U);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
        std::vector<uint8_t> row(12, 1);
        for (uint32_t y = 0; y < 2; ++y) {
            TIFFWriteScanline(t, row.data(), y, 0);
        }
        TIFFClose(t);
    }
    // 5 is the value of PHOTOMETRIC_SEPARATED.
    ExpectFailure(cmyk, ErrorKind::Unsupported, "PhotometricInterpretation 5");
}

// A strip cut short: the header and directory are intact, the pixels end early.
TEST(TiffReadErrors, MissingPixelDataIsMalformed) {
    const std::string path = TempPath("short.tif");
    // Little-endian classic TIFF, directory right after the header, one strip
    // of 16 x 16 8-bit grey pixels said to start at offset 200 and hold 256
    // bytes, but the file ends after 20 of them.
    std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto u16 = [&f](uint16_t v) {
        f.push_back(static_cast<uint8_t>(v));
        f.push_back(static_cast<uint8_t>(v >> 8));
    };
    const auto u32 = [&](uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    };
    // Appends one 12-byte directory entry with a count of 1. A SHORT sits in the first half of the
    // four-byte value field, and the zero after it fills the rest.
    const auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        u16(tag);
        u16(type);
        u32(1);
        if (type == 3) {
            u16(static_cast<uint16_t>(value));
            u16(0);
        } else {
            u32(value);
        }
    };
    // The count must match the entries below, and TIFF wants them in ascending tag order. The
    // directory takes 2 + 8 * 12 + 4 = 102 bytes from offset 8 and ends at 110, well before the
    // pixels at 200.
    u16(8);                           // entries
    entry(TIFFTAG_IMAGEWIDTH, 3, 16); // SHORT
    entry(TIFFTAG_IMAGELENGTH, 3, 16);
    entry(TIFFTAG_BITSPERSAMPLE, 3, 8);
    entry(TIFFTAG_COMPRESSION, 3, 1);
    entry(TIFFTAG_PHOTOMETRIC, 3, 1);
    entry(TIFFTAG_STRIPOFFSETS, 4, 200); // LONG
    entry(TIFFTAG_ROWSPERSTRIP, 3, 16);
    entry(TIFFTAG_STRIPBYTECOUNTS, 4, 256);
    u32(0); // no next directory
    // Fills the gap up to offset 200 as well. The 20 pixel bytes cover the first row of 16 and 4
    // pixels of the second.
    f.resize(200 + 20, 0x55);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    ExpectFailure(path, ErrorKind::Malformed, "cannot be read");
}

TEST(TiffReadErrors, PicturesAboveThePixelLimitAreRefusedBeforeTheSinkIsCalled) {
    const std::string path = TempPath("limit.tif");
    WriteFixture(kCases[0], path);
    RecordingSink sink;
    try {
        // One below 1472. The picture's own 851 pixels would pass, so the refusal shows that
        // bilevel rows are counted at their padded width.
        ReadTiffFile(path, sink, Limit(PaddedPixels() - 1));
        ADD_FAILURE() << "read above the limit";
    } catch (const QuimbrelError& e) {
        EXPECT_EQ(e.Kind(), ErrorKind::Value);
        EXPECT_EQ(std::string(e.what()).rfind("'" + path + "'", 0), 0U) << e.what();
    }
    EXPECT_EQ(sink.begins, 0);
    // The limit itself is still allowed. The same sink is used again, so one Begin in total also
    // proves that the refused read made none.
    ReadTiffFile(path, sink, Limit(PaddedPixels()));
    EXPECT_EQ(sink.begins, 1);
}

// The Orientation tag: the first stored row at the bottom, the first stored
// column on the right.
TEST(TiffOrientation, PutsRowsAndColumnsWhereTheTagSays) {
    const TiffCase& c = kCases[8]; // grey8_none
    for (const int orientation :
         {ORIENTATION_TOPLEFT, ORIENTATION_TOPRIGHT, ORIENTATION_BOTRIGHT, ORIENTATION_BOTLEFT}) {
        for (const bool tiled : {false, true}) {
            TiffCase layout = c;
            layout.tiled = tiled;
            const std::string path = TempPath("orientation.tif");
            WriteFixture(layout, path);
            // Reopened for update so that only the tag changes; the pixels stay stored as
            // WriteFixture put them.
            TIFF* t = TIFFOpen(path.c_str(), "r+");
            ASSERT_NE(t, nullptr);
            TIFFSetField(t, TIFFTAG_ORIENTATION, static_cast<uint16_t>(orientation));
            TIFFRewriteDirectory(t);
            TIFFClose(t);
            RecordingSink sink;
            ReadTiffFile(path, sink);
            const bool bottom =
                orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_BOTLEFT;
            const bool right =
                orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_BOTRIGHT;
            for (uint32_t y = 0; y < kH; ++y) {
                ASSERT_EQ(sink.seen[y], 1);
                for (uint32_t x = 0; x < kW; ++x) {
                    uint8_t want[3];
                    // Asks for the stored pixel that belongs at (x, y). With a bottom-right
                    // origin, output (0, 0) comes from stored column 36 and row 22. In tiled files
                    // a mirrored read must also skip the padding past the right and bottom edges.
                    Expected(layout, right ? kW - 1 - x : x, bottom ? kH - 1 - y : y, want);
                    const uint8_t* got = sink.pixels.data() + 3 * (size_t{y} * kW + x);
                    ASSERT_TRUE(std::equal(want, want + 3, got))
                        << "orientation " << orientation << " pixel (" << x << ", " << y << ")";
                }
            }
        }
    }
}

// Two bytes are enough for a bitmap, while TIFF needs four. The 42, or 43 for BigTIFF, must stand
// in the byte order that the first two letters announce, so II with 0, 42 is not TIFF.
TEST(PictureFormat, ToldByTheFirstBytes) {
    const struct {
        std::vector<uint8_t> bytes;
        PictureFormat want;
    } cases[] = {
        {{'B', 'M', 0, 0}, PictureFormat::Bmp},
        {{'B', 'M'}, PictureFormat::Bmp},
        {{'I', 'I', 42, 0}, PictureFormat::Tiff},
        {{'M', 'M', 0, 42}, PictureFormat::Tiff},
        {{'I', 'I', 43, 0, 8, 0}, PictureFormat::Tiff},
        {{'M', 'M', 0, 43}, PictureFormat::Tiff},
        {{'I', 'I', 0, 42}, PictureFormat::Other},
        {{'M', 'M', 42, 0}, PictureFormat::Other},
        {{'I', 'I', 42}, PictureFormat::Other},
        {{0x89, 'P', 'N', 'G'}, PictureFormat::Other},
        {{'B'}, PictureFormat::Other},
        {{}, PictureFormat::Other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SniffPictureFormat(c.bytes.data(), c.bytes.size()), c.want)
            << std::string(c.bytes.begin(), c.bytes.end());
    }
    // A file that cannot be opened is reported as Other and not by an exception.
    EXPECT_EQ(SniffPictureFile(TempPath("no-such-file")), PictureFormat::Other);
}

} // namespace
