#include "netrender/server/BucketTimes.h"

#include <gtest/gtest.h>

namespace netrender {
namespace {

using namespace std::chrono_literals;

const BucketTimes::Time t0{};

TEST(BucketTimesTest, IdleTimeIsSplitByWhatTheWorkerWaitedFor) {
    BucketTimes times;
    times.beginFrame(2);
    // Worker 0: a bucket 0-10 ms, answered at 11, the next order arrives at 13 and starts at 14.
    times.started(0, t0, false, 0, t0);
    times.finished(0, 10'000'000, t0 + 10ms);
    times.answered(0, t0 + 11ms);
    times.started(0, t0 + 13ms, false, 10'000'000, t0 + 14ms);
    times.finished(0, 20'000'000, t0 + 24ms);
    // Worker 1: a bucket 0-20 ms at half the processor; the next order had waited in the queue
    // since 5 ms and starts at 22, before the answer of the first went out.
    times.started(1, t0, false, 0, t0);
    times.finished(1, 10'000'000, t0 + 20ms);
    times.started(1, t0 + 5ms, true, 10'000'000, t0 + 22ms);
    times.finished(1, 12'000'000, t0 + 25ms);
    times.answered(1, t0 + 23ms);

    EXPECT_EQ(times.summary(),
              "Bucket times: 4 buckets (1 queued) on 2 workers in 25 ms; rendering 43 ms (cpu "
              "74%), idle between buckets 6 ms (12%, at most 4.0 ms); per gap: answer 0.50 ms, "
              "order 1.00 ms, dispatch 1.50 ms");
}

TEST(BucketTimesTest, AFrameWithoutBucketsSaysNothingAndANewFrameForgetsTheLast) {
    BucketTimes times;
    times.beginFrame(1);
    EXPECT_EQ(times.summary(), "");
    times.started(0, t0, false, 0, t0);
    times.finished(0, 0, t0 + 1ms);
    times.started(5, t0, false, 0, t0); // no such worker: ignored
    EXPECT_NE(times.summary(), "");
    times.beginFrame(1);
    EXPECT_EQ(times.summary(), "");
}

} // namespace
} // namespace netrender
