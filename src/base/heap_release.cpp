#include "base/heap_release.hpp"

#include <algorithm>

#if defined(__GLIBC__) || defined(_WIN32)
#include <malloc.h>
#endif

void release_free_heap()
{
#if defined(__GLIBC__)
    ::malloc_trim(0);
#elif defined(_WIN32)
    ::_heapmin();
#endif
}

bool HeapReleaseAfterPeak::observe(std::size_t count)
{
    peak_ = std::max(peak_, count);
    if (peak_ < threshold_ || count > peak_ / 4)
        return false;
    peak_ = count;
    return true;
}
