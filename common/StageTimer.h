#pragma once
// Stage timers: a small fixed table of millisecond tick counters with which the core measures
// the stages of a frame. A stage is started and stopped by the same thread; only the core's
// calling thread uses them, so they are not guarded. Times come from the platform's tick
// counter, so tests drive them with an injectable clock.

#include <cstdint>

// Stages 0 to kStageTimerCount - 1; other stage numbers are ignored (and read as 0 seconds).
constexpr int kStageTimerCount = 6;

// Stores the current tick count in the stage's slot.
void startTimer(int stage);

// Replaces the slot with the ticks elapsed since startTimer (unsigned 32-bit difference, so one
// wrap of the tick counter is tolerated).
void stopTimer(int stage);

// The slot's value, read as unsigned milliseconds, in seconds.
double timerSeconds(int stage);
