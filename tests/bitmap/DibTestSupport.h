// The bitmap layer's draw tests: the stand-in's test helpers, and fixtures
// handed to the any-layout draw as exact-size copies.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "../platform/TestSupport.h"
#include "bitmap/BmpDraw.h"

namespace testsupport {

// Exact-size heap copies of a fixture's info block and pixel data, so that the
// address sanitizer flags any read past either.
class ExactSource {
public:
    ExactSource(const Bytes& info, const Bytes& bits)
        : info_(Copy(info)),
          bits_(Copy(bits)), src_{info_.get(), info.size(), bits_.get(), bits.size()} {}
    const bmp::DibBlock& get() const { return src_; }

private:
    static std::unique_ptr<uint8_t[]> Copy(const Bytes& b) {
        if (b.size() == 0) {
            return nullptr;
        }
        auto p = std::make_unique<uint8_t[]>(b.size());
        std::memcpy(p.get(), b.data().data(), b.size());
        return p;
    }
    std::unique_ptr<uint8_t[]> info_;
    std::unique_ptr<uint8_t[]> bits_;
    bmp::DibBlock src_;
};

} // namespace testsupport
