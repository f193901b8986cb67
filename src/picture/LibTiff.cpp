#include "picture/LibTiff.h"

#include <dlfcn.h>

#include <cstdlib>

#include "platform/Error.h"

#ifndef QUIMBREL_LIBTIFF_SONAME
#error "QUIMBREL_LIBTIFF_SONAME (the soname of the libtiff found at configure time) is not set"
#endif

namespace {

struct Loaded {
    LibTiff table;
    bool ok = false;
    std::string why;
};

std::string LoaderSaid(const char* fallback) {
    const char* said = ::dlerror();
    return said != nullptr ? said : fallback;
}

// The address of `name` in `handle` as a pointer of the function's type;
// false, with `why` set, when the library lacks it.
template <class Function>
bool Bind(void* handle, const char* name, Function& out, std::string& why) {
    ::dlerror(); // a symbol may be null; only dlerror tells that from a missing one
    void* address = ::dlsym(handle, name);
    if (address == nullptr) {
        why = LoaderSaid(name);
        return false;
    }
    // POSIX guarantees that a dlsym address converts to a function pointer.
    out = reinterpret_cast<Function>(address);
    return true;
}

Loaded Load() {
    Loaded loaded;
    const char* other = std::getenv(kLibTiffVariable);
    const char* soname = other != nullptr && *other != '\0' ? other : QUIMBREL_LIBTIFF_SONAME;
    // Local: libtiff's symbols serve this table only, and stay out of the way
    // of any other copy a host process (a Python interpreter) has loaded.
    // The handle is never closed: the table lives as long as the process.
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        loaded.why = "libtiff cannot be loaded (" + LoaderSaid(soname) + ")";
        return loaded;
    }
    std::string why;
    LibTiff& t = loaded.table;
#define QUIMBREL_LIBTIFF_BIND(name)                                                                \
    if (!Bind(handle, "TIFF" #name, t.name, why)) {                                                \
        loaded.table = LibTiff{};                                                                  \
        loaded.why = "libtiff cannot be loaded (" + why + ")";                                     \
        return loaded;                                                                             \
    }
    QUIMBREL_LIBTIFF_FUNCTIONS(QUIMBREL_LIBTIFF_BIND)
#undef QUIMBREL_LIBTIFF_BIND
    loaded.ok = true;
    return loaded;
}

const Loaded& TheLibrary() {
    static const Loaded loaded = Load();
    return loaded;
}

} // namespace

const LibTiff* LoadLibTiff(std::string& why) {
    const Loaded& loaded = TheLibrary();
    if (!loaded.ok) {
        why = loaded.why;
        return nullptr;
    }
    return &loaded.table;
}

const LibTiff& LibTiffFor(const std::string& fileName) {
    std::string why;
    const LibTiff* table = LoadLibTiff(why);
    if (table == nullptr) {
        throw FileError(ErrorKind::File, fileName, why);
    }
    return *table;
}
