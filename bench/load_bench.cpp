// LoadBmpFile of an 8192 x 8192 picture, stored 24-bit, as an 8-bit palette
// file and as a 1-bit file, each against a baseline timed in the same
// iterations: a read of the same file plus one write of the 24-bit picture's
// ImageSize bytes into a fresh picture, on the load's threads and pages
// (Baseline). The counter "ratio" is load time over baseline time.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bitmap/BmpDecode.h"
#include "bitmap/FastBMP.h"

namespace {

constexpr int32_t kSide = 8192;

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) {
        v[at + static_cast<size_t>(i)] = static_cast<uint8_t>(x >> (8 * i));
    }
}

struct Files {
    std::filesystem::path dir;
    std::string rgb24;
    std::string pal8;
    std::string pal1;
    size_t imageSize24 = 0;

    Files() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "loadbench.XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder");
        }
        dir = tmpl;
        rgb24 = (dir / "rgb24.bmp").string();
        pal8 = (dir / "pal8.bmp").string();
        pal1 = (dir / "pal1.bmp").string();

        // A 256-colour picture, so that both files show the same pixels.
        std::vector<uint8_t> palette(256 * 4);
        for (int i = 0; i < 256; ++i) {
            palette[static_cast<size_t>(4 * i)] = static_cast<uint8_t>(i * 7);
            palette[static_cast<size_t>(4 * i + 1)] = static_cast<uint8_t>(255 - i);
            palette[static_cast<size_t>(4 * i + 2)] = static_cast<uint8_t>(i * 13);
        }
        auto index = [](int x, int y) { return static_cast<uint8_t>((x / 3) ^ (y * 5) ^ (x * y)); };

        TFastBMP pic;
        pic.SetDimensions(kSide, kSide);
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                std::memcpy(pic.Rows[y] + 3 * x, &palette[size_t{4} * index(x, y)], 3);
            }
        }
        pic.SaveBmpFile(rgb24);
        imageSize24 = static_cast<size_t>(pic.ImageSize);

        const size_t head = 14 + 40 + palette.size();
        std::vector<uint8_t> file(head + size_t{kSide} * kSide);
        file[0] = 'B';
        file[1] = 'M';
        Put32(file, 2, static_cast<uint32_t>(file.size()));
        Put32(file, 10, static_cast<uint32_t>(head));
        Put32(file, 14, 40);
        Put32(file, 18, kSide);
        Put32(file, 22, static_cast<uint32_t>(-kSide)); // top-down, as the buffer
        file[26] = 1;
        file[28] = 8;
        std::memcpy(&file[54], palette.data(), palette.size());
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                file[head + size_t{kSide} * static_cast<size_t>(y) + static_cast<size_t>(x)] =
                    index(x, y);
            }
        }
        std::FILE* f = std::fopen(pal8.c_str(), "wb");
        if (f == nullptr || std::fwrite(file.data(), 1, file.size(), f) != file.size() ||
            std::fclose(f) != 0) {
            throw std::runtime_error("cannot write " + pal8);
        }

        // A black-and-white picture, bottom-up as most writers store it.
        constexpr size_t stride1 = kSide / 8;
        const size_t head1 = 14 + 40 + 8;
        std::vector<uint8_t> one(head1 + stride1 * kSide);
        one[0] = 'B';
        one[1] = 'M';
        Put32(one, 2, static_cast<uint32_t>(one.size()));
        Put32(one, 10, static_cast<uint32_t>(head1));
        Put32(one, 14, 40);
        Put32(one, 18, kSide);
        Put32(one, 22, kSide);
        one[26] = 1;
        one[28] = 1;
        Put32(one, 58, 0x00FFFFFF); // colour 1 white, colour 0 black
        for (size_t i = head1; i < one.size(); ++i) {
            one[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
        }
        f = std::fopen(pal1.c_str(), "wb");
        if (f == nullptr || std::fwrite(one.data(), 1, one.size(), f) != one.size() ||
            std::fclose(f) != 0) {
            throw std::runtime_error("cannot write " + pal1);
        }
        TFastBMP bw;
        bw.LoadBmpFile(pal1);
        // The first stored byte holds the bottom row's first 8 pixels, high bit first.
        for (int x = 0; x < 8; ++x) {
            const bool white = ((one[head1] >> (7 - x)) & 1) != 0;
            if (bw.Rows[kSide - 1][3 * x] != (white ? 255 : 0)) {
                throw std::runtime_error("the 1-bit file does not load as written");
            }
        }

        // Both files decode to the same picture: the benchmark compares like with like.
        TFastBMP a;
        TFastBMP b;
        a.LoadBmpFile(rgb24);
        b.LoadBmpFile(pal8);
        for (int y = 0; y < kSide; ++y) {
            if (std::memcmp(a.Rows[kSide - 1 - y], b.Rows[y], size_t{3} * kSide) != 0) {
                throw std::runtime_error("the two files do not hold the same picture");
            }
        }
    }
    ~Files() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Files& TestFiles() {
    static Files files;
    return files;
}

// What the load cannot do without: the file read and the 24-bit picture's
// ImageSize bytes written once, with the load's thread count and page policy.
// A fresh TFastBMP takes its pixels from the same allocator as a load (large
// blocks mapped as fresh pages, huge pages asked for); the same runner as the
// decoder's (up to 8 threads of its own per run) then reads the file in bands,
// each job its own band into its own fresh memory, and fills its band of the
// picture from it.
void Baseline(const std::string& path, size_t imageSize) {
    static const JobRunner threads =
        OwnThreads(std::min(std::max(std::thread::hardware_concurrency(), 1U), 8U));
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    fstat(fd, &st);
    const auto size = static_cast<size_t>(st.st_size);
    TFastBMP out;
    out.SetDimensions(kSide, kSide);
    const size_t jobs = 4 * threads.threads;
    threads.run(jobs, [&](size_t j) {
        const size_t from = size * j / jobs;
        const size_t to = size * (j + 1) / jobs;
        auto data = std::make_unique_for_overwrite<uint8_t[]>(to - from + 1);
        size_t done = 0;
        while (from + done < to) {
            const ssize_t r = pread(fd, data.get() + done, to - from - done,
                                    static_cast<off_t>(from + done));
            if (r <= 0) {
                break;
            }
            done += static_cast<size_t>(r);
        }
        benchmark::DoNotOptimize(data.get());
        const size_t outFrom = imageSize * j / jobs;
        const size_t outTo = imageSize * (j + 1) / jobs;
        std::memset(out.Bits + outFrom, data[done / 2], outTo - outFrom);
    });
    close(fd);
    benchmark::DoNotOptimize(out.Bits);
    benchmark::ClobberMemory();
}

template <class F> double Seconds(F f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void RunLoad(benchmark::State& state, const std::string& path) {
    Files& files = TestFiles();
    double load = 0;
    double base = 0;
    for (auto _ : state) {
        const double l = Seconds([&] {
            TFastBMP fresh; // a first load: no section to reuse
            fresh.LoadBmpFile(path);
            benchmark::DoNotOptimize(fresh.Bits);
        });
        const double b = Seconds([&] { Baseline(path, files.imageSize24); });
        state.SetIterationTime(l);
        load += l;
        base += b;
    }
    state.counters["baseline_ms"] =
        benchmark::Counter(base * 1e3 / static_cast<double>(state.iterations()));
    state.counters["ratio"] = load / base;
}

void BM_Load24(benchmark::State& state) {
    RunLoad(state, TestFiles().rgb24);
}
void BM_Load8Palette(benchmark::State& state) {
    RunLoad(state, TestFiles().pal8);
}

void BM_Load1(benchmark::State& state) {
    RunLoad(state, TestFiles().pal1);
}

BENCHMARK(BM_Load24)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Load8Palette)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Load1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
