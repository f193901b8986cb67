// Grid-size text conversion: any bytes either convert or throw QuimbrelError
// (Value), and a converted value prints back to a text that converts to the
// same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Convert.h"
#include "platform/Error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const int32_t v = StrToInt(text);
        if (StrToInt(std::to_string(v)) != v) {
            std::abort();
        }
    } catch (const QuimbrelError& e) {
        if (e.Kind() != ErrorKind::Value) {
            std::abort();
        }
    }
    return 0;
}
