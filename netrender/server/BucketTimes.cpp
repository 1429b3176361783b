/*
 * Adds up, under one lock, how a frame's time splits between rendering and waiting on each worker
 * slot. A slot goes through started, finished and answered over and over: finished adds the render
 * and processor time, answered only stamps a moment, and the slot's next started charges the gap
 * since the last finish to its causes. beginFrame zeroes the sums, and summary turns them into
 * text.
 */
#include "netrender/server/BucketTimes.h"

#include <time.h>

#include <algorithm>
#include <cstdio>

namespace netrender {

namespace {

double msBetween(BucketTimes::Time a, BucketTimes::Time b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

} // namespace

std::int64_t threadCpuNanoseconds() {
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0)
        return 0;
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void BucketTimes::beginFrame(int workers) {
    std::lock_guard<std::mutex> hold(lock_);
    // Replacing every slot sets ran back to false, so a worker's first bucket of the frame counts
    // no gap.
    slots_.assign(std::size_t(std::max(workers, 0)), Slot{});
    first_ = last_ = Time{};
    buckets_ = queued_ = gaps_ = 0;
    renderMs_ = cpuMs_ = idleMs_ = answerMs_ = orderMs_ = dispatchMs_ = maxIdleMs_ = 0;
}

void BucketTimes::started(int slot, Time arrived, bool queued, std::int64_t cpuNanoseconds,
                          Time t) {
    std::lock_guard<std::mutex> hold(lock_);
    if (slot < 0 || std::size_t(slot) >= slots_.size())
        return;
    Slot& s = slots_[std::size_t(slot)];
    if (buckets_ == 0)
        first_ = t;
    buckets_++;
    queued_ += queued ? 1 : 0;
    if (s.ran) {
        // The worker stood idle from its last bucket's end until now.
        const double idle = msBetween(s.done, t);
        idleMs_ += idle;
        maxIdleMs_ = std::max(maxIdleMs_, idle);
        // The idle time is cut into three parts that add up to it: done at 100, answered at 103,
        // order arrived at 110 and start at 112 give 3 + 7 + 2 = 12 ms. An answer not stamped
        // since the last finish counts as 0 ms.
        const Time answer = s.answer > s.done ? s.answer : s.done;
        answerMs_ += msBetween(s.done, answer);
        const Time ordered = arrived > answer && !queued ? arrived : answer;
        orderMs_ += msBetween(answer, ordered);
        dispatchMs_ += msBetween(ordered, t);
        gaps_++;
    }
    s.start = t;
    s.cpuStart = cpuNanoseconds;
}

void BucketTimes::finished(int slot, std::int64_t cpuNanoseconds, Time t) {
    std::lock_guard<std::mutex> hold(lock_);
    if (slot < 0 || std::size_t(slot) >= slots_.size())
        return;
    Slot& s = slots_[std::size_t(slot)];
    s.ran = true;
    s.done = t;
    // Clears the stamp of the bucket before, which would otherwise pass for this one's.
    s.answer = Time{};
    renderMs_ += msBetween(s.start, t);
    cpuMs_ += double(cpuNanoseconds - s.cpuStart) / 1e6;
    last_ = t;
}

void BucketTimes::answered(int slot, Time t) {
    std::lock_guard<std::mutex> hold(lock_);
    if (slot >= 0 && std::size_t(slot) < slots_.size())
        slots_[std::size_t(slot)].answer = t;
}

std::string BucketTimes::summary() const {
    std::lock_guard<std::mutex> hold(lock_);
    if (buckets_ == 0)
        return {};
    // Idle time is measured against all workers' time together: 400 ms idle on 4 workers over 1000
    // ms is 10%.
    const double span = msBetween(first_, last_);
    const double perGap = gaps_ ? 1.0 / gaps_ : 0.0;
    char text[400];
    std::snprintf(text, sizeof text,
                  "Bucket times: %i buckets (%i queued) on %zu workers in %.0f ms; rendering "
                  "%.0f ms (cpu %.0f%%), idle between buckets %.0f ms (%.0f%%, at most %.1f ms); "
                  "per gap: answer %.2f ms, order %.2f ms, dispatch %.2f ms",
                  buckets_, queued_, slots_.size(), span, renderMs_,
                  renderMs_ > 0 ? 100.0 * cpuMs_ / renderMs_ : 0.0, idleMs_,
                  span > 0 ? 100.0 * idleMs_ / (span * double(slots_.size())) : 0.0, maxIdleMs_,
                  answerMs_ * perGap, orderMs_ * perGap, dispatchMs_ * perGap);
    return text;
}

} // namespace netrender
