#pragma once

#include <cstddef>

// Hands the heap's free pages back to the system. glibc keeps what a burst freed inside each
// thread's arena, so a process that once served a crowd would stay that large; elsewhere the
// allocator either returns memory itself or this does what the system offers. Any thread;
// it can take milliseconds on a large heap, so call it seldom and outside every lock.
void release_free_heap();

// Says when a count of live objects (open connections, say) has fallen far enough from a
// high peak that what they freed is worth handing back: once when it is down to a quarter
// of the peak, so that a crowd leaving a few stragglers behind is given back, and again when
// it is down to a sixteenth of `threshold`, the crowd gone, which also starts the next peak.
// Peaks below `threshold` never release. Not locked: the caller's lock guards it.
class HeapReleaseAfterPeak
{
public:
    explicit HeapReleaseAfterPeak(std::size_t threshold)
        : threshold_(threshold)
    {
    }

    // The count as it is now; true when the caller should call release_free_heap().
    bool observe(std::size_t count);

private:
    std::size_t threshold_;
    std::size_t peak_ = 0;
    bool quarter_released_ = false;
};
