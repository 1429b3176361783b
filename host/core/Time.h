#pragma once
// Time of the host in ticks (4800 a second, 160 a frame at 30 frames a second), and
// validity intervals over it.

#include <cstdint>

using TimeValue = int;

constexpr int TIME_TICKSPERSEC = 4800;
constexpr TimeValue TIME_NegInfinity = TimeValue(INT32_MIN);
constexpr TimeValue TIME_PosInfinity = TimeValue(INT32_MAX);

inline int GetTicksPerFrame() { return 160; }
inline int GetFrameRate() { return TIME_TICKSPERSEC / GetTicksPerFrame(); }

// A closed interval of ticks. FOREVER spans all time; NEVER is empty (start > end).
class Interval {
public:
    constexpr Interval() : start_(TIME_NegInfinity), end_(TIME_NegInfinity) {}
    constexpr Interval(TimeValue s, TimeValue e) : start_(s), end_(e) {}
    constexpr TimeValue Start() const { return start_; }
    constexpr TimeValue End() const { return end_; }
    void Set(TimeValue s, TimeValue e) { start_ = s; end_ = e; }
    void SetStart(TimeValue s) { start_ = s; }
    void SetEnd(TimeValue e) { end_ = e; }
    void SetInfinite() { start_ = TIME_NegInfinity; end_ = TIME_PosInfinity; }
    void SetEmpty() { start_ = TIME_NegInfinity; end_ = TIME_NegInfinity; }
    void SetInstant(TimeValue t) { start_ = end_ = t; }
    constexpr bool IsEmpty() const { return start_ > end_ || *this == Interval(); }
    constexpr bool Empty() const { return IsEmpty(); }
    constexpr bool InInterval(TimeValue t) const { return !IsEmpty() && t >= start_ && t <= end_; }
    constexpr bool InInterval(const Interval& i) const {
        return !i.IsEmpty() && !IsEmpty() && i.start_ >= start_ && i.end_ <= end_;
    }
    constexpr bool operator==(const Interval& b) const { return start_ == b.start_ && end_ == b.end_; }
    constexpr bool operator!=(const Interval& b) const { return !(*this == b); }
    // Intersection.
    constexpr Interval operator&(const Interval& b) const {
        if (IsEmpty() || b.IsEmpty())
            return Interval();
        TimeValue s = start_ > b.start_ ? start_ : b.start_;
        TimeValue e = end_ < b.end_ ? end_ : b.end_;
        return s > e ? Interval() : Interval(s, e);
    }
    Interval& operator&=(const Interval& b) { return *this = *this & b; }
    // Widen to contain t.
    Interval& operator+=(TimeValue t) {
        if (IsEmpty())
            SetInstant(t);
        else {
            if (t < start_) start_ = t;
            if (t > end_) end_ = t;
        }
        return *this;
    }

private:
    TimeValue start_, end_;
};

// The host's NEVER is the pair (NegInfinity, NegInfinity).
inline constexpr Interval FOREVER{TIME_NegInfinity, TIME_PosInfinity};
inline constexpr Interval NEVER{};
