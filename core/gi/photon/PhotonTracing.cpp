// Photon tracing: the GI manager's caustic and global photon-map builds, the emission grid of
// one light, the store of one photon, the automatic search distance and the prefilter.

#include "core/gi/photon/PhotonTracing.h"

#include <cmath>
#include <cstdio>

#include "common/Console.h"
#include "common/RunMultithreaded.h"
#include "common/qmc/Random.h"
#include "core/geometry/ORenderInstance.h"
#include "core/gi/GlobIllumMap.h"
#include "core/render/Orvo.h"
#include "core/render/RayContext.h"
#include "core/render/RayServer.h"
#include "core/scene/ORenderLight.h"
#include "host/scene/INode.h"
#include "host/scene/LightDesc.h"

namespace {

constexpr int kLogLevel = 20;
constexpr int kFromFile = 1;     // caustics_mode, photonMap_mode
constexpr int kPhotonEngine = 1; // gi_firstDiffuse_type, gi_secondDiffuse_type
// photonMap_maxDensity below this stores every photon (append mode).
constexpr float kDensityOff = 1e-6f;
constexpr int kDistanceSamples = 100;
// Neighbours whose normal . n is below this do not bound the automatic distance.
constexpr float kDistanceNormalLimit = 0.1f;

bool densityMode(const OrvoParams& p) {
    return p.photonMap_maxDensity >= kDensityOff;
}

void logMap(ConsoleRef console, const char* countLine, const char* bytesLine,
            const PhotonMap& map) {
    console.log(LOG_GIMAP, kLogLevel, countLine, map.recordCount());
    const std::uint32_t bytes = map.memoryBytes();
    console.log(LOG_GIMAP, kLogLevel, bytesLine, bytes, static_cast<double>(bytes) / 1048576.0);
}

// The photons of the map in hand-out order.
std::vector<Photon*> photonsInOrder(PhotonMap& map) {
    std::vector<Photon*> out;
    out.reserve(static_cast<std::size_t>(map.recordCount()));
    for (BlockIterator<Photon> it = map.recordsBegin(); Photon* p = it.next();)
        out.push_back(p);
    return out;
}

// The photons of the map in the order of the tree's search layout, so that neighbours follow
// each other; in hand-out order when the layout does not hold every photon.
std::vector<Photon*> photonsInTreeOrder(PhotonMap& map) {
    const std::span<const Photon* const> layout = map.searchLayoutRecords();
    if (layout.size() != static_cast<std::size_t>(map.recordCount()))
        return photonsInOrder(map);
    std::vector<Photon*> out(layout.size());
    for (std::size_t i = 0; i < layout.size(); i++)
        out[i] = const_cast<Photon*>(layout[i]);
    return out;
}

// The photons a trace thread stores in append mode, kept until its row is done (or the job
// aborts) and then appended to their map under one taking of the pool's lock, in the order
// they were stored: the threads' stores would otherwise queue on that lock one photon at a
// time.
class PhotonBatch {
public:
    PhotonBatch() { active_ = this; }
    // The job flushes its batch itself; this flush only keeps what a failing photon path left
    // kept, and one that fails as well (out of memory) loses those photons rather than the
    // process.
    ~PhotonBatch() {
        try {
            flush();
        } catch (...) {
        }
        active_ = nullptr;
    }
    PhotonBatch(const PhotonBatch&) = delete;
    PhotonBatch& operator=(const PhotonBatch&) = delete;

    // Keeps the photon for map; false when another map's photons are kept (the caller stores
    // it at once then).
    bool keep(PhotonMap& map, const Photon& photon) {
        if (map_ && map_ != &map)
            return false;
        map_ = &map;
        photons_.push_back(photon);
        return true;
    }
    void flush() {
        if (map_)
            map_->appendRecords(photons_.data(), photons_.size());
        map_ = nullptr;
        photons_.clear();
    }
    // The calling thread's batch, or null outside a trace job.
    static PhotonBatch* active() { return active_; }

private:
    PhotonMap* map_ = nullptr;
    std::vector<Photon> photons_;
    static thread_local PhotonBatch* active_;
};
thread_local PhotonBatch* PhotonBatch::active_ = nullptr;

} // namespace

// ---------------------------------------------------------------------------------------------
// Emission grid

PhotonCell drawPhotonCell(std::uint64_t& state, int row, int column, int n) {
    // column + n x row in 32-bit signed arithmetic, sign-extended.
    const auto seed = static_cast<std::int32_t>(static_cast<std::uint32_t>(column) +
                                                static_cast<std::uint32_t>(n) *
                                                    static_cast<std::uint32_t>(row));
    state = static_cast<std::uint64_t>(static_cast<std::int64_t>(seed));
    for (int i = 0; i < 4; i++)
        nextRandom(state);
    PhotonCell c;
    c.qmcOffset = static_cast<std::int32_t>(std::floor(nextRandom(state) * 65536.0));
    const float inv = 1.0f / static_cast<float>(n);
    c.u = (static_cast<float>(row) + static_cast<float>(nextRandom(state))) * inv;
    c.v = (static_cast<float>(column) + static_cast<float>(nextRandom(state))) * inv;
    c.time = static_cast<float>(nextRandom(state));
    return c;
}

PhotonTraceJob::PhotonTraceJob(Orvo& core, GlobIllumMap& manager, ORenderLight& light,
                               int subdivs, int global)
    : core_(core), manager_(manager), light_(light), subdivs_(subdivs), global_(global),
      rowTaken_(static_cast<std::size_t>(subdivs > 0 ? subdivs : 0), 0) {}

int PhotonTraceJob::claimRow(int from) {
    std::lock_guard l(rowLock_);
    for (int row = from; row >= 0; row--) {
        if (!rowTaken_[static_cast<std::size_t>(row)]) {
            rowTaken_[static_cast<std::size_t>(row)] = 1;
            return row;
        }
    }
    return -1;
}

void PhotonTraceJob::run(std::atomic<int>& abort, std::atomic<int>& progress, int) {
    RayServer server;
    server.core = &core_;
    server.irradianceBuilder = manager_.irradianceBuilder();
    const int n = subdivs_;
    const int flags = kRayPhoton | (global_ ? kRayGlobalPhoton : 0);
    PhotonBatch batch;
    try {
        ContextLease lease(server);
        RayContext& rc = *lease;
        for (int row = claimRow(n - 1); row >= 0; row = claimRow(row - 1)) {
            for (int c = 0; c < n; c++) {
                const PhotonCell cell = drawPhotonCell(server.randomState, row, c, n);
                rc.ray.contextKind = kContextGIPrepass;
                rc.filterMaps = false;
                rc.ray.screenX = static_cast<float>(c);
                rc.ray.screenY = static_cast<float>(row);
                rc.ray.rayFlags = flags;
                rc.ray.hasDifferentials = 0;
                rc.parent = nullptr;
                rc.hit.instance = nullptr;
                rc.objectProperties = nullptr;
                rc.ray.qmc.qmcOffset = cell.qmcOffset;
                rc.ray.qmc.qmcDimension = 0;
                rc.ray.qmc.qmcSampleIndex = 0;
                rc.ray.qmc.qmcSampleCount = 1;
                rc.ray.timeStart = rc.ray.timeEnd = cell.time;
                light_.emitPhoton(rc, cell.u, cell.v);
                progress.fetch_add(1);
                if (abort.load() != 0) {
                    batch.flush();
                    return;
                }
            }
            batch.flush();
        }
    } catch (...) {
        // A failing photon path ends this thread's share; the others go on.
        core_.console().unhandledException(LOG_GIMAP, "photon tracing");
    }
}

// ---------------------------------------------------------------------------------------------
// Prefilter

void PhotonPrefilterJob::run(std::atomic<int>& abort, std::atomic<int>& progress,
                             int threadIndex) {
    std::int64_t first = 0, end = 0;
    share(count_, threadIndex, threadCount_, first, end);
    for (std::int64_t i = first; i < end; i++) {
        Photon& p = *photons_[i];
        float radiusSq = 0.0f;
        colours_[i] = map_.estimateIrradiance(
            params_, Point3(p.position[0], p.position[1], p.position[2]),
            Point3(p.normal[0], p.normal[1], p.normal[2]), radius_, radiusSq);
        p.radiusSq = radiusSq;
        if (abort.load() != 0)
            break;
        progress.fetch_add(1);
    }
}

void GlobIllumMap::prefilterGlobalMap(ConsoleRef console) {
    if (console && console.getAbort())
        return;
    console.setTitle("Converting photon map to irradiance map");
    PhotonMap& map = *globalMap_;
    // Each estimate reads only the traced map, so the order is free: neighbours in turn find
    // the same part of the tree in the cache.
    std::vector<Photon*> photons = photonsInTreeOrder(map);
    std::vector<Color> colours(photons.size());
    PhotonPrefilterJob job(map, photons.data(), colours.data(),
                           static_cast<std::int64_t>(photons.size()), threadCount_,
                           core_->params(), globalSearchDist_);
    console.setTotal(static_cast<int>(photons.size()));
    const int aborted = runMultithreaded(threadCount_, &job, console.get(), 1);
    if (aborted || (console && console.getAbort()))
        return; // the photons keep the powers they were traced with
    for (std::size_t i = 0; i < photons.size(); i++) {
        photons[i]->power[0] = colours[i].r;
        photons[i]->power[1] = colours[i].g;
        photons[i]->power[2] = colours[i].b;
    }
}

// ---------------------------------------------------------------------------------------------
// Search distance

float GlobIllumMap::estimateGlobalSearchDist() {
    PhotonMap& map = *globalMap_;
    const OrvoParams& p = core_->params();
    const std::vector<Photon*> photons = photonsInOrder(map);
    const auto count = static_cast<std::int64_t>(photons.size());
    std::uint64_t state = 1;
    float m = 0.0f;
    const int maxCount = p.photonMap_maxPhotons;
    NearestEntry<Photon>* entries = photonQueryScratch(maxCount);
    for (int k = 0; k < kDistanceSamples; k++) {
        const double r = nextRandom(state);
        std::int64_t idx = static_cast<std::int64_t>(std::floor(r * static_cast<double>(count)));
        if (idx >= count)
            idx -= count;
        if (idx < 0 || idx >= count)
            continue;
        const Photon& s = *photons[static_cast<std::size_t>(idx)];
        NearestQuery<Photon> q = photonQuery(s.position, s.normal, maxCount, 1e18f, entries);
        const PhotonIncidenceFilter filter{{s.normal[0], s.normal[1], s.normal[2]}};
        map.findNearestPhotons(q, &filter);
        float far = 0.0f;
        for (int i = 0; i < q.count; i++) {
            const Photon& e = *q.entries[i].record;
            if (e.normal[0] * s.normal[0] + e.normal[1] * s.normal[1] +
                    e.normal[2] * s.normal[2] <
                kDistanceNormalLimit)
                continue;
            float d2 = 0.0f;
            for (int a = 0; a < 3; a++) {
                const float d = e.position[a] - s.position[a];
                d2 += d * d;
            }
            far = std::fmax(far, d2);
        }
        m = std::fmax(m, far);
    }
    return std::sqrt(m);
}

// ---------------------------------------------------------------------------------------------
// Builds

void GlobIllumMap::buildCausticMap(ConsoleRef console) {
    const OrvoParams& p = core_->params();
    if (!p.caustics_on || p.caustics_mode == kFromFile)
        return;
    console.log(LOG_GIMAP, kLogLevel, "Building caustic photon map.\n");
    PhotonMap& map = *causticMap_;
    map.clear();
    // Density stores search the map while other threads store: every reader registers from
    // now on. Switched before the tracing threads start, never while one queries.
    if (densityMode(p) && !map.lockReads())
        map.setLockReads(1);
    for (std::size_t i = 0; i < core_->renderLights.size(); i++)
        tracePhotons(*core_->renderLights[i], console, 0);
    map.rebuild(false, threadCount_);
    logMap(console, "Number of caustic photons stored: %i\r\n",
           "Caustic photon map takes %u bytes (%.1f MBytes)\r\n", map);
}

void GlobIllumMap::buildGlobalMap(ConsoleRef console) {
    const OrvoParams& p = core_->params();
    if (!p.gi_on ||
        (p.gi_firstDiffuse_type != kPhotonEngine && p.gi_secondDiffuse_type != kPhotonEngine))
        return;
    console.log(LOG_GIMAP, kLogLevel, "Building global photon map.\n");
    PhotonMap& map = *globalMap_;
    const bool fromFile = p.photonMap_mode == kFromFile;
    if (!fromFile) {
        map.clear();
        if (densityMode(p) && !map.lockReads())
            map.setLockReads(1);
        for (std::size_t i = 0; i < core_->renderLights.size(); i++)
            tracePhotons(*core_->renderLights[i], console, 1);
        map.rebuild(false, threadCount_);
    }
    globalSearchDist_ = p.photonMap_autoDist ? estimateGlobalSearchDist() : p.photonMap_searchDist;
    if (!fromFile && p.photonMap_prefilter)
        prefilterGlobalMap(console);
    logMap(console, "Number of global photons stored: %i\r\n",
           "Global photon map takes %u bytes (%.1f MBytes)\r\n", map);
}

void GlobIllumMap::tracePhotons(ORenderLight& light, ConsoleRef console, int global) {
    ObjLightDesc* desc = light.desc();
    if (desc == static_cast<ObjLightDesc*>(&giLight_) || !desc)
        return;
    if ((global ? light.diffuseOn : light.causticsOn) == 0)
        return;
    if (!desc->ls.on)
        return;
    if (console && light.node()) {
        char title[512];
        std::snprintf(title, sizeof title, "Tracing photons for %s", light.node()->GetName());
        console.setTitle(title);
    }
    const int n = global ? light.diffuseSubdivs : light.causticSubdivs;
    if (n < 1)
        return;
    PhotonTraceJob job(*core_, *this, light, n, global);
    console.setTotal(n * n);
    runMultithreaded(threadCount_, &job, console.get(), 1);
}

// ---------------------------------------------------------------------------------------------
// Store

void GlobIllumMap::depositPhoton(RayContext& rc, PhotonMap& map, int direct) {
    Photon ph;
    Point3 pos = rc.hit.point;
    Point3 normal = rc.hit.normal;
    if (auto* inst = dynamic_cast<ORenderInstance*>(rc.hit.instance)) {
        inst->giSurfacePoint(pos, rc);
        inst->hitNormal(normal, rc);
    }
    const Color power = rc.ray.qmc.pathWeight * rc.ray.photonEnergy;
    Point3 dir = rc.ray.direction;
    const float len = dir.Length();
    if (len > 0.0f)
        dir = dir / len;
    ph.position[0] = pos.x, ph.position[1] = pos.y, ph.position[2] = pos.z;
    ph.normal[0] = normal.x, ph.normal[1] = normal.y, ph.normal[2] = normal.z;
    ph.radiusSq = 0.0f;
    ph.power[0] = power.r, ph.power[1] = power.g, ph.power[2] = power.b;
    ph.levelFlags = (static_cast<std::uint32_t>(rc.rayLevel) & ~Photon::kDirect) |
                    (direct ? Photon::kDirect : 0u);
    ph.direction[0] = dir.x, ph.direction[1] = dir.y, ph.direction[2] = dir.z;
    // A NaN path weight (or a broken hit) would poison every estimate near it.
    if (!ph.isFinite())
        return;

    storePhoton(map, ph, rc.core->params().photonMap_maxDensity);
}

void storePhoton(PhotonMap& map, const Photon& ph, float maxDensity) {
    if (!(maxDensity >= kDensityOff)) {
        PhotonBatch* batch = PhotonBatch::active();
        if (!batch || !batch->keep(map, ph))
            *map.newRecord() = ph;
        return;
    }
    // Density mode: a photon this close to a stored one only adds its power to it.
    NearestEntry<Photon> entry;
    NearestQuery<Photon> q =
        photonQuery(ph.position, ph.normal, 1, maxDensity * maxDensity, &entry);
    map.findNearest(q);
    if (q.count > 0) {
        std::lock_guard w(map.writerLock());
        auto* found = const_cast<Photon*>(q.entries[0].record);
        for (int c = 0; c < 3; c++)
            found->power[c] += ph.power[c];
        return;
    }
    map.store(ph);
}
