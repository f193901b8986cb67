// Multi-page TIFF files read as stacks: every page by the one-page rules, pages
// of one size, the ImageJ spacing.
#include "picture/TiffStack.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/Threshold.h"
#include "picture/TiffFile.h"
#include "platform/Error.h"

namespace {

namespace fs = std::filesystem;

std::string TempPath(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("quimbrel-stack-" + std::to_string(getpid()));
    fs::create_directories(dir);
    return (dir / name).string();
}

// The grey level of page z at (x, y).
uint8_t Grey(uint32_t x, uint32_t y, uint32_t z) {
    return static_cast<uint8_t>(x * 5 + y * 11 + z * 53 + (x * y * z) % 7);
}

struct PageSpec {
    uint32_t width;
    uint32_t height;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    bool rgb = false;
};

// 8-bit grey pages (or RGB, the grey thrice), the first with `description`.
void WriteStack(const std::string& path, const std::vector<PageSpec>& pages,
                const char* description = nullptr) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    for (uint32_t z = 0; z < pages.size(); ++z) {
        const PageSpec& p = pages[z];
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.rgb ? 3 : 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.rgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_ORIENTATION, p.orientation);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4U);
        if (z == 0 && description != nullptr) {
            TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, description);
            TIFFSetField(t, TIFFTAG_XRESOLUTION, 2.0F);
            TIFFSetField(t, TIFFTAG_YRESOLUTION, 2.0F);
        }
        const uint32_t spp = p.rgb ? 3 : 1;
        std::vector<uint8_t> row(p.width * spp);
        for (uint32_t y = 0; y < p.height; ++y) {
            for (uint32_t x = 0; x < p.width; ++x) {
                for (uint32_t s = 0; s < spp; ++s) {
                    row[x * spp + s] = Grey(x, y, z);
                }
            }
            ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
        }
        ASSERT_EQ(TIFFWriteDirectory(t), 1);
    }
    TIFFClose(t);
}

// Keeps the grey (red) level of every row, and that each comes once.
class GreySink : public IRowSink {
public:
    void Begin(int32_t w, int32_t h) override {
        ++begins;
        width = w;
        grey.assign(size_t(w) * size_t(h), 0);
        seen.assign(size_t(h), 0);
    }
    void Rows(int32_t y, int32_t count, const uint8_t* px, size_t stride) override {
        for (int32_t r = 0; r < count; ++r) {
            ++seen.at(size_t(y + r));
            for (int32_t x = 0; x < width; ++x) {
                grey[size_t(y + r) * size_t(width) + size_t(x)] = px[stride * size_t(r) + 3 * size_t(x) + 2];
            }
        }
    }
    std::unique_ptr<IRowSink> Part() override { return std::make_unique<Shared>(*this); }

    // Parts write into the one picture: rows never overlap.
    class Shared : public IRowSink {
    public:
        explicit Shared(GreySink& s) : S(s) {}
        void Begin(int32_t, int32_t) override {}
        void Rows(int32_t y, int32_t count, const uint8_t* px, size_t stride) override {
            S.Rows(y, count, px, stride);
        }

    private:
        GreySink& S;
    };

    int begins = 0;
    int32_t width = 0;
    std::vector<uint8_t> grey;
    std::vector<int> seen;
};

TEST(TiffStack, EveryPageInOrderAsOneTallPictureOnAnyNumberOfThreads) {
    const std::string path = TempPath("stack.tif");
    // Pages of other layouts and orientations are read by the one-page rules.
    std::vector<PageSpec> pages(7, PageSpec{37, 9});
    pages[2].orientation = ORIENTATION_BOTLEFT;
    pages[4].rgb = true;
    WriteStack(path, pages, "ImageJ=1.54f\nimages=7\nslices=7\nunit=micron\nspacing=2.5\nloop=false\n");
    EXPECT_EQ(TiffPageCount(path), 7);
    const JobRunner three = OwnThreads(3);
    for (const JobRunner* jobs : {static_cast<const JobRunner*>(nullptr), &three}) {
        GreySink sink;
        const TiffStackInfo info = ReadTiffStack(path, sink, 0, jobs);
        EXPECT_EQ(info.width, 37);
        EXPECT_EQ(info.height, 9);
        EXPECT_EQ(info.pages, 7);
        ASSERT_TRUE(info.zSpacing.has_value());
        EXPECT_EQ(*info.zSpacing, 2.5);
        EXPECT_EQ(info.pixelWidth, 0.5);
        EXPECT_EQ(info.unit, "micron");
        ASSERT_EQ(sink.begins, 1);
        for (uint32_t z = 0; z < 7; ++z) {
            for (uint32_t y = 0; y < 9; ++y) {
                const uint32_t row = z * 9 + y;
                ASSERT_EQ(sink.seen[row], 1) << "page " << z + 1 << " row " << y;
                // A bottom-left origin stores the bottom row first.
                const uint32_t stored = z == 2 ? 8 - y : y;
                for (uint32_t x = 0; x < 37; ++x) {
                    ASSERT_EQ(sink.grey[row * 37 + x], Grey(x, stored, z))
                        << "page " << z + 1 << " (" << x << ", " << y << ")";
                }
            }
        }
        EXPECT_EQ(VoxelShapeNote(path, info),
                  "'" + path + "': the slices are 2.5 micron apart, the pixels 0.5 x 0.5 micron; "
                  "the voxels are counted as cubes");
    }
    // The one-page reader still reads page 1 alone.
    GreySink first;
    ReadTiffFile(path, first);
    EXPECT_EQ(first.grey.size(), size_t{37} * 9);
    EXPECT_EQ(first.grey[36], Grey(36, 0, 0));

    // One histogram over every page.
    HistogramSink hist;
    ReadTiffStack(path, hist, 0, &three);
    uint64_t total = 0;
    for (uint64_t c : hist.Histogram()) {
        total += c;
    }
    EXPECT_EQ(total, uint64_t{37} * 9 * 7);
    EXPECT_EQ(hist.Histogram()[Grey(3, 4, 6)] > 0, true);
    fs::remove(path);
}

TEST(TiffStack, RefusesPagesOfAnotherSizeNamingTheFirst) {
    const std::string path = TempPath("sizes.tif");
    WriteStack(path, {{100, 100}, {100, 100}, {100, 90}, {90, 100}});
    GreySink sink;
    for (int scan = 0; scan < 2; ++scan) {
        try {
            if (scan == 0) {
                ScanTiffStack(path);
            } else {
                ReadTiffStack(path, sink);
            }
            ADD_FAILURE() << "read";
        } catch (const QuimbrelError& e) {
            EXPECT_EQ(e.Kind(), ErrorKind::Unsupported);
            EXPECT_EQ(std::string(e.what()).rfind("'" + path +
                                                      "': page 3 is 100 x 90 pixels, page 1 is "
                                                      "100 x 100",
                                                  0),
                      0U)
                << e.what();
        }
    }
    EXPECT_EQ(sink.begins, 0);
    EXPECT_EQ(TiffPageCount(path), 4);
    fs::remove(path);
}

TEST(TiffStack, VoxelBudgetAndSpacing) {
    const std::string path = TempPath("budget.tif");
    WriteStack(path, std::vector<PageSpec>(5, PageSpec{10, 10}), "ImageJ=1.54f\nspacing=0.5\n");
    try {
        ScanTiffStack(path, 499);
        ADD_FAILURE() << "500 voxels within a budget of 499";
    } catch (const QuimbrelError& e) {
        EXPECT_EQ(e.Kind(), ErrorKind::Value);
        EXPECT_NE(std::string(e.what()).find("10 \u00d7 10 \u00d7 5 voxels, above the limit of 499"),
                  std::string::npos)
            << e.what();
    }
    const TiffStackInfo info = ScanTiffStack(path, 500);
    EXPECT_EQ(info.pages, 5);
    EXPECT_EQ(info.zSpacing, 0.5);
    // Cubes when the pixel is as wide as the slices are apart; no note
    // without a spacing.
    TiffStackInfo cubes = info;
    cubes.zSpacing = 0.5;
    EXPECT_EQ(VoxelShapeNote(path, cubes), "");
    cubes.zSpacing.reset();
    EXPECT_EQ(VoxelShapeNote(path, cubes), "");
    EXPECT_EQ(ImageJField("ImageJ=1\r\nspacing=3\r\n", "spacing"), "3");
    EXPECT_EQ(ImageJField("myspacing=3\n", "spacing"), std::nullopt);
    fs::remove(path);
}

} // namespace
