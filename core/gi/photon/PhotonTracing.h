#pragma once
// The jobs of photon tracing: PhotonTraceJob shoots one light's stratified grid of n x n
// photons, rows handed out from the top down one at a time; PhotonPrefilterJob replaces each
// global photon's power by the irradiance estimate at the photon (into a separate colour array,
// so that every estimate sees the traced powers).
//
// Both live on the stack of the GI manager's build for one runMultithreaded call and are run
// by its threads at once. Each photon cell reseeds the thread's random state from its place
// in the grid, so a cell traces the same photon on any thread and with any thread count.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "common/MultithreadJob.h"
#include "host/core/Color.h"

class GlobIllumMap;
class ORenderLight;
class Orvo;
class PhotonMap;
class RayContext;
struct OrvoParams;
struct Photon;

// The random numbers of one grid cell as the trace job draws them (after reseeding the state
// with column + n x row and four discarded draws): the QMC offset, the place (u, v) on the
// light and the shutter time.
struct PhotonCell {
    std::int32_t qmcOffset;
    float u, v;
    float time;
};
PhotonCell drawPhotonCell(std::uint64_t& state, int row, int column, int n);

// Stores a photon: appended to the pool (indexed at the next rebuild) when maxDensity is below
// 1e-6; otherwise added into the nearest stored photon within maxDensity (flattened along the
// photon's normal), or stored and indexed at once when there is none.
void storePhoton(PhotonMap& map, const Photon& photon, float maxDensity);

class PhotonTraceJob final : public MultithreadJob {
public:
    PhotonTraceJob(Orvo& core, GlobIllumMap& manager, ORenderLight& light, int subdivs,
                   int global);
    void run(std::atomic<int>& abort, std::atomic<int>& progress, int threadIndex) override;

private:
    // The next free row from the top, or -1.
    int claimRow(int from);

    Orvo& core_;
    GlobIllumMap& manager_;
    ORenderLight& light_;
    int subdivs_;
    int global_;
    std::vector<std::uint8_t> rowTaken_;
    std::mutex rowLock_;
};

class PhotonPrefilterJob final : public MultithreadJob {
public:
    // photons[i] is photon i in hand-out order; colours has one entry per photon.
    PhotonPrefilterJob(PhotonMap& map, Photon* const* photons, Color* colours,
                       std::int64_t count, int threadCount, const OrvoParams& params,
                       float radius)
        : map_(map), photons_(photons), colours_(colours), count_(count),
          threadCount_(threadCount), params_(params), radius_(radius) {}
    void run(std::atomic<int>& abort, std::atomic<int>& progress, int threadIndex) override;

    // The share of thread i of n over count photons: [first, end).
    static void share(std::int64_t count, int threadIndex, int threadCount, std::int64_t& first,
                      std::int64_t& end) {
        first = threadIndex * count / threadCount;
        end = (threadIndex * count + count) / threadCount;
    }

private:
    PhotonMap& map_;
    Photon* const* photons_;
    Color* colours_;
    std::int64_t count_;
    int threadCount_;
    const OrvoParams& params_;
    float radius_;
};
