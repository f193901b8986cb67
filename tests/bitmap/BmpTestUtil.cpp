/*
 * Builds BMP files in memory from a list of header fields, gathers decoded rows for checking, and
 * runs loads in a memory-capped child process. BuildBmp first collects everything that lies
 * between the 14-byte file header and the pixels, because the pixel offset and file size in that
 * header depend on its length. CollectSink stores rows as they arrive and counts them. Ask its
 * Problems before its Differences: a row that never came stays zero and would pass for a black
 * one.
 */
#include "BmpTestUtil.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

#include <sys/resource.h>

namespace bmptest {

namespace {

// Appends the low `bytes` bytes of `v`, lowest first, the order BMP uses: Put(out, 0x4D42, 2)
// gives 42 4D, the letters BM.
void Put(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// Counts from `rowStart`, not from the start of `out`, so a row is padded alike wherever it
// begins: two 24-bit pixels take 6 bytes and get 2 zeros.
void PadRow(std::vector<uint8_t>& out, size_t rowStart) {
    while ((out.size() - rowStart) % 4 != 0) {
        out.push_back(0);
    }
}

} // namespace

std::vector<uint8_t> BuildBmp(const BmpLayout& s) {
    std::vector<uint8_t> info;
    if (s.headerSize == 12) {
        Put(info, 12, 4);
        Put(info, static_cast<uint16_t>(s.width), 2);
        Put(info, static_cast<uint16_t>(s.height), 2);
        Put(info, s.planes, 2);
        Put(info, s.bitCount, 2);
    } else {
        Put(info, s.headerSize, 4);
        Put(info, static_cast<uint32_t>(s.width), 4);
        // The cast keeps the two's complement bits, so a height of -2 is stored as FE FF FF FF.
        Put(info, static_cast<uint32_t>(s.height), 4);
        Put(info, s.planes, 2);
        Put(info, s.bitCount, 2);
        Put(info, s.compression, 4);
        Put(info, s.sizeImage, 4);
        Put(info, 2835, 4); // 72 dpi, as most writers put it
        Put(info, 2835, 4);
        Put(info, s.clrUsed, 4);
        Put(info, 0, 4);
        if (s.headerSize > 40) {
            for (uint32_t m : s.masks) {
                Put(info, m, 4);
            }
        }
        while (info.size() < s.headerSize) {
            info.push_back(0);
        }
        info.resize(s.headerSize); // a header shorter than 40 bytes is cut
        // Here the masks follow the header instead of lying inside it, so three of them push the
        // colour table and the pixels back by 12 bytes.
        if (s.headerSize == 40) {
            for (uint32_t m : s.masks) {
                Put(info, m, 4);
            }
        }
    }
    for (Color c : s.palette) {
        Put(info, c & 0xFF, 1);
        Put(info, (c >> 8) & 0xFF, 1);
        Put(info, (c >> 16) & 0xFF, 1);
        if (s.headerSize != 12) {
            Put(info, 0, 1);
        }
    }
    for (int64_t i = 0; i < s.gap; ++i) {
        info.push_back(0xEE);
    }
    // The gap is already in `info`, so the default offset points past it: a 40-byte header with
    // two palette entries and no gap gives 14 + 40 + 8 = 62. A given offset is only written down
    // and does not move the pixels, so a test can state one that is wrong.
    const uint64_t off = s.offBits >= 0 ? static_cast<uint64_t>(s.offBits) : 14 + info.size();
    std::vector<uint8_t> out;
    Put(out, 0x4D42, 2);
    Put(out, 14 + info.size() + s.pixels.size(), 4);
    Put(out, 0, 4);
    Put(out, off, 4);
    out.insert(out.end(), info.begin(), info.end());
    out.insert(out.end(), s.pixels.begin(), s.pixels.end());
    return out;
}

std::vector<uint8_t> Rows24(const std::vector<std::vector<Color>>& rows) {
    std::vector<uint8_t> out;
    for (const auto& row : rows) {
        const size_t start = out.size();
        for (Color c : row) {
            out.push_back(static_cast<uint8_t>(c));
            out.push_back(static_cast<uint8_t>(c >> 8));
            out.push_back(static_cast<uint8_t>(c >> 16));
        }
        PadRow(out, start);
    }
    return out;
}

std::vector<uint8_t> Rows8(const std::vector<std::vector<uint8_t>>& rows) {
    std::vector<uint8_t> out;
    for (const auto& row : rows) {
        const size_t start = out.size();
        out.insert(out.end(), row.begin(), row.end());
        PadRow(out, start);
    }
    return out;
}

Color PixelAt(const TFastBMP& bmp, int x, int y) {
    const uint8_t* p = bmp.Rows[y] + 3 * x;
    return static_cast<Color>(p[0]) | (static_cast<Color>(p[1]) << 8) |
           (static_cast<Color>(p[2]) << 16);
}

void FillPattern(TFastBMP& bmp, uint32_t seed) {
    for (int32_t i = 0; i < bmp.ImageSize; ++i) {
        bmp.Bits[i] = static_cast<uint8_t>((static_cast<uint32_t>(i) * 2654435761u + seed) >> 13);
    }
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + p.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + p.string());
    }
}

// Leaves the band and outside counts as they are: rows delivered before Begin find height_ 0,
// count as outside, and must still show up in Problems.
void CollectSink::Begin(int32_t width, int32_t height) {
    ++begins_;
    width_ = width;
    height_ = height;
    pixels_.assign(size_t{3} * static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    seen_.assign(static_cast<size_t>(height), 0);
}

void CollectSink::Rows(int32_t y, int32_t count, const uint8_t* pixels, size_t stride) {
    ++bands_;
    const size_t bytes = size_t{3} * static_cast<size_t>(width_);
    for (int32_t i = 0; i < count; ++i) {
        // A row outside the picture is counted but not stored, since the copy below would write
        // beyond `pixels_`.
        if (y + i < 0 || y + i >= height_) {
            ++outside_;
            continue;
        }
        ++seen_[static_cast<size_t>(y + i)];
        std::memcpy(pixels_.data() + bytes * static_cast<size_t>(y + i),
                    pixels + stride * static_cast<size_t>(i), bytes);
    }
}

std::string CollectSink::Problems() const {
    if (begins_ != 1) {
        return "Begin came " + std::to_string(begins_) + " times";
    }
    if (outside_ != 0) {
        return std::to_string(outside_) + " rows outside the picture";
    }
    for (size_t y = 0; y < seen_.size(); ++y) {
        if (seen_[y] != 1) {
            return "row " + std::to_string(y) + " came " + std::to_string(seen_[y]) + " times";
        }
    }
    return "";
}

std::string CollectSink::Differences(const TFastBMP& bmp) const {
    if (bmp.Width != width_ || bmp.Height != height_) {
        return "size " + std::to_string(width_) + "x" + std::to_string(height_) + ", loaded " +
               std::to_string(bmp.Width) + "x" + std::to_string(bmp.Height);
    }
    for (int32_t y = 0; y < height_; ++y) {
        // Compares the 3 * width_ colour bytes only, so filler at the end of the bitmap's rows
        // cannot cause a difference.
        if (std::memcmp(Row(y), bmp.Rows[y], size_t{3} * static_cast<size_t>(width_)) != 0) {
            return "row " + std::to_string(y) + " differs";
        }
    }
    return "";
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "bmptest.XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and `path_` can be set
    // only afterwards.
    if (mkdtemp(tmpl.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken write permission from the folder, and then its entries could not be
    // removed. Both calls report through `ec` because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

CappedLoad LoadRefusedUnderCap(const std::string& path, int64_t maxPixels, size_t cap,
                               const std::string& want, ErrorKind kind) {
    const int status = InChild([&] {
        // Sets the hard limit along with the soft one, which an ordinary process cannot raise
        // again; the child takes the cap with it when it exits.
        rlimit lim{cap, cap};
        if (kMemoryIsMeasurable && setrlimit(RLIMIT_AS, &lim) != 0) {
            return int{kNoCap};
        }
        TFastBMP bmp;
        try {
            bmp.LoadBmpFile(path, maxPixels);
        } catch (const QuimbrelError& e) {
            return int{e.what() == want && e.Kind() == kind ? kRefusedAsWanted : kOtherMessage};
        } catch (...) {
            // Running out of memory under the cap ends here as std::bad_alloc, apart from a
            // refusal with the wrong text or kind.
            return int{kOtherFailure};
        }
        return int{kLoaded};
    });
    // The child's exit status is the CappedLoad value itself; -1 means a signal killed it before
    // it could report.
    return status < 0 ? kOtherFailure : static_cast<CappedLoad>(status);
}

} // namespace bmptest
