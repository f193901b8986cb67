#include "platform/Memory.h"

#include <cstdlib> // the C library's own macros (__GLIBC__) come with it

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void KeepFreedMemoryForReuse() {
#if defined(__GLIBC__)
    // Setting either turns off the allocator's own adjustment of both; 32 MiB
    // is the most it takes for the threshold of mapping a block of its own.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}
