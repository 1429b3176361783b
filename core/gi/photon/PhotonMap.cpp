/*
 * Turns stored photons into an irradiance estimate at a point, and moves the map to and from its
 * file. The estimate either sums cone-weighted photons handed over by a box walk, or takes the
 * nearest ones and divides their power by the area of a disc or of a convex hull. Query entries
 * and hull points sit in per-thread buffers that the next query on that thread reuses, so results
 * must be consumed first. Loading stores the records before it rebuilds the tree and index that
 * the searches walk.
 */
#include "core/gi/photon/PhotonMap.h"

#include <vector>

#include "common/gi/Hull2D.h"
#include "common/gi/TangentFrame.h"
#include "common/records/OrvoParams.h"

namespace {

constexpr int kLogChannel = 2; // GI maps
constexpr int kLogLevel = 20;
// Below this a squared radius or an area is too small to divide by.
constexpr float kSmallestArea = 1e-5f;
// Photons with normal . N at or below this face away and do not count.
constexpr float kFacingLimit = -0.001f;
// The hull replaces the disc from this many photons on.
constexpr int kHullMinimum = 10;

float dot3(const float* a, const Point3& b) {
    return a[0] * b.x + a[1] * b.y + a[2] * b.z;
}
Point3 pointOf(const float* v) {
    return {v[0], v[1], v[2]};
}

struct HullScratch {
    std::vector<PlanarPoint> points;
    std::vector<std::int32_t> hull;
};

// Both arrays grow together and never shrink, so old values may remain past n; callers must pass n
// on and not rely on the vector sizes.
HullScratch& hullScratch(int n) {
    thread_local HullScratch s;
    const auto need = static_cast<std::size_t>(n);
    if (s.points.size() < need) {
        s.points.resize(need);
        s.hull.resize(need);
    }
    return s;
}

} // namespace

NearestEntry<Photon>* photonQueryScratch(int maxCount) {
    thread_local std::vector<NearestEntry<Photon>> entries;
    // At least one entry, so the returned pointer is usable even for a count of 0 or less. A
    // larger request on the same thread may move the buffer and leave earlier pointers dangling.
    const auto need = static_cast<std::size_t>(maxCount > 0 ? maxCount : 1);
    if (entries.size() < need)
        entries.resize(need);
    return entries.data();
}

void GlobalPhotonGatherer::visit(const Photon& p) {
    float d2 = 0.0f;
    for (int a = 0; a < 3; a++) {
        const float d = p.position[a] - centre[a];
        d2 += d * d;
    }
    if (d2 > radiusSq)
        return;
    // The weight falls linearly with distance: with coneConstant 1 it is 1 at the centre, 0.5 at
    // half the radius and 0 at the edge.
    const float w = 1.0f - std::sqrt(d2 / (coneConstant * coneConstant * radiusSq));
    const float c =
        w * (p.normal[0] * normal[0] + p.normal[1] * normal[1] + p.normal[2] * normal[2]);
    // Written as a negated test so that a NaN weight is dropped along with photons facing away.
    if (!(c >= 1e-6f))
        return;
    for (int k = 0; k < 3; k++)
        sum[k] += c * p.power[k];
}

Color PhotonMap::estimateIrradiance(const OrvoParams& params, const Point3& P, const Point3& N,
                                    float r, float& radiusSqOut) {
    radiusSqOut = 0.0f;
    if (!root())
        return Color(0, 0, 0);

    // Gathering: a cone filter over the sphere of radius r.
    if (params.photonMap_maxPhotons <= 0) {
        // A zero radius has no area to divide by.
        if (!(r > 0.0f))
            return Color(0, 0, 0);
        GlobalPhotonGatherer g;
        g.centre[0] = P.x, g.centre[1] = P.y, g.centre[2] = P.z;
        g.normal[0] = N.x, g.normal[1] = N.y, g.normal[2] = N.z;
        g.radiusSq = r * r;
        const float lo[3] = {P.x - r, P.y - r, P.z - r};
        const float hi[3] = {P.x + r, P.y + r, P.z + r};
        // The box encloses the sphere, so its corners hold photons too far away; visit rejects
        // those by distance.
        visitBox(lo, hi, g);
        const float k = g.coneConstant;
        // Makes up for the power the cone weights take away: with k = 1 the first factor is 1 / (1
        // - 2/3) = 3, so the scale is 3 / (pi r^2).
        const float scale = 1.0f / (1.0f - 2.0f / (3.0f * k)) * (1.0f / (kPi * g.radiusSq));
        radiusSqOut = g.radiusSq;
        return Color(g.sum[0] * scale, g.sum[1] * scale, g.sum[2] * scale);
    }

    // The nearest photons that arrived from N's side.
    NearestQuery<Photon> q = photonQuery(P, N, params.photonMap_maxPhotons, r * r);
    const PhotonIncidenceFilter filter{{N.x, N.y, N.z}};
    findNearestPhotons(q, &filter);

    float sum[3] = {0, 0, 0};
    // The disc reaches only to the farthest photon counted, not to the search radius, so sparse
    // and dense spots each get an area that fits their photons.
    float maxd2 = 0.0f;
    if (!params.photonMap_convexHull) {
        for (int i = 0; i < q.count; i++) {
            const Photon& p = *q.entries[i].record;
            if (!(dot3(p.normal, N) > kFacingLimit))
                continue;
            for (int c = 0; c < 3; c++)
                sum[c] += p.power[c];
            const float d2 = (pointOf(p.position) - P).LengthSquared();
            if (d2 > maxd2)
                maxd2 = d2;
        }
        radiusSqOut = maxd2;
        if (!(maxd2 > kSmallestArea))
            return Color(0, 0, 0);
        const float s = 1.0f / (kPi * maxd2);
        return Color(sum[0] * s, sum[1] * s, sum[2] * s);
    }

    // The photons carried along their directions into the tangent plane at P; the area of
    // their hull stands for the disc.
    const TangentFrame f = tangentFrame(N);
    HullScratch& hs = hullScratch(q.count);
    int n = q.count;
    int i = 0;
    while (i < n) {
        const Photon& p = *q.entries[i].record;
        if (dot3(p.normal, N) < kFacingLimit) {
            // The last entry takes the rejected one's place and i stays put, because the moved
            // entry has not been tested yet. Entries 0 to i - 1 thus remain the accepted ones,
            // matching hs.points index for index.
            q.entries[i] = q.entries[--n];
            continue;
        }
        const Point3 pos = pointOf(p.position);
        const float d2 = (pos - P).LengthSquared();
        if (d2 > maxd2)
            maxd2 = d2;
        const Point3 D = pointOf(p.direction);
        const float dn = D % N;
        // Solves (pos + D t - P) . N = 0. For a photon 0.2 above the plane travelling straight
        // down, this is -0.2 / -1 = 0.2. A photon travelling almost parallel to the plane would
        // get a huge t, so it stays where it is.
        const float t = std::fabs(dn) > 1e-6f ? ((P - pos) % N) / dn : 0.0f;
        const Point3 Q = pos + D * t;
        const Point3 e = Q - P;
        // Carrying a slanted photon to the plane can take it out of the search radius, where it
        // would stretch the hull.
        if (e.LengthSquared() > q.radiusSq) {
            q.entries[i] = q.entries[--n];
            continue;
        }
        hs.points[static_cast<std::size_t>(i)] = {e % f.tangent, e % f.bitangent, 0.0f};
        i++;
    }
    if (maxd2 < kSmallestArea) {
        radiusSqOut = 0.0f;
        return Color(0, 0, 0);
    }
    // Power is summed only now, over the entries that survived both rejections.
    for (int k = 0; k < n; k++) {
        const Photon& p = *q.entries[k].record;
        for (int c = 0; c < 3; c++)
            sum[c] += p.power[c];
    }
    if (n < kHullMinimum) {
        radiusSqOut = maxd2;
        const float s = 1.0f / (kPi * maxd2);
        return Color(sum[0] * s, sum[1] * s, sum[2] * s);
    }
    int hullCount = 0;
    convexHull2D(hs.points.data(), n, hs.hull.data(), hullCount);
    const float area =
        static_cast<float>(std::fabs(polygonArea2D(hs.points.data(), hs.hull.data(), hullCount)));
    // Expressed as the squared radius of a disc of equal area, so callers can compare it with the
    // disc branches: an area of 12.57 gives about 4.
    radiusSqOut = area * (1.0f / kPi);
    if (!(area > kSmallestArea))
        return Color(0, 0, 0);
    const float s = 1.0f / area;
    return Color(sum[0] * s, sum[1] * s, sum[2] * s);
}

// ---------------------------------------------------------------------------------------------
// File

MapFileRead PhotonMap::read(MapFileSource& in) {
    const MapFileRead r = readMapFile(
        in, [](std::int32_t version) { return version == kFileVersion ? Photon::kByteSize : 0; },
        [this] { clear(); },
        [this](std::int32_t, const std::uint8_t* record) {
            Photon p;
            ByteImageReader rd(std::span<const std::uint8_t>(record, Photon::kByteSize));
            Photon::decode(rd, p);
            // Tested before newRecord, so a rejected photon takes no slot in the map.
            if (!p.isFinite())
                return false;
            *newRecord() = p;
            return true;
        });
    // Rebuilding must follow the last record, since the tree and index are made from the stored
    // photons.
    if (r.recognised)
        rebuild(false);
    return r;
}

void PhotonMap::load(const char* fileName) {
    bool opened = false;
    const platform::UniqueFd file = openMapFile(fileName, opened);
    if (!file)
        return;
    FdMapFileSource in(file.get());
    const MapFileRead r = read(in);
    if (r.incomplete())
        log_.log(kLogChannel, kLogLevel,
                 "Warning: photon map file \"%s\" is incomplete or damaged: %i of %i photons "
                 "read\r\n",
                 fileName, r.stored, r.declared);
}

std::string PhotonMap::image() const {
    // The record count and this cursor must describe the same set, so the map must not change
    // until the image is complete.
    BlockIterator<Photon> it = recordsBegin();
    return encodeMapFile<Photon::kByteSize>(
        kFileVersion, recordCount(), [&it] { return it.next(); },
        [](ByteImageWriter& w, const Photon& p) { p.encode(w); });
}

void PhotonMap::save(const char* fileName) {
    // Write errors are not reported: a map that cannot be written is simply not there.
    (void)writeMapFile(fileName, image());
}
