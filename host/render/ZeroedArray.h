#pragma once
// An array that reads as zeros when made, taken from calloc: a large one comes from the system
// as untouched zero pages, so making it costs nothing until its pages are first written. A
// frame's bitmap and G-buffer are made before the render starts, and a zero-filled vector of
// them costs a page fault per 4 KiB at once, on the thread that sets the frame up; here the
// pages are faulted in as the render writes them. For element types whose zero bytes are
// their default value. Owns its memory; movable, not copyable.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

template <class T> class ZeroedArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    ZeroedArray() = default;
    explicit ZeroedArray(std::size_t count)
        : data_(static_cast<T*>(std::calloc(count ? count : 1, sizeof(T)))), size_(count) {
        if (!data_)
            throw std::bad_alloc();
    }

    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    void reset() {
        data_.reset();
        size_ = 0;
    }

private:
    struct Free {
        void operator()(T* p) const { std::free(p); }
    };
    std::unique_ptr<T, Free> data_;
    std::size_t size_ = 0;
};
