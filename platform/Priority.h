#pragma once
// Process priority classes as the distributed-rendering protocol carries them, mapped onto
// nice values. Nice is a per-thread property on Linux, so a class is applied to every thread
// of the process. A class never raises the process above normal: realtime, high, above normal
// and normal all give nice 0; below normal gives 10 and low (idle) 19. Nothing is ever set
// below the nice value the process started with, so an unprivileged process never fails and a
// server started nice stays nice.

#include <cstdint>

namespace platform {

constexpr std::uint32_t kPriorityIdle = 0x40;
constexpr std::uint32_t kPriorityBelowNormal = 0x4000;
constexpr std::uint32_t kPriorityNormal = 0x20;
constexpr std::uint32_t kPriorityAboveNormal = 0x8000;
constexpr std::uint32_t kPriorityHigh = 0x80;
constexpr std::uint32_t kPriorityRealtime = 0x100;

// The nice value of a class (before the starting nice is applied); -1 for an unknown class.
int niceOfPriorityClass(std::uint32_t priorityClass);

// Records the calling thread's nice value as the process's starting nice (once; later calls
// do nothing). Called by the program early; setPriorityClass calls it too.
void rememberStartingNice();
int startingNice();

// Sets every thread of the process to the class's nice value, never below the starting nice.
// False for an unknown class (nothing changes) or when a thread could not be set.
bool setPriorityClass(std::uint32_t priorityClass);

// The calling thread's nice value.
int currentNice();

// Asks the scheduler for short turns for the calling thread, so that it runs soon after it
// wakes even while computing threads fill every processor it may use: for threads that
// mostly wait and answer (the network, commands). Its nice value stays. Where the kernel
// cannot, nothing changes; answers whether it took.
bool preferShortTurns();

} // namespace platform
