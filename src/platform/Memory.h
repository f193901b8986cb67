// How the process's allocator treats freed memory.
#pragma once

// Keeps blocks of up to 32 MiB in the allocator's heaps, and freed memory
// there up to 256 MiB, for the next allocation instead of giving it back to
// the system at once. A count on many threads that makes and frees scratch of
// a few MiB per item (every placement of a volume: its slid slices, counters
// and windows) otherwise maps, faults in and unmaps fresh pages for each item,
// and the threads then wait on each other in the kernel far longer than they
// compute. The peak held stays what the count needs at once. For a program's
// own process (quimbrel-count); a library leaves its host's allocator alone.
void KeepFreedMemoryForReuse();
