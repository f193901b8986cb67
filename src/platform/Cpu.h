// What the processor offers beyond the compiler's baseline, asked once: the
// dispatchers of the fast kernels choose by it. Every answer is false off x86,
// with compilers that cannot ask, and in a QUIMBREL_NO_SIMD build.
#pragma once

namespace cpu {

bool HasPopcnt();
bool HasSsse3();
bool HasAvx2();

} // namespace cpu
