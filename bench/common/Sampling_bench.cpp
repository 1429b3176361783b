// Hot paths shared by the samplers and the accelerators, on one thread:
// - radical inverse of 2^16 consecutive indices in dimensions 0 (base 2), 1 (base 3), 5
//   (base 13), 40 (base 179) and 100 (base 547, past the digit tables);
// - one x/y/z slab clip sequence of a ray against a unit box, per iteration;
// - hand-out of 2^16 elements from an unlocked list and from a locked pool (uncontended).
// No reference library does the same work; the figures are kept to compare against history.

#include "common/BlockList.h"
#include "common/BlockPool.h"
#include "common/qmc/RadicalInverse.h"
#include "common/SlabTest.h"

#include <benchmark/benchmark.h>

namespace {

void BM_RadicalInverse(benchmark::State& state)
{
    const auto dimension = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        double sum = 0;
        for (std::uint32_t i = 0; i < 65536; i++)
            sum += radicalInverse(i + 361249u, dimension);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_RadicalInverse)->Arg(0)->Arg(1)->Arg(5)->Arg(40)->Arg(100);

void BM_SlabClip(benchmark::State& state)
{
    Box box;
    box.addPoint({-1, -1, -1});
    box.addPoint({1, 1, 1});
    const SlabRay start{{-5, 0.25f, -0.5f}, {1, 4, -8}, 0, 1e18f,
                        {kDirPositive, kDirPositive, kDirNegative}};
    for (auto _ : state) {
        SlabRay ray = start;
        int hit = 1;
        for (int a = 0; a < 3 && hit; a++)
            hit = SlabTest[a][ray.dirClass[a]](box, ray);
        benchmark::DoNotOptimize(hit);
        benchmark::DoNotOptimize(ray);
    }
}
BENCHMARK(BM_SlabClip);

template <class List> void BM_HandOut(benchmark::State& state)
{
    List list;
    for (auto _ : state) {
        for (int i = 0; i < 65536; i++)
            benchmark::DoNotOptimize(list.newElement());
        list.reset();
    }
    state.SetItemsProcessed(state.iterations() * 65536);
}
BENCHMARK_TEMPLATE(BM_HandOut, BlockList<int>);
BENCHMARK_TEMPLATE(BM_HandOut, BlockPool<int>);

} // namespace
