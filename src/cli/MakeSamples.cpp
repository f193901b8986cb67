// quimbrel-make-samples [FOLDER]: writes the sample pictures (black figures on
// white, 1-bit bitmap files) into FOLDER, an existing folder, by default
// "samples". The figures are
// computed with integer arithmetic or correctly rounded double operations only,
// so every run on every machine writes the same bytes.
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "SampleBitmap.h"

namespace {

// Whether base-3 digits of x and y are never both 1: the Sierpinski carpet.
bool InCarpet(int32_t x, int32_t y) {
    for (; x > 0 || y > 0; x /= 3, y /= 3) {
        if (x % 3 == 1 && y % 3 == 1) {
            return false;
        }
    }
    return true;
}

// Whether no base-3 digit of v is 1: the middle-thirds Cantor set.
bool InCantor(int32_t v) {
    for (; v > 0; v /= 3) {
        if (v % 3 == 1) {
            return false;
        }
    }
    return true;
}

SampleBitmap Carpet() {
    SampleBitmap b(729, 729);
    for (int32_t y = 0; y < 729; ++y) {
        for (int32_t x = 0; x < 729; ++x) {
            if (InCarpet(x, y)) {
                b.SetBlack(x, y);
            }
        }
    }
    return b;
}

SampleBitmap CantorDust() {
    SampleBitmap b(729, 729);
    for (int32_t y = 0; y < 729; ++y) {
        for (int32_t x = 0; x < 729; ++x) {
            if (InCantor(x) && InCantor(y)) {
                b.SetBlack(x, y);
            }
        }
    }
    return b;
}

// Pascal's triangle modulo 2, right angle at the bottom left.
SampleBitmap SierpinskiTriangle() {
    SampleBitmap b(512, 512);
    for (int32_t y = 0; y < 512; ++y) {
        for (int32_t x = 0; x < 512; ++x) {
            if ((x & (511 - y)) == 0) {
                b.SetBlack(x, y);
            }
        }
    }
    return b;
}

struct Point {
    double x;
    double y;
};

void KochPoints(Point a, Point b, int level, std::vector<Point>& out) {
    if (level == 0) {
        out.push_back(b);
        return;
    }
    const Point d{(b.x - a.x) / 3, (b.y - a.y) / 3};
    const Point p1{a.x + d.x, a.y + d.y};
    const Point p3{a.x + 2 * d.x, a.y + 2 * d.y};
    // The middle third turned 60 degrees upwards (y grows downwards).
    const double s = std::sqrt(3.0) / 2;
    const Point p2{p1.x + d.x / 2 + d.y * s, p1.y + d.y / 2 - d.x * s};
    KochPoints(a, p1, level - 1, out);
    KochPoints(p1, p2, level - 1, out);
    KochPoints(p2, p3, level - 1, out);
    KochPoints(p3, b, level - 1, out);
}

// Level 6 over a 728-pixel base: 4096 segments about one pixel long. 729 x 243
// pixels, so that every box of size 3^k lies wholly inside (weight 1).
SampleBitmap KochCurve() {
    SampleBitmap b(729, 243);
    std::vector<Point> points{{0, 236}};
    KochPoints({0, 236}, {728, 236}, 6, points);
    for (size_t i = 1; i < points.size(); ++i) {
        b.DrawLine(static_cast<int32_t>(std::lround(points[i - 1].x)),
                   static_cast<int32_t>(std::lround(points[i - 1].y)),
                   static_cast<int32_t>(std::lround(points[i].x)),
                   static_cast<int32_t>(std::lround(points[i].y)));
    }
    return b;
}

// SplitMix64: a fixed sequence for a fixed seed, the same everywhere.
class SplitMix64 {
public:
    explicit SplitMix64(uint64_t seed) : State(seed) {}
    uint64_t Next() {
        uint64_t z = (State += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

private:
    uint64_t State;
};

// The graph of a random walk, one column per step, each step uniform in
// -40 ... 40 pixels and reflected at the top and bottom edge: a Brownian
// profile, dimension 1.5 at box sizes well below the square of the step spread.
SampleBitmap Coastline() {
    constexpr int32_t kW = 1024;
    constexpr int32_t kH = 1024;
    SampleBitmap b(kW, kH);
    SplitMix64 random(20240611);
    int32_t y = kH / 2;
    b.SetBlack(0, y);
    for (int32_t x = 1; x < kW; ++x) {
        int32_t next = y + static_cast<int32_t>(random.Next() % 81) - 40;
        if (next < 0) {
            next = -next;
        }
        if (next > kH - 1) {
            next = 2 * (kH - 1) - next;
        }
        b.DrawLine(x, y, x, next);
        y = next;
    }
    return b;
}

SampleBitmap Disc() {
    SampleBitmap b(640, 640);
    for (int32_t y = 0; y < 640; ++y) {
        for (int32_t x = 0; x < 640; ++x) {
            const int32_t dx = 2 * x + 1 - 640;
            const int32_t dy = 2 * y + 1 - 640;
            if (dx * dx + dy * dy <= 600 * 600) {
                b.SetBlack(x, y);
            }
        }
    }
    return b;
}

SampleBitmap Diagonal() {
    SampleBitmap b(729, 729);
    b.DrawLine(0, 0, 728, 728);
    return b;
}

SampleBitmap Dot() {
    SampleBitmap b(64, 64);
    b.SetBlack(32, 32);
    return b;
}

struct Sample {
    const char* file;
    std::function<SampleBitmap()> make;
};

constexpr const char* kUsage =
    "Usage: quimbrel-make-samples [FOLDER]\n"
    "Writes the sample pictures into FOLDER, an existing folder (default: samples),\n"
    "replacing files of the same names, and prints the path of each.\n"
    "\n"
    "Options:\n"
    "  -h, --help  Display this help and exit.\n";

// Says what is wrong with the command line and where help is; exit status 2.
int UsageFailure(const std::string& message) {
    std::fprintf(stderr, "quimbrel-make-samples: %s\n", message.c_str());
    std::fputs("Try 'quimbrel-make-samples --help' for more information.\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    // At most one folder name; "--" ends the options.
    std::vector<std::string> folders;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options && (arg == "-h" || arg == "--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (options && arg == "--") {
            options = false;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            return UsageFailure("unknown option '" + std::string(arg) + "'");
        } else {
            folders.emplace_back(arg);
        }
    }
    if (folders.size() > 1) {
        return UsageFailure("one FOLDER only, " + std::to_string(folders.size()) + " given");
    }
    const std::string folder = folders.empty() ? "samples" : folders.front();
    const std::vector<Sample> samples{
        {"carpet.bmp", Carpet},
        {"dust.bmp", CantorDust},
        {"triangle.bmp", SierpinskiTriangle},
        {"koch.bmp", KochCurve},
        {"coastline.bmp", Coastline},
        {"disc.bmp", Disc},
        {"line.bmp", Diagonal},
        {"dot.bmp", Dot},
    };
    try {
        for (const Sample& s : samples) {
            const std::string path = folder + "/" + s.file;
            s.make().Save(path);
            std::printf("%s\n", path.c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quimbrel-make-samples: %s\n", e.what());
        return 1;
    }
    return 0;
}
