// The painted row the box counter copies into the image rows of a row of
// boxes, and the small copies it is made of.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace paintrow {

// Copies n bytes where n is often small (a box of a few pixels).
inline void CopyBytes(uint8_t* dst, const uint8_t* src, size_t n) {
    if (n >= 8 && n <= 16) {
        uint64_t a = 0;
        uint64_t b = 0;
        std::memcpy(&a, src, 8);
        std::memcpy(&b, src + n - 8, 8);
        std::memcpy(dst, &a, 8);
        std::memcpy(dst + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
        uint32_t a = 0;
        uint32_t b = 0;
        std::memcpy(&a, src, 4);
        std::memcpy(&b, src + n - 4, 4);
        std::memcpy(dst, &a, 4);
        std::memcpy(dst + n - 4, &b, 4);
    } else {
        std::memcpy(dst, src, n);
    }
}

// A painted row kept twice, 2048 bytes apart modulo 4096. A copy that reads
// addresses nearly matching in their low 12 bits those it has just written
// has its reads held up behind the writes (at half the speed or worse), and
// the image rows may sit at any such distance from one buffer; one of the
// two is always far from it.
class TwinRow {
public:
    void Resize(size_t bytes) {
        const size_t span = (bytes + kPage - 1) / kPage * kPage;
        storage_.assign(kPage + span + kPage / 2 + bytes, 0);
        const auto at = reinterpret_cast<uintptr_t>(storage_.data());
        first_ = storage_.data() + ((kPage - (at & (kPage - 1))) & (kPage - 1));
        second_ = first_ + span + kPage / 2;
    }

    // Writes n bytes at `offset` of both copies.
    void Write(int64_t offset, const uint8_t* bytes, size_t n) {
        CopyBytes(first_ + offset, bytes, n);
        CopyBytes(second_ + offset, bytes, n);
    }

    // The copy to read byte `offset` from when writing it to `target`.
    const uint8_t* For(const uint8_t* target, int64_t offset) const {
        const uintptr_t distance =
            (reinterpret_cast<uintptr_t>(target) - reinterpret_cast<uintptr_t>(first_ + offset)) &
            (kPage - 1);
        const bool far = distance >= kPage / 4 && distance <= kPage - kPage / 4;
        return (far ? first_ : second_) + offset;
    }

    void swap(TwinRow& other) noexcept {
        storage_.swap(other.storage_);
        std::swap(first_, other.first_);
        std::swap(second_, other.second_);
    }

private:
    static constexpr size_t kPage = 4096;
    std::vector<uint8_t> storage_;
    uint8_t* first_ = nullptr;
    uint8_t* second_ = nullptr;
};

} // namespace paintrow
