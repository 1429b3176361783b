#include "common/BlockList.h"
#include "common/BlockPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

std::vector<int> walk(BlockList<int>& list)
{
    std::vector<int> out;
    list.rewind();
    while (int* p = list.next())
        out.push_back(*p);
    return out;
}

std::vector<int> capacities(const BlockList<int>& list)
{
    std::vector<int> out;
    for (const PoolBlock<int>* b = list.first(); b; b = b->next.get())
        out.push_back(b->capacity);
    return out;
}

TEST(BlockList, HandsOutInOrderWithoutMovingElements)
{
    BlockList<int> list(3);
    std::vector<int*> handed;
    for (int i = 0; i < 10; i++) {
        int* p = list.newElement();
        *p = i;
        handed.push_back(p);
    }
    EXPECT_EQ(list.count(), 10);
    EXPECT_EQ(capacities(list), (std::vector<int>{3, 3, 3, 3}));
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(*handed[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(walk(list), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // The list's own cursor and an external one walk independently.
    list.rewind();
    list.next();
    BlockIterator<int> it = list.begin();
    EXPECT_EQ(*it.next(), 0);
    EXPECT_EQ(*list.next(), 1);
}

TEST(BlockList, ContiguousRunsAndOversizedBlocks)
{
    BlockList<int> list(4);
    int* a = list.newElements(3);
    int* b = list.newElements(3); // does not fit behind a: a new block, a's rest is skipped
    EXPECT_EQ(b, list.first()->next->elements.get());
    int* big = list.newElements(10); // larger than a block: a block of exactly 10
    EXPECT_EQ(capacities(list), (std::vector<int>{4, 4, 10}));
    EXPECT_EQ(list.count(), 16);
    std::fill_n(a, 3, 1);
    std::fill_n(b, 3, 2);
    std::fill_n(big, 10, 3);
    const auto all = walk(list);
    EXPECT_EQ(all.size(), 16u);
    EXPECT_EQ(std::count(all.begin(), all.end(), 3), 10);
    EXPECT_EQ(list.newElements(0), nullptr);
    EXPECT_EQ(list.count(), 16);
}

TEST(BlockList, ResetKeepsBlocksAndSkipsThoseTooSmall)
{
    BlockList<int> list(4);
    for (int i = 0; i < 12; i++)
        list.newElement();
    list.reset();
    EXPECT_EQ(list.count(), 0);
    EXPECT_TRUE(walk(list).empty());
    // After a reset hand-out starts again at the first block, reusing its memory.
    const int* firstElements = list.first()->elements.get();
    EXPECT_EQ(list.newElement(), firstElements);
    // Four elements do not fit behind the one taken: the second block takes them.
    int* run = list.newElements(4);
    EXPECT_EQ(run, list.first()->next->elements.get());
    // Five fit in no block: a new one of five is appended after the last.
    list.newElements(5);
    EXPECT_EQ(capacities(list), (std::vector<int>{4, 4, 4, 5}));
    EXPECT_EQ(list.count(), 10);
}

TEST(BlockList, InitializerRunsOverEveryNewBlock)
{
    BlockList<int> list(5, [](int* e, std::int32_t n) { std::fill_n(e, n, 0x03FF0000); });
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(*list.newElement(), 0x03FF0000);
    const PoolBlock<int>* second = list.first()->next.get();
    EXPECT_TRUE(std::all_of(second->elements.get(), second->elements.get() + 5,
                            [](int v) { return v == 0x03FF0000; }));
}

TEST(BlockList, PopsWorkAsAStack)
{
    BlockList<int> list(3);
    for (int i = 0; i < 8; i++)
        *list.newElement() = i;
    int top[5] = {};
    list.popElements(top, 5); // spans the last three blocks
    EXPECT_EQ(std::vector<int>(top, top + 5), (std::vector<int>{3, 4, 5, 6, 7}));
    EXPECT_EQ(list.count(), 3);
    EXPECT_EQ(walk(list), (std::vector<int>{0, 1, 2}));
    // Pushing again continues right after what is left.
    *list.newElement() = 30;
    *list.newElement() = 40;
    EXPECT_EQ(walk(list), (std::vector<int>{0, 1, 2, 30, 40}));
    int one = 0;
    list.popElements(&one, 1);
    EXPECT_EQ(one, 40);
    list.popElements(nullptr, 0);
    EXPECT_EQ(list.count(), 4);
}

TEST(BlockList, PoppingMoreThanHeldIsRefused)
{
    BlockList<int> list(3);
    for (int i = 0; i < 4; i++)
        list.newElement();
    int dst[8];
    EXPECT_THROW(list.popElements(dst, 5), std::out_of_range);
    EXPECT_THROW(list.popElements(dst, -1), std::out_of_range);
    EXPECT_EQ(list.count(), 4);
    BlockList<int> empty;
    EXPECT_THROW(empty.popElements(dst, 1), std::out_of_range);
}

TEST(BlockList, CompactsInPlaceWithTwoCursors)
{
    BlockList<int> list(4);
    for (int i = 0; i < 10; i++)
        *list.newElement() = i;
    // Keep the even values: the list's cursor reads, an external cursor writes earlier slots.
    BlockIterator<int> write = list.begin();
    int kept = 0;
    list.rewind();
    while (int* p = list.next())
        if (*p % 2 == 0) {
            *write.next() = *p;
            kept++;
        }
    std::vector<int> dropped(static_cast<std::size_t>(list.count() - kept));
    list.popElements(dropped.data(), list.count() - kept);
    EXPECT_EQ(walk(list), (std::vector<int>{0, 2, 4, 6, 8}));
}

TEST(BlockList, MemoryUsedCountsCapacityAndHeaders)
{
    BlockList<double> list(100);
    EXPECT_EQ(list.memoryUsed(28), 0u);
    list.newElement();
    // The system's element size is given, not the in-memory one.
    EXPECT_EQ(list.memoryUsed(28), 20u + 100u * 28u);
    list.newElements(250);
    EXPECT_EQ(list.memoryUsed(4), (20u + 400u) + (20u + 1000u));
    list.reset();
    EXPECT_EQ(list.memoryUsed(4), (20u + 400u) + (20u + 1000u));
    list.clear();
    EXPECT_EQ(list.memoryUsed(4), 0u);
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.first(), nullptr);
    EXPECT_EQ(list.blockSize(), 100);
}

TEST(BlockPool, AppendFillsTheBlocksAsSingleElementsWould)
{
    // A run that crosses a block's end continues in the next block, leaving no rest behind
    // (unlike newElements), and later elements follow it.
    BlockPool<int> pool(4);
    *pool.newElement() = 0;
    const int run[5] = {1, 2, 3, 4, 5};
    pool.append(run, 5);
    *pool.newElement() = 6;
    pool.append(run, 0);
    EXPECT_EQ(pool.count(), 7);
    std::vector<int> all;
    std::vector<int> used;
    pool.rewind();
    while (int* p = pool.next())
        all.push_back(*p);
    for (const PoolBlock<int>* b = pool.first(); b; b = b->next.get())
        used.push_back(b->used);
    EXPECT_EQ(all, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(used, (std::vector<int>{4, 3}));
}

TEST(BlockPool, ThreadsTakeDistinctElements)
{
    constexpr int kThreads = 15;
    constexpr int kRounds = 4000;
    BlockPool<std::int64_t> pool(1000);
    std::vector<std::vector<std::int64_t*>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; i++) {
                // Single elements and runs of three alternate, so blocks are also passed over.
                const int n = i % 2 ? 3 : 1;
                std::int64_t* p = n == 1 ? pool.newElement() : pool.newElements(3);
                for (int k = 0; k < n; k++) {
                    p[k] = std::int64_t(t) << 32 | i;
                    taken[static_cast<std::size_t>(t)].push_back(p + k);
                }
            }
        });
    for (auto& th : threads)
        th.join();

    std::set<std::int64_t*> distinct;
    for (int t = 0; t < kThreads; t++)
        for (std::int64_t* p : taken[static_cast<std::size_t>(t)]) {
            EXPECT_EQ(*p >> 32, t); // nobody else wrote over it
            distinct.insert(p);
        }
    const std::size_t total = std::size_t(kThreads) * (kRounds / 2) * 4;
    EXPECT_EQ(distinct.size(), total);
    EXPECT_EQ(pool.count(), static_cast<std::int32_t>(total));
    std::size_t walked = 0;
    pool.rewind();
    while (pool.next())
        walked++;
    EXPECT_EQ(walked, total);
}

} // namespace
