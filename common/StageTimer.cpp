/*
 * Keeps one slot per stage that holds the start tick until stopTimer replaces it with the elapsed
 * ticks, so timerSeconds gives a duration only after a stop.
 */
#include "common/StageTimer.h"

#include "platform/Clock.h"

namespace {

std::uint32_t gStageTicks[kStageTimerCount];

bool isStage(int stage) { return stage >= 0 && stage < kStageTimerCount; }

} // namespace

void startTimer(int stage)
{
    if (isStage(stage))
        gStageTicks[stage] = platform::tickCount();
}

void stopTimer(int stage)
{
    if (isStage(stage))
        gStageTicks[stage] = platform::tickCount() - gStageTicks[stage];
}

double timerSeconds(int stage)
{
    return isStage(stage) ? gStageTicks[stage] * 0.001 : 0.0;
}
