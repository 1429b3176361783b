/*
 * Answers irradiance queries from a point tree of samples in stages: gather neighbours of the
 * shading point, mark those that do not suit it, then either decide whether a new sample is needed
 * or blend what was found. getIrradiance first brings the tree to the caller's pass through
 * setPass, then runs lookupAt, twice where a map growing during rendering already covers the
 * point. Between the stages the data travels in the Query: its entries, count and radiusSq, with
 * the sign of each distSq carrying the verdict on that entry.
 */
#include "common/gi/IrradianceMap.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "common/gi/TangentFrame.h"

namespace {

Point3 vec(const float* v) {
    return {v[0], v[1], v[2]};
}
float dot3(const float* a, const float* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
void put(float* out, const Point3& p) {
    out[0] = p.x;
    out[1] = p.y;
    out[2] = p.z;
}
Color colourOf(const float* c) {
    return {c[0], c[1], c[2]};
}

// The lookup's neighbour list: 4k + 1 entries per thread, grown on demand.
SampleEntry* entryBuffer(int k) {
    // The pointer holds until the same thread asks for a larger k. 4k is enough for both big
    // users: collectOverlapping stops at 4 * maxCount, and rounding k up to a multiple of 4 gives
    // at most k + 3, which does not exceed 4k for k >= 1.
    thread_local std::vector<SampleEntry> buffer;
    const size_t need = 4 * static_cast<size_t>(k) + 1;
    if (buffer.size() < need)
        buffer.resize(need);
    return buffer.data();
}

// Octant code of v: bit 0 for x < 0, bit 1 for y < 0, bit 2 for z < 0.
int octant(const Point3& v) {
    return (v.x < 0 ? 1 : 0) | (v.y < 0 ? 2 : 0) | (v.z < 0 ? 4 : 0);
}
// A set bit picks the box's upper side on that axis. With octant(t) this gives the corner of
// smallest projection on t, with 7 - octant(t) the one of largest: t = (1, -1, 0) has code 2, so
// low x and high y.
Point3 corner(const PointTreeNode& n, int code) {
    return {code & 1 ? n.boxMax[0] : n.boxMin[0], code & 2 ? n.boxMax[1] : n.boxMin[1],
            code & 4 ? n.boxMax[2] : n.boxMin[2]};
}

// State of one search that fills the four tangent-plane quadrants separately, so a crowd of
// samples on one side cannot take all the places. Each quadrant keeps a heap with its farthest
// entry at the root, and a squared bound that a candidate must beat.
struct QuadrantSearch {
    Point3 position;
    Point3 normal;
    int quadrantCapacity;
    float flattenFactor;
    float bounds[4];
    SampleEntry* heaps[4];
    int counts[4];
    Point3 tangent1, tangent2;
    int nearCode1, farCode1, nearCode2, farCode2;

    // Runs once heap q is full. A bound only shrinks: the comparison matters when another quadrant
    // has already pushed it below this heap's farthest entry. The other quadrants are then held to
    // five times this squared bound, so a bound of 2 caps them at 10 and an empty side does not
    // keep the walk searching far away.
    void boundUpdate(int q) {
        if (heaps[q][0].distSq < bounds[q])
            bounds[q] = heaps[q][0].distSq;
        const float c = 5.0f * bounds[q];
        for (int i = 1; i < 4; i++) {
            float& b = bounds[(q + i) % 4];
            if (c < b)
                b = c;
        }
    }

    template <class Filter> void test(const IrradianceSample& s, const Filter* filter) {
        if (filter && !filter->accept(s))
            return;
        const Point3 d = vec(s.position) - position;
        // With a unit normal the height part of the offset grows by 1 + flattenFactor and the
        // tangential part stays: at factor 2 a height of 1 counts as 3, or 9 squared. The quadrant
        // is not affected, as the tangents are perpendicular to the normal.
        const Point3 D = d + normal * ((d % normal) * flattenFactor);
        const float dist = D % D;
        const int q = ((D % tangent1) < 0 ? 1 : 0) + ((D % tangent2) < 0 ? 2 : 0);
        // The negated form drops a NaN distance as well.
        if (!(dist < bounds[q]))
            return;
        SampleEntry* h = heaps[q];
        // A full heap's root is at least as far as its bound, so the newcomer is nearer than the
        // entry it replaces.
        if (counts[q] == quadrantCapacity) {
            h[0] = {&s, dist};
            pointtree::siftDown(h, counts[q], 0);
            boundUpdate(q);
        } else {
            h[counts[q]] = {&s, dist};
            counts[q]++;
            pointtree::siftUp(h, counts[q] - 1);
            if (counts[q] == quadrantCapacity)
                boundUpdate(q);
        }
    }

    // Whether the node is to be visited against the bounds as they stand.
    bool reaches(const PointTreeNode& n) const {
        // The box's extent along both tangents tells which quadrants it enters, and the loosest
        // bound among those decides. A quadrant that is already full thus does not hide a box that
        // also reaches into one still short of samples.
        const float p1min = (corner(n, nearCode1) - position) % tangent1;
        const float p1max = (corner(n, farCode1) - position) % tangent1;
        const float p2min = (corner(n, nearCode2) - position) % tangent2;
        const float p2max = (corner(n, farCode2) - position) % tangent2;
        float m = 0.0f;
        if (p1max > 0 && p2max > 0)
            m = std::fmax(m, bounds[0]);
        if (p1min < 0 && p2max > 0)
            m = std::fmax(m, bounds[1]);
        if (p1max > 0 && p2min < 0)
            m = std::fmax(m, bounds[2]);
        if (p1min < 0 && p2min < 0)
            m = std::fmax(m, bounds[3]);
        const float p[3] = {position.x, position.y, position.z};
        // boxDistSq is not given the normal. Flattening with a factor >= 0 only lengthens
        // distances, so the plain box distance serves as a lower limit for the flattened ones.
        return !(pointtree::boxDistSq(n, p) > m);
    }
};

} // namespace

bool SampleFilter::acceptNormal(const float* n) const {
    return dot3(n, normal) >= normalMin;
}

// Any level up to the query's passes here, whereas ScreenSampleFilter wants equality: its level
// also packs the node id, so a smaller value could belong to another node.
bool SampleFilter::accept(const IrradianceSample& s) const {
    return s.level <= level && acceptNormal(s.normal) &&
           dot3(s.direction, direction) >= directionMin;
}

bool ScreenSampleFilter::acceptNormal(const float* n) const {
    return dot3(n, normal) >= normalMin;
}

bool ScreenSampleFilter::accept(const IrradianceSample& s) const {
    return s.level == level && acceptNormal(s.normal);
}

IrradianceMap::IrradianceMap() {
    setLockReads(1);
    applySettings(IrradianceMapSettings{});
}

void IrradianceMap::applySettings(const IrradianceMapSettings& s) {
    settings_ = s;
    const double t = s.colorThreshold;
    const double p = std::pow(t, static_cast<double>(1.7f));
    colorThreshold_ = static_cast<float>(p * p);
    normalThreshold_ = 1.0f - s.normalThreshold;
    distThreshold_ =
        static_cast<float>(std::pow(static_cast<double>(s.distThreshold), double(0.09f)));
    // Lookups use passes from 0 up, so -1 sends the next one through setPass and a rebuild.
    currentPass_ = -1;
    setLockReads(s.insertImmediately ? s.multithreaded : 0);
}

template <class Filter>
void IrradianceMap::findNearestByQuadrant(Query& q, const Filter* filter) {
    // Rounds up so that the quadrants get equal shares: 15 becomes 16, four each. The caller reads
    // the raised value back from the query.
    if (q.maxCount % 4 != 0)
        q.maxCount = 4 * (q.maxCount / 4) + 4;
    const int kq = q.maxCount / 4;
    QuadrantSearch st;
    st.position = vec(q.position);
    st.normal = vec(q.normal);
    const TangentFrame f = tangentFrame(st.normal);
    st.tangent1 = f.tangent;
    st.tangent2 = f.bitangent;
    st.nearCode1 = octant(st.tangent1);
    st.farCode1 = 7 - st.nearCode1;
    st.nearCode2 = octant(st.tangent2);
    st.farCode2 = 7 - st.nearCode2;
    st.flattenFactor = q.flattenFactor;
    st.quadrantCapacity = kq;
    for (int i = 0; i < 4; i++) {
        st.bounds[i] = q.radiusSq;
        // The heaps are adjacent slices of the caller's array, which must therefore hold the
        // raised maxCount entries.
        st.heaps[i] = q.entries + i * kq;
        st.counts[i] = 0;
    }
    enterReaders();
    walk(
        [&](const PointTreeNode& n) {
            if (!st.reaches(n))
                return kSkip;
            // Descending first into the side that holds the point tightens the bounds early, so
            // that more of the other side can be skipped.
            return q.position[n.axis()] < n.split ? kLowFirst : kHighFirst;
        },
        [&](const IrradianceSample& s) { st.test(s, filter); });
    leaveReaders();
    // The widest bound is reported. A quadrant that never filled still has the starting radius or
    // five times another's bound.
    float r = st.bounds[0];
    for (int i = 1; i < 4; i++)
        r = std::fmax(r, st.bounds[i]);
    q.radiusSq = r;
    // Closes the gaps between partly filled heaps. With slices of 5 and counts of 3 and 5, entries
    // 5 to 9 move to 3 to 7; the target never passes the source, so nothing unread is overwritten.
    // The result is not sorted by distance.
    int count = st.counts[0];
    for (int i = 1; i < 4; i++)
        for (int e = 0; e < st.counts[i]; e++)
            q.entries[count++] = st.heaps[i][e];
    q.count = count;
}

// The template's body is in this source, so a further filter type needs its own line here to link
// from elsewhere.
template void IrradianceMap::findNearestByQuadrant(Query&, const SampleFilter*);
template void IrradianceMap::findNearestByQuadrant(Query&, const ScreenSampleFilter*);
template void IrradianceMap::findNearestByQuadrant(Query&, const AcceptAllRecords*);

// The test is each sample's own radius, not a shared search radius, so the number found varies.
// Past 4 * maxCount entries further samples are dropped in walk order, whatever their distance.
// q.count must be set on entry, since entries are appended.
void IrradianceMap::collectOverlapping(Query& q, int level) {
    const int limit = 4 * q.maxCount;
    auto visit = [&](const IrradianceSample& s) {
        const float dist =
            pointtree::flattenedDistSq(s.position, q.position, q.normal, q.flattenFactor);
        if (!(dist < s.radiusSq))
            return;
        if (s.level > level || dot3(s.normal, q.normal) < 1e-6f || q.count >= limit)
            return;
        q.entries[q.count++] = {&s, dist};
    };
    walk(
        [&](const PointTreeNode& n) {
            // Only boxes containing the point are entered, so a sample is found only if the boxes
            // above it extend out to the point. This is why setPass rebuilds again after changing
            // the radii.
            for (int a = 0; a < 3; a++)
                if (q.position[a] < n.boxMin[a] || q.position[a] > n.boxMax[a])
                    return kSkip;
            return kLowFirst;
        },
        visit);
}

void IrradianceMap::setPass(int pass, bool refreshRadii) {
    // Brings samples that went only into the record pool into the tree, which the radius searches
    // below depend on.
    rebuild(false);
    if (!refreshRadii || settings_.lookupMode != 2) {
        currentPass_ = pass;
        return;
    }
    const int k = settings_.interpSamples < 1 ? 1 : settings_.interpSamples;
    SampleEntry* entries = entryBuffer(k);
    for (BlockIterator<IrradianceSample> it = recordsBegin(); IrradianceSample* s = it.next();) {
        Query q{};
        std::memcpy(q.position, s->position, sizeof q.position);
        std::memcpy(q.normal, s->normal, sizeof q.normal);
        q.maxCount = k;
        q.flattenFactor = 1.0f;
        q.radiusSq = 1e18f;
        q.entries = entries;
        SampleFilter filter{};
        std::memcpy(filter.direction, s->normal, sizeof filter.direction);
        std::memcpy(filter.normal, s->normal, sizeof filter.normal);
        filter.level = s->level;
        // Normals up to a right angle away pass, and -1 as the least cosine leaves the direction
        // open. For unit vectors the sample accepts itself, so it is one of its own k nearest.
        filter.normalMin = -1e-6f;
        filter.directionMin = -1.0f;
        findNearest(q, &filter);
        // findNearest leaves the reach of the search in radiusSq; with fewer than k matches it is
        // still 1e18, and the sample then covers practically everything.
        s->radiusSq = q.radiusSq;
    }
    rebuild(true);
    // Only now may lookups of the pass pass by the lock.
    currentPass_ = pass;
}

bool IrradianceMap::visibleFrom(IrradianceLookupContext& ctx, const Point3& P, const Point3& N,
                                const IrradianceSample& s, float a, float b) {
    const Point3 Ps = vec(s.position), Ns = vec(s.normal);
    float eP = 0.001f, eS = 0.001f;
    // a and b are the sines by which each point rises above the other's tangent plane. When both
    // are negative, as across a convex edge, a straight segment would cut through the solid, so
    // both ends are raised until it passes just over the line where the planes meet.
    if (a <= -0.01f && b <= -0.01f) {
        const Point3 d = Ps - P;
        // L runs along that line and C is the normal of the plane holding both L and the segment.
        // X below is where walking from P in its tangent plane meets the sample's plane, so it
        // lies on the line itself.
        const Point3 L = N ^ Ns;
        const Point3 C = d ^ L;
        const Point3 dt = d - N * (d % N);
        const float nc = N % C, sc = Ns % C, ts = dt % Ns;
        // A divisor near 0 (parallel planes, a segment along the line) keeps the plain lift.
        if (std::fabs(nc) >= 1e-12f && std::fabs(sc) >= 1e-12f && std::fabs(ts) >= 1e-12f) {
            const Point3 X = P + dt * ((d % Ns) / ts);
            // The height along N at which P enters the plane through X with normal C, plus a small
            // margin. For P = (-1,0,0) with N = (0,1,0) and a sample at (0,-1,0) with normal
            // (1,0,0), X is the origin and both lifts are 1.001, so the segment clears the edge.
            const float liftP = 0.001f + ((X - P) % C) / nc;
            const float liftS = 0.001f + ((X - Ps) % C) / sc;
            if (std::isfinite(liftP) && std::isfinite(liftS)) {
                eP = liftP;
                eS = liftS;
            }
        }
    }
    return ctx.segmentClear(P + N * eP, Ps + Ns * eS);
}

Color& IrradianceMap::getIrradiance(Color& result, IrradianceLookupContext& ctx,
                                    SampleComputer& computer, float directionMatch,
                                    const Color& colourWeight, Color* result2) {
    // 1. Bypass: inside a sample computation, or the map does not serve the first bounce.
    if ((ctx.rayFlags & kInSampleComputation) || !ctx.giOn || ctx.firstDiffuseType != 0) {
        IrradianceSample scratch;
        computer.computeSample(result, ctx.rayContext, *this, scratch);
        result = colourOf(scratch.irradiance);
        if (result2)
            *result2 = colourOf(scratch.irradiance2);
        return result;
    }
    const bool prepass = ctx.passKind == kPassKindPrepass;
    const bool adding = !prepass && settings_.addWhileRendering;
    // 2. Pass switch.
    {
        const int pass = prepass ? ctx.passIndex : kRenderPass;
        // Checked without the lock, then again under it: threads that waited while another one
        // switched the pass must not rebuild a second time.
        if (pass != currentPass_.load()) {
            std::lock_guard l(passLock_);
            if (pass != currentPass_.load())
                setPass(pass, !prepass && !adding);
        }
    }
    // A map that grows while rendering first asks whether its samples cover the point, as a
    // pass would, and makes one when they do not; otherwise it interpolates.
    if (adding && lookupAt(result, ctx, computer, directionMatch, colourWeight, result2, true,
                           kRenderPass, true))
        return result;
    lookupAt(result, ctx, computer, directionMatch, colourWeight, result2, prepass,
             ctx.passIndex, false);
    return result;
}

bool IrradianceMap::lookupAt(Color& result, IrradianceLookupContext& ctx,
                             SampleComputer& computer, float directionMatch,
                             const Color& colourWeight, Color* result2, bool passLookup,
                             int passIndex, bool coverageOnly) {
    const bool screen = settings_.screenSpace != 0;
    // 3. Footprint.
    const float footprint = screen ? 1.0f : std::sqrt((ctx.dPdx ^ ctx.dPdy).Length());
    const float baseRadius = footprint * ctx.firstPassSpacing;
    // 4. Point and normals.
    Point3 P, N, S, P3, frameNormal;
    if (screen) {
        P = Point3(ctx.screenX, ctx.screenY, 0);
        P3 = ctx.surfacePoint;
        S = N = ctx.shadingNormal;
        frameNormal = Point3(0, 0, 1);
        directionMatch = 0.0f;
    } else {
        P = ctx.surfacePoint;
        N = ctx.faceNormal;
        S = ctx.shadingNormal;
        frameNormal = N;
    }
    // 5. Query.
    const bool show = !passLookup && settings_.showSamples;
    int k = passLookup ? settings_.calcInterpSamples : (show ? 1 : settings_.interpSamples);
    if (k < 1)
        k = 1;
    SampleEntry* entries = entryBuffer(k);
    Query q{};
    put(q.position, P);
    put(q.normal, screen ? Point3(0, 0, 1) : N);
    q.maxCount = k;
    q.flattenFactor = passLookup ? 1.0f : 2.0f;
    // Showing samples takes the single nearest one within two footprints and leaves the rest
    // black; otherwise the search is practically unbounded.
    q.radiusSq = show ? (2 * footprint) * (2 * footprint) : 1e18f;
    q.entries = entries;
    q.count = 0;
    // 6-7. Filter and search.
    if (!screen) {
        SampleFilter filter{};
        put(filter.direction, ctx.rayDirection);
        put(filter.normal, N);
        filter.level = ctx.rayLevel;
        filter.normalMin = -1e-6f;
        // Maps a match of 0 to 1 onto a least cosine of -1 to 1: 0 accepts any direction, 0.5 a
        // half space.
        filter.directionMin = 2 * directionMatch - 1;
        if (passLookup || show || settings_.lookupMode == 0)
            findNearest(q, &filter);
        else if (settings_.lookupMode == 1)
            findNearestByQuadrant(q, &filter);
        else
            collectOverlapping(q, ctx.rayLevel);
    } else {
        ScreenSampleFilter filter{};
        put(filter.direction, ctx.rayDirection);
        put(filter.normal, N);
        // Must be packed exactly as for the stored sample below, or the equality test finds
        // nothing.
        filter.level = ctx.nodeID * 65536 + ctx.rayLevel;
        filter.normalMin = -1e-6f;
        if (show || settings_.lookupMode == 0)
            findNearest(q, &filter);
        else
            findNearestByQuadrant(q, &filter);
    }
    // The quadrant search may have raised maxCount, and the coverage test compares against the
    // count really asked for.
    k = q.maxCount;
    // The screen search ran with the z axis as its normal; from here on the surface normal counts.
    put(q.normal, N);
    // 8. Distances.
    float R = 0.0f;
    // Replaces the search's distances by one measure for all lookup modes. Outside screen space a
    // height counts four times, so a height of 1 gives 16.
    for (int i = 0; i < q.count; i++) {
        const Point3 d = vec(q.entries[i].record->position) - P;
        const Point3 dd = screen ? d : d + N * (3.0f * (d % N));
        q.entries[i].distSq = dd % dd;
        R = std::fmax(R, q.entries[i].distSq);
    }
    // 9. Validity.
    const bool modeTwoRender = !passLookup && settings_.lookupMode == 2;
    float validR = 0.0f;
    for (int i = 0; i < q.count; i++) {
        SampleEntry& e = q.entries[i];
        const IrradianceSample& s = *e.record;
        const Point3 Ns = vec(s.normal);
        bool ok = true;
        if (!passLookup && (Ns % N) < normalThreshold_)
            ok = false;
        if (ok) {
            // Both radii are squared, like distSq. In lookup mode 2 a sample is weighed against
            // its own reach, otherwise against the farthest neighbour.
            const float Rs = modeTwoRender ? s.radiusSq : R;
            const float w = neighbourWeight(e.distSq, Rs) * (N % Ns);
            if (!(w > 0.0f))
                ok = false;
        }
        if (ok && !passLookup) {
            // In screen space position holds pixels, and the sample's direction field holds its
            // surface point instead.
            const Point3 toward = (screen ? vec(s.direction) - P3 : vec(s.position) - P);
            const float len = toward.Length();
            const Point3 u = len > 0 ? toward / len : Point3(0, 0, 0);
            const float a = u % N, b = -(u % Ns);
            // Rejects pairs where one point is clearly in front of the other's plane and the other
            // clearly behind: sines 0.5 and -0.1 give -0.05 and fail, 0.05 and -0.1 give -0.005
            // and stay. Coinciding points give 0 and stay.
            if (a * b < -0.01f)
                ok = false;
            else if (!screen && ctx.checkSampleVisibility && !visibleFrom(ctx, P, N, s, a, b))
                ok = false;
        }
        // A rejected entry stays in the list with its distance negated. At distance 0 this gives
        // -0.0, which is not below 0, so an entry exactly at the point still counts in the
        // coverage test.
        if (!ok)
            e.distSq = -e.distSq;
        else
            validR = std::fmax(validR, e.distSq);
    }
    R = validR;
    q.radiusSq = R;

    if (passLookup) {
        // 10. Coverage.
        int front = 0;
        const SampleEntry* nearest = nullptr;
        float nearestD2 = 0;
        for (int i = 0; i < q.count; i++) {
            const SampleEntry& e = q.entries[i];
            if (e.distSq < 0)
                continue;
            const IrradianceSample& s = *e.record;
            if ((vec(s.normal) % N) > normalThreshold_)
                front++;
            const float d2 = (vec(s.position) - P).LengthSquared();
            if (!nearest || d2 < nearestD2) {
                nearest = &e;
                nearestD2 = d2;
            }
        }
        // At least a third of the requested neighbours must face the same way: for k = 15, four
        // are too few and five are enough.
        bool needNew = 3 * front < k || !nearest;
        if (!needNew) {
            // r is the distance within which an existing sample is good enough. It starts at the
            // pass spacing, and each criterion below can only reduce it.
            float r = baseRadius;
            const Color cw = colourWeight * ctx.pathWeight;
            const float scale[3] = {cw.r, cw.g, cw.b};
            const float V = estimateIrradianceGradient(q, S, N, scale);
            if (colorThreshold_ < 1e-12f) {
                r = 1e-6f;
            } else {
                // The faster the irradiance changes, the smaller r gets: a threshold of 0.01 and
                // an estimate of 0.01 give 0.99, so r is at most about 1.01. At a threshold of 1
                // the factor is 0 and colour sets no limit.
                const float Vp = (1.0f / colorThreshold_ - 1.0f) * V;
                r = std::fmin(r, Vp >= 1e-12f ? 1.0f / Vp : 1e18f);
            }
            if (!screen) {
                for (int i = 0; i < q.count; i++) {
                    if (q.entries[i].distSq < 0)
                        continue;
                    const Point3 d = vec(q.entries[i].record->position) - P;
                    const float h = d % N;
                    // A sample rising steeply above the tangent plane points to nearby geometry,
                    // so r shrinks to its height. With a user threshold of 0.5, one at distance 2
                    // matters from a height above 1.
                    if (h < r && h > (1.0f - normalThreshold_) * d.Length())
                        r = h;
                }
                if (distThreshold_ > 1e-6f) {
                    // Nearby surfaces, seen as a short hit distance at the nearest sample, call
                    // for denser samples: at 0.8, a hit distance of 10 and a base radius of 4
                    // allow 0.2 * 14 = 2.8.
                    const float t = (1 - distThreshold_) * nearest->record->hitDistance +
                                    (1 - distThreshold_) * baseRadius;
                    r = std::fmin(r, t);
                }
            }
            if (r * r < nearestD2)
                needNew = true;
            // After the first pass, neighbours lying mostly to one side also call for a sample.
            // Rejected entries are part of this centroid.
            if (passIndex > 0 && q.count > 0) {
                Point3 c(0, 0, 0);
                for (int i = 0; i < q.count; i++)
                    c += vec(q.entries[i].record->position);
                c = c / static_cast<float>(q.count);
                if ((c - P).LengthSquared() > baseRadius * baseRadius)
                    needNew = true;
            }
        }
        // A sample practically at the point overrides all criteria, so repeated lookups do not
        // pile up duplicates there.
        if (nearest && nearest->distSq < 1e-18f)
            needNew = false;
        if (coverageOnly) {
            if (!needNew)
                return false;
            if (ctx.giDepth != 0) {
                // Beyond a diffuse bounce nothing is stored: the value is computed here.
                IrradianceSample scratch;
                computer.computeSample(result, ctx.rayContext, *this, scratch);
                result = colourOf(scratch.irradiance);
                if (result2)
                    *result2 = colourOf(scratch.irradiance2);
                return true;
            }
        }
        if (needNew && ctx.giDepth == 0) {
            IrradianceSample s;
            put(s.position, P);
            put(s.normal, N);
            put(s.direction, screen ? P3 : ctx.rayDirection);
            s.pass = passIndex;
            s.level = screen ? ctx.nodeID * 65536 + ctx.rayLevel : ctx.rayLevel;
            const int flags = ctx.rayFlags;
            // While the flag is set, lookups through this context take the bypass at the top of
            // getIrradiance instead of recursing into the map. The neighbour buffer is not read
            // after this call, so nested lookups may reuse it.
            ctx.setRayFlags(flags | kInSampleComputation);
            Color ignored;
            computer.computeSample(ignored, ctx.rayContext, *this, s);
            ctx.setRayFlags(flags);
            // Samples made while rendering are needed by the next lookup at once.
            if (settings_.insertImmediately || coverageOnly)
                addSample(s);
            else
                *newRecord() = s;
            result = colourOf(s.irradiance);
            if (result2)
                *result2 = colourOf(s.irradiance2);
            return true;
        }
        // No sample was made, so a pass returns a rough value: the nearest valid sample, at half
        // brightness when it is a footprint or more away.
        if (result2)
            *result2 = q.count > 0 ? colourOf(q.entries[0].record->irradiance2) : Color(0, 0, 0);
        if (!nearest)
            result = Color(0, 0, 0);
        else if (nearestD2 < footprint * footprint)
            result = colourOf(nearest->record->irradiance);
        else
            result = colourOf(nearest->record->irradiance) * 0.5f;
        return true;
    }

    // 11. Render lookup.
    if (q.count == 0) {
        result = Color(0, 0, 0);
        if (result2)
            *result2 = Color(0, 0, 0);
        return true;
    }
    // The interpolation schemes need two entries, so a lone one is returned as it is, even if it
    // was rejected.
    if (q.count == 1) {
        result = colourOf(q.entries[0].record->irradiance);
        if (result2)
            *result2 = colourOf(q.entries[0].record->irradiance2);
        return true;
    }
    const bool useRadius = settings_.lookupMode == 2;
    switch (settings_.interpolationType) {
    case 1:
        // The plane fit is used from ten entries up, counting rejected ones, and the average below
        // that. Type 3 has no such limit.
        if (q.count >= 10)
            interpolateLeastSquares(result, q, S, frameNormal, useRadius, false, result2);
        else
            interpolateWeightedAverage(result, q, S, useRadius, result2);
        break;
    case 2:
        interpolateDelone(result, q, S, frameNormal, result2);
        break;
    case 3:
        interpolateLeastSquares(result, q, S, frameNormal, useRadius, true, result2);
        break;
    default:
        interpolateWeightedAverage(result, q, S, useRadius, result2);
        break;
    }
    return true;
}
