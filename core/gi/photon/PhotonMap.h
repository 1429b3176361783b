#pragma once
// PhotonMap: a photon map of the GI manager (the caustic or the global one): the point tree of
// Photon records, with the density estimate the lookups and the prefilter make, its memory
// figure, and its file (".ovpmap": int32 version 0x00010000, int32 count, count photons of 56
// bytes, little-endian, in hand-out order).
//
// As a GIMapStore it is emptied, loaded, saved and reported by the manager's sequence hooks and
// map services. A load reads the whole header before it clears the map, reads only the whole
// photons the file holds and skips photons with a non-finite word; what was wrong is logged
// once per file. A save writes the map's image to a temporary file and renames it over the
// target, walking the photons with its own cursor.
//
// The photon filters and gatherers below are what the queries of the estimate, the caustic
// lookup, the automatic search distance and the density merge hand to the tree.
//
// Threads: as PointTree. The estimate only reads and may run on any number of threads at once;
// its scratch is per thread. Load, save and clear run while nothing else uses the map.

#include <cstdint>

#include "common/ConsoleRef.h"
#include "common/gi/MapFile.h"
#include "common/gi/PointSearchIndex.h"
#include "common/gi/PointTree.h"
#include "core/gi/GIMapStore.h"
#include "core/gi/photon/Photon.h"
#include "host/core/Color.h"
#include "host/core/Point.h"

struct OrvoParams;

// Accepts a photon whose normal agrees with the query normal (dot at least 0.5).
struct PhotonNormalFilter {
    static constexpr bool kNormalDecides = true;
    float normal[3];
    bool acceptNormal(const float* n) const {
        return n[0] * normal[0] + n[1] * normal[1] + n[2] * normal[2] >= facingLimit();
    }
    bool accept(const Photon& p) const { return acceptNormal(p.normal); }
    // acceptNormal takes the normals whose dot product with this one reaches the limit.
    const float* facingNormal() const { return normal; }
    float facingLimit() const { return 0.5f; }
};

// Accepts a photon that came from the side the query normal faces (grazing ones included).
struct PhotonIncidenceFilter {
    float normal[3];
    bool accept(const Photon& p) const {
        return p.direction[0] * normal[0] + p.direction[1] * normal[1] +
                   p.direction[2] * normal[2] <=
               1e-6f;
    }
};

// Cone-filtered sum of the photons within radiusSq of the centre that face the normal.
struct GlobalPhotonGatherer {
    float centre[3];
    float normal[3];
    float sum[3] = {0, 0, 0};
    float radiusSq;
    float coneConstant = 1.0f;
    void visit(const Photon& p);
};

// Plain sum of every photon the walk hands over (the whole query box counts).
struct CausticPhotonGatherer {
    float sum[3] = {0, 0, 0};
    void visit(const Photon& p) {
        for (int c = 0; c < 3; c++)
            sum[c] += p.power[c];
    }
};

class PhotonMap : public PointTree<Photon>, public GIMapStore {
public:
    static constexpr std::int32_t kFileVersion = 0x00010000;
    static constexpr float kPi = 3.1415927f;

    // --- GIMapStore -------------------------------------------------------------------------
    void clear() override {
        PointTree<Photon>::clear();
        index_.clear();
    }
    void load(const char* fileName) override;
    void save(const char* fileName) override;
    int count() const override { return recordCount(); }
    unsigned bytes() const override { return memoryBytes(); }

    // Record blocks at 56 bytes a slot plus node blocks at 40, whole blocks, 20 bytes each.
    std::uint32_t memoryBytes() const {
        return static_cast<std::uint32_t>(memoryUsed(Photon::kByteSize));
    }

    // Rebuilds the tree and, over it, the search index (both on up to `threads` threads) that
    // findNearestPhotons walks until the map changes again.
    void rebuild(bool useRadius, int threads = 1) {
        PointTree<Photon>::rebuild(useRadius, threads);
        index_.build(*this, threads);
    }

    // findNearest's photons: the search index answers while it matches the tree and no
    // photon ties with the farthest one (entries by distance, then tree order); else the tree
    // (entries in its heap order).
    template <class Filter = AcceptAllRecords>
    void findNearestPhotons(NearestQuery<Photon>& q, const Filter* filter = nullptr) {
        if (index_.matches(*this) && index_.findNearest(q, filter))
            return;
        findNearest(q, filter);
    }
    const PointSearchIndex<Photon>& searchIndex() const { return index_; }

    // Irradiance at P (unit normal N) from the photons within about r; radiusSqOut gets the
    // squared radius of the disc the estimate divided by. Reads photonMap_maxPhotons (0: cone
    // gathering) and photonMap_convexHull.
    Color estimateIrradiance(const OrvoParams& params, const Point3& P, const Point3& N, float r,
                             float& radiusSqOut);

    // Replaces the map by the photons of the source (at the file's start) and indexes them;
    // the form of load that the fuzzer drives.
    MapFileRead read(MapFileSource& in);
    // The file image of the map.
    std::string image() const;

    // Where load warnings and refusals go.
    void setLog(ConsoleRef console) {
        log_ = console;
        setConsole(console);
    }

private:
    ConsoleRef log_;
    PointSearchIndex<Photon> index_;
};

// The per-thread room for a nearest query of maxCount entries (grown on demand, never freed).
NearestEntry<Photon>* photonQueryScratch(int maxCount);

// A nearest query about (position, unit normal) with flatten factor 1, its entries in the
// per-thread scratch unless given.
inline NearestQuery<Photon> photonQuery(const float* position, const float* normal, int maxCount,
                                        float radiusSq, NearestEntry<Photon>* entries = nullptr) {
    NearestQuery<Photon> q;
    for (int a = 0; a < 3; a++) {
        q.position[a] = position[a];
        q.normal[a] = normal[a];
    }
    q.maxCount = maxCount;
    q.flattenFactor = 1.0f;
    q.radiusSq = radiusSq;
    q.entries = entries ? entries : photonQueryScratch(maxCount);
    q.count = 0;
    return q;
}
inline NearestQuery<Photon> photonQuery(const Point3& position, const Point3& normal, int maxCount,
                                        float radiusSq) {
    const float p[3] = {position.x, position.y, position.z};
    const float n[3] = {normal.x, normal.y, normal.z};
    return photonQuery(p, n, maxCount, radiusSq);
}
