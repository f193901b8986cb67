// Multi-page TIFF files read as stacks: every page by the one-page rules, pages
// of one size, the ImageJ spacing.
#include "picture/TiffStack.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "analysis/BitVolume.h"
#include "analysis/Threshold.h"
#include "picture/TiffFile.h"
#include "platform/Error.h"

namespace {

namespace fs = std::filesystem;

std::string TempPath(const std::string& name) {
    // The directory name differs from the one the single-picture tests use, and the process id
    // separates runs at the same time.
    const fs::path dir = fs::temp_directory_path() / ("quimbrel-stack-" + std::to_string(getpid()));
    fs::create_directories(dir);
    return (dir / name).string();
}

// The grey level of page z at (x, y).
uint8_t Grey(uint32_t x, uint32_t y, uint32_t z) {
    // The z term shifts the level from page to page, so pages in the wrong order are seen. Sums
    // past 255 wrap: Grey(3, 4, 6) is 15 + 44 + 318 + 2 = 379, stored as 123.
    return static_cast<uint8_t>(x * 5 + y * 11 + z * 53 + (x * y * z) % 7);
}

// Describes one page. With only a width and a height given it is plain uncompressed grey in strips
// of 4 rows, so tests name just what they vary.
struct PageSpec {
    uint32_t width;
    uint32_t height;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    bool rgb = false;
    uint16_t compression = COMPRESSION_NONE;
    uint32_t rowsPerStrip = 4;
    // Grey levels 0 and 255 only (Grey's level >= 128 as 255).
    bool twoLevels = false;
};

// 8-bit grey pages (or RGB, the grey thrice), the first with `description`.
// `mode` as TIFFOpen takes it: "w", "wb" (big-endian), "w8" (BigTIFF).
void WriteStack(const std::string& path, const std::vector<PageSpec>& pages,
                const char* description = nullptr, const char* mode = "w") {
    TIFF* t = TIFFOpen(path.c_str(), mode);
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
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip);
        TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression);
        // The description goes on the first page only, together with a resolution of 2 pixels per
        // unit, which the tests expect back as a pixel width of 0.5.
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
                    // RGB pages repeat the grey level in all three samples, so the same Grey value
                    // is expected whichever channel is looked at.
                    const uint8_t g = Grey(x, y, z);
                    row[x * spp + s] = p.twoLevels ? (g >= 128 ? 255 : 0) : g;
                }
            }
            ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
        }
        // Closes the page; the next pass starts from an empty directory and must set all tags
        // again.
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
            // Throws for a row outside the picture before anything is stored in grey.
            ++seen.at(size_t(y + r));
            for (int32_t x = 0; x < width; ++x) {
                // Pixels arrive as blue, green, red, so offset 2 is the red byte.
                grey[size_t(y + r) * size_t(width) + size_t(x)] = px[stride * size_t(r) + 3 * size_t(x) + 2];
            }
        }
    }
    // Every part writes straight into this sink, so there is nothing to merge and Join is left as
    // inherited. The parts hold a reference and must not outlive it.
    std::unique_ptr<IRowSink> Part() override { return std::make_unique<Shared>(*this); }

    // Parts write into the one picture: rows never overlap.
    class Shared : public IRowSink {
    public:
        explicit Shared(GreySink& s) : S(s) {}
        // Does nothing on purpose: passing it on would clear the rows that other parts had already
        // delivered and would raise begins above 1.
        void Begin(int32_t, int32_t) override {}
        void Rows(int32_t y, int32_t count, const uint8_t* px, size_t stride) override {
            // Needs no lock as long as the parts deliver different rows, because each row touches
            // its own counter and its own stretch of grey.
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
    // One page stored bottom row first and one in RGB, so a layout taken from page 1 for the whole
    // stack would fail.
    pages[2].orientation = ORIENTATION_BOTLEFT;
    pages[4].rgb = true;
    WriteStack(path, pages, "ImageJ=1.54f\nimages=7\nslices=7\nunit=micron\nspacing=2.5\nloop=false\n");
    EXPECT_EQ(TiffPageCount(path), 7);
    const JobRunner three = OwnThreads(3);
    // The null pointer is the run without threads; both runs must give the same picture and the
    // same facts about it.
    for (const JobRunner* jobs : {static_cast<const JobRunner*>(nullptr), &three}) {
        GreySink sink;
        const TiffStackInfo info = ReadTiffStack(path, sink, 0, jobs);
        EXPECT_EQ(info.width, 37);
        EXPECT_EQ(info.height, 9);
        EXPECT_EQ(info.pages, 7);
        ASSERT_TRUE(info.zSpacing.has_value());
        // Taken from the spacing line of the description, while the pixel width comes from the
        // resolution tag: 1 / 2 = 0.5.
        EXPECT_EQ(*info.zSpacing, 2.5);
        EXPECT_EQ(info.pixelWidth, 0.5);
        EXPECT_EQ(info.unit, "micron");
        ASSERT_EQ(sink.begins, 1);
        for (uint32_t z = 0; z < 7; ++z) {
            for (uint32_t y = 0; y < 9; ++y) {
                // Pages lie below one another in the tall picture, so page index 2 takes rows 18
                // to 26. Its row 18 must hold stored row 8.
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
    // 333 pixels are one page's worth; the whole stack would have 2331.
    EXPECT_EQ(first.grey.size(), size_t{37} * 9);
    EXPECT_EQ(first.grey[36], Grey(36, 0, 0));

    // One histogram over every page.
    HistogramSink hist;
    // The sink is filled by parts on three threads, so the total of 2331 shows that none was lost
    // or counted twice when they were joined.
    ReadTiffStack(path, hist, 0, &three);
    uint64_t total = 0;
    for (uint64_t c : hist.Histogram()) {
        total += c;
    }
    EXPECT_EQ(total, uint64_t{37} * 9 * 7);
    // Grey(3, 4, 6) is a pixel of the last page, so its bin, level 123, cannot be empty.
    EXPECT_EQ(hist.Histogram()[Grey(3, 4, 6)] > 0, true);
    fs::remove(path);
}

TEST(TiffStack, RefusesPagesOfAnotherSizeNamingTheFirst) {
    const std::string path = TempPath("sizes.tif");
    // Page 5 too, so that the pages checked at once find a bad page in more
    // than one run.
    WriteStack(path, {{100, 100}, {100, 100}, {100, 90}, {90, 100}, {100, 80}, {100, 100}});
    GreySink sink;
    const JobRunner three = OwnThreads(3);
    for (const JobRunner* jobs : {static_cast<const JobRunner*>(nullptr), &three}) {
        // The three ways into a stack must refuse alike: the scan alone, the constructor of
        // TiffStackFile, and the full read. The first takes no job runner and so does the same in
        // both rounds.
        for (int scan = 0; scan < 3; ++scan) {
            SCOPED_TRACE((jobs != nullptr ? "3 threads, " : "") + std::to_string(scan));
            try {
                if (scan == 0) {
                    ScanTiffStack(path);
                } else if (scan == 1) {
                    TiffStackFile stack(path, 0, jobs);
                } else {
                    ReadTiffStack(path, sink, 0, jobs);
                }
                ADD_FAILURE() << "read";
            } catch (const QuimbrelError& e) {
                EXPECT_EQ(e.Kind(), ErrorKind::Unsupported);
                // Pages 3, 4 and 5 all differ from page 1. With threads a later one may be found
                // first, yet the message must name page 3.
                EXPECT_EQ(std::string(e.what()).rfind("'" + path +
                                                          "': page 3 is 100 x 90 pixels, page 1 "
                                                          "is 100 x 100",
                                                      0),
                          0U)
                    << e.what();
            }
        }
    }
    // Checked after every run: the sizes are compared before the sink hears of the picture.
    EXPECT_EQ(sink.begins, 0);
    // Counting pages does not compare their sizes, so it still works on a stack that cannot be
    // read.
    EXPECT_EQ(TiffPageCount(path), 6);
    fs::remove(path);
}

// Where each page's directory is, and the offset of the link that ends it
// (classic little-endian files only).
std::vector<std::pair<uint64_t, uint64_t>> Directories(const std::string& path) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(t, nullptr);
    std::vector<uint64_t> offsets;
    // TIFFOpen has already read the first directory, so its offset is taken before moving on; the
    // loop stops when TIFFReadDirectory finds no further page.
    do {
        offsets.push_back(TIFFCurrentDirOffset(t));
    } while (TIFFReadDirectory(t) == 1);
    TIFFClose(t);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const uint64_t offset : offsets) {
        uint8_t count[2] = {};
        std::fseek(f, static_cast<long>(offset), SEEK_SET);
        EXPECT_EQ(std::fread(count, 1, 2, f), 2U);
        // A classic directory is a two-byte count, 12 bytes an entry, and then the four-byte link.
        // One at offset 8 with 10 entries has its link at 8 + 2 + 120 = 130. BigTIFF uses wider
        // fields, so this sum does not hold there.
        out.emplace_back(offset, offset + 2 + 12 * uint64_t{unsigned{count[0]} | unsigned{count[1]} << 8U});
    }
    std::fclose(f);
    return out;
}

// Overwrites bytes in place. The r+b mode keeps the rest of the file and its length, so the other
// offsets stay valid.
void Patch(const std::string& path, uint64_t at, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, static_cast<long>(at), SEEK_SET);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The pages found straight from the header (and checked on all threads) in
// every byte order and offset width; and files whose chain is odd, read page
// by page, as they are without threads.
TEST(TiffStack, ThreadsFindThePagesAsTheChainDoesInEveryFileForm) {
    const std::vector<PageSpec> pages(9, PageSpec{21, 5});
    const JobRunner three = OwnThreads(3);
    // In libtiff's modes l and b choose little-endian and big-endian order, and 8 chooses BigTIFF;
    // a plain w uses the host's order.
    for (const char* mode : {"w", "wl", "wb", "w8", "wb8"}) {
        SCOPED_TRACE(mode);
        const std::string path = TempPath("forms.tif");
        WriteStack(path, pages, "ImageJ=1.54f\nspacing=3\n", mode);
        // The constructor does the scan, and Info and both calls of Read then work from it without
        // building a new one.
        TiffStackFile stack(path, 0, &three);
        EXPECT_EQ(stack.Info().pages, 9);
        EXPECT_EQ(stack.Info().zSpacing, 3.0);
        // Read twice from the one scan: the same rows each time.
        for (int pass = 0; pass < 2; ++pass) {
            GreySink sink;
            const TiffStackInfo info = stack.Read(sink, &three);
            // The message is built only when the check fails, so front() is never called on an
            // empty list.
            EXPECT_TRUE(info.warnings.empty()) << info.warnings.front();
            ASSERT_EQ(sink.grey.size(), size_t{21} * 5 * 9);
            for (uint32_t z = 0; z < 9; ++z) {
                for (uint32_t y = 0; y < 5; ++y) {
                    for (uint32_t x = 0; x < 21; ++x) {
                        ASSERT_EQ(sink.grey[(z * 5 + y) * 21 + x], Grey(x, y, z))
                            << "pass " << pass << ", page " << z + 1 << " (" << x << ", " << y
                            << ")";
                    }
                }
            }
        }
        fs::remove(path);
    }

    // Page 4's link back to page 2, or out of the file; page 3's directory
    // claiming more entries than the file holds.
    const struct {
        const char* name;
        // Counted from 0, as an index into the result of Directories: 3 is page 4.
        int page;
        // Tells which bytes to patch: the link after the directory when true, the entry count at
        // its start when false.
        bool link;
        // 0 stands for the offset of page 2, which is not known until the file has been written.
        uint32_t value;
    } odd[] = {{"a loop", 3, true, 0}, {"a link past the end", 3, true, 0x7FFFFFF0},
               {"a cut directory", 2, false, 0xFFF0}};
    for (const auto& c : odd) {
        SCOPED_TRACE(c.name);
        const std::string path = TempPath("odd.tif");
        WriteStack(path, std::vector<PageSpec>(6, PageSpec{8, 4}));
        // Must run before the patch, since it follows the chain that the patch then breaks.
        const auto dirs = Directories(path);
        ASSERT_EQ(dirs.size(), 6U);
        const auto at = static_cast<size_t>(c.page);
        const uint32_t value = c.value != 0 ? c.value : static_cast<uint32_t>(dirs[1].first);
        if (c.link) {
            // The link is four bytes, least significant first.
            Patch(path, dirs[at].second,
                  {uint8_t(value), uint8_t(value >> 8U), uint8_t(value >> 16U),
                   uint8_t(value >> 24U)});
        } else {
            // The entry count is only two bytes; 0xFFF0 asks for 65520 entries, far more than this
            // small file holds.
            Patch(path, dirs[at].first, {uint8_t(value), uint8_t(value >> 8U)});
        }
        std::string alone;
        std::string together;
        for (const JobRunner* jobs : {static_cast<const JobRunner*>(nullptr), &three}) {
            // Keeps the outcome as text, either the page count with its warnings or the error
            // message, so that one comparison covers both ways a read can end.
            std::string& said = jobs == nullptr ? alone : together;
            try {
                GreySink sink;
                const TiffStackInfo info = ReadTiffStack(path, sink, 0, jobs);
                said = std::to_string(info.pages) + " pages";
                for (const std::string& w : info.warnings) {
                    said += "; " + w;
                }
            } catch (const QuimbrelError& e) {
                said = e.what();
            }
        }
        // The threaded read may look for pages by another route, but on a broken chain it must end
        // with the very same words.
        EXPECT_EQ(together, alone);
        // Refused, naming the page the bad link leads to, or the page whose
        // directory is cut.
        const int named = c.link ? c.page + 2 : c.page + 1;
        // Page 4's bad link is blamed on page 5, 3 + 2, and the cut directory on page 3, 2 + 1.
        // The space after the number keeps 5 from matching 50.
        EXPECT_EQ(alone.rfind("'" + path + "': page " + std::to_string(named) + " ", 0), 0U)
            << alone;
        fs::remove(path);
    }
}

TEST(TiffStack, VoxelBudgetAndSpacing) {
    const std::string path = TempPath("budget.tif");
    WriteStack(path, std::vector<PageSpec>(5, PageSpec{10, 10}), "ImageJ=1.54f\nspacing=0.5\n");
    try {
        // 10 * 10 * 5 = 500 voxels, one more than allowed.
        ScanTiffStack(path, 499);
        ADD_FAILURE() << "500 voxels within a budget of 499";
    } catch (const QuimbrelError& e) {
        EXPECT_EQ(e.Kind(), ErrorKind::Value);
        EXPECT_NE(std::string(e.what()).find("10 \u00d7 10 \u00d7 5 voxels, above the limit of 499"),
                  std::string::npos)
            << e.what();
    }
    // A budget equal to the size is accepted, so together with the refusal above this fixes the
    // exact edge.
    const TiffStackInfo info = ScanTiffStack(path, 500);
    EXPECT_EQ(info.pages, 5);
    EXPECT_EQ(info.zSpacing, 0.5);
    // Cubes when the pixel is as wide as the slices are apart; no note
    // without a spacing.
    TiffStackInfo cubes = info;
    // Equal to the pixel width of 0.5 that the resolution gives, so the voxels are cubes and the
    // note is empty.
    cubes.zSpacing = 0.5;
    EXPECT_EQ(VoxelShapeNote(path, cubes), "");
    cubes.zSpacing.reset();
    EXPECT_EQ(VoxelShapeNote(path, cubes), "");
    // The carriage return must not end up in the value.
    EXPECT_EQ(ImageJField("ImageJ=1\r\nspacing=3\r\n", "spacing"), "3");
    // The key has to match from the start of its line; finding it inside a longer word does not
    // count.
    EXPECT_EQ(ImageJField("myspacing=3\n", "spacing"), std::nullopt);
    fs::remove(path);
}

// Hands a sink every row as 24-bit (or one-bit) rows, never as grey rows: the
// general path that the grey one must equal.
class ColourRowsOnly : public IRowSink {
public:
    explicit ColourRowsOnly(IRowSink& inner) : Inner(inner) {}
    void Begin(int32_t w, int32_t h) override { Inner.Begin(w, h); }
    void Rows(int32_t y, int32_t count, const uint8_t* px, size_t stride) override {
        Inner.Rows(y, count, px, stride);
    }
    // One-bit rows pass through as the inner sink wishes, so wrapping hides the grey path and
    // nothing else.
    bool TakesOneBitRows() const override { return Inner.TakesOneBitRows(); }
    void OneBitRows(int32_t y, int32_t count, const uint8_t* bits, size_t stride,
                    const uint8_t (&colours)[2][3]) override {
        Inner.OneBitRows(y, count, bits, stride, colours);
    }
    // Wraps a part of the inner sink, so that threads take the general path too. A null part is
    // handed on as null, since there is nothing to wrap.
    std::unique_ptr<IRowSink> Part() override {
        std::unique_ptr<IRowSink> part = Inner.Part();
        if (!part) {
            return nullptr;
        }
        auto wrapped = std::make_unique<ColourRowsOnly>(*part);
        // The wrapper already refers to the part; moving the pointer passes on ownership but
        // leaves the object where it is, so the reference stays good.
        wrapped->Owned = std::move(part);
        return wrapped;
    }
    // Unwraps first, because the inner sink must get back the kind of part it made itself. The
    // cast is not checked, so only parts that came from Part may be passed here.
    void Join(IRowSink& part) override { Inner.Join(*static_cast<ColourRowsOnly&>(part).Owned); }

private:
    IRowSink& Inner;
    // Set only in wrappers made by Part; in the outermost one it stays null and the caller owns
    // the inner sink.
    std::unique_ptr<IRowSink> Owned;
};

TEST(TiffStack, GreyRowsGiveTheBitsColoursAndHistogramOfTheGeneralPath) {
    // 70 is 64 + 6, so each row leaves part of its second 64-bit word unused.
    const uint32_t w = 70; // a word and a bit, and not a multiple of 16
    // Each changed page departs in one way: its origin, compression, samples or strip height. One
    // file thus mixes pages that a grey shortcut may treat differently.
    std::vector<PageSpec> varied(8, PageSpec{w, 9});
    varied[1].orientation = ORIENTATION_BOTLEFT;
    varied[2].orientation = ORIENTATION_TOPRIGHT;
    varied[3].compression = COMPRESSION_LZW;
    varied[4].rgb = true;
    varied[5].rowsPerStrip = 9;
    varied[6].rowsPerStrip = 2;
    // Two levels throughout (the quick colour count), then a third on the last page.
    std::vector<PageSpec> binary(5, PageSpec{w, 9});
    for (PageSpec& p : binary) {
        p.twoLevels = true;
    }
    std::vector<PageSpec> third = binary;
    // Only the last page breaks the two-level pattern, so a colour count that settled its answer
    // on earlier pages would be wrong.
    third.back().twoLevels = false;
    const JobRunner three = OwnThreads(3);
    const struct {
        const char* name;
        std::vector<PageSpec> pages;
    } stacks[] = {{"varied layouts", varied}, {"two levels", binary}, {"a third level", third}};
    // Besides a level inside the range, the rules take its ends: 0, 1, 255, and 256, which is
    // above any 8-bit level.
    const WhiteRule rules[] = {{WhiteRule::Kind::Red255, 255},  {WhiteRule::Kind::Luminance, 0},
                               {WhiteRule::Kind::Luminance, 1}, {WhiteRule::Kind::Luminance, 100},
                               {WhiteRule::Kind::Luminance, 255}, {WhiteRule::Kind::Luminance, 256}};
    for (const auto& stack : stacks) {
        const std::string path = TempPath("grey.tif");
        WriteStack(path, stack.pages);
        const auto depth = static_cast<int32_t>(stack.pages.size());
        for (const JobRunner* jobs : {static_cast<const JobRunner*>(nullptr), &three}) {
            for (const WhiteRule& rule : rules) {
                SCOPED_TRACE(std::string(stack.name) + ", level " + std::to_string(rule.level) +
                             (jobs != nullptr ? ", 3 threads" : ""));
                BitVolume grey;
                BitVolumeSink greySink(grey, depth, rule, true);
                const TiffStackInfo info = ReadTiffStack(path, greySink, 0, jobs);
                EXPECT_TRUE(info.warnings.empty()) << info.warnings.front();
                BitVolume general;
                BitVolumeSink generalSink(general, depth, rule);
                // The wrapper goes round the volume sink alone; the colour count sits beside it in
                // the tee, so one read gives both reference results. On the grey side greySink has
                // to supply both itself.
                ColourRowsOnly hidden(generalSink);
                ColourCountSink colours;
                TeeSink both(hidden, colours);
                ReadTiffStack(path, both, 0, jobs);
                // Asserted before the loops, which would otherwise ask for voxels on slices that
                // do not exist.
                ASSERT_EQ(grey.Depth, depth);
                for (int32_t z = 0; z < depth; ++z) {
                    for (int32_t y = 0; y < 9; ++y) {
                        for (int32_t x = 0; x < int32_t(w); ++x) {
                            // Compared voxel by voxel before the raw bits, so that a difference is
                            // reported with its place.
                            ASSERT_EQ(grey.IsWhite(x, y, z), general.IsWhite(x, y, z))
                                << "voxel (" << x << ", " << y << ", " << z << ")";
                        }
                    }
                }
                EXPECT_EQ(grey.Bits, general.Bits); // bits past the width too
                EXPECT_EQ(greySink.Colours(), colours.Colours());
            }
            // The histograms do not depend on the white rule, so they are compared once per stack
            // and thread setting.
            VolumeHistogramSink greyHistogram;
            ReadTiffStack(path, greyHistogram, 0, jobs);
            HistogramSink histogram;
            ReadTiffStack(path, histogram, 0, jobs);
            EXPECT_EQ(greyHistogram.Histogram(), histogram.Histogram()) << stack.name;
        }
        fs::remove(path);
    }
}

} // namespace
