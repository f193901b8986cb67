// Volumes: a 512^3 stack of 8-bit slices, uncompressed (128 MB), read into a
// bit volume and counted over the default series, reported in "x_read" as a
// multiple of reading the same file plainly (as `cat` does); and every
// placement over the default series of a 256^3 volume, reported in "x_origin"
// as a multiple of counting the grid at (0, 0, 0) for the same sizes, the
// whole series and each size alone. All measured in the same run, with a pool
// of up to 6 threads.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Ratio.h"

#include "analysis/BitVolume.h"
#include "analysis/SizeSeries.h"
#include "platform/ThreadPool.h"
#include "analysis/VolumeCount.h"
#include "analysis/VolumePlacements.h"
#include "picture/TiffStack.h"

namespace {

ThreadPool& Pool() {
    static ThreadPool pool(std::min(6U, ThreadPool::HardwareThreads()));
    return pool;
}

JobRunner PoolRunner() {
    JobRunner r;
    r.threads = Pool().Size();
    r.run = [](size_t count, const std::function<void(size_t)>& job) {
        Pool().ParallelFor(count, job);
    };
    return r;
}

// Grey blobs: white where a few overlapping waves pass a level, as pores in a
// scanned sample.
uint8_t Level(int x, int y, int z) {
    const double v = std::sin(x * 0.05) + std::sin(y * 0.07 + z * 0.02) + std::sin(z * 0.045 + x * 0.01);
    return v > 0.6 ? 255 : static_cast<uint8_t>(100 + 40 * v);
}

constexpr int kStackSide = 512;

const std::string& StackFile() {
    static const std::string path = [] {
        const std::string p = (std::filesystem::temp_directory_path() /
                               ("quimbrel-bench-stack-" + std::to_string(getpid()) + ".tif"))
                                  .string();
        TIFF* t = TIFFOpen(p.c_str(), "w");
        std::vector<uint8_t> row(kStackSide);
        for (int z = 0; z < kStackSide; ++z) {
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t{kStackSide});
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t{kStackSide});
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16U);
            for (int y = 0; y < kStackSide; ++y) {
                for (int x = 0; x < kStackSide; ++x) {
                    row[static_cast<size_t>(x)] = Level(x, y, z);
                }
                TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0);
            }
            TIFFWriteDirectory(t);
        }
        TIFFClose(t);
        std::atexit([] { std::filesystem::remove(StackFile()); });
        return p;
    }();
    return path;
}

// The whole file read in 1 MiB blocks, as `cat` reads it.
void PlainRead() {
    const int fd = ::open(StackFile().c_str(), O_RDONLY);
    std::vector<char> buffer(size_t{1} << 20);
    size_t total = 0;
    for (ssize_t got = 0; (got = ::read(fd, buffer.data(), buffer.size())) > 0;) {
        total += static_cast<size_t>(got);
    }
    ::close(fd);
    benchmark::DoNotOptimize(total);
}

double ReadSeconds() {
    static const double seconds = [] {
        PlainRead(); // into the page cache
        return BestSeconds(5, PlainRead);
    }();
    return seconds;
}

void BM_StackPlainRead(benchmark::State& state) {
    MeasureAgainst(state, "x_read", ReadSeconds(), PlainRead);
}

void BM_StackReadAndCount(benchmark::State& state) {
    const JobRunner jobs = PoolRunner();
    MeasureAgainst(state, "x_read", ReadSeconds(), [&] {
        BitVolume volume;
        BitVolumeSink sink(volume, TiffPageCount(StackFile()), WhiteRule{});
        ReadTiffStack(StackFile(), sink, 0, &jobs);
        const int32_t side = std::min({volume.Width, volume.Height, volume.Depth});
        for (const int32_t n : DefaultSizeSeries(side, side)) {
            benchmark::DoNotOptimize(CountVolume(volume, n, &Pool()));
        }
    });
}

constexpr int kSide = 256;

const BitVolume& Volume256() {
    static const BitVolume volume = [] {
        BitVolume v;
        v.Resize(kSide, kSide, kSide);
        for (int z = 0; z < kSide; ++z) {
            for (int y = 0; y < kSide; ++y) {
                for (int x = 0; x < kSide; ++x) {
                    v.SetWhite(x, y, z, Level(2 * x, 2 * y, 2 * z) == 255);
                }
            }
        }
        return v;
    }();
    return volume;
}

const std::vector<int32_t>& Sizes256() {
    static const std::vector<int32_t> sizes = DefaultSizeSeries(kSide, kSide);
    return sizes;
}

void OriginSeries() {
    for (const int32_t n : Sizes256()) {
        benchmark::DoNotOptimize(CountVolume(Volume256(), n, &Pool()));
    }
}

double OriginSeconds() {
    static const double seconds = BestSeconds(5, OriginSeries);
    return seconds;
}

void BM_VolumeOrigin(benchmark::State& state) {
    MeasureAgainst(state, "x_origin", OriginSeconds(), OriginSeries);
}

void BM_VolumeAllPlacements(benchmark::State& state) {
    MeasureAgainst(state, "x_origin", OriginSeconds(), [] {
        for (const int32_t n : Sizes256()) {
            benchmark::DoNotOptimize(CountAllVolumePlacements(Volume256(), n, &Pool()));
        }
    });
}

// One size of the series: every placement as a multiple of one placement of
// the same size, to see which sizes weigh most in the whole.
void BM_VolumeAllPlacementsAtSize(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    const double one =
        BestSeconds(5, [n] { benchmark::DoNotOptimize(CountVolume(Volume256(), n, &Pool())); });
    MeasureAgainst(state, "x_origin", one, [n] {
        benchmark::DoNotOptimize(CountAllVolumePlacements(Volume256(), n, &Pool()));
    });
}

void SeriesSizes(benchmark::internal::Benchmark* b) {
    for (const int32_t n : Sizes256()) {
        b->Arg(n);
    }
}

} // namespace

BENCHMARK(BM_StackPlainRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StackReadAndCount)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VolumeOrigin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VolumeAllPlacements)->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VolumeAllPlacementsAtSize)->Apply(SeriesSizes)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
