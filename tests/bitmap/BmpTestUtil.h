// Bitmap files built in code for the reader and writer tests, and a scratch
// folder that removes itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "bitmap/FastBMP.h"
#include "bitmap/RowSink.h"
#include "platform/Error.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BMPTEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BMPTEST_SANITIZED 1
#endif
#endif

namespace bmptest {

// AddressSanitizer and ThreadSanitizer reserve terabytes of address space and
// keep shadow memory beside what a program touches: under them, a cap on the
// address space stops the sanitizer itself, and resident sizes are its own.
// Tests that bound memory then check what they can without the bound.
#if defined(BMPTEST_SANITIZED)
inline constexpr bool kMemoryIsMeasurable = false;
#else
inline constexpr bool kMemoryIsMeasurable = true;
#endif

// Colours are written 0xRRGGBB throughout.
using Color = uint32_t;

// Everything a test file's headers say; each field left alone gives a valid
// uncompressed 24-bit file once width, height and pixels are filled in.
struct BmpLayout {
    uint32_t headerSize = 40;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t planes = 1;
    uint16_t bitCount = 24;
    uint32_t compression = 0;
    uint32_t sizeImage = 0;
    uint32_t clrUsed = 0;
    std::vector<uint32_t> masks; // after a 40-byte header, inside longer ones
    std::vector<Color> palette;  // 4-byte entries (3-byte for the 12-byte header)
    std::vector<uint8_t> pixels; // the pixel data as stored
    int64_t offBits = -1;        // -1: right after the colour table
    int64_t gap = 0;             // bytes between colour table and pixels
};

std::vector<uint8_t> BuildBmp(const BmpLayout& layout);

// Rows of 24-bit pixels as stored (first row first), each padded to 4 bytes.
std::vector<uint8_t> Rows24(const std::vector<std::vector<Color>>& rows);
// Rows of 8-bit indices, each padded to 4 bytes.
std::vector<uint8_t> Rows8(const std::vector<std::vector<uint8_t>>& rows);

Color PixelAt(const TFastBMP& bmp, int x, int y);
// Fills the buffer with a pattern that depends on `seed`.
void FillPattern(TFastBMP& bmp, uint32_t seed);

std::vector<uint8_t> ReadAll(const std::filesystem::path& p);
void WriteAll(const std::filesystem::path& p, const std::vector<uint8_t>& bytes);

// Keeps the rows a decoder delivers, in memory of its own, and counts how often
// each row came.
class CollectSink : public IRowSink {
public:
    void Begin(int32_t width, int32_t height) override;
    void Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) override;

    // "" when Begin came once and every row exactly once; otherwise what went wrong.
    std::string Problems() const;
    const uint8_t* Row(int32_t y) const { return pixels_.data() + 3 * size_t(width_) * size_t(y); }
    // "" when the picture equals `bmp`'s; otherwise the first row that differs.
    std::string Differences(const TFastBMP& bmp) const;

    int32_t width_ = 0;
    int32_t height_ = 0;
    int begins_ = 0;
    int bands_ = 0;

private:
    std::vector<uint8_t> pixels_;
    std::vector<int> seen_;
    int outside_ = 0;
};

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Runs `body` in a child process and returns its exit status (-1: killed).
template <class F> int InChild(F body) {
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What LoadRefusedUnderCap found.
enum CappedLoad {
    kRefusedAsWanted = 0,
    kOtherMessage = 1,
    kNoCap = 2,
    kOtherFailure = 3, // out of memory, among others
    kLoaded = 4,
};

// Loads `path` with the pixel limit `maxPixels` (0: none) in a child process
// whose address space is capped at `cap` bytes (where memory is measurable),
// so that a reader that allocates for a claim before checking it runs out.
CappedLoad LoadRefusedUnderCap(const std::string& path, int64_t maxPixels, size_t cap,
                               const std::string& want, ErrorKind kind);

} // namespace bmptest
