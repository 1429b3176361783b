#pragma once
// Growable pools of fixed-size elements kept in a chain of large blocks. Elements are handed out
// in order, never move once handed out (pointers stay valid until reset, clear or destruction)
// and are freed block-wise. Every accelerator, sampler and GI map keeps its many small records
// in them.
//
// BlockList takes no lock and serves one thread at a time; BlockPool (BlockPool.h) adds a lock
// around the hand-out. Walking (rewind/next, BlockIterator), popping, reset and clear are never
// locked: owners do them only while no other thread hands out from the same list.
//
// Invariants: blocks are linked both ways; 0 <= used <= capacity in every block; blocks before
// `fill` are not handed out from again until a reset.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

// Bytes a block header counts for in memory reports.
constexpr std::size_t kPoolBlockHeaderBytes = 20;
constexpr std::int32_t kDefaultBlockSize = 20000;

template <class T> struct PoolBlock {
    explicit PoolBlock(std::int32_t capacity_)
        : capacity(capacity_), elements(std::make_unique_for_overwrite<T[]>(
                                   static_cast<std::size_t>(capacity_)))
    {
    }

    std::unique_ptr<PoolBlock> next; // owns the rest of the chain
    PoolBlock* prev = nullptr;
    std::int32_t used = 0;
    std::int32_t capacity;
    std::unique_ptr<T[]> elements;
};

// An external cursor over a list, so that a list can be walked by a second cursor while its own
// cursor is in use.
template <class T> struct BlockIterator {
    PoolBlock<T>* block = nullptr;
    std::int32_t index = 0;

    // The next element in hand-out order, or null at the end. Blocks with nothing handed out are
    // skipped.
    T* next()
    {
        while (block) {
            if (index < block->used)
                return &block->elements[static_cast<std::size_t>(index++)];
            block = block->next.get();
            index = 0;
        }
        return nullptr;
    }
};

template <class T> class BlockList {
public:
    // Runs over every element of a newly allocated block, before any element of it is handed
    // out. Without one, elements start default-initialised.
    using Initializer = void (*)(T* elements, std::int32_t count);

    explicit BlockList(std::int32_t blockSize = kDefaultBlockSize,
                       Initializer initializer = nullptr)
        : blockSize_(std::max<std::int32_t>(blockSize, 1)), initializer_(initializer)
    {
    }
    BlockList(const BlockList&) = delete;
    BlockList& operator=(const BlockList&) = delete;
    ~BlockList() { clear(); }

    // One element, from the first block at or after `fill` that has room.
    T* newElement()
    {
        PoolBlock<T>* last = nullptr;
        for (PoolBlock<T>* b = fill_; b; b = b->next.get()) {
            fill_ = b;
            if (b->used < b->capacity) {
                count_++;
                return &b->elements[static_cast<std::size_t>(b->used++)];
            }
            last = b;
        }
        PoolBlock<T>* b = appendBlock(last, blockSize_);
        b->used = 1;
        count_++;
        return &b->elements[0];
    }

    // n contiguous elements in one block. A block with less room is passed over and its rest is
    // not handed out until the next reset; a new block holds at least n elements. n < 1 gives
    // null and hands out nothing.
    T* newElements(std::int32_t n)
    {
        if (n < 1)
            return nullptr;
        PoolBlock<T>* last = nullptr;
        for (PoolBlock<T>* b = fill_; b; b = b->next.get()) {
            fill_ = b;
            if (b->used <= b->capacity - n) {
                T* p = &b->elements[static_cast<std::size_t>(b->used)];
                b->used += n;
                count_ += n;
                return p;
            }
            last = b;
        }
        PoolBlock<T>* b = appendBlock(last, std::max(blockSize_, n));
        b->used = n;
        count_ += n;
        return &b->elements[0];
    }

    // Starts a walk of the list's own cursor at the first element.
    void rewind()
    {
        cursor_.block = first_.get();
        cursor_.index = 0;
    }

    // The next element of the walk in hand-out order, or null at the end.
    T* next() { return cursor_.next(); }

    // A fresh external cursor at the start of the list.
    BlockIterator<T> begin() const { return {first_.get(), 0}; }

    // Removes the last n elements handed out and copies them to dst[0 .. n-1] in list order, so
    // that newElement and popElements work as a stack. Asking for more than count() is refused.
    void popElements(T* dst, std::int32_t n)
    {
        if (n < 0 || n > count_)
            throw std::out_of_range("BlockList::popElements: more elements asked than held");
        if (n == 0)
            return;
        std::int32_t remaining = n;
        while (fill_->used < remaining) {
            const std::int32_t used = fill_->used;
            std::copy_n(fill_->elements.get(), used, dst + (remaining - used));
            count_ -= used;
            remaining -= used;
            fill_->used = 0;
            if (fill_->prev)
                fill_ = fill_->prev;
        }
        fill_->used -= remaining;
        std::copy_n(fill_->elements.get() + fill_->used, remaining, dst);
        count_ -= remaining;
    }

    // Empties the list and keeps its blocks for reuse.
    void reset()
    {
        for (PoolBlock<T>* b = first_.get(); b; b = b->next.get())
            b->used = 0;
        fill_ = first_.get();
        rewind();
        count_ = 0;
    }

    // Destroys every block.
    void clear()
    {
        // Unlink one block at a time, so that a long chain is not destroyed recursively.
        std::unique_ptr<PoolBlock<T>> b = std::move(first_);
        while (b)
            b = std::move(b->next);
        fill_ = nullptr;
        cursor_ = {};
        count_ = 0;
    }

    // The figure the memory reports use: per block its 20-byte header plus its capacity (not its
    // use) times elementSize, the size of the element in the system's own records.
    std::size_t memoryUsed(std::size_t elementSize) const
    {
        std::size_t total = 0;
        for (const PoolBlock<T>* b = first_.get(); b; b = b->next.get())
            total += kPoolBlockHeaderBytes + static_cast<std::size_t>(b->capacity) * elementSize;
        return total;
    }

    // Elements handed out and not popped since the last clear or reset.
    std::int32_t count() const { return count_; }
    std::int32_t blockSize() const { return blockSize_; }
    const PoolBlock<T>* first() const { return first_.get(); }
    const PoolBlock<T>* fill() const { return fill_; }

private:
    PoolBlock<T>* appendBlock(PoolBlock<T>* last, std::int32_t capacity)
    {
        auto block = std::make_unique<PoolBlock<T>>(capacity);
        if (initializer_)
            initializer_(block->elements.get(), capacity);
        PoolBlock<T>* b = block.get();
        if (last) {
            b->prev = last;
            last->next = std::move(block);
        } else {
            first_ = std::move(block);
        }
        fill_ = b;
        return b;
    }

    std::unique_ptr<PoolBlock<T>> first_;
    PoolBlock<T>* fill_ = nullptr;
    BlockIterator<T> cursor_;
    std::int32_t count_ = 0;
    std::int32_t blockSize_;
    Initializer initializer_;
};
