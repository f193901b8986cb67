// Grid-size text conversion: any bytes either convert or throw EConvertError,
// and a converted value prints back to a text that converts to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Convert.h"
#include "platform/Errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const int32_t v = StrToInt(text);
        if (StrToInt(std::to_string(v)) != v) {
            std::abort();
        }
    } catch (const EConvertError&) {
    }
    return 0;
}
