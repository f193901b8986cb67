// The count layer on volumes: a stack file read by the threshold rules into the
// same counts as the engine gives the same voxels, the surface of either set,
// the fit over the shortest side, and depth in the outputs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "VolumeStacks.h"
#include "analysis/VolumeCount.h"
#include "analysis/VolumePlacements.h"
#include "count/CountFormat.h"
#include "count/CountRun.h"
#include "count/VolumeRun.h"
#include "platform/Error.h"
#include "platform/ThreadPool.h"

namespace {

namespace fs = std::filesystem;

// The process id in the directory's name keeps test runs that go on side by side from overwriting
// each other's files. Creating a directory that exists already is no error, so each call may do
// it.
std::string TempPath(const std::string& name) {
    const fs::path dir =
        fs::temp_directory_path() / ("quimbrel-volume-run-" + std::to_string(getpid()));
    fs::create_directories(dir);
    return (dir / name).string();
}

// Pages of three brightnesses: a per-page Otsu level would differ from the
// one of the whole stack.
uint8_t Layered(int32_t x, int32_t y, int32_t z) {
    // A fixed function of the coordinates: the stack's writer, the histogram and VolumeOf all see
    // the same voxels without sharing a buffer. The products are unsigned, so they wrap instead of
    // overflowing.
    const uint32_t h = (static_cast<uint32_t>(x) * 2654435761U) ^
                       (static_cast<uint32_t>(y) * 40503U) ^ (static_cast<uint32_t>(z) * 977U);
    // The base is 0, 60 or 120 by page. The next line adds 20 or 120 and then 0 to 9, so values
    // run from 20 to 249 and fit a byte. Page 0 holds 20-29 and 120-129, page 2 holds 140-149 and
    // 240-249.
    const uint32_t base = static_cast<uint32_t>(z % 3) * 60U;
    return static_cast<uint8_t>(base + ((h >> 7) % 3 == 0 ? 120U : 20U) + (h >> 11) % 10);
}

// The volume of `grey` by the rule, voxel by voxel.
BitVolume VolumeOf(int32_t w, int32_t h, int32_t d, const VoxelGrey& grey, WhiteRule rule) {
    BitVolume v;
    v.Resize(w, h, d);
    for (int32_t z = 0; z < d; ++z) {
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t g = grey(x, y, z);
                // The rule takes three colour channels; a grey voxel has the same value in each.
                v.SetWhite(x, y, z, rule.IsWhite(g, g, g));
            }
        }
    }
    return v;
}

// Compares for equality without a tolerance, the means over placements included: the sums must be
// the same numbers, not close ones.
void ExpectSameSums(const BoxSums& got, const BoxSums& want, const std::string& where) {
    EXPECT_EQ(got.Black, want.Black) << where;
    EXPECT_EQ(got.White, want.White) << where;
    EXPECT_EQ(got.BlackWhite, want.BlackWhite) << where;
    EXPECT_EQ(got.BPlusBW, want.BPlusBW) << where;
}

TEST(VolumeRun, StackFileCountsAsTheEngineCountsTheSameVoxelsByEveryThreshold) {
    const int32_t w = 70; // more than one word a row
    const int32_t h = 23;
    const int32_t d = 13;
    const std::string path = TempPath("layered.tif");
    ASSERT_TRUE(WriteGreyStack(path, w, h, d, Layered));
    // The braces set the bins to zero before the loop adds to them. The histogram runs over the
    // pages together, so the level taken from it is the whole stack's.
    LuminanceHistogram histogram{};
    for (int32_t z = 0; z < d; ++z) {
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                ++histogram[Layered(x, y, z)];
            }
        }
    }
    const int otsu = OtsuLevel(histogram);
    // Each row pairs what the request asks for with the rule it must come down to. For auto the
    // request's level stays 0, and the expected one is computed above.
    const struct {
        const char* name;
        ThresholdMode mode;
        int level;
        WhiteRule rule;
    } cases[] = {
        {"window", ThresholdMode::Window, 0, WhiteRule{}},
        {"level 100", ThresholdMode::Level, 100, {WhiteRule::Kind::Luminance, 100}},
        {"auto", ThresholdMode::Auto, 0, {WhiteRule::Kind::Luminance, otsu}},
    };
    ThreadPool pool(4);
    for (const auto& c : cases) {
        CountRequest r;
        r.stack = true;
        // 30 is larger than the height of 23 and the depth of 13, so cubes that stick out of the
        // volume on two axes are compared as well.
        r.sizes = {1, 2, 5, 9, 30};
        r.sizesGiven = true;
        r.threshold = c.mode;
        r.thresholdLevel = c.level;
        r.origins = {OriginChoice::Kind::Count, 7};
        // Goes in through the entry for picture files; r.stack is what marks the file as a volume.
        const CountResult result = CountPictureFile(path, r, &pool);
        ASSERT_TRUE(result.counted) << c.name << ": " << result.error;
        EXPECT_EQ(result.width, w);
        EXPECT_EQ(result.height, h);
        EXPECT_EQ(result.depth, d);
        const BitVolume want = VolumeOf(w, h, d, Layered, c.rule);
        // Both lengths are asserted before the loop, which indexes the two lists by the request's
        // sizes.
        ASSERT_EQ(result.sums.size(), r.sizes.size());
        ASSERT_EQ(result.placements.size(), r.sizes.size());
        for (size_t i = 0; i < r.sizes.size(); ++i) {
            const std::string where = std::string(c.name) + ", N = " + std::to_string(r.sizes[i]);
            ExpectSameSums(result.sums[i], CountVolume(want, r.sizes[i]), where);
            const PlacementSummary p = CountVolumeOrigins(want, r.sizes[i], r.origins, false);
            EXPECT_EQ(result.placements[i].placements, p.placements) << where;
            ExpectSameSums(result.placements[i].min, p.min, where);
            ExpectSameSums(result.placements[i].mean, p.mean, where);
            ExpectSameSums(result.placements[i].max, p.max, where);
        }
        // The file has many greys, so the window's rule has to warn that there are more than two
        // colours, and it has no level to report. The other modes report their level and have
        // nothing to warn of.
        if (c.mode == ThresholdMode::Window) {
            EXPECT_FALSE(result.threshold);
            ASSERT_EQ(result.notes.size(), 1U);
            EXPECT_EQ(result.notes[0].kind, CountNote::Kind::Warning);
            EXPECT_NE(result.notes[0].text.find("colours, not two"), std::string::npos);
        } else {
            EXPECT_EQ(result.threshold, c.rule.level) << c.name;
            EXPECT_EQ(result.thresholdAuto, c.mode == ThresholdMode::Auto);
            // The streamed text is evaluated only if the expectation fails, so notes[0] is not
            // touched when the list is empty.
            EXPECT_TRUE(result.notes.empty()) << result.notes[0].text;
        }
    }
}

// The surface of the set, voxel by voxel: voxels of the set with a voxel of
// the other colour among their 26 neighbours, outside the volume not of the
// set; every other voxel of the other colour.
BitVolume BruteSurface(const BitVolume& v, bool setWhite) {
    BitVolume out;
    out.Resize(v.Width, v.Height, v.Depth);
    // Positions outside the volume are not of the set, so a voxel of the set on the volume's
    // border is always surface.
    const auto inSet = [&](int32_t x, int32_t y, int32_t z) {
        if (x < 0 || y < 0 || z < 0 || x >= v.Width || y >= v.Height || z >= v.Depth) {
            return false;
        }
        return v.IsWhite(x, y, z) == setWhite;
    };
    for (int32_t z = 0; z < v.Depth; ++z) {
        for (int32_t y = 0; y < v.Height; ++y) {
            for (int32_t x = 0; x < v.Width; ++x) {
                bool surface = false;
                // The loop's condition also tests the voxel itself: one that is not of the set
                // skips the loops and stays off the surface. The step 0, 0, 0 is the voxel itself
                // and adds nothing.
                for (int dz = -1; dz <= 1 && inSet(x, y, z); ++dz) {
                    for (int dy = -1; dy <= 1; ++dy) {
                        for (int dx = -1; dx <= 1; ++dx) {
                            surface = surface || !inSet(x + dx, y + dy, z + dz);
                        }
                    }
                }
                // One comparison serves both sets. For the white set a surface voxel becomes white
                // and the rest black; for the black set a surface voxel gives true == false, so
                // black, and the rest become white.
                out.SetWhite(x, y, z, surface == setWhite);
            }
        }
    }
    return out;
}

TEST(VolumeRun, SurfaceOfEitherSetMatchesTheVoxelByVoxelRule) {
    std::mt19937 random(22);
    // Rows of less than one word, of exactly one, and of one word and a part, where neighbours
    // along x lie in different words.
    for (const int32_t w : {1, 9, 64, 70}) {
        BitVolume v;
        v.Resize(w, 11, 6);
        for (int32_t z = 0; z < v.Depth; ++z) {
            for (int32_t y = 0; y < v.Height; ++y) {
                for (int32_t x = 0; x < v.Width; ++x) {
                    v.SetWhite(x, y, z, random() % 5 == 0);
                }
            }
        }
        for (const bool white : {false, true}) {
            CountRequest r;
            r.stack = true;
            r.surface = true;
            r.set = white ? FitSet::White : FitSet::Black;
            // The preparation changes the volume in place, so each colour starts from a copy of v.
            BitVolume prepared = v;
            PrepareCountVolume(prepared, r, nullptr);
            const BitVolume want = BruteSurface(v, white);
            // Whole words: the bits past the width stay clear.
            EXPECT_EQ(prepared.Bits, want.Bits) << "width " << w << (white ? " white" : " black");
        }
    }
}

TEST(VolumeRun, SurfaceCountOfAFilledCubeIsTheCubesTouchingItsShell) {
    BitVolume v;
    v.Resize(20, 20, 20); // all black
    CountRequest r;
    r.stack = true;
    r.surface = true;
    r.sizes = {2, 5};
    r.sizesGiven = true;
    const CountResult result = CountVolumeAnalysis(v, r, {}, nullptr);
    ASSERT_TRUE(result.counted) << result.error;
    EXPECT_TRUE(result.surface);
    // For N = 2 there are 10 cubes along a side, and the inner 8 x 8 x 8 hold no shell voxel: 1000
    // - 512 = 488. For N = 5 it is 64 - 8 = 56. The shell is one voxel thick, so a cube touching
    // it holds both colours, and the sum read must take in mixed cubes.
    EXPECT_EQ(result.sums[0].BPlusBW, 10 * 10 * 10 - 8 * 8 * 8);
    EXPECT_EQ(result.sums[1].BPlusBW, 4 * 4 * 4 - 2 * 2 * 2);
}

TEST(VolumeRun, DefaultSeriesAndFitStopAtTheShortestSide) {
    BitVolume v;
    v.Resize(64, 48, 24); // all black: D = 3 over any sizes
    CountRequest r;
    r.stack = true;
    r.dimension = true;
    r.defaultSeries = true;
    CountResult series = CountVolumeAnalysis(v, r, {}, nullptr);
    // The largest size, 6, is a quarter of the shortest side of 24; the longer sides of 64 and 48
    // do not lengthen the series.
    EXPECT_EQ(series.sizes, (std::vector<int32_t>{2, 3, 4, 6}));
    ASSERT_TRUE(series.fit);
    // 3 and 6 do not divide 64, so the fit comes this close to 3 only if cut cubes count by their
    // share.
    EXPECT_NEAR(series.fit->value, 3.0, 1e-12);

    // defaultSeries is still true from the first half, so this also checks that sizes given take
    // its place.
    r.sizes = {2, 8, 30, 40};
    r.sizesGiven = true;
    CountResult given = CountVolumeAnalysis(v, r, {}, nullptr);
    ASSERT_TRUE(given.fit);
    // The fit's sizes is a number, not a list: 2 and 8 stay within the side of 24, while 30 and 40
    // are counted but left out of the fit, which the note tells.
    EXPECT_EQ(given.fit->sizes, 2);
    ASSERT_EQ(given.notes.size(), 1U);
    EXPECT_NE(given.notes[0].text.find("(24 pixels)"), std::string::npos) << given.notes[0].text;
    // A refit keeps the shortest side, and --fit-sizes keeps sizes beyond it.
    RefitCountResult(given, FitSet::Black, {}, r.words);
    ASSERT_TRUE(given.fit);
    EXPECT_EQ(given.fit->sizes, 2);
    // A list of fit sizes overrides the limit: all three are fitted although 30 and 40 are larger
    // than the depth.
    RefitCountResult(given, FitSet::Black, {8, 30, 40}, r.words);
    ASSERT_TRUE(given.fit);
    EXPECT_EQ(given.fit->sizes, 3);
    EXPECT_NEAR(given.fit->value, 3.0, 1e-9);
}

TEST(VolumeRun, ZSpacingIsARemarkThatOutlivesARefit) {
    const std::string path = TempPath("spaced.tif");
    ASSERT_TRUE(WriteGreyStack(path, 16, 16, 16, SpongeAt(0, 0, 0),
                               "ImageJ=1.54f\nimages=16\nslices=16\nunit=micron\nspacing=2.5\n"));
    CountRequest r;
    r.stack = true;
    r.dimension = true;
    // 40 is beyond the sides of 16, so the fit adds a note of its own. That is why at least two
    // notes are expected, and it lets the refit show that it renews its notes without dropping the
    // remark.
    r.sizes = {1, 2, 40};
    r.sizesGiven = true;
    CountResult result = CountStackFile(path, r, nullptr);
    ASSERT_TRUE(result.counted) << result.error;
    // The expected text comes from the same function on a fresh scan, so the wording is not fixed
    // here. The check that it is not empty keeps a missing remark from matching.
    const std::string remark = VoxelShapeNote(path, ScanTiffStack(path));
    ASSERT_FALSE(remark.empty());
    ASSERT_GE(result.notes.size(), 2U);
    EXPECT_EQ(result.notes[0].kind, CountNote::Kind::Remark);
    EXPECT_EQ(result.notes[0].text, remark);
    RefitCountResult(result, FitSet::Black, {}, r.words);
    ASSERT_FALSE(result.notes.empty());
    EXPECT_EQ(result.notes[0].text, remark);
    EXPECT_NE(SummaryRow(result).find("2.5 micron"), std::string::npos);
}

// A stack of two 64 x 64 pages, an 8-bit grey one and a one-bit CCITT G4 one
// whose strip was made noise in the middle, which the fax decoder complains
// of and reads past.
std::string DamagedStack() {
    const std::string path = TempPath("damaged.tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(t, nullptr);
    const uint32_t side = 64;
    for (int page = 0; page < 2; ++page) {
        const bool fax = page == 1;
        // TIFFWriteDirectory ends a page and starts an empty one, so the tags have to be set again
        // for each page.
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, side);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, side);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, fax ? 1 : 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, fax ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_COMPRESSION, fax ? COMPRESSION_CCITTFAX4 : COMPRESSION_NONE);
        // The whole page goes into one strip, so a single offset and byte count, read back further
        // down, cover its data.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, side);
        // A fax row packs eight pixels into a byte and takes 8 bytes; a grey row takes 64.
        std::vector<uint8_t> row(fax ? side / 8 : side);
        for (uint32_t y = 0; y < side; ++y) {
            for (uint32_t i = 0; i < row.size(); ++i) {
                row[i] = fax ? static_cast<uint8_t>(((i + y / 8) % 3 == 0) ? 0xF0 : 0x0F)
                             : static_cast<uint8_t>((i + y) % 2 == 0 ? 255 : 0);
            }
            EXPECT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
        }
        EXPECT_EQ(TIFFWriteDirectory(t), 1);
    }
    // The file must be closed before it is opened again to ask for the strip's place, so that what
    // was written is on disk.
    TIFFClose(t);
    // Where page 2's strip is, then noise over its middle.
    t = TIFFOpen(path.c_str(), "r");
    // Directories are numbered from 0 here, while the warnings call this same page 2.
    EXPECT_EQ(TIFFSetDirectory(t, 1), 1);
    const uint64_t at = TIFFGetStrileOffset(t, 0);
    const uint64_t bytes = TIFFGetStrileByteCount(t, 0);
    TIFFClose(t);
    // This mode writes over the bytes in place; "wb" would empty the file first.
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    EXPECT_NE(f, nullptr);
    std::fseek(f, static_cast<long>(at + bytes / 4), SEEK_SET);
    // Overwrites the middle half: of a strip of 100 bytes, bytes 25 to 74. Its length and both of
    // its ends stay, so the tags still describe the file. The values follow from i, so the damage
    // is the same in every run.
    for (uint64_t i = bytes / 4; i < bytes * 3 / 4; ++i) {
        std::fputc(static_cast<int>((i * 37 + 11) & 0xFF), f);
    }
    std::fclose(f);
    return path;
}

TEST(VolumeRun, WhatTheDecoderSaidOfADamagedPageIsAWarningOfTheResult) {
    const std::string path = DamagedStack();
    ThreadPool pool(3);
    // The same words with or without threads, and from auto's second read
    // (on the handles of its first) as from the one read of a level.
    std::vector<std::string> firstSaid;
    // The cast gives both items of the list one type, which the loop needs to deduce it. The pass
    // without threads comes first and sets the words that the later ones are held to.
    for (ThreadPool* p : {static_cast<ThreadPool*>(nullptr), &pool}) {
        for (const ThresholdMode mode : {ThresholdMode::Window, ThresholdMode::Auto}) {
            CountRequest r;
            r.stack = true;
            r.threshold = mode;
            r.sizes = {1, 2};
            r.sizesGiven = true;
            const CountResult result = CountStackFile(path, r, p);
            ASSERT_TRUE(result.counted) << result.error;
            ASSERT_FALSE(result.notes.empty());
            // The decoder's words first, each naming the file and the page.
            const CountNote& first = result.notes.front();
            EXPECT_EQ(first.kind, CountNote::Kind::Warning);
            // A search backwards from position 0 can match only at the start, so this tests for a
            // prefix.
            EXPECT_EQ(first.text.rfind("'" + path + "': page 2: ", 0), 0U) << first.text;
            const size_t warnings = static_cast<size_t>(std::count_if(
                result.notes.begin(), result.notes.end(),
                [&](const CountNote& n) { return n.text.find("': page ") != std::string::npos; }));
            const TiffStackInfo info = ScanTiffStack(path);
            EXPECT_TRUE(info.warnings.empty()) << "the tags are sound: " << info.warnings.front();
            EXPECT_LE(warnings, 20U);
            // The warnings are compared as a whole list, so their order counts too. Page 1 holds
            // nothing but 0 and 255, so the window's rule has no extra colours to warn of there
            // that auto would not mention.
            std::vector<std::string> said;
            for (const CountNote& n : result.notes) {
                if (n.kind == CountNote::Kind::Warning) {
                    said.push_back(n.text);
                }
            }
            if (firstSaid.empty()) {
                firstSaid = said;
            }
            EXPECT_EQ(said, firstSaid) << (p != nullptr ? "3 threads, " : "")
                                       << (mode == ThresholdMode::Auto ? "auto" : "window");
        }
    }
    fs::remove(path);
}

TEST(VolumeRun, StackFailuresAreTheResultsError) {
    const std::string odd = TempPath("odd.tif");
    // The last argument, 2, comes back as page 3 in the error, which counts pages from 1.
    ASSERT_TRUE(WriteGreyStack(odd, 8, 8, 4, SpongeAt(0, 0, 0), nullptr, 2));
    CountRequest r;
    r.stack = true;
    const CountResult mixed = CountPictureFile(odd, r, nullptr);
    // A file that cannot be counted does not throw out of this call: the result comes back with
    // counted false, a failed status and the reason in error.
    EXPECT_FALSE(mixed.counted);
    EXPECT_EQ(mixed.status, kStatusFailed);
    EXPECT_NE(mixed.error.find("page 3"), std::string::npos) << mixed.error;

    const std::string big = TempPath("big.tif");
    ASSERT_TRUE(WriteGreyStack(big, 10, 10, 10, SpongeAt(0, 0, 0)));
    // The stack has 10 x 10 x 10 = 1000 voxels, one more than allowed. The limit for pixels thus
    // holds for the voxels of the whole stack, not for a page of 100.
    r.maxPixels = 999;
    const CountResult refused = CountPictureFile(big, r, nullptr);
    EXPECT_EQ(refused.status, kStatusFailed);
    EXPECT_NE(refused.error.find("voxels"), std::string::npos) << refused.error;
    EXPECT_NE(refused.error.find("(raise it with --max-pixels N)"), std::string::npos);
}

TEST(VolumeRun, RequestsAVolumeCannotServe) {
    CountRequest surfaceAlone;
    surfaceAlone.surface = true;
    CountRequest lacunarity;
    lacunarity.stack = true;
    lacunarity.lacunarity = true;
    const struct {
        // Points at the requests above, so they must outlive the table.
        const CountRequest* request;
        const char* message;
    } cases[] = {
        {&surfaceAlone, "--surface counts the surface of a volume: it needs --stack"},
        {&lacunarity, "--lacunarity is measured on pictures: it cannot be combined with --stack"},
    };
    for (const auto& c : cases) {
        try {
            // The check itself throws, before any file or volume is involved; returning from it is
            // the failure.
            CheckRequest(*c.request);
            ADD_FAILURE() << "taken: " << c.message;
        } catch (const QuimbrelError& e) {
            EXPECT_EQ(e.Kind(), ErrorKind::Usage);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(VolumeRun, DepthFollowsWidthAndHeightInJsonAndFillsTheSummaryColumn) {
    BitVolume v;
    // Three different sides, so a value put into the wrong column shows.
    v.Resize(12, 10, 8);
    v.SetWhite(3, 4, 5, true);
    CountRequest r;
    r.stack = true;
    r.surface = true;
    r.sizes = {2, 4};
    r.sizesGiven = true;
    r.dimension = true;
    CountResult volume = CountVolumeAnalysis(v, r, {}, nullptr);
    ASSERT_TRUE(volume.counted) << volume.error;
    const std::string json = ResultJson(volume).Indented();
    EXPECT_NE(json.find("\"depth\": 8"), std::string::npos) << json;
    EXPECT_NE(json.find("\"surface\": true"), std::string::npos) << json;
    const std::string header = SummaryHeader();
    const std::string row = SummaryRow(volume);
    // Finds the field's index by its name in the header, then skips as many commas in the row. The
    // name is compared together with the comma after it, so a longer name with the same start does
    // not match. It must therefore be in the header and not be the last column, and no field
    // before it may contain a comma.
    const auto column = [](const std::string& line, const std::string& name,
                           const std::string& head) {
        size_t index = 0;
        for (size_t at = 0; head.compare(at, name.size() + 1, name + ",") != 0; ++index) {
            at = head.find(',', at) + 1;
        }
        size_t at = 0;
        for (size_t i = 0; i < index; ++i) {
            at = line.find(',', at) + 1;
        }
        // For the last field there is no further comma, and the huge length that results makes
        // substr take the rest of the line.
        return line.substr(at, line.find(',', at) - at);
    };
    EXPECT_EQ(column(row, "width", header), "12");
    EXPECT_EQ(column(row, "height", header), "10");
    EXPECT_EQ(column(row, "depth", header), "8");
    // A picture's result has no depth anywhere.
    CountResult picture = volume;
    picture.depth = 0;
    picture.surface = false;
    EXPECT_EQ(ResultJson(picture).Indented().find("depth"), std::string::npos);
    // The column stays in the header for pictures too, so rows of both kinds line up; its field is
    // empty rather than 0.
    EXPECT_EQ(column(SummaryRow(picture), "depth", header), "");
    // The per-size CSV and the table are a picture's.
    EXPECT_EQ(FormatCsvRows(volume, false), FormatCsvRows(picture, false));
    EXPECT_EQ(FormatTable(volume, false), FormatTable(picture, false));
}

} // namespace
