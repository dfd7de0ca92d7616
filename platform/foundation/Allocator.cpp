#include "platform/foundation/Allocator.h"

#include <malloc.h>

void keepFreedMemoryForReuse()
{
    // The most glibc takes for the mapping threshold on a 64-bit system.
    constexpr int kKept = 32 << 20;
    mallopt(M_MMAP_THRESHOLD, kKept);
    mallopt(M_TRIM_THRESHOLD, kKept);
}
