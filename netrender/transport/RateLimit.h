#pragma once
// RateLimit: at most a few datagrams a second from each source and in all, counted in windows
// of one second. Used by the discovery sinks, so that a flood (or a forged source) buys little.

#include <cstdint>
#include <map>
#include <mutex>

namespace netrender {

class RateLimit {
public:
    RateLimit(int perSource, int total) : perSource_(perSource), total_(total) {}

    // Whether one more datagram from `source` at `nowMs` is taken.
    bool take(std::uint32_t source, std::uint64_t nowMs) {
        std::lock_guard<std::mutex> hold(m_);
        if (nowMs - windowStart_ >= 1000 || nowMs < windowStart_) {
            windowStart_ = nowMs;
            counts_.clear();
            all_ = 0;
        }
        int& n = counts_[source];
        if (n >= perSource_ || all_ >= total_)
            return false;
        n++;
        all_++;
        return true;
    }

private:
    const int perSource_, total_;
    std::mutex m_;
    std::uint64_t windowStart_ = 0;
    std::map<std::uint32_t, int> counts_;
    int all_ = 0;
};

} // namespace netrender
