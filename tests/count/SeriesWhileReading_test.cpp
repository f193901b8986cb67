// A series counted while a bitmap file is read (no whole plane held) against
// the same file read into a plane and counted: the same sums, notes and fit
// for 1-bit and 24-bit files, top-down and bottom-up, heights that cut the
// last chunk, series whose chunks are short or long, by the window's rule and
// by a level, on 1 to 8 threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "analysis/BitPlaneCount.h"
#include "analysis/SeriesSink.h"
#include "count/CountRun.h"
#include "platform/ThreadPool.h"

namespace {

void Put(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// A BMP of random pixels: 1-bit (black and white palette), or 24-bit in
// `colours` colours (black, white, then greys), bottom-up or top-down.
std::string WriteBmp(const std::filesystem::path& path, int32_t w, int32_t h, int bpp,
                     bool bottomUp, int colours, uint32_t seed) {
    std::mt19937 random(seed);
    const uint32_t stride = ((static_cast<uint32_t>(w) * static_cast<uint32_t>(bpp) + 31) / 32) * 4;
    const uint32_t palette = bpp == 1 ? 8 : 0;
    const uint32_t offset = 14 + 40 + palette;
    std::vector<uint8_t> f{'B', 'M'};
    Put(f, offset + stride * static_cast<uint32_t>(h), 4);
    Put(f, 0, 4);
    Put(f, offset, 4);
    Put(f, 40, 4);
    Put(f, static_cast<uint32_t>(w), 4);
    Put(f, static_cast<uint32_t>(bottomUp ? h : -h), 4);
    Put(f, 1, 2);
    Put(f, static_cast<uint32_t>(bpp), 2);
    Put(f, 0, 4);
    Put(f, stride * static_cast<uint32_t>(h), 4);
    Put(f, 2835, 4);
    Put(f, 2835, 4);
    Put(f, bpp == 1 ? 2 : 0, 4);
    Put(f, 0, 4);
    if (bpp == 1) {
        Put(f, 0x000000, 4);
        Put(f, 0xFFFFFF, 4);
    }
    // Blobs rather than noise, so that boxes of every class occur at every size.
    for (int32_t y = 0; y < h; ++y) {
        std::vector<uint8_t> row(stride, 0);
        for (int32_t x = 0; x < w; ++x) {
            const bool white = ((x / 7 + y / 5) % 3 != 0) != (random() % 9 == 0);
            if (bpp == 1) {
                row[static_cast<size_t>(x / 8)] |=
                    static_cast<uint8_t>(white ? 0x80 >> (x % 8) : 0);
            } else {
                const auto c =
                    static_cast<uint8_t>(colours > 2 && random() % 50 == 0
                                             ? 100 + random() % static_cast<uint32_t>(colours - 2)
                                             : (white ? 255 : 0));
                row[static_cast<size_t>(3 * x)] = c;
                row[static_cast<size_t>(3 * x + 1)] = c;
                row[static_cast<size_t>(3 * x + 2)] = c;
            }
        }
        f.insert(f.end(), row.begin(), row.end());
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(std::fwrite(f.data(), 1, f.size(), file), f.size());
    std::fclose(file);
    return path.string();
}

void ExpectSameSums(const std::vector<BoxSums>& a, const std::vector<BoxSums>& b,
                    const std::string& what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].Black, b[i].Black) << what << " size #" << i;
        EXPECT_EQ(a[i].White, b[i].White) << what << " size #" << i;
        EXPECT_EQ(a[i].BlackWhite, b[i].BlackWhite) << what << " size #" << i;
        EXPECT_EQ(a[i].BPlusBW, b[i].BPlusBW) << what << " size #" << i;
    }
}

class SeriesWhileReading : public testing::Test {
protected:
    void SetUp() override {
        Dir = std::filesystem::temp_directory_path() /
              ("series-while-reading-" + std::to_string(::getpid()));
        std::filesystem::create_directories(Dir);
    }
    void TearDown() override { std::filesystem::remove_all(Dir); }
    std::filesystem::path Dir;
};

TEST_F(SeriesWhileReading, GivesThePlanesCountsNotesAndFit) {
    struct Picture {
        int32_t w, h;
        int bpp;
        bool bottomUp;
        int colours;
    };
    const Picture pictures[] = {
        {1000, 1111, 1, true, 2},  {777, 1001, 1, false, 2}, {1030, 913, 24, true, 2},
        {515, 1203, 24, false, 2}, {640, 700, 24, true, 5},  {67, 3, 1, true, 2},
    };
    const std::vector<std::vector<int32_t>> series{
        {2, 3, 4, 6, 8, 12, 16, 32, 64}, // chunks of 192 rows
        {5, 10, 20, 40},                 // 40
        {9, 11, 13, 17, 19, 20},         // too long: a whole plane
        {1, 2, 700},
    };
    uint32_t seed = 1;
    for (const Picture& p : pictures) {
        const std::string file = WriteBmp(Dir / ("p" + std::to_string(seed) + ".bmp"), p.w, p.h,
                                          p.bpp, p.bottomUp, p.colours, seed);
        ++seed;
        for (const std::vector<int32_t>& sizes : series) {
            for (const unsigned threads : {1U, 3U, 8U}) {
                for (const int level : {-1, 128}) {
                    ThreadPool pool(threads);
                    CountRequest r;
                    r.sizes = sizes;
                    r.sizesGiven = true;
                    r.dimension = true;
                    r.jobs = threads;
                    if (level >= 0) {
                        r.threshold = ThresholdMode::Level;
                        r.thresholdLevel = level;
                    }
                    const CountResult streamed = CountPictureFile(file, r, &pool);
                    CountResult planed;
                    planed.file = file;
                    BitPlane plane;
                    ReadCountPlane(file, r, plane, planed, &pool);
                    planed.sizes = sizes;
                    CountPlane(plane, r, planed, &pool);
                    const std::string what = file + " sizes from " + std::to_string(sizes.front()) +
                                             ", " + std::to_string(threads) + " threads, level " +
                                             std::to_string(level);
                    EXPECT_EQ(streamed.threshold, planed.threshold) << what;
                    EXPECT_EQ(streamed.width, p.w) << what;
                    EXPECT_EQ(streamed.height, p.h) << what;
                    EXPECT_EQ(streamed.error, planed.error) << what;
                    ExpectSameSums(streamed.sums, planed.sums, what);
                    ASSERT_EQ(streamed.notes.size(), planed.notes.size()) << what;
                    for (size_t i = 0; i < streamed.notes.size(); ++i) {
                        EXPECT_EQ(streamed.notes[i].text, planed.notes[i].text) << what;
                    }
                    ASSERT_EQ(streamed.fit.has_value(), planed.fit.has_value()) << what;
                    if (streamed.fit) {
                        EXPECT_EQ(streamed.fit->value, planed.fit->value) << what;
                    }
                }
            }
        }
    }
}

// A plane large enough that the series is counted in several chunks of rows
// per tree: every size as it counts alone.
TEST(SeriesCounter, ChunksOfAPlaneCountAsTheWholePlane) {
    BitPlane plane;
    plane.Resize(2113, 2100);
    std::mt19937_64 random(7);
    for (int32_t y = 0; y < plane.Height; ++y) {
        uint64_t* row = plane.Row(y);
        for (size_t w = 0; w < plane.WordsPerRow; ++w) {
            row[w] = (y / 40) % 2 == 0 ? random() & random() : random() | random();
        }
        row[plane.WordsPerRow - 1] &= (uint64_t{1} << (2113 % 64)) - 1;
    }
    const std::vector<int32_t> sizes{2, 3, 4, 6, 8, 12, 16, 32, 64, 5, 10, 7, 3};
    ThreadPool pool(4);
    const std::vector<BoxSums> series = CountSeries(plane, sizes, &pool);
    std::vector<BoxSums> alone;
    for (const int32_t n : sizes) {
        alone.push_back(CountBitPlane(plane, n));
    }
    ExpectSameSums(series, alone, "CountSeries on 4 threads");

    // Fed chunk by chunk, last chunk first, to a counter of its own.
    SeriesCounter counter(plane.Width, plane.Height, sizes);
    const int64_t chunk = counter.ChunkRows(1 << 20);
    ASSERT_GT(chunk, 0);
    for (int64_t y0 = (plane.Height - 1) / chunk * chunk; y0 >= 0; y0 -= chunk) {
        counter.Count(y0, std::min<int64_t>(y0 + chunk, plane.Height),
                      plane.Row(static_cast<int32_t>(y0)), plane.WordsPerRow);
    }
    ExpectSameSums(counter.Sums(&pool), alone, "SeriesCounter, chunks in reverse");
}

// Rows that leave a chunk before it is whole, or come twice, make the count
// unusable rather than wrong.
TEST(SeriesSink, RowsOutOfOrderAreNotCounted) {
    const auto sizes = [](int32_t, int32_t) { return std::vector<int32_t>{2, 4}; };
    const size_t stride = 3 * 10;
    const std::vector<uint8_t> rows(stride * 8, 255); // up to 8 white rows of 10 pixels
    {
        SeriesSink sink(sizes, 1);
        sink.Begin(10, 600); // chunks of 4 rows
        ASSERT_EQ(sink.PartRows(), 4);
        for (int32_t y = 0; y < 600; ++y) {
            sink.Rows(y, 1, rows.data(), stride);
        }
        EXPECT_TRUE(sink.Counted());
        EXPECT_EQ(sink.Sums(nullptr)[0].White, 5 * 300.0);
    }
    {
        SeriesSink sink(sizes, 1);
        sink.Begin(10, 600);
        sink.Rows(0, 2, rows.data(), stride);
        sink.Rows(4, 4, rows.data(), stride); // rows 2 and 3 never came
        sink.Rows(2, 2, rows.data(), stride);
        EXPECT_FALSE(sink.Counted());
    }
    {
        SeriesSink sink(sizes, 1);
        sink.Begin(10, 8);
        sink.Rows(0, 8, rows.data(), stride);
        sink.Rows(4, 4, rows.data(), stride); // again
        EXPECT_FALSE(sink.Counted());
    }
}

} // namespace
