/*
 * Divides the time-stamp ticks counted across a one-second sleep by a million, so 3,000,000,000
 * ticks give 3000.
 */
#include "plugin/renderer/ProcessorClock.h"

#include <cstdint>
#include <mutex>
#include <x86intrin.h>

#include "platform/Waitable.h"

int processorClockMHz() {
    static std::once_flag once;
    static int mhz = 0;
    std::call_once(once, [] {
        const uint64_t start = __rdtsc();
        platform::sleepFor(1000);
        mhz = int((__rdtsc() - start) / 1000000u);
    });
    return mhz;
}
