#pragma once
// A BlockList whose hand-out (newElement, newElements, append, including any block allocation)
// runs under the pool's own lock, so that any number of builder threads may take elements from
// one pool at once. Walks, pops, resets and clears take no lock: the owner does them only while no
// other thread uses the pool (before the builder threads start or after they have ended).

#include "common/BlockList.h"

#include <mutex>

template <class T> class BlockPool : private BlockList<T> {
public:
    using typename BlockList<T>::Initializer;

    explicit BlockPool(std::int32_t blockSize = kDefaultBlockSize,
                       Initializer initializer = nullptr)
        : BlockList<T>(blockSize, initializer)
    {
    }

    T* newElement()
    {
        std::lock_guard lock(mutex_);
        return BlockList<T>::newElement();
    }

    T* newElements(std::int32_t n)
    {
        std::lock_guard lock(mutex_);
        return BlockList<T>::newElements(n);
    }

    // Copies items[0 .. n-1] into the elements n calls of newElement would hand out, one after
    // the other, under one taking of the lock.
    void append(const T* items, std::size_t n)
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < n; i++)
            *BlockList<T>::newElement() = items[i];
    }

    using BlockList<T>::rewind;
    using BlockList<T>::next;
    using BlockList<T>::begin;
    using BlockList<T>::popElements;
    using BlockList<T>::reset;
    using BlockList<T>::clear;
    using BlockList<T>::memoryUsed;
    using BlockList<T>::count;
    using BlockList<T>::blockSize;
    using BlockList<T>::first;
    using BlockList<T>::fill;

private:
    std::mutex mutex_;
};
