// The picture layer: every format read by one rule (alpha over white, 16-bit
// samples by v / 257 or at full depth, EXIF orientation), damage never silent,
// memory bounded by the declared picture, and the same counts from the same
// picture in every encoding.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/Threshold.h"
#include "bitmap/BmpDecode.h"
#include "picture/PictureFile.h"
#include "platform/Error.h"
#include "platform/File.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PICTURE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PICTURE_SANITIZED 1
#endif
#endif

namespace {

std::string Outcome(const std::function<void()>& read) {
    try {
        read();
    } catch (const QuimbrelError& e) {
        return e.what();
    }
    return "read";
}

::testing::AssertionResult SamePlane(const BitPlane& a, const BitPlane& b) {
    if (a.Width != b.Width || a.Height != b.Height) {
        return ::testing::AssertionFailure()
               << a.Width << " x " << a.Height << " against " << b.Width << " x " << b.Height;
    }
    for (int32_t y = 0; y < a.Height; ++y) {
        for (int32_t x = 0; x < a.Width; ++x) {
            if (a.IsWhite(x, y) != b.IsWhite(x, y)) {
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << "): want "
                       << (b.IsWhite(x, y) ? "white" : "black") << ", got "
                       << (a.IsWhite(x, y) ? "white" : "black");
            }
        }
    }
    if (a.Bits != b.Bits) {
        return ::testing::AssertionFailure() << "padding bits differ";
    }
    return ::testing::AssertionSuccess();
}

std::string Local(const QString& name) {
    return QFile::encodeName(name).toStdString();
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The three ways a picture becomes black and white.
enum class Mode { Window, Level, Auto };

struct PlaneRead {
    BitPlane plane;
    ThresholdLevel level;
    ReadReport report;
    // Under the window's rule: the colours seen, and whether the rule finds
    // pixels of both classes among them.
    uint64_t colours = 0;
    bool bothClasses = false;
};

// Reads a plane as the command line does, every pass on one open file.
PlaneRead ReadBy(const std::string& file, Mode mode, int v = 128) {
    PictureFile picture(file);
    PlaneRead out;
    switch (mode) {
    case Mode::Window: {
        BitPlaneSink sink(out.plane, WhiteRule{});
        ColourCountSink colours;
        TeeSink both(sink, colours);
        out.report = picture.Read(both);
        out.colours = colours.Colours();
        out.bothClasses = colours.BothClasses();
        break;
    }
    case Mode::Level: {
        out.level = ThresholdLevel::Given(v);
        LevelPlaneSink sink(out.plane, out.level);
        out.report = picture.Read(sink);
        break;
    }
    case Mode::Auto: {
        HistogramSink histogram;
        out.report = picture.Read(histogram);
        out.level = ThresholdLevel::Auto(histogram);
        LevelPlaneSink sink(out.plane, out.level);
        out.report.Merge(picture.Read(sink));
        break;
    }
    }
    return out;
}

// A TIFF of 8 or 16-bit grey (spp 1) or RGB(A) samples, `pages` times over.
void WriteTiff(const std::string& path, uint32_t w, uint32_t h, uint16_t bits, uint16_t spp,
               const std::vector<uint16_t>& samples, uint16_t compression = COMPRESSION_NONE,
               int pages = 1) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    for (int p = 0; p < pages; ++p) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
        TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
        if (spp == 4 || spp == 2) {
            const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        if (pages > 1) {
            TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(t, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(p), static_cast<uint16_t>(pages));
        }
        const size_t rowSamples = size_t{w} * spp;
        std::vector<uint8_t> row(rowSamples * bits / 8);
        for (uint32_t y = 0; y < h; ++y) {
            for (size_t i = 0; i < rowSamples; ++i) {
                const uint16_t v = samples[y * rowSamples + i];
                if (bits == 16) {
                    std::memcpy(row.data() + 2 * i, &v, 2);
                } else {
                    row[i] = static_cast<uint8_t>(v);
                }
            }
            ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
        }
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
}

class PictureLayer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Dir.isValid()); }
    std::string Path(const char* name) const { return Local(Dir.filePath(QString::fromUtf8(name))); }
    QTemporaryDir Dir;
};

// --- One rule for every format ---------------------------------------------

// The picture every encoding below holds: 8 x 8 blocks of five greys, so that
// JPEG at full quality keeps each block on its side of any threshold used.
constexpr int kW = 40;
constexpr int kH = 24;
uint8_t GreyAt(int x, int y) {
    static const uint8_t greys[] = {0, 60, 100, 160, 255};
    return greys[(x / 8 + 2 * (y / 8)) % 5];
}

TEST_F(PictureLayer, SamePictureSameCountsInEveryEncoding) {
    QImage rgb(kW, kH, QImage::Format_RGB32);
    QImage deep(kW, kH, QImage::Format_RGBX64);
    std::vector<uint16_t> grey8;
    std::vector<uint16_t> grey16;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const uint8_t g = GreyAt(x, y);
            rgb.setPixel(x, y, qRgb(g, g, g));
            deep.setPixelColor(x, y, QColor::fromRgba64(QRgba64::fromRgba64(static_cast<quint16>(257 * g), static_cast<quint16>(257 * g), static_cast<quint16>(257 * g), 65535)));
            grey8.push_back(g);
            grey16.push_back(static_cast<uint16_t>(257 * g));
        }
    }
    const std::string bmp = Path("p.bmp");
    const std::string png = Path("p.png");
    const std::string png16 = Path("p16.png");
    const std::string tif = Path("p.tif");
    const std::string tif16 = Path("p16.tif");
    const std::string jpg = Path("p.jpg");
    ASSERT_TRUE(rgb.save(QString::fromStdString(bmp), "BMP"));
    ASSERT_TRUE(rgb.save(QString::fromStdString(png), "PNG"));
    ASSERT_TRUE(deep.save(QString::fromStdString(png16), "PNG"));
    WriteTiff(tif, kW, kH, 8, 1, grey8, COMPRESSION_LZW);
    WriteTiff(tif16, kW, kH, 16, 1, grey16, COMPRESSION_ADOBE_DEFLATE);
    {
        // Stored upside down, with an EXIF segment (orientation 3) to turn it back.
        ASSERT_TRUE(rgb.transformed(QTransform().rotate(180)).save(QString::fromStdString(jpg), "JPEG", 100));
        std::vector<uint8_t> bytes = ReadBytes(jpg);
        const std::vector<uint8_t> exif = {
            0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0,        // APP1, 34 bytes
            'M', 'M', 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08,            // big-endian TIFF header
            0x00, 0x01,                                              // one entry
            0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00, // Orientation 3
            0x00, 0x00, 0x00, 0x00};                                 // no next directory
        bytes.insert(bytes.begin() + 2, exif.begin(), exif.end());   // after the start marker
        WriteBytes(jpg, bytes);
        QImageReader raw(QString::fromStdString(jpg));
        raw.setAutoTransform(false);
        const QImage stored = raw.read();
        ASSERT_EQ(qRed(stored.pixel(0, 0)), GreyAt(kW - 1, kH - 1)) << "the fixture is not stored turned";
    }
    BitPlane want;
    want.Resize(kW, kH);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            want.SetWhite(x, y, GreyAt(x, y) >= 128);
        }
    }
    struct Row {
        const char* name;
        const std::string& file;
        bool deep;
    };
    for (const Row& row : {Row{"bmp", bmp, false}, Row{"png", png, false}, Row{"png16", png16, true},
                           Row{"tiff", tif, false}, Row{"tiff16", tif16, true},
                           Row{"jpeg exif 3", jpg, false}}) {
        SCOPED_TRACE(row.name);
        const PlaneRead level = ReadBy(row.file, Mode::Level, 128);
        EXPECT_TRUE(SamePlane(level.plane, want));
        EXPECT_EQ(level.report.deep, row.deep);
        // Otsu's level falls in the widest gap, 100 .. 160, at 8 or 16 bits.
        const PlaneRead automatic = ReadBy(row.file, Mode::Auto);
        EXPECT_TRUE(SamePlane(automatic.plane, want));
        EXPECT_GT(automatic.level.Reported(), 100);
        EXPECT_LE(automatic.level.Reported(), 160);
        EXPECT_TRUE(level.report.warnings.empty()) << level.report.warnings.front();
    }
    // The window's rule where the encoding is lossless: white is 255 exactly.
    BitPlane white;
    white.Resize(kW, kH);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            white.SetWhite(x, y, GreyAt(x, y) == 255);
        }
    }
    for (const std::string* file : {&bmp, &png, &png16, &tif, &tif16}) {
        SCOPED_TRACE(*file);
        EXPECT_TRUE(SamePlane(ReadBy(*file, Mode::Window).plane, white));
    }
}

// Transparent black is white in every mode, whatever carries the alpha.
TEST_F(PictureLayer, AlphaOverWhiteInEveryModeAndFormat) {
    constexpr int w = 9;
    constexpr int h = 5;
    QImage image(w, h, QImage::Format_ARGB32);
    QImage image16(w, h, QImage::Format_RGBA64);
    std::vector<uint16_t> rgba8;
    std::vector<uint16_t> rgba16;
    const auto transparent = [](int x, int y) { return (x + y) % 3 == 0; };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int a = transparent(x, y) ? 0 : 255;
            image.setPixel(x, y, qRgba(0, 0, 0, a));
            image16.setPixelColor(x, y, QColor::fromRgba64(QRgba64::fromRgba64(0, 0, 0, static_cast<quint16>(257 * a))));
            for (int s = 0; s < 3; ++s) {
                rgba8.push_back(0);
                rgba16.push_back(0);
            }
            rgba8.push_back(static_cast<uint16_t>(a));
            rgba16.push_back(static_cast<uint16_t>(257 * a));
        }
    }
    const std::string png = Path("a.png");
    const std::string png16 = Path("a16.png");
    const std::string tif = Path("a.tif");
    const std::string tif16 = Path("a16.tif");
    ASSERT_TRUE(image.save(QString::fromStdString(png)));
    ASSERT_TRUE(image16.save(QString::fromStdString(png16)));
    WriteTiff(tif, w, h, 8, 4, rgba8);
    WriteTiff(tif16, w, h, 16, 4, rgba16);
    for (const std::string* file : {&png, &png16, &tif, &tif16}) {
        for (const Mode mode : {Mode::Window, Mode::Level, Mode::Auto}) {
            SCOPED_TRACE(*file + " mode " + std::to_string(static_cast<int>(mode)));
            const BitPlane plane = ReadBy(*file, mode).plane;
            ASSERT_EQ(plane.Width, w);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    ASSERT_EQ(plane.IsWhite(x, y), transparent(x, y)) << "pixel (" << x << ", " << y << ")";
                }
            }
        }
    }
}

// 16-bit samples: narrowed by v / 257 rounded (25699 -> 100, where v >> 8
// gave 100 and 25827 -> 100 too), but thresholded at full depth: white when
// Y16 >= 257 V.
TEST_F(PictureLayer, SixteenBitSamplesThresholdAtFullDepth) {
    const std::vector<uint16_t> values = {25699, 25700, 25827, 0, 32896, 128, 129, 65535};
    const std::string tif = Path("g16.tif");
    WriteTiff(tif, static_cast<uint32_t>(values.size()), 1, 16, 1, values);
    QImage image(static_cast<int>(values.size()), 1, QImage::Format_Grayscale16);
    for (size_t x = 0; x < values.size(); ++x) {
        reinterpret_cast<uint16_t*>(image.scanLine(0))[x] = values[x];
    }
    const std::string png = Path("g16.png");
    ASSERT_TRUE(image.save(QString::fromStdString(png)));
    for (const std::string* file : {&tif, &png}) {
        SCOPED_TRACE(*file);
        const PlaneRead read = ReadBy(*file, Mode::Level, 100);
        EXPECT_TRUE(read.report.deep);
        for (size_t x = 0; x < values.size(); ++x) {
            EXPECT_EQ(read.plane.IsWhite(static_cast<int32_t>(x), 0), values[x] >= 25700) << "value " << values[x];
        }
        // The 8-bit reading: v / 257 to the nearest.
        TFastBMP buffer;
        PictureFile(*file).LoadPicture(buffer);
        for (size_t x = 0; x < values.size(); ++x) {
            EXPECT_EQ(buffer.Rows[0][3 * x], (values[x] + 128) / 257) << "value " << values[x];
        }
    }
}

// 12-bit camera data in 16-bit samples: Otsu's level on the full-depth
// histogram, reported as T / 257 to two decimals.
TEST_F(PictureLayer, AutoThresholdOnTwelveBitData) {
    constexpr uint32_t w = 64;
    constexpr uint32_t h = 16;
    std::vector<uint16_t> values;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            // Most pixels near 300, a few near 900: the split lies between.
            values.push_back(static_cast<uint16_t>(x % 16 == 0 ? 900 + y : 300 + x % 7));
        }
    }
    const std::string tif = Path("camera.tif");
    WriteTiff(tif, w, h, 16, 1, values);
    const PlaneRead read = ReadBy(tif, Mode::Auto);
    ASSERT_TRUE(read.level.deep);
    EXPECT_GT(read.level.level16, 306U);
    EXPECT_LE(read.level.level16, 900U);
    const double reported = read.level.Reported();
    EXPECT_DOUBLE_EQ(reported, std::round(read.level.level16 * 100.0 / 257.0) / 100.0);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            ASSERT_EQ(read.plane.IsWhite(static_cast<int32_t>(x), static_cast<int32_t>(y)), x % 16 == 0);
        }
    }
}

// --- The faults, each as a small fixture, with its sound result ---------------

// A 1 x 1 TIFF that declares tiles of `tile` x `tile` pixels (135 bytes).
std::vector<uint8_t> HugeTileTiff(uint32_t tile) {
    std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto u16 = [&](uint32_t v) {
        f.push_back(static_cast<uint8_t>(v));
        f.push_back(static_cast<uint8_t>(v >> 8));
    };
    const auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    struct Entry {
        uint16_t tag;
        uint16_t type; // 3 SHORT, 4 LONG
        uint32_t value;
    };
    const uint32_t pixelAt = 8 + 2 + 10 * 12 + 4;
    const Entry entries[] = {
        {256, 4, 1},    {257, 4, 1},    {258, 3, 8},       {259, 3, 1},       {262, 3, 1},
        {277, 3, 1},    {322, 4, tile}, {323, 4, tile},    {324, 4, pixelAt}, {325, 4, 1},
    };
    u16(10);
    for (const Entry& e : entries) {
        u16(e.tag);
        u16(e.type);
        u32(1);
        u32(e.value);
    }
    u32(0); // no next directory
    f.push_back(0xFF);
    return f;
}

// A 1 x 2^28 RLE8 bitmap file: 62 bytes of headers and palette, then
// end-of-bitmap at once.
std::vector<uint8_t> NarrowTallBmp() {
    std::vector<uint8_t> f;
    const auto u16 = [&](uint32_t v) {
        f.push_back(static_cast<uint8_t>(v));
        f.push_back(static_cast<uint8_t>(v >> 8));
    };
    const auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    f.push_back('B');
    f.push_back('M');
    u32(64);     // file size
    u32(0);      // reserved
    u32(62);     // pixel data offset
    u32(40);     // header size
    u32(1);      // width
    u32(1U << 28); // height
    u16(1);      // planes
    u16(8);      // bits per pixel
    u32(1);      // RLE8
    u32(2);      // image size
    u32(2835);
    u32(2835);
    u32(2); // colours used
    u32(0);
    u32(0x000000);
    u32(0xFFFFFF);
    f.push_back(0); // end of bitmap
    f.push_back(1);
    return f;
}

// Runs `read` in a child whose address space may grow by `budget` bytes at
// most beyond what it has at the fork; its exit status: 0 refused as wanted,
// 1 refused otherwise, 2 read, 3 no memory.
int InCappedChild(uint64_t budget, const std::function<int()>& read) {
    const pid_t pid = fork();
    if (pid == 0) {
#if !defined(PICTURE_SANITIZED)
        uint64_t kb = 0;
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmSize:", 0) == 0) {
                kb = std::stoull(line.substr(7));
            }
        }
        const rlim_t cap = kb * 1024 + budget;
        const rlimit lim{cap, cap};
        if (kb == 0 || setrlimit(RLIMIT_AS, &lim) != 0) {
            _exit(4);
        }
#else
        (void)budget; // the sanitizers reserve terabytes: only the outcome is checked
#endif
        int code = 2;
        try {
            code = read();
        } catch (const std::bad_alloc&) {
            code = 3;
        } catch (...) {
            code = 1;
        }
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

constexpr uint64_t k300MB = uint64_t{300} << 20;

TEST_F(PictureLayer, TinyTiffDeclaringHugeTilesIsRefusedCheaply) {
    for (const uint32_t tile : {65536U, 32768U}) {
        SCOPED_TRACE(tile);
        const std::string file = Path("tiles.tif");
        WriteBytes(file, HugeTileTiff(tile));
        ASSERT_LT(ReadBytes(file).size(), 150U);
        const int code = InCappedChild(k300MB, [&] {
            BitPlane plane;
            try {
                LoadBitPlane(file, plane);
            } catch (const QuimbrelError& e) {
                const std::string m = e.what();
                return m.find("more than the picture needs") != std::string::npos &&
                               e.Kind() == ErrorKind::Malformed
                           ? 0
                           : 1;
            }
            return 2;
        });
        EXPECT_EQ(code, 0);
    }
    // Tiles larger than a small picture but within the slack still load.
    std::vector<uint16_t> one = {200};
    const std::string small = Path("small-tiles.tif");
    TIFF* t = TIFFOpen(small.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 256);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 256);
    std::vector<uint8_t> tileBytes(256 * 256, 200);
    ASSERT_GT(TIFFWriteTile(t, tileBytes.data(), 0, 0, 0, 0), 0);
    TIFFClose(t);
    const PlaneRead read = ReadBy(small, Mode::Level, 100);
    EXPECT_EQ(read.plane.Width, 1);
    EXPECT_TRUE(read.plane.IsWhite(0, 0));
}

// A header claiming many samples per pixel would make each row buffer huge
// (the fuzzer found 5.6 GB for a small picture): refused before reading.
TEST_F(PictureLayer, RowsOfMoreThanSixtyFourBitsAPixelAreRefused) {
    const std::string file = Path("samples.tif");
    WriteTiff(file, 2, 1, 16, 5, std::vector<uint16_t>(10, 7));
    const std::string outcome = Outcome([&] { ReadBy(file, Mode::Window); });
    EXPECT_NE(outcome.find("5 samples of 16 bits per pixel are not supported"), std::string::npos)
        << outcome;
}

TEST_F(PictureLayer, PixelLimitCountsRowsAtTheirPaddedWidth) {
    const std::string file = Path("narrow.bmp");
    WriteBytes(file, NarrowTallBmp());
    const int code = InCappedChild(k300MB, [&] {
        BitPlane plane;
        try {
            LoadBitPlane(file, plane);
        } catch (const QuimbrelError& e) {
            const std::string m = e.what();
            return m.find("above the limit of 268435456 pixels, each row counted at 64 pixels") !=
                                   std::string::npos &&
                           e.Kind() == ErrorKind::Value
                       ? 0
                       : 1;
        }
        return 2;
    });
    EXPECT_EQ(code, 0);
    // The limit itself: 16384^2 fits exactly, a row short of 64 pixels counts as 64.
    EXPECT_NO_THROW(CheckPixelLimit("x", 16384, 16384, kDefaultMaxPixels));
    EXPECT_NO_THROW(CheckPixelLimit("x", 64, int64_t{1} << 22, kDefaultMaxPixels));
    EXPECT_THROW(CheckPixelLimit("x", 1, (int64_t{1} << 22) + 1, kDefaultMaxPixels), QuimbrelError);
    EXPECT_NO_THROW(CheckPixelLimit("x", 1, int64_t{1} << 30, 0));
}

// Damaged data that a decoder recovers from is read with a warning naming the
// file; data it cannot decode is refused with its reason. Never silence.
TEST_F(PictureLayer, DamageIsNeverSilent) {
    // A CCITT G4 picture with part of its strip overwritten.
    constexpr uint32_t w = 256;
    constexpr uint32_t h = 256;
    const std::string g4 = Path("damaged-g4.tif");
    {
        TIFF* t = TIFFOpen(g4.c_str(), "w");
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
        std::vector<uint8_t> row(w / 8);
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t i = 0; i < w / 8; ++i) {
                row[i] = static_cast<uint8_t>(((i + y / 8) % 3 == 0) ? 0xF0 : 0x0F);
            }
            ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
        }
        TIFFClose(t);
    }
    std::vector<uint8_t> bytes = ReadBytes(g4);
    // The strip follows the 8-byte header; its middle made noise.
    for (size_t i = 8 + 200; i < bytes.size() / 2 && i < 8 + 600; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    WriteBytes(g4, bytes);
    // A JPEG cut short.
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            image.setPixel(x, y, qRgb((x * 13) % 256, (y * 7) % 256, (x * y) % 256));
        }
    }
    const std::string jpg = Path("cut.jpg");
    ASSERT_TRUE(image.save(QString::fromStdString(jpg), "JPEG", 95));
    bytes = ReadBytes(jpg);
    bytes.resize(bytes.size() * 2 / 3);
    WriteBytes(jpg, bytes);
    for (const std::string* file : {&g4, &jpg}) {
        SCOPED_TRACE(*file);
        ::testing::internal::CaptureStderr();
        ReadReport report;
        const std::string outcome = Outcome([&] { report = ReadBy(*file, Mode::Level).report; });
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        if (std::getenv("PICTURE_TEST_VERBOSE") != nullptr) {
            std::printf("%s: %s %s\n", file->c_str(), outcome.c_str(),
                        report.warnings.empty() ? "" : report.warnings.front().c_str());
        }
        if (outcome == "read") {
            ASSERT_FALSE(report.warnings.empty()) << "damage read without a word";
            EXPECT_EQ(report.warnings.front().rfind(Quoted(*file) + ": ", 0), 0U) << report.warnings.front();
        } else {
            EXPECT_EQ(outcome.rfind(Quoted(*file) + ": ", 0), 0U) << outcome;
            EXPECT_NE(outcome.find('('), std::string::npos) << "no reason of the decoder's: " << outcome;
        }
    }
}

TEST_F(PictureLayer, MultiPageTiffNotesThePageCounted) {
    const std::string file = Path("pages.tif");
    WriteTiff(file, 3, 2, 8, 1, std::vector<uint16_t>(6, 255), COMPRESSION_NONE, 3);
    const PlaneRead read = ReadBy(file, Mode::Window);
    EXPECT_EQ(read.report.pages, 3U);
    ASSERT_EQ(read.report.notes.size(), 1U);
    EXPECT_EQ(read.report.notes[0], Quoted(file) + ": page 1 of 3 counted");
    const std::string single = Path("single.tif");
    WriteTiff(single, 3, 2, 8, 1, std::vector<uint16_t>(6, 255));
    EXPECT_TRUE(ReadBy(single, Mode::Window).report.notes.empty());
}

// What the window's rule is told of a picture it cannot split as it stands
// (the warnings themselves are the count's).
TEST_F(PictureLayer, ColourCountSeesWhatTheWindowRuleCannotSplit) {
    struct Case {
        const char* name;
        std::vector<uint16_t> greys;
        uint64_t colours;
        bool bothClasses;
    };
    const Case cases[] = {
        {"0 and 254: all black", {0, 254, 0, 254}, 2, false},
        {"0 and 255", {0, 255, 0, 255}, 2, true},
        {"one colour", {0, 0, 0, 0}, 1, false},
        {"three colours", {0, 128, 255, 0}, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = Path("window.tif");
        WriteTiff(file, 2, 2, 8, 1, c.greys);
        const PlaneRead read = ReadBy(file, Mode::Window);
        EXPECT_EQ(read.colours, c.colours);
        EXPECT_EQ(read.bothClasses, c.bothClasses);
    }
}

// A name that is not UTF-8 reaches the file system as its bytes.
TEST_F(PictureLayer, NamesAreBytes) {
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::white);
    QByteArray bmp;
    QBuffer buffer(&bmp);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(image.save(&buffer, "BMP"));
    for (const char* leaf : {"caf\xe9.bmp", "caf\xe9.png"}) {
        const std::string file = Local(Dir.path()) + "/" + leaf;
        WriteBytes(file, std::vector<uint8_t>(bmp.begin(), bmp.end()));
        BitPlane plane;
        EXPECT_EQ(Outcome([&] { LoadBitPlane(file, plane); }), "read") << leaf;
        EXPECT_EQ(plane.Width, 3);
        ::unlink(file.c_str()); // QTemporaryDir cannot name it to remove it
    }
}

// Concurrent reads wait for room in the one budget; one larger than all of it
// runs alone instead of being refused.
TEST(MemoryBudget, ReadsWaitForRoomAndOversizedOnesRunAlone) {
    MemoryBudget budget(100);
    {
        const MemoryBudget::Lease alone = budget.Reserve(1000);
        EXPECT_EQ(budget.Held(), 1000U);
    }
    EXPECT_EQ(budget.Held(), 0U);
    MemoryBudget::Lease first = budget.Reserve(60);
    std::atomic<bool> released{false};
    std::atomic<bool> early{false};
    std::thread second([&] {
        const MemoryBudget::Lease lease = budget.Reserve(60);
        early = !released.load();
    });
    released = true;
    first = MemoryBudget::Lease();
    second.join();
    EXPECT_FALSE(early.load()) << "a read got room that another held";
    EXPECT_EQ(budget.Held(), 0U);
}

// The bit plane of every bitmap file of the suite read through the layer is
// that of the 24-bit picture the window loads, refusals included.
TEST(PictureFile, BitPlaneOfEveryBmpIsThatOfTheWindowsPicture) {
    QStringList files;
    for (const char* dir : {"g", "q", "b"}) {
        const QDir d(QStringLiteral(QUIMBREL_BMPSUITE_DIR "/") + QString::fromLatin1(dir));
        for (const QString& name : d.entryList({"*.bmp"}, QDir::Files)) {
            // The suite's pictures with alpha (rgba*) are composited over white
            // here and read without alpha by the window (tests/bitmap/BmpAlpha_test).
            if (!name.startsWith(QStringLiteral("rgba"))) {
                files << d.filePath(name);
            }
        }
    }
    const QDir samples(QStringLiteral(QUIMBREL_SAMPLES_DIR));
    for (const QString& name : samples.entryList({"*.bmp"}, QDir::Files)) {
        files << samples.filePath(name);
    }
    ASSERT_GT(files.size(), 80) << "the BMP suite is missing";
    int read = 0;
    for (const QString& name : files) {
        const std::string file = Local(name);
        SCOPED_TRACE(file);
        TFastBMP picture;
        BitPlane plane;
        plane.Resize(3, 2); // what a failed read must leave
        const BitPlane before = plane;
        const std::string want = Outcome([&] { picture.LoadBmpFile(file); });
        const std::string got = Outcome([&] { LoadBitPlane(file, plane); });
        ASSERT_EQ(got, want);
        if (want == "read") {
            ++read;
            EXPECT_TRUE(SamePlane(plane, MakeBitPlane(picture)));
            TFastBMP buffered;
            LoadPicture(file, buffered);
            EXPECT_TRUE(SamePlane(MakeBitPlane(buffered), MakeBitPlane(picture)));
        } else {
            EXPECT_TRUE(SamePlane(plane, before));
        }
    }
    EXPECT_GT(read, 50);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
