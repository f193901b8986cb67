/*
 * Each query returns one flag of a record filled on first use by the compiler's CPU builtins;
 * where QUIMBREL_CPU_ASK is 0 the record is compiled out.
 */
#include "platform/Cpu.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__)) &&   \
    !defined(QUIMBREL_NO_SIMD)
#define QUIMBREL_CPU_ASK 1
#else
#define QUIMBREL_CPU_ASK 0
#endif

namespace cpu {

namespace {

#if QUIMBREL_CPU_ASK
struct Features {
    bool popcnt = false;
    bool ssse3 = false;
    bool avx2 = false;
};

const Features& Asked() {
    // A local static is initialised once even if several threads arrive together; later calls only
    // read it.
    static const Features f = [] {
        __builtin_cpu_init();
        Features out;
        out.popcnt = __builtin_cpu_supports("popcnt") != 0;
        out.ssse3 = __builtin_cpu_supports("ssse3") != 0;
        out.avx2 = __builtin_cpu_supports("avx2") != 0;
        return out;
    }();
    return f;
}
#endif

} // namespace

bool HasPopcnt() {
#if QUIMBREL_CPU_ASK
    return Asked().popcnt;
#else
    return false;
#endif
}

bool HasSsse3() {
#if QUIMBREL_CPU_ASK
    return Asked().ssse3;
#else
    return false;
#endif
}

bool HasAvx2() {
#if QUIMBREL_CPU_ASK
    return Asked().avx2;
#else
    return false;
#endif
}

} // namespace cpu
