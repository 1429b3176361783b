/*
 * Stores displaced triangles, fixed or moving, as tree primitives and answers the tree's questions
 * about them. Each face is treated as a prism: its triangle pushed along the vertex normals to the
 * lowest and the highest displacement. The tree builder uses the bounds and split methods, which
 * see only that prism; rays go through intersect, which passes the face to its DisplacementGrid
 * and records a nearer hit. fillSurfaceHit later finds the entry again through the path stored in
 * that hit. The moving set first blends its two stored faces to the ray's time and then shares the
 * same code.
 */
#include "core/displacement/DisplacedFaceSets.h"

#include <algorithm>
#include <cmath>

#include "common/displacement/DisplacementGrid.h"
#include "core/geometry/RenderObject.h"
#include "core/primitives/TreeRay.h"
#include "core/render/SurfaceHit.h"

namespace {

// The face's key in element identifiers: its entry's place in memory, so that neighbouring
// entries differ.
template <class Entry> std::uint32_t faceKeyOf(const Entry* e) {
    // Dividing the address by the size of Entry gives two adjacent Entry objects keys that differ
    // by one; the cast then keeps the low 32 bits.
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(e) / sizeof(Entry));
}

// The six prism points of a face: lower k at k, upper k at 3 + k.
void prismPoints(const DisplacedFace& f, Point3 out[6]) {
    for (int k = 0; k < 3; k++) {
        // With p at height 0, n = (0, 0, 1), hMin = -1 and hMax = 2, the two points lie at heights
        // -1 and 2. The normal is used at the length it has, so a longer one stretches the prism.
        out[k] = f.p[k] + f.n[k] * f.hMin;
        out[3 + k] = f.p[k] + f.n[k] * f.hMax;
    }
}

// Pairs of indices into the prismPoints output: the three lower edges, the three upper ones, then
// the three that join lower k to upper k. They depend on that numbering.
constexpr int kPrismEdges[9][2] = {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5},
                                   {5, 3}, {0, 3}, {1, 4}, {2, 5}};

void growTime(PrimitiveBounds& b, float t) {
    b.timeStart = std::min(b.timeStart, t);
    b.timeEnd = std::max(b.timeEnd, t);
}

// A segment whose ends carry times, cut by the plane coordinate[axis] = position: points on or
// below grow `below`, on or above grow `above`, the crossing grows both (with its time).
void clipMovingEdgeToPlane(const Point3& a, const Point3& b, float ta, float tb, int axis,
                           float position, PrimitiveBounds& below, PrimitiveBounds& above) {
    // Signed distances from the plane, negative below it. An end exactly on the plane has distance
    // 0, passes both tests and is added to both sides.
    const float d0 = a[axis] - position, d1 = b[axis] - position;
    auto add = [](PrimitiveBounds& out, const Point3& p, float t) {
        out.box.addPoint(p);
        growTime(out, t);
    };
    if (d0 <= 0.0f)
        add(below, a, ta);
    if (d0 >= 0.0f)
        add(above, a, ta);
    if (d1 <= 0.0f)
        add(below, b, tb);
    if (d1 >= 0.0f)
        add(above, b, tb);
    // The product is zero or negative when the ends lie on different sides or one touches the
    // plane. The second test keeps an edge that runs along the plane from dividing by nearly zero;
    // its ends have already been added.
    if (d0 * d1 <= 0.0f && std::fabs(d1 - d0) > 1e-12f) {
        // For coordinates 1 and 5 and a plane at 2, d0 = -1 and d1 = 3, so s = 1/4; with times 0
        // and 1 the crossing happens at 0.25.
        const float s = -d0 / (d1 - d0);
        Point3 c = a + (b - a) * s;
        // Rounding in the blend could put the point slightly off the plane; setting the coordinate
        // makes both boxes end exactly on it.
        c[axis] = position;
        const float tc = ta + (tb - ta) * s;
        add(below, c, tc);
        add(above, c, tc);
    }
}

void addPrismBox(PrimitiveBounds& out, const DisplacedFace& f) { out.box.addBox(displacedFaceBounds(f)); }

} // namespace

// Any point moved along linearly blended vertex normals by a height between hMin and hMax lies in
// the hull of the six points, so their box contains it.
Box displacedFaceBounds(const DisplacedFace& face) {
    Box b;
    Point3 pts[6];
    prismPoints(face, pts);
    for (const Point3& p : pts)
        b.addPoint(p);
    return b;
}

void lerpDisplacedFace(const DisplacedFace& a, const DisplacedFace& b, float s,
                       DisplacedFace& out) {
    // Copies whatever is not blended below from a. Because this comes first, out must not be the
    // same object as b, or the end face would be lost before it is read. s is not clamped, so
    // values outside 0..1 extrapolate.
    out = a;
    for (int k = 0; k < 3; k++) {
        out.p[k] = a.p[k] + (b.p[k] - a.p[k]) * s;
        out.n[k] = a.n[k] + (b.n[k] - a.n[k]) * s;
        out.uv[k] = a.uv[k] + (b.uv[k] - a.uv[k]) * s;
        out.dpdu[k] = a.dpdu[k] + (b.dpdu[k] - a.dpdu[k]) * s;
        out.dpdv[k] = a.dpdv[k] + (b.dpdv[k] - a.dpdv[k]) * s;
    }
    out.hMin = a.hMin + (b.hMin - a.hMin) * s;
    out.hMax = a.hMax + (b.hMax - a.hMax) * s;
}

bool intersectDisplacedFace(const DisplacedFace& face, DisplacementGrid& grid,
                            const PrimitiveElement* element, RenderObject* owner,
                            PrimitivePath& path, TreeRay& ray) {
    TreeHit& th = *ray.hit;
    DisplacedHit hit;
    // The search starts from the nearer of the ray's end and the best hit so far, so that the grid
    // has a limit to improve on.
    hit.t = static_cast<float>(std::min(ray.tmax, th.t));
    // The skip pointer carries an element identifier and not an address to follow; a hit's
    // identifier is packed into th.element the same way below.
    hit.element = static_cast<DisplacedElementId>(reinterpret_cast<std::uintptr_t>(ray.skip));
    const DisplacementFacePath facePath{owner, element->data, path.depth};
    DisplacedRay q;
    q.origin = ray.originPoint();
    q.dir = ray.directionPoint();
    q.time = ray.time;
    q.face = &face;
    q.faceKey = faceKeyOf(element);
    q.tMin = static_cast<float>(ray.tmin);
    q.tMax = static_cast<float>(ray.tmax);
    q.hit = &hit;
    q.path = &facePath;
    // The limit was rounded from double to float, so the result is compared again in double. Only
    // a strictly nearer hit replaces the stored one; otherwise the ray's hit stays untouched.
    if (!grid.intersectFace(q) || !(static_cast<double>(hit.t) < th.t))
        return false;
    th.t = hit.t;
    th.barycentrics = Point3(hit.b[0], hit.b[1], hit.b[2]);
    th.localData = Point3(hit.local[0], hit.local[1], hit.local[2]);
    th.cellData = Point3(hit.cell[0], hit.cell[1], hit.cell[2]);
    // The path is kept with the hit because fillSurfaceHit takes its last element to find the face
    // entry again.
    th.path = path;
    th.element = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(hit.element));
    return true;
}

namespace {

// The shared part of fillSurfaceHit: the hit on the face as the tracer loads it, then the
// owner's normals.
int fillFromFace(PrimitiveSet* set, RenderObject* owner, const DisplacedFace& face,
                 const PrimitiveElement* entry, const TreeHit& hit, SurfaceHit& out,
                 const Point3& origin, const Point3& direction, float time) {
    out.object = owner;
    out.uvwSource = nullptr;
    out.element = hit.element;
    out.faceIndex = entry->data;
    out.barycentrics = hit.barycentrics;
    out.distance = static_cast<float>(hit.t);
    out.point = origin + direction * out.distance;
    // The triangle is stored as a corner and two edges of the undisplaced face, before the owner
    // is asked for its surface data.
    out.vertex0 = face.p[0];
    out.edge1 = face.p[1] - face.p[0];
    out.edge2 = face.p[2] - face.p[0];
    // Without an owner there is nobody to supply normals: the position and the triangle are filled
    // in, and the answer is 0.
    if (!owner)
        return 0;
    return owner->getSurfacePoint(set, const_cast<PrimitiveElement*>(entry), hit, out, time);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Static faces

void DisplacedFaceSet::add(int faceIndex, const DisplacedFace& face, DisplacementGrid* grid) {
    DisplacedFaceEntry& e = append(faceIndex);
    e.face = face;
    // Only the pointer is stored, and intersect dereferences it without a test, so the grid must
    // be non-null and outlive the set.
    e.grid = grid;
}

PrimitiveBounds& DisplacedFaceSet::getBounds(PrimitiveBounds& out,
                                             const PrimitiveElement* e) const {
    const auto* entry = reinterpret_cast<const DisplacedFaceEntry*>(e);
    out.box = displacedFaceBounds(entry->face);
    // A face that does not move is present for the whole 0..1 interval, so a split in time cannot
    // exclude it.
    out.timeStart = 0.0f;
    out.timeEnd = 1.0f;
    return out;
}

void DisplacedFaceSet::splitBounds(const PrimitiveElement* e, int axis, float position,
                                   PrimitiveBounds& below, PrimitiveBounds& above) const {
    const auto* entry = reinterpret_cast<const DisplacedFaceEntry*>(e);
    // The time interval is written too: the tree tests it on both sides.
    below = PrimitiveBounds();
    above = PrimitiveBounds();
    below.timeStart = above.timeStart = 0.0f;
    below.timeEnd = above.timeEnd = 1.0f;
    // Cutting in time does not shrink a fixed face, so both sides get its full box and keep the
    // full interval.
    if (axis == kTimeAxis) {
        below.box = above.box = displacedFaceBounds(entry->face);
        return;
    }
    Point3 pts[6];
    prismPoints(entry->face, pts);
    // The clipping also grows time intervals, here with a dummy time of 0. Working in separate
    // bounds and copying only the boxes preserves the 0..1 intervals set above.
    PrimitiveBounds lo, hi;
    for (const auto& [a, b] : kPrismEdges)
        clipMovingEdgeToPlane(pts[a], pts[b], 0.0f, 0.0f, axis, position, lo, hi);
    below.box = lo.box;
    above.box = hi.box;
}

bool DisplacedFaceSet::intersect(PrimitivePath& path, TreeRay& ray) const {
    const PrimitiveElement* e = path.last();
    const auto* entry = reinterpret_cast<const DisplacedFaceEntry*>(e);
    return intersectDisplacedFace(entry->face, *entry->grid, e, owner_, path, ray);
}

int DisplacedFaceSet::fillSurfaceHit(const TreeHit& hit, SurfaceHit& out, const Point3& origin,
                                     const Point3& direction, float time, int) const {
    const PrimitiveElement* e = hit.path.last();
    const auto* entry = reinterpret_cast<const DisplacedFaceEntry*>(e);
    return fillFromFace(const_cast<DisplacedFaceSet*>(this), owner_, entry->face, e, hit, out,
                        origin, direction, time);
}

// ---------------------------------------------------------------------------------------------
// Moving faces

void MovingDisplacedFaceSet::add(int faceIndex, float timeStart, float timeEnd,
                                 const DisplacedFace& start, const DisplacedFace& end,
                                 DisplacementGrid* grid) {
    MovingDisplacedFaceEntry& e = append(faceIndex);
    e.timeStart = timeStart;
    e.timeEnd = timeEnd;
    e.start = start;
    e.startGrid = grid;
    e.end = end;
    // Both ends get the same grid, and intersect relies on that by using startGrid for every time
    // in between.
    e.endGrid = grid;
}

void MovingDisplacedFaceSet::faceAtTime(const MovingDisplacedFaceEntry& e, float time,
                                        DisplacedFace& out) {
    const float span = e.timeEnd - e.timeStart;
    // For an entry from 0.25 to 0.75, time 0.5 gives 0.25 * 2 = 0.5, halfway between the faces. An
    // empty interval yields the start face instead of dividing by zero.
    const float s = span > 0.0f ? (time - e.timeStart) * (1.0f / span) : 0.0f;
    lerpDisplacedFace(e.start, e.end, s, out);
}

PrimitiveBounds& MovingDisplacedFaceSet::getBounds(PrimitiveBounds& out,
                                                   const PrimitiveElement* e) const {
    const auto* entry = reinterpret_cast<const MovingDisplacedFaceEntry*>(e);
    out.box = displacedFaceBounds(entry->start);
    out.box.addBox(displacedFaceBounds(entry->end));
    out.timeStart = entry->timeStart;
    out.timeEnd = entry->timeEnd;
    return out;
}

void MovingDisplacedFaceSet::splitBounds(const PrimitiveElement* e, int axis, float position,
                                         PrimitiveBounds& below, PrimitiveBounds& above) const {
    const auto* entry = reinterpret_cast<const MovingDisplacedFaceEntry*>(e);
    below = PrimitiveBounds();
    above = PrimitiveBounds();
    const float t0 = entry->timeStart, t1 = entry->timeEnd;
    if (axis == kTimeAxis) {
        // A cut at or before the start leaves the whole motion above, and one at or after the end
        // leaves it below. An entry with equal times always lands in one of these two cases, so
        // the division in the last one never has a zero divisor.
        if (!(position > t0)) {
            addPrismBox(above, entry->start);
            addPrismBox(above, entry->end);
            above.timeStart = t0;
            above.timeEnd = t1;
        } else if (!(position < t1)) {
            addPrismBox(below, entry->start);
            addPrismBox(below, entry->end);
            below.timeStart = t0;
            below.timeEnd = t1;
        } else {
            // For times 0 to 1 cut at 0.25, below covers the start face to the quarter-way face
            // and above covers that face to the end. The middle face belongs to both, so the boxes
            // meet at the cut.
            DisplacedFace mid;
            lerpDisplacedFace(entry->start, entry->end, (position - t0) / (t1 - t0), mid);
            addPrismBox(below, entry->start);
            addPrismBox(below, mid);
            below.timeStart = t0;
            below.timeEnd = position;
            addPrismBox(above, mid);
            addPrismBox(above, entry->end);
            above.timeStart = position;
            above.timeEnd = t1;
        }
        return;
    }
    Point3 ps[6], pe[6];
    prismPoints(entry->start, ps);
    prismPoints(entry->end, pe);
    for (const auto& [a, b] : kPrismEdges) {
        // The start and end prisms are clipped at one constant time each, so a side touched only
        // by the start prism gets t0 alone. The paths clipped afterwards add the crossing times
        // and narrow each side to the times found there.
        clipMovingEdgeToPlane(ps[a], ps[b], t0, t0, axis, position, below, above);
        clipMovingEdgeToPlane(pe[a], pe[b], t1, t1, axis, position, below, above);
    }
    // Each prism point's path from its start to its end position.
    for (int k = 0; k < 6; k++)
        clipMovingEdgeToPlane(ps[k], pe[k], t0, t1, axis, position, below, above);
}

bool MovingDisplacedFaceSet::intersect(PrimitivePath& path, TreeRay& ray) const {
    const PrimitiveElement* e = path.last();
    const auto* entry = reinterpret_cast<const MovingDisplacedFaceEntry*>(e);
    // Both ends are inclusive. This test must come before faceAtTime, which would otherwise
    // extrapolate the face beyond its stored motion.
    if (!(entry->timeStart <= ray.time && ray.time <= entry->timeEnd))
        return false;
    DisplacedFace face;
    faceAtTime(*entry, ray.time, face);
    return intersectDisplacedFace(face, *entry->startGrid, e, owner_, path, ray);
}

int MovingDisplacedFaceSet::fillSurfaceHit(const TreeHit& hit, SurfaceHit& out,
                                           const Point3& origin, const Point3& direction,
                                           float time, int) const {
    const PrimitiveElement* e = hit.path.last();
    const auto* entry = reinterpret_cast<const MovingDisplacedFaceEntry*>(e);
    DisplacedFace face;
    // The time must be the one the ray was traced with; another time would give a triangle that
    // does not match the stored hit.
    faceAtTime(*entry, time, face);
    return fillFromFace(const_cast<MovingDisplacedFaceSet*>(this), owner_, face, e, hit, out,
                        origin, direction, time);
}
