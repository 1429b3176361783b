#pragma once
// A fixed-size array of bits (the host uses it for channel masks and selections).

#include <bitset>
#include <cstddef>

template <size_t N = 100> class FixedBitArray {
public:
    void Set(size_t i) { b_.set(i); }
    void Clear(size_t i) { b_.reset(i); }
    void ClearAll() { b_.reset(); }
    void SetAll() { b_.set(); }
    bool operator[](size_t i) const { return b_.test(i); }
    size_t GetSize() const { return N; }
    size_t NumberSet() const { return b_.count(); }

private:
    std::bitset<N> b_;
};
using BitArray = FixedBitArray<100>;
