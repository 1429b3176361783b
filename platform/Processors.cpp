#include "platform/Processors.h"

#include <atomic>
#include <sched.h>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<int> processorOverride{0};

int systemProcessorCount() {
    // The affinity mask honours taskset and container CPU sets; the configured count is the
    // fallback when the mask cannot be read.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0)
            return count;
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

} // namespace

int processorCount() {
    int forced = processorOverride.load(std::memory_order_relaxed);
    if (forced > 0)
        return forced;
    return machineProcessorCount();
}

int machineProcessorCount() {
    static const int count = systemProcessorCount();
    return count;
}

bool setProcessorCountOverride(int count) {
    if (count < 0 || count > kMaxProcessorCount)
        return false;
    processorOverride.store(count, std::memory_order_relaxed);
    return true;
}

} // namespace platform
