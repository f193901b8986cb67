// The TIFF reader on arbitrary bytes: every input is either delivered to the
// sink as whole rows, each row once and inside the picture, or refused with
// QuimbrelError. The pixel limit bounds the picture and, through the reader's
// checks, every tile and strip buffer: run with -malloc_limit_mb to catch an
// allocation beyond what the declared picture needs.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bitmap/BitPlane.h"
#include "picture/TiffFile.h"
#include "platform/Error.h"
#include "platform/File.h"

namespace {

// Small pictures only: a few header bytes may claim a huge one, and time spent
// decoding it is time not spent in the parser.
constexpr int64_t kMaxPixels = 512 * 512;

// Checks what the reader promises of its deliveries, and reads every byte.
class CheckingSink : public IRowSink {
public:
    void Begin(int32_t width, int32_t height) override {
        if (began_ || width < 1 || height < 1 ||
            static_cast<int64_t>(width) * height > kMaxPixels) {
            std::abort();
        }
        began_ = true;
        seen_.assign(static_cast<size_t>(height), false);
        plane_.Resize(width, height);
    }
    // Deep rows too, so that the 16-bit path is fuzzed: each checked as a row.
    bool TakesDeepRows() const override { return deep_; }
    void DeepRows(int32_t y, int32_t count, const uint16_t* rgb, size_t stride) override {
        std::vector<uint8_t> row(3 * static_cast<size_t>(plane_.Width));
        const auto* bytes = reinterpret_cast<const uint8_t*>(rgb);
        for (int32_t r = 0; r < count; ++r) {
            const auto* px = reinterpret_cast<const uint16_t*>(bytes + stride * static_cast<size_t>(r));
            for (size_t i = 0; i < row.size(); ++i) {
                row[i] = Narrow16(px[i]);
            }
            Rows(y + r, 1, row.data(), row.size());
        }
    }
    explicit CheckingSink(bool deep) : deep_(deep) {}
    void Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) override {
        if (!began_ || count < 1 || y < 0 ||
            static_cast<size_t>(y) + static_cast<size_t>(count) > seen_.size()) {
            std::abort();
        }
        for (int32_t r = 0; r < count; ++r) {
            if (seen_[static_cast<size_t>(y + r)]) {
                std::abort(); // a row delivered twice
            }
            seen_[static_cast<size_t>(y + r)] = true;
        }
        // Packing the band reads every pixel byte of it, which ASan checks.
        BitPlaneSink(plane_, WhiteRule{}).Rows(y, count, pixels, stride);
    }
    // Whether a read that returned delivered the whole picture.
    bool Complete() const {
        return began_ && std::find(seen_.begin(), seen_.end(), false) == seen_.end();
    }

private:
    bool deep_ = false;
    bool began_ = false;
    std::vector<bool> seen_;
    BitPlane plane_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // libtiff reads a file: hand it the input as an anonymous in-memory one.
    static const int fd = memfd_create("fuzz.tif", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 ||
        pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    static const file::Fd input(::dup(fd));
    // Every other input's 16-bit rows go deep.
    CheckingSink sink(size % 2 == 0);
    ReadLimits limits;
    limits.maxPixels = kMaxPixels;
    try {
        ReadTiff(input, size, "fuzz.tif", sink, limits);
    } catch (const QuimbrelError&) {
        return 0;
    }
    if (!sink.Complete()) {
        std::abort(); // a read reported as done that left rows out
    }
    return 0;
}
