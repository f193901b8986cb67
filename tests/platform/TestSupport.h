// Small helpers for the graphics stand-in's tests and the bitmap layer's draw
// tests: little-endian byte builders for bitmap fixtures, a memory surface that
// cleans up after itself, and pixel comparisons that say where and what.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/Gdi.h"

namespace testsupport {

// Bytes appended in little-endian order, one call per field.
class Bytes {
public:
    Bytes() = default;
    Bytes(std::initializer_list<uint8_t> b) : data_(b) {}

    Bytes& u8(uint8_t v) {
        data_.push_back(v);
        return *this;
    }
    Bytes& u16(uint16_t v) {
        data_.push_back(static_cast<uint8_t>(v));
        data_.push_back(static_cast<uint8_t>(v >> 8));
        return *this;
    }
    Bytes& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            data_.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
        return *this;
    }
    Bytes& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    // A colour-table entry (blue, green, red, reserved) from 0xRRGGBB.
    Bytes& quad(uint32_t rgb) {
        return u8(static_cast<uint8_t>(rgb))
            .u8(static_cast<uint8_t>(rgb >> 8))
            .u8(static_cast<uint8_t>(rgb >> 16))
            .u8(0);
    }
    // A core colour-table entry (blue, green, red) from 0xRRGGBB.
    Bytes& triple(uint32_t rgb) {
        return u8(static_cast<uint8_t>(rgb))
            .u8(static_cast<uint8_t>(rgb >> 8))
            .u8(static_cast<uint8_t>(rgb >> 16));
    }
    Bytes& bytes(std::initializer_list<uint8_t> b) {
        data_.insert(data_.end(), b.begin(), b.end());
        return *this;
    }
    Bytes& zeros(size_t n) {
        data_.insert(data_.end(), n, 0);
        return *this;
    }

    // Overwrites a field already written, at byte offset `at`.
    Bytes& set16(size_t at, uint16_t v) {
        data_.at(at) = static_cast<uint8_t>(v);
        data_.at(at + 1) = static_cast<uint8_t>(v >> 8);
        return *this;
    }
    Bytes& set32(size_t at, uint32_t v) {
        for (size_t i = 0; i < 4; ++i) {
            data_.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
        }
        return *this;
    }

    const std::vector<uint8_t>& data() const { return data_; }
    size_t size() const { return data_.size(); }

private:
    std::vector<uint8_t> data_;
};

// The 40-byte info header, the start of every longer one.
inline Bytes InfoHeader(uint32_t size, int32_t width, int32_t height, uint16_t bitCount,
                        uint32_t compression = 0 /* none */, uint32_t clrUsed = 0) {
    Bytes b;
    b.u32(size)           // biSize
        .i32(width)       // biWidth
        .i32(height)      // biHeight: positive = bottom-up rows
        .u16(1)           // biPlanes
        .u16(bitCount)    // biBitCount
        .u32(compression) // biCompression
        .u32(0)           // biSizeImage
        .i32(2835)        // biXPelsPerMeter
        .i32(2835)        // biYPelsPerMeter
        .u32(clrUsed)     // biClrUsed
        .u32(0);          // biClrImportant
    return b;
}

// A memory context with a w x h surface selected, every pixel set to `fill`.
class TestSurface {
public:
    TestSurface(int32_t w, int32_t h, uint32_t fill = kSentinel)
        : dc_(gdi::CreateCompatibleDC(nullptr)), bmp_(gdi::CreateCompatibleBitmap(dc_, w, h)) {
        gdi::SelectObject(dc_, bmp_);
        gdi::FillRect(dc_, 0, 0, w, h, ToColorRef(fill));
    }
    ~TestSurface() {
        gdi::DeleteDC(dc_);
        gdi::DeleteObject(bmp_);
    }
    TestSurface(const TestSurface&) = delete;
    TestSurface& operator=(const TestSurface&) = delete;

    gdi::HDC dc() const { return dc_; }
    gdi::SurfaceView view() const { return gdi::Surface(dc_); }
    int32_t width() const { return view().width; }
    int32_t height() const { return view().height; }

    // 0xRRGGBB of pixel (x, y).
    uint32_t At(int32_t x, int32_t y) const {
        const gdi::SurfaceView v = view();
        const uint8_t* p = v.bits + static_cast<ptrdiff_t>(y) * v.stride + 3 * x;
        return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }
    void Set(int32_t x, int32_t y, uint32_t rgb) {
        gdi::FillRect(dc_, x, y, 1, 1, ToColorRef(rgb));
    }

    // A colour no fixture uses: marks pixels nothing should have written.
    static constexpr uint32_t kSentinel = 0x5A3C7E;

    static uint32_t ToColorRef(uint32_t rgb) {
        return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
    }

private:
    gdi::HDC dc_;
    gdi::HBITMAP bmp_;
};

inline std::string Hex(uint32_t rgb) {
    char s[16];
    std::snprintf(s, sizeof s, "#%06x", rgb);
    return s;
}

// Every pixel of the surface: `want(x, y)` gives the expected 0xRRGGBB.
template <class Want>::testing::AssertionResult SurfaceIs(const TestSurface& s, Want want) {
    int bad = 0;
    std::string report;
    for (int32_t y = 0; y < s.height(); ++y) {
        for (int32_t x = 0; x < s.width(); ++x) {
            const uint32_t expected = want(x, y);
            const uint32_t got = s.At(x, y);
            if (got != expected && ++bad <= 8) {
                report += "\n  pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                          "): want " + Hex(expected) + ", got " + Hex(got);
            }
        }
    }
    if (bad == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << bad << " wrong pixel(s)" << report;
}

} // namespace testsupport
