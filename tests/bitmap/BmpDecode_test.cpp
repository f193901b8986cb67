// The banded decoder on pictures large enough for many bands: every layout
// decodes to the picture it was built from, through a sink of its own rows and
// through the load (which has the decoder write into the buffer's rows), from
// memory and from a file. Then run-length streams shaped like common encoders'
// output, the pixel limit on a tiny file that claims a huge picture, and the
// public suite's files.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BmpTestUtil.h"
#include "bitmap/BmpDecode.h"
#include "bitmap/FastBMP.h"

using namespace bmptest;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRle8 = 1;
constexpr uint32_t kRle4 = 2;
constexpr uint32_t kBitfields = 3;

// A picture as the test builds it: 0xRRGGBB per pixel, top row first.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<Color> pixels;
    Color At(int32_t x, int32_t y) const {
        return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
};

// "" when `bmp` shows `want`; otherwise the first pixel that differs.
std::string Mismatch(const TFastBMP& bmp, const Picture& want) {
    if (bmp.Width != want.width || bmp.Height != want.height) {
        return "size " + std::to_string(bmp.Width) + "x" + std::to_string(bmp.Height);
    }
    for (int32_t y = 0; y < want.height; ++y) {
        for (int32_t x = 0; x < want.width; ++x) {
            if (PixelAt(bmp, x, y) != want.At(x, y)) {
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
            }
        }
    }
    return "";
}

struct Built {
    std::string name;
    std::vector<uint8_t> file;
    Picture picture;
};

void PrintTo(const Built& b, std::ostream* os) {
    *os << b.name;
}

std::vector<Color> Palette(int n) {
    std::vector<Color> p;
    for (int i = 0; i < n; ++i) {
        p.push_back(static_cast<Color>(((i * 73) & 0xFF) << 16 | ((255 - i) & 0xFF) << 8 |
                                       ((i * 29 + 7) & 0xFF)));
    }
    return p;
}

uint8_t IndexAt(int32_t x, int32_t y, int bits) {
    return static_cast<uint8_t>(((x / 3) ^ (y * 5) ^ (x * y)) & ((1 << bits) - 1));
}

// An indexed picture of `bits` per pixel, uncompressed.
Built Indexed(int bits, int32_t w, int32_t h, bool topDown) {
    const std::vector<Color> pal = Palette(1 << bits);
    Built b;
    b.name = "pal" + std::to_string(bits) + (topDown ? "_top_down" : "_bottom_up");
    b.picture = {w, h, {}};
    BmpLayout s;
    s.width = w;
    s.height = topDown ? -h : h;
    s.bitCount = static_cast<uint16_t>(bits);
    s.palette = pal;
    const size_t stride = ((static_cast<size_t>(bits) * static_cast<size_t>(w) + 31) / 32) * 4;
    s.pixels.assign(stride * static_cast<size_t>(h), 0);
    for (int32_t y = 0; y < h; ++y) {
        const int32_t fileRow = topDown ? y : h - 1 - y;
        uint8_t* row = s.pixels.data() + stride * static_cast<size_t>(fileRow);
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t i = IndexAt(x, y, bits);
            b.picture.pixels.push_back(pal[i]);
            const int64_t bit = int64_t{x} * bits;
            row[bit / 8] |= static_cast<uint8_t>(i << (8 - bits - bit % 8));
        }
    }
    b.file = BuildBmp(s);
    return b;
}

Color ColorAt(int32_t x, int32_t y) {
    return static_cast<Color>((x * 7 + y * 3) & 0xFF) << 16 | static_cast<Color>(x & 0xFF) << 8 |
           static_cast<Color>((y * 11) & 0xFF);
}

// 16, 24 or 32 bits per pixel.
Built Direct(int bits, int32_t w, int32_t h, bool topDown) {
    Built b;
    b.name = "rgb" + std::to_string(bits) + (topDown ? "_top_down" : "_bottom_up");
    b.picture = {w, h, {}};
    BmpLayout s;
    s.width = w;
    s.height = topDown ? -h : h;
    s.bitCount = static_cast<uint16_t>(bits);
    if (bits == 16) {
        s.compression = kBitfields;
        s.masks = {0xF800, 0x07E0, 0x001F};
    }
    const size_t stride = ((static_cast<size_t>(bits) * static_cast<size_t>(w) + 31) / 32) * 4;
    s.pixels.assign(stride * static_cast<size_t>(h), 0xEE); // padding bytes set: never shown
    b.picture.pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y) {
        const int32_t fileRow = topDown ? y : h - 1 - y;
        uint8_t* row = s.pixels.data() + stride * static_cast<size_t>(fileRow);
        for (int32_t x = 0; x < w; ++x) {
            Color c = ColorAt(x, y);
            if (bits == 16) {
                // 5-6-5, widened as round(v * 255 / max).
                const uint32_t r = (c >> 19) & 31, g = (c >> 10) & 63, bl = (c >> 3) & 31;
                const uint32_t v = r << 11 | g << 5 | bl;
                row[2 * x] = static_cast<uint8_t>(v);
                row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
                c = ((r * 255 + 15) / 31) << 16 | ((g * 255 + 31) / 63) << 8 | (bl * 255 + 15) / 31;
            } else {
                uint8_t* p = row + static_cast<size_t>(x) * static_cast<size_t>(bits / 8);
                p[0] = static_cast<uint8_t>(c);
                p[1] = static_cast<uint8_t>(c >> 8);
                p[2] = static_cast<uint8_t>(c >> 16);
                if (bits == 32) {
                    p[3] = 0x5A; // unused byte
                }
            }
            b.picture
                .pixels[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
                c;
        }
    }
    b.file = BuildBmp(s);
    return b;
}

// A run-length picture written by the rules an encoder follows: encoded runs
// for repeats, absolute runs for the rest, the row's last run carried into the
// padding, and a delta that skips a stretch of rows wider than a band (left
// black). RLE4 runs hold one index in both nibbles.
Built RunLength(bool four, int32_t w, int32_t h) {
    const int bits = four ? 4 : 8;
    const std::vector<Color> pal = Palette(1 << bits);
    Built b;
    b.name = four ? "rle4" : "rle8";
    b.picture = {w, h, std::vector<Color>(static_cast<size_t>(w) * static_cast<size_t>(h), 0)};
    const int32_t padded = four ? (w + 7) / 8 * 8 : (w + 3) / 4 * 4;
    const int32_t skipFrom = h / 3; // file rows skipFrom .. skipTo - 1 stay black
    const int32_t skipTo = skipFrom + 150;
    std::vector<uint8_t> st;
    auto paint = [&](int32_t x, int32_t fileRow, uint8_t i) {
        if (x < w) {
            b.picture.pixels[static_cast<size_t>(h - 1 - fileRow) * static_cast<size_t>(w) +
                             static_cast<size_t>(x)] = pal[i];
        }
    };
    for (int32_t r = 0; r < h; ++r) {
        if (r == skipFrom) {
            st.insert(st.end(), {0, 2, 0, static_cast<uint8_t>(skipTo - skipFrom - 1)});
            r = skipTo - 1; // the delta lands at x = 0 of row skipTo - 1
            for (int32_t x = 0; x < w; x += 7) {
                paint(x, r, 1); // one encoded pixel every 7 columns, by deltas
                st.insert(st.end(), {1, static_cast<uint8_t>(four ? 0x11 : 1)});
                if (x + 7 < w) {
                    st.insert(st.end(), {0, 2, 6, 0});
                }
            }
            st.insert(st.end(), {0, 0});
            continue;
        }
        int32_t x = 0;
        int k = 0;
        while (x < padded) {
            const int32_t left = padded - x;
            int32_t n = std::min<int32_t>(left, 3 + (r * 7 + k * 13) % 120);
            const uint8_t i = IndexAt(x, r, bits);
            if (k % 2 == 0 || n < 3 || four) {
                // Encoded run: the last one of a row runs on into the padding.
                if (left - n < 3) {
                    n = left;
                }
                const auto count = static_cast<uint8_t>(std::min(n, 255));
                st.push_back(count);
                st.push_back(four ? static_cast<uint8_t>(i << 4 | i) : i);
                for (int32_t j = 0; j < count; ++j) {
                    paint(x + j, r, i);
                }
                x += count;
            } else {
                st.push_back(0);
                st.push_back(static_cast<uint8_t>(n));
                for (int32_t j = 0; j < n; ++j) {
                    const uint8_t v = IndexAt(x + j, r + j, bits);
                    st.push_back(v);
                    paint(x + j, r, v);
                }
                if (n % 2 != 0) {
                    st.push_back(0);
                }
                x += n;
            }
            ++k;
        }
        st.insert(st.end(), {0, 0});
    }
    st.insert(st.end(), {0, 1});
    BmpLayout s;
    s.width = w;
    s.height = h;
    s.bitCount = static_cast<uint16_t>(bits);
    s.compression = four ? kRle4 : kRle8;
    s.palette = pal;
    s.pixels = st;
    b.file = BuildBmp(s);
    return b;
}

std::vector<Built> BandedCases() {
    // Odd widths: rows carry padding; 700 rows of these widths fill several bands.
    std::vector<Built> c;
    for (int bits : {1, 2, 4, 8}) {
        c.push_back(Indexed(bits, 1001, 700, false));
    }
    c.push_back(Indexed(8, 1003, 700, true));
    c.push_back(Indexed(1, 999, 700, true));
    for (int bits : {16, 24, 32}) {
        c.push_back(Direct(bits, 1001, 400, false));
    }
    c.push_back(Direct(24, 1001, 400, true));
    c.push_back(RunLength(false, 1001, 700));
    c.push_back(RunLength(true, 1001, 700));
    return c;
}

// Collects the rows its parts are given from several threads; a part throws
// at the rows listed in `failAt`.
class SharedSink : public IRowSink {
public:
    void Begin(int32_t width, int32_t height) override { all_.Begin(width, height); }
    void Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (int32_t r = 0; r < count; ++r) {
            for (const int32_t bad : failAt_) {
                if (y + r == bad) {
                    throw QuimbrelError(ErrorKind::Value, "row " + std::to_string(bad));
                }
            }
        }
        all_.Rows(y, count, pixels, stride);
    }
    std::unique_ptr<IRowSink> Part() override {
        ++parts_;
        return std::make_unique<Forward>(*this);
    }
    void Join(IRowSink& /*part*/) override { ++joins_; }

    CollectSink all_;
    std::vector<int32_t> failAt_;
    int parts_ = 0;
    int joins_ = 0;

private:
    struct Forward : IRowSink {
        explicit Forward(SharedSink& to) : to_(to) {}
        void Begin(int32_t /*width*/, int32_t /*height*/) override {}
        void Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) override {
            to_.Rows(y, count, pixels, stride);
        }
        SharedSink& to_;
    };
    std::mutex mutex_;
};

class Banded : public ::testing::TestWithParam<Built> {};

TEST_P(Banded, DecodesToThePictureItWasBuiltFrom) {
    const Built& b = GetParam();
    TempDir dir;
    const std::string path = dir / "b.bmp";
    WriteAll(path, b.file);

    TFastBMP fromFile;
    fromFile.LoadBmpFile(path);
    EXPECT_EQ(Mismatch(fromFile, b.picture), "");
    TFastBMP fromMemory;
    fromMemory.LoadBmpMemory(b.file.data(), b.file.size(), "b.bmp");
    EXPECT_EQ(Mismatch(fromMemory, b.picture), "");
    // The padding bytes of the buffer stay zero, whatever the file's hold.
    for (int32_t y = 0; y < fromFile.Height; ++y) {
        for (int32_t i = 3 * fromFile.Width; i < fromFile.RowStride; ++i) {
            ASSERT_EQ(fromFile.Rows[y][i], 0) << "row " << y;
        }
    }

    CollectSink sinkFile;
    DecodeBmpFile(path, sinkFile, 0);
    EXPECT_EQ(sinkFile.Problems(), "");
    EXPECT_EQ(sinkFile.Differences(fromFile), "");
    EXPECT_GT(sinkFile.bands_, 1) << "the picture should take more than one band";
    CollectSink sinkMemory;
    DecodeBmpMemory(b.file.data(), b.file.size(), "b.bmp", sinkMemory, 0);
    EXPECT_EQ(sinkMemory.Problems(), "");
    EXPECT_EQ(sinkMemory.Differences(fromFile), "");

    // On four threads through parts: the same rows, each once; every part is
    // joined back. Compressed files are decoded in order.
    const JobRunner four = OwnThreads(4);
    SharedSink shared;
    BmpDecoder::OpenFile(path, 0)->Decode(shared, &four);
    EXPECT_EQ(shared.all_.Problems(), "");
    EXPECT_EQ(shared.all_.Differences(fromFile), "");
    EXPECT_EQ(shared.parts_, shared.joins_);
    const bool compressed = b.name.find("rle") != std::string::npos;
    EXPECT_EQ(shared.parts_ > 1, !compressed) << shared.parts_ << " parts";
}

INSTANTIATE_TEST_SUITE_P(Layouts, Banded, ::testing::ValuesIn(BandedCases()),
                         [](const auto& row) { return row.param.name; });

// Decoded on several threads, a picture whose sink fails in two places reports
// the failure nearest the start of the file, as one thread does: the lower
// row of a bottom-up file, the upper of a top-down one.
TEST(BandedThreads, TheFaultNearestTheStartOfTheFileIsReported) {
    for (const bool topDown : {false, true}) {
        const Built b = Indexed(8, 1001, 700, topDown);
        TempDir dir;
        const std::string path = dir / "f.bmp";
        WriteAll(path, b.file);
        for (const unsigned threads : {1U, 3U, 8U}) {
            const JobRunner runner = OwnThreads(threads);
            SharedSink sink;
            sink.failAt_ = {40, 650};
            try {
                BmpDecoder::OpenFile(path, 0)->Decode(sink, &runner);
                ADD_FAILURE() << "no fault reported";
            } catch (const QuimbrelError& e) {
                EXPECT_EQ(std::string(e.what()), topDown ? "row 40" : "row 650")
                    << threads << " threads";
            }
        }
    }
}

// A failure in a later band leaves the loaded buffer as it was: the decoder
// writes into a fresh buffer only.
TEST(BandedLoad, FaultInALaterBandKeepsThePicture) {
    Built b = RunLength(false, 1001, 700);
    b.file.resize(b.file.size() - 4000); // the stream ends rows before the top
    TFastBMP bmp;
    bmp.SetDimensions(1001, 700);
    FillPattern(bmp, 5);
    const std::vector<uint8_t> before(bmp.Bits, bmp.Bits + bmp.ImageSize);
    CollectSink sink;
    EXPECT_THROW(DecodeBmpMemory(b.file.data(), b.file.size(), "c.bmp", sink, 0), QuimbrelError);
    EXPECT_GT(sink.bands_, 0) << "the fault should come after some bands";
    try {
        bmp.LoadBmpMemory(b.file.data(), b.file.size(), "c.bmp");
        ADD_FAILURE() << "a cut stream loaded";
    } catch (const QuimbrelError& e) {
        EXPECT_EQ(std::string(e.what()), "'c.bmp': corrupt compressed data: it ends before the "
                                         "last row");
    }
    EXPECT_EQ(std::vector<uint8_t>(bmp.Bits, bmp.Bits + bmp.ImageSize), before);
}

// ------------------------------------------------- run-length streams as written

// An RLE8 picture of one colour index per pixel, written row by row the way a
// common encoder writes it: each row encoded as if it were its stored width
// (a multiple of 4 pixels) with the padding pixels index 0, so that the last
// run of a row whose right edge is background runs to the padded width.
std::vector<uint8_t> EncoderStream(int32_t w, int32_t h,
                                   const std::function<uint8_t(int32_t, int32_t)>& index) {
    const int32_t padded = (w + 3) / 4 * 4;
    std::vector<uint8_t> st;
    for (int32_t r = 0; r < h; ++r) {
        const int32_t y = h - 1 - r;
        int32_t x = 0;
        while (x < padded) {
            const uint8_t i = x < w ? index(x, y) : 0;
            int32_t n = 1;
            while (x + n < padded && n < 255 && (x + n < w ? index(x + n, y) : 0) == i) {
                ++n;
            }
            st.push_back(static_cast<uint8_t>(n));
            st.push_back(i);
            x += n;
        }
        st.insert(st.end(), {0, 0});
    }
    return st;
}

struct EncoderCase {
    const char* name;
    int32_t width;
    // What follows the stream's last end of line.
    std::vector<uint8_t> tail;
    bool dropLastEndOfLine = false;
};

void PrintTo(const EncoderCase& c, std::ostream* os) {
    *os << c.name;
}

class EncoderShaped : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(EncoderShaped, LoadsClippedAtTheRightEdge) {
    const EncoderCase& c = GetParam();
    const int32_t h = 5;
    // Background 0 (white) at the right edge, stripes of 1 and 2 elsewhere.
    auto index = [&](int32_t x, int32_t y) -> uint8_t {
        return x >= c.width - 9 ? uint8_t{0} : static_cast<uint8_t>(1 + ((x / 10 + y) % 2));
    };
    std::vector<uint8_t> st = EncoderStream(c.width, h, index);
    if (c.dropLastEndOfLine) {
        st.resize(st.size() - 2);
    }
    st.insert(st.end(), c.tail.begin(), c.tail.end());
    BmpLayout s;
    s.width = c.width;
    s.height = h;
    s.bitCount = 8;
    s.compression = kRle8;
    s.palette = {0xFFFFFF, 0x000000, 0x3366CC};
    s.pixels = st;
    const std::vector<uint8_t> file = BuildBmp(s);
    // The runs of the bottom row cover the stored width, past the right edge.
    int32_t covered = 0;
    for (size_t i = 0; st[i] != 0; i += 2) {
        covered += st[i];
    }
    ASSERT_EQ(covered, (c.width + 3) / 4 * 4);
    TFastBMP bmp;
    try {
        bmp.LoadBmpMemory(file.data(), file.size(), "m.bmp");
    } catch (const QuimbrelError& e) {
        FAIL() << e.what();
    }
    ASSERT_EQ(bmp.Width, c.width);
    ASSERT_EQ(bmp.Height, h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < c.width; ++x) {
            ASSERT_EQ(PixelAt(bmp, x, y), s.palette[index(x, y)]) << "(" << x << ", " << y << ")";
        }
    }
}

std::vector<EncoderCase> EncoderCases() {
    const std::vector<uint8_t> eob = {0, 1};
    std::vector<EncoderCase> c;
    c.push_back({"w300", 300, eob});
    c.push_back({"w301_runs_to_304", 301, eob});
    c.push_back({"w302_runs_to_304", 302, eob});
    c.push_back({"w303_runs_to_304", 303, eob});
    c.push_back({"w304", 304, eob});
    c.push_back({"w303_without_end_of_bitmap", 303, {}});
    c.push_back({"w303_surplus_end_of_line", 303, {0, 0, 0, 1}});
    c.push_back({"w303_surplus_end_of_line_no_end_of_bitmap", 303, {0, 0, 0, 0}});
    c.push_back({"w302_end_of_bitmap_closes_the_last_row", 302, eob, true});
    c.push_back({"w302_last_row_closes_the_stream", 302, {}, true});
    return c;
}

INSTANTIATE_TEST_SUITE_P(Widths, EncoderShaped, ::testing::ValuesIn(EncoderCases()),
                         [](const auto& row) { return std::string(row.param.name); });

// ----------------------------------------------------------- the pixel limit

// 1,080 bytes: a 256-colour table and an end-of-bitmap, for 25000 x 25000 pixels.
std::vector<uint8_t> TinyHugeRle() {
    BmpLayout s;
    s.width = 25000;
    s.height = 25000;
    s.bitCount = 8;
    s.compression = kRle8;
    s.palette = Palette(256);
    s.pixels = {0, 1};
    return BuildBmp(s);
}

TEST(PixelLimit, TinyFileClaimingAHugePictureIsRefusedBeforeAllocating) {
    TempDir dir;
    const std::string path = dir / "bomb.bmp";
    const std::vector<uint8_t> bytes = TinyHugeRle();
    ASSERT_EQ(bytes.size(), 1080u);
    WriteAll(path, bytes);
    // Far less address space than the picture's 1.9 GB.
    EXPECT_EQ(LoadRefusedUnderCap(
                  path, kDefaultMaxPixels, size_t{256} << 20,
                  "'" + path +
                      "' is too large: 25000 \u00d7 25000 pixels, above the limit of 268435456 pixels",
                  ErrorKind::Value),
              kRefusedAsWanted);
}

// With the limit lifted, the picture loads in proportion to what it paints: the
// new buffer's pages are never touched for the rows the stream skips.
TEST(PixelLimit, RaisedLimitLoadsAnUnpaintedPictureWithoutTouchingIt) {
    TempDir dir;
    const std::string path = dir / "bomb.bmp";
    WriteAll(path, TinyHugeRle());
    const int status = InChild([&] {
        TFastBMP bmp;
        try {
            bmp.LoadBmpFile(path, 0);
        } catch (...) {
            return 2;
        }
        if (bmp.Width != 25000 || bmp.Height != 25000 || PixelAt(bmp, 0, 0) != 0 ||
            PixelAt(bmp, 24999, 24999) != 0) {
            return 3;
        }
        rusage use{};
        getrusage(RUSAGE_SELF, &use);
        if (kMemoryIsMeasurable &&
            use.ru_maxrss > 200 * 1024) { // kilobytes; the picture has 1.9 GB
            return 4;
        }
        return 0;
    });
    EXPECT_EQ(status, 0) << "2: refused, 3: wrong picture, 4: resident memory above 200 MB";
}

TEST(PixelLimit, HeaderAloneGivesTheSize) {
    const std::vector<uint8_t> bytes = TinyHugeRle();
    const auto decoder = BmpDecoder::OpenMemory(bytes.data(), bytes.size(), "h.bmp", 0);
    EXPECT_EQ(decoder->Header().width, 25000);
    EXPECT_EQ(decoder->Header().height, 25000);
    EXPECT_EQ(decoder->Header().bitCount, 8);
    EXPECT_EQ(decoder->Header().compression, kRle8);
    // Exactly at the limit loads; one pixel over does not.
    EXPECT_NO_THROW(BmpDecoder::OpenMemory(bytes.data(), bytes.size(), "h.bmp", 625000000));
    EXPECT_THROW(BmpDecoder::OpenMemory(bytes.data(), bytes.size(), "h.bmp", 624999999),
                 QuimbrelError);
}

// --------------------------------------------------------------- the suite

fs::path SuiteDir() {
    return QUIMBREL_BMPSUITE_DIR;
}

// Every suite file that loads decodes, through a sink of its own rows, to the
// loaded picture; every one refused is refused by the decoder with the same
// message.
TEST(BmpSuiteDecoder, DeliversWhatTheLoadGives) {
    int files = 0;
    for (const char* folder : {"g", "q", "b", "x"}) {
        ASSERT_TRUE(fs::is_directory(SuiteDir() / folder)) << SuiteDir() / folder;
        for (const auto& e : fs::directory_iterator(SuiteDir() / folder)) {
            if (e.path().extension() != ".bmp") {
                continue;
            }
            ++files;
            const std::string path = e.path().string();
            TFastBMP bmp;
            std::string loadError;
            try {
                bmp.LoadBmpFile(path);
            } catch (const QuimbrelError& err) {
                loadError = err.what();
            }
            CollectSink sink;
            std::string decodeError;
            try {
                // The load's reading: alpha dropped (BmpAlpha_test shows the other).
                DecodeBmpFile(path, sink, kDefaultMaxPixels, nullptr, BmpAlpha::Ignore);
            } catch (const QuimbrelError& err) {
                decodeError = err.what();
            }
            EXPECT_EQ(decodeError, loadError) << path;
            if (loadError.empty()) {
                EXPECT_EQ(sink.Problems(), "") << path;
                EXPECT_EQ(sink.Differences(bmp), "") << path;
            }
        }
    }
    EXPECT_GT(files, 80);
}

} // namespace
