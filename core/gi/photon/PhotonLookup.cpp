// The photon-map engines at a shading point: caustics from the caustic map and GI from the
// global map. Both run on every render thread at once and only read the maps; their query
// scratch is per thread.

#include <cmath>

#include "core/geometry/ObjectProperties.h"
#include "core/gi/BRDF.h"
#include "core/gi/GlobIllumMap.h"
#include "core/render/Orvo.h"
#include "core/render/RayContext.h"

namespace {

constexpr float kPi = PhotonMap::kPi;
// Multipliers at or below this switch their effect off.
constexpr float kOff = 1e-6f;
// Prefiltered lookups of at most this many photons keep their entries on the stack.
constexpr int kLocalEntries = 32;
// Caustic photons needed before the nearest-photon estimate counts.
constexpr int kMinCausticPhotons = 6;

float meanOf(const Color& c) {
    return (c.r + c.g + c.b) * (1.0f / 3.0f);
}
Color diffuseOf(BRDF* brdf) {
    Color d(1, 1, 1);
    if (brdf)
        brdf->getDiffuse(d);
    return d;
}

} // namespace

Color& GlobIllumMap::computeCaustics(Color& out, RayContext& rc, BRDF* brdf) {
    out = Color(0, 0, 0);
    PhotonMap& map = *causticMap_;
    if (!map.root())
        return out;
    const ObjectProperties* props = rc.objectProperties;
    if (props && std::fabs(props->causticsReceive) < kOff)
        return out;
    const Color d = diffuseOf(brdf);
    if (meanOf(d) < kOff)
        return out;

    const OrvoParams& p = rc.core->params();
    const Point3 P = rc.hit.point;
    const Point3 N = rc.hit.normal;
    const float r = p.caustics_searchDist;
    Color colour(0, 0, 0);
    if (p.caustics_maxPhoton <= 0) {
        // Every photon in the cube counts; a zero radius has no area to divide by.
        if (!(r > 0.0f))
            return out;
        CausticPhotonGatherer g;
        const float lo[3] = {P.x - r, P.y - r, P.z - r};
        const float hi[3] = {P.x + r, P.y + r, P.z + r};
        map.visitBox(lo, hi, g);
        const float s = 1.0f / (kPi * r * r);
        colour = Color(g.sum[0] * s, g.sum[1] * s, g.sum[2] * s);
    } else {
        NearestQuery<Photon> q = photonQuery(P, N, p.caustics_maxPhoton, r * r);
        map.findNearestPhotons(q);
        float sum[3] = {0, 0, 0};
        float maxd2 = 0.0f;
        int counted = 0;
        for (int i = 0; i < q.count; i++) {
            const Photon& ph = *q.entries[i].record;
            if (!(ph.normal[0] * N.x + ph.normal[1] * N.y + ph.normal[2] * N.z > -0.001f))
                continue;
            counted++;
            for (int c = 0; c < 3; c++)
                sum[c] += ph.power[c];
            const float d2 = (Point3(ph.position[0], ph.position[1], ph.position[2]) - P)
                                 .LengthSquared();
            if (d2 > maxd2)
                maxd2 = d2;
        }
        if (counted < kMinCausticPhotons || !(kPi * maxd2 > 1e-5f))
            return out;
        const float s = 1.0f / (kPi * maxd2);
        colour = Color(sum[0] * s, sum[1] * s, sum[2] * s);
    }
    const float receive = props ? props->causticsReceive : 1.0f;
    out = colour * (p.caustics_multiplier * receive) * d;
    return out;
}

int GlobIllumMap::lookupGlobalPhotons(RayContext& rc, Color& out, int& directIncluded,
                                      BRDF* brdf) {
    directIncluded = 0;
    out = Color(0, 0, 0);
    PhotonMap& map = *globalMap_;
    // Declines: no map, deeper bounces, or a hit at the point the ray left.
    if (!map.root() || rc.ray.diffuseDepth >= 2 ||
        (rc.ray.rayStart - rc.hit.point).LengthSquared() < 1e-6f)
        return 0;
    const ObjectProperties* props = rc.objectProperties;
    if (props && std::fabs(props->giReceive) < kOff)
        return 1;
    const Color d = diffuseOf(brdf);
    if (meanOf(d) < kOff)
        return 1;

    const OrvoParams& p = rc.core->params();
    directIncluded = p.storeDirectLight;
    const Point3 P = rc.hit.point;
    const Point3 N = rc.hit.normal;
    const float r = globalSearchDist_;
    int result = 1;
    const float L2 = rc.ray.direction.LengthSquared() * rc.hit.distance * rc.hit.distance;
    const float corners2 = p.photonMap_retraceCorners * p.photonMap_retraceCorners;
    Color colour(0, 0, 0);

    if (p.photonMap_prefilter) {
        // The photons hold irradiance: interpolate the nearest ones that face the same way.
        // Entries on the stack unless too many (the per-thread scratch then).
        NearestEntry<Photon> local[kLocalEntries];
        const int k = p.photonMap_interpSamples;
        const float position[3] = {P.x, P.y, P.z}, normal[3] = {N.x, N.y, N.z};
        NearestQuery<Photon> q =
            photonQuery(position, normal, k, r * r, k <= kLocalEntries ? local : nullptr);
        const PhotonNormalFilter filter{{N.x, N.y, N.z}};
        map.findNearestPhotons(q, &filter);
        // Without a retrace distance no radius can decline the lookup (L2 >= 0).
        if (corners2 > 0.0f) {
            float t = 0.0f;
            for (int i = 0; i < q.count; i++)
                t = std::fmax(t, q.entries[i].record->radiusSq);
            if (L2 < corners2 * t)
                result = 0;
        }
        const float R = q.radiusSq;
        float sum[3] = {0, 0, 0};
        float weights = 0.0f;
        if (R > 0.0f) {
            for (int i = 0; i < q.count; i++) {
                const Photon& ph = *q.entries[i].record;
                const Point3 e = Point3(ph.position[0], ph.position[1], ph.position[2]) - P;
                const Point3 flat = e + N * (3.0f * (e % N));
                const float w =
                    (1.0f - flat.LengthSquared() / R) *
                    (N.x * ph.normal[0] + N.y * ph.normal[1] + N.z * ph.normal[2]);
                if (!(w >= 0.0f))
                    continue;
                for (int c = 0; c < 3; c++)
                    sum[c] += w * ph.power[c];
                weights += w;
            }
        }
        if (weights > 1e-6f)
            colour = Color(sum[0] / weights, sum[1] / weights, sum[2] / weights);
    } else {
        float R = 0.0f;
        colour = map.estimateIrradiance(p, P, N, r, R);
        if (corners2 * R > L2)
            result = 0;
    }
    const float receive = props ? props->giReceive : 1.0f;
    out = colour * (p.photonMap_multiplier * receive) * d;
    return result;
}
