#pragma once

namespace platform {

// The largest processor count an override may set.
constexpr int kMaxProcessorCount = 1024;

// The number of processors this process may run on (at least 1), or the override when one is
// set. Thread counts of the render ("one per processor") come from here.
int processorCount();

// The number of processors this process may run on (at least 1), whatever the override:
// what the machine has, for texts that describe it.
int machineProcessorCount();

// Makes `processorCount` answer `count` (the program's thread option, tests); 0 removes the
// override. False, and nothing changed, when `count` is negative or above kMaxProcessorCount.
bool setProcessorCountOverride(int count);

} // namespace platform
