/*
 * Fetches the Qt module's function table on first use and keeps the pointer for later calls.
 */
#include "cli/QtParts.h"

#include <atomic>
#include <mutex>

#include "picture/OtherFormats.h"

namespace {

std::atomic<const QtPartsApi*> g_parts{nullptr};

} // namespace

const QtPartsApi& QtParts() {
    static std::mutex loading;
    // Held during loading, so that simultaneous first calls load once. After a throw g_parts is
    // still null.
    const std::lock_guard<std::mutex> lock(loading);
    if (const QtPartsApi* parts = g_parts.load(); parts != nullptr) {
        return *parts;
    }
    using Entry = const QtPartsApi* (*)();
    const QtPartsApi* parts = reinterpret_cast<Entry>(QtModuleSymbol(kQtPartsEntry))();
    g_parts.store(parts);
    return *parts;
}

void FinishQtParts() {
    if (const QtPartsApi* parts = g_parts.load(); parts != nullptr) {
        parts->finish();
    }
}
