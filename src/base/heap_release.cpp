#include "base/heap_release.hpp"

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
    if (count > peak_) {
        peak_ = count;
        quarter_released_ = false; // a higher crowd has its own quarter
    }
    if (peak_ < threshold_ || peak_ == 0)
        return false;
    if (count <= threshold_ / 16) {
        peak_ = count;
        quarter_released_ = false;
        return true;
    }
    if (!quarter_released_ && count <= peak_ / 4) {
        quarter_released_ = true;
        return true;
    }
    return false;
}
