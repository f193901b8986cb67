#include "picture/MappedFile.h"

#include <atomic>
#include <limits>
#include <mutex>

#if defined(__unix__)
#include <csignal>
#include <sys/mman.h>
#include <unistd.h>
#define QUIMBREL_MAPPED_FILES 1
#else
#define QUIMBREL_MAPPED_FILES 0
#endif

#if QUIMBREL_MAPPED_FILES

namespace {

// The mappings the SIGBUS handler answers for. The handler only reads the
// slots (lock-free atomics); mappings claim and give them back under Claim.
struct Slot {
    std::atomic<uintptr_t> begin{0}; // 0: free
    std::atomic<uintptr_t> end{0};
    std::atomic<bool> lost{false};
};
constexpr int kSlots = 64;
Slot Slots[kSlots];
std::mutex Claim;
struct sigaction Previous {};
uintptr_t PageSize = 4096;

void HandOn(int sig, siginfo_t* info, void* context) {
    if ((Previous.sa_flags & SA_SIGINFO) != 0 && Previous.sa_sigaction != nullptr) {
        Previous.sa_sigaction(sig, info, context);
        return;
    }
    if (Previous.sa_handler != SIG_DFL && Previous.sa_handler != SIG_IGN) {
        Previous.sa_handler(sig);
        return;
    }
    // The default action: the faulting access runs again on return and the
    // fault then ends the process as it would have without us.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(SIGBUS, &byDefault, nullptr);
}

void OnBusError(int sig, siginfo_t* info, void* context) {
    const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (Slot& slot : Slots) {
        const uintptr_t begin = slot.begin.load(std::memory_order_acquire);
        if (begin == 0 || at < begin || at >= slot.end.load(std::memory_order_acquire)) {
            continue;
        }
        // A page of the file that is no longer there: zeros in its place,
        // and the access that faulted runs again on them.
        void* page = reinterpret_cast<void*>(at & ~(PageSize - 1));
        if (mmap(page, PageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
            MAP_FAILED) {
            slot.lost.store(true, std::memory_order_release);
            return;
        }
        break;
    }
    HandOn(sig, info, context);
}

// Makes OnBusError the handler of SIGBUS unless it is already; Claim held.
void Guard() {
    struct sigaction current {};
    if (sigaction(SIGBUS, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0 &&
        current.sa_sigaction == &OnBusError) {
        return;
    }
    PageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction ours {};
    ours.sa_sigaction = &OnBusError;
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&ours.sa_mask);
    sigaction(SIGBUS, &ours, &Previous);
}

} // namespace

std::unique_ptr<MappedFile> MappedFile::Map(const file::Fd& fd, uint64_t size) {
    if (size == 0 || size > std::numeric_limits<size_t>::max()) {
        return nullptr;
    }
    const std::lock_guard<std::mutex> lock(Claim);
    int slot = 0;
    while (slot < kSlots && Slots[slot].begin.load() != 0) {
        ++slot;
    }
    if (slot == kSlots) {
        return nullptr;
    }
    void* data = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (data == MAP_FAILED) {
        return nullptr;
    }
    Guard();
    const auto begin = reinterpret_cast<uintptr_t>(data);
    Slots[slot].lost.store(false);
    Slots[slot].end.store(begin + static_cast<size_t>(size));
    Slots[slot].begin.store(begin, std::memory_order_release);
    return std::unique_ptr<MappedFile>(
        new MappedFile(static_cast<uint8_t*>(data), static_cast<size_t>(size), slot));
}

MappedFile::~MappedFile() {
    const std::lock_guard<std::mutex> lock(Claim);
    Slots[Slot_].begin.store(0, std::memory_order_release);
    munmap(Data_, Size_);
}

bool MappedFile::Lost() const {
    return Slots[Slot_].lost.load(std::memory_order_acquire);
}

#else

std::unique_ptr<MappedFile> MappedFile::Map(const file::Fd& /*fd*/, uint64_t /*size*/) {
    return nullptr;
}

MappedFile::~MappedFile() = default;

bool MappedFile::Lost() const {
    return false;
}

#endif
