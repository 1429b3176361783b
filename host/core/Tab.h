/*
 * Wraps std::vector behind int counts and indices; indices are not checked. Growing may move the
 * elements, so references, iterators and pointers from Addr hold only until then.
 */
#pragma once
// The host's growable array: count, resize, append and element-wise copy.

#include <vector>

template <class T> class Tab {
public:
    int Count() const { return int(v_.size()); }
    // A negative n empties the array; added elements are value-initialized, so numbers start at
    // zero.
    void SetCount(int n) { v_.resize(n > 0 ? size_t(n) : 0); }
    // Only reserves capacity: Count stays as it was.
    void Resize(int n) { v_.reserve(n > 0 ? size_t(n) : 0); }
    void ZeroCount() { v_.clear(); }
    // Returns the index of the first new item: with 3 held, appending 2 returns 3.
    int Append(int n, const T* items) {
        int at = Count();
        for (int i = 0; i < n; i++)
            v_.push_back(items[i]);
        return at;
    }
    int Append(const T& item) { v_.push_back(item); return Count() - 1; }
    void Delete(int start, int n) { v_.erase(v_.begin() + start, v_.begin() + start + n); }
    T& operator[](int i) { return v_[size_t(i)]; }
    const T& operator[](int i) const { return v_[size_t(i)]; }
    T* Addr(int i) { return v_.data() + i; }
    auto begin() { return v_.begin(); }
    auto end() { return v_.end(); }
    auto begin() const { return v_.begin(); }
    auto end() const { return v_.end(); }

private:
    std::vector<T> v_;
};
