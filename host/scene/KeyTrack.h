#pragma once
// A keyframed value: keys of (time, value) kept sorted by time, read with linear
// interpolation between neighbouring keys and held constant before the first and after the
// last. A track without keys answers its constant value. Reads narrow a validity interval
// to the span over which the answer does not change. Touched by the host's thread; render
// threads only read it while no key is being set.

#include <algorithm>
#include <vector>

#include "host/core/Time.h"

template <class T> class KeyTrack {
public:
    struct Key {
        TimeValue time;
        T value;
    };

    KeyTrack() = default;
    explicit KeyTrack(const T& constant) : constant_(constant) {}

    // Sets the value without animation: all keys are removed.
    void SetConstant(const T& v) {
        keys_.clear();
        constant_ = v;
    }
    // Sets the key at t, replacing one already there.
    void SetKey(TimeValue t, const T& v) {
        auto it = std::lower_bound(keys_.begin(), keys_.end(), t,
                                   [](const Key& k, TimeValue time) { return k.time < time; });
        if (it != keys_.end() && it->time == t)
            it->value = v;
        else
            keys_.insert(it, Key{t, v});
    }
    void DeleteKeys() { keys_.clear(); }
    int NumKeys() const { return int(keys_.size()); }
    const Key& GetKey(int i) const { return keys_[size_t(i)]; }
    bool IsAnimated() const { return keys_.size() > 1; }

    // The value at t; valid is intersected with the interval over which it holds.
    T Value(TimeValue t, Interval& valid) const {
        if (keys_.empty())
            return constant_;
        if (keys_.size() == 1)
            return keys_.front().value;
        const Key& first = keys_.front();
        const Key& last = keys_.back();
        if (t <= first.time) {
            valid &= Interval(TIME_NegInfinity, first.time);
            return first.value;
        }
        if (t >= last.time) {
            valid &= Interval(last.time, TIME_PosInfinity);
            return last.value;
        }
        auto hi = std::upper_bound(keys_.begin(), keys_.end(), t,
                                   [](TimeValue time, const Key& k) { return time < k.time; });
        auto lo = hi - 1;
        if (lo->time == t) {
            valid &= Interval(t, t);
            return lo->value;
        }
        valid &= Interval(t, t);
        float u = float(double(t - lo->time) / double(hi->time - lo->time));
        return lo->value + (hi->value - lo->value) * u;
    }
    T Value(TimeValue t) const {
        Interval ignored = FOREVER;
        return Value(t, ignored);
    }

private:
    std::vector<Key> keys_;
    T constant_{};
};
