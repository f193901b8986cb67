// The memory that decoding pictures may take at once, shared by every read in
// the process, and the pixel limit as the bit plane counts it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

// Bytes shared out among concurrent reads. A read asks for what its picture
// will cost before it allocates and waits until that fits beside what the
// others hold. A request larger than the whole budget is not refused (whether
// a picture loads must not depend on the machine or on how many run at once):
// it waits until nothing else is held and then runs alone.
class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t total);
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Holds its bytes until destroyed.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();
        uint64_t Bytes() const { return bytes_; }

    private:
        friend class MemoryBudget;
        Lease(MemoryBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
        void Release();
        MemoryBudget* budget_ = nullptr;
        uint64_t bytes_ = 0;
    };

    Lease Reserve(uint64_t bytes);
    uint64_t Total() const;
    uint64_t Held() const;
    // Changes the total; reads already holding bytes keep them.
    void SetTotal(uint64_t total);

private:
    void Give(uint64_t bytes);
    mutable std::mutex Mutex;
    std::condition_variable Freed;
    uint64_t Total_;
    uint64_t Held_ = 0;
};

// The budget every read of this layer takes from: half the physical memory
// unless SetTotal() says otherwise.
MemoryBudget& DecodeBudget();

// Refuses a picture of `width` x `height` whose bit plane, each row counted at
// its padded width ((width + 63) / 64 * 64 pixels), holds more than
// `maxPixels` pixels (0: no limit), with TooManyPixels' message (kind Value).
void CheckPixelLimit(const std::string& name, int64_t width, int64_t height, int64_t maxPixels);

// The bytes of a bit plane of that size, padded rows included.
uint64_t PlaneBytes(int64_t width, int64_t height);
