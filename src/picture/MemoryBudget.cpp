/*
 * Shares a byte total among concurrent reads and holds pictures to a pixel limit. Reserve blocks
 * until a request fits, then hands out a Lease that gives its bytes back when released. The total
 * and the held count change only under one mutex, and a change that may let a waiter in is
 * followed by a wake-up. DecodeBudget makes the shared instance on first use.
 */
#include "picture/MemoryBudget.h"

#include <unistd.h>

#include <algorithm>

#include "bitmap/BmpDecode.h"

MemoryBudget::MemoryBudget(uint64_t total) : Total_(std::max<uint64_t>(total, 1)) {}

MemoryBudget::Lease MemoryBudget::Reserve(uint64_t bytes) {
    std::unique_lock<std::mutex> lock(Mutex);
    // With 60 of 100 held, a request for 40 enters and one for 50 waits; Held_ == 0 admits even
    // one above the total.
    Freed.wait(lock, [&] { return Held_ == 0 || Held_ + bytes <= Total_; });
    Held_ += bytes;
    return Lease(this, bytes);
}

uint64_t MemoryBudget::Total() const {
    const std::lock_guard<std::mutex> lock(Mutex);
    return Total_;
}

uint64_t MemoryBudget::Held() const {
    const std::lock_guard<std::mutex> lock(Mutex);
    return Held_;
}

void MemoryBudget::SetTotal(uint64_t total) {
    {
        const std::lock_guard<std::mutex> lock(Mutex);
        Total_ = std::max<uint64_t>(total, 1);
    }
    Freed.notify_all();
}

void MemoryBudget::Give(uint64_t bytes) {
    {
        const std::lock_guard<std::mutex> lock(Mutex);
        Held_ -= bytes;
    }
    // Waiters ask for different sizes, so all wake and test again; waking just one might pick one
    // that still does not fit.
    Freed.notify_all();
}

MemoryBudget::Lease::Lease(Lease&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
    other.budget_ = nullptr;
    other.bytes_ = 0;
}

MemoryBudget::Lease& MemoryBudget::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        // Gives back the old bytes first, since overwriting budget_ and bytes_ would leave them
        // held for good.
        Release();
        budget_ = other.budget_;
        bytes_ = other.bytes_;
        other.budget_ = nullptr;
        other.bytes_ = 0;
    }
    return *this;
}

MemoryBudget::Lease::~Lease() {
    Release();
}

void MemoryBudget::Lease::Release() {
    if (budget_ != nullptr) {
        budget_->Give(bytes_);
        budget_ = nullptr;
        bytes_ = 0;
    }
}

MemoryBudget& DecodeBudget() {
    static MemoryBudget budget([] {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long size = ::sysconf(_SC_PAGESIZE);
        if (pages <= 0 || size <= 0) {
            return uint64_t{1} << 31;
        }
        return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) / 2;
    }());
    return budget;
}

void CheckPixelLimit(const std::string& name, int64_t width, int64_t height, int64_t maxPixels) {
    if (maxPixels <= 0 || width <= 0 || height <= 0) {
        return;
    }
    const int64_t padded = (width + 63) / 64 * 64;
    // Divided, not multiplied: both sides may be near 2^31.
    if (padded <= maxPixels / height) {
        return;
    }
    QuimbrelError e = TooManyPixels(name, width, height, maxPixels);
    if (width <= maxPixels / height) {
        // Only the padding takes it over: say so, or the numbers read as a contradiction.
        throw QuimbrelError(e.Kind(), std::string(e.what()) + ", each row counted at " +
                                          std::to_string(padded) +
                                          " pixels (its width in 64-pixel words)");
    }
    throw e;
}

uint64_t PlaneBytes(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) {
        return 0;
    }
    // A 65 x 10 picture takes 2 words a row: 2 * 8 * 10 = 160 bytes.
    return static_cast<uint64_t>((width + 63) / 64) * 8 * static_cast<uint64_t>(height);
}
