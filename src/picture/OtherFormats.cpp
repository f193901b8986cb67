/*
 * Supplies the reader for other picture formats: the one set through SetOtherFormatReader, or else
 * one from the Qt module, loaded when first needed. OtherFormats asks QtModuleSymbol for the entry
 * function, and that goes through TheModule, which tries the candidate paths once and keeps the
 * outcome, failure included, for the life of the process.
 */
#include "picture/OtherFormats.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Error.h"

#ifndef QUIMBREL_QT_MODULE_FILE
#define QUIMBREL_QT_MODULE_FILE "libquimbrel-qt.so"
#endif

namespace {

std::atomic<const OtherFormatReader*> g_reader{nullptr};

// The folder of the shared object (or program) that holds this code.
std::string OwnFolder() {
    Dl_info info{};
    // Looks up a function defined here, so the path found is that of the object holding this code,
    // not necessarily the main program.
    if (::dladdr(reinterpret_cast<void*>(&QtModuleSymbol), &info) == 0 ||
        info.dli_fname == nullptr) {
        return {};
    }
    const std::string self = info.dli_fname;
    const size_t slash = self.rfind('/');
    return slash == std::string::npos ? std::string(".") : self.substr(0, slash);
}

// Where the module may be, in the order tried.
std::vector<std::string> ModulePlaces() {
    std::vector<std::string> places;
    const std::string own = OwnFolder();
    if (!own.empty()) {
#ifdef QUIMBREL_QT_MODULE_RELATIVE
        places.push_back(own + "/" QUIMBREL_QT_MODULE_RELATIVE "/" QUIMBREL_QT_MODULE_FILE);
#endif
        places.push_back(own + "/" QUIMBREL_QT_MODULE_FILE);
    }
#ifdef QUIMBREL_QT_MODULE_BUILT
    places.emplace_back(QUIMBREL_QT_MODULE_BUILT);
#endif
#ifdef QUIMBREL_QT_MODULE_INSTALLED
    places.emplace_back(QUIMBREL_QT_MODULE_INSTALLED);
#endif
    return places;
}

struct Module {
    void* handle = nullptr;
    std::string failure; // why it did not load
};

const Module& TheModule() {
    static const Module module = [] {
        Module m;
        for (const std::string& place : ModulePlaces()) {
            m.handle = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (m.handle != nullptr) {
                return m;
            }
            // Only the first place's failure is kept, and it stays set even if a later place
            // loads: test handle, not failure, for success.
            if (m.failure.empty()) {
                const char* why = ::dlerror();
                m.failure = why != nullptr ? why : place;
            }
        }
        if (m.failure.empty()) {
            m.failure = "no place to look for it";
        }
        return m;
    }();
    return module;
}

} // namespace

// Stores the pointer only, so the reader must outlive its use; null brings back the module's
// reader.
void SetOtherFormatReader(const OtherFormatReader* reader) {
    g_reader.store(reader);
}

void* QtModuleSymbol(const char* symbol) {
    const Module& m = TheModule();
    if (m.handle == nullptr) {
        throw QuimbrelError(ErrorKind::Unsupported,
                            "the program's Qt module (" QUIMBREL_QT_MODULE_FILE
                            ") cannot be loaded: " + m.failure);
    }
    void* address = ::dlsym(m.handle, symbol);
    if (address == nullptr) {
        throw QuimbrelError(ErrorKind::Unsupported, std::string("the program's Qt module lacks ") +
                                                        symbol);
    }
    return address;
}

const OtherFormatReader& OtherFormats() {
    // Checked on every call, so a reader set after the module has loaded still takes precedence.
    if (const OtherFormatReader* set = g_reader.load(); set != nullptr) {
        return *set;
    }
    static std::once_flag once;
    static const OtherFormatReader* loaded = nullptr;
    // If QtModuleSymbol throws, the flag stays unset and the next call tries again, but a failed
    // load is remembered and throws the same message.
    std::call_once(once, [] {
        using Entry = const OtherFormatReader* (*)();
        loaded = reinterpret_cast<Entry>(QtModuleSymbol(kQtReaderEntry))();
    });
    return *loaded;
}
