#include "startup/AllocatorLimits.h"

#include <climits> // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void fixAllocatorLimits() {
#if defined(__GLIBC__)
    // glibc's own starting values, fixed.
    constexpr int kThreshold = 128 * 1024;
    mallopt(M_MMAP_THRESHOLD, kThreshold);
    mallopt(M_TRIM_THRESHOLD, kThreshold);
#endif
}
