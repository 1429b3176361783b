#include "core/primitives/InstancedPrimitives.h"

#include <algorithm>

#include "core/geometry/ORenderInstance.h"
#include "core/geometry/SDTree.h"
#include "core/motion/FaceTree.h"
#include "core/primitives/SDTree2.h"
#include "core/primitives/TreeRay.h"
#include "core/render/SurfaceHit.h"

namespace {

Matrix3 blendTransforms(const Matrix3& a, const Matrix3& b, float s) {
    Matrix3 out;
    for (int r = 0; r < 4; r++)
        out[r] = a[r] * (1.0f - s) + b[r] * s;
    return out;
}

Point3 unit(const Point3& n) {
    const float length = n.Length();
    return length > 0.0f ? n / length : n;
}

// What both primitives fill alike: the instance as the shading object, the face, the
// barycentrics and distance, and the hit triangle carried into world space by W.
void fillCommon(ORenderInstance& inst, const TreeHit& hit, int faceIndex, const Matrix3& w,
                const Point3& p, const Point3& e1, const Point3& e2, SurfaceHit& s) {
    s.object = &inst;
    s.uvwSource = nullptr;
    s.element = hit.element;
    s.faceIndex = faceIndex;
    s.barycentrics = hit.barycentrics;
    s.distance = static_cast<float>(hit.t);
    s.vertex0 = w.PointTransform(p);
    s.edge1 = w.VectorTransform(e1);
    s.edge2 = w.VectorTransform(e2);
    // The winding of the face as it lies in world space, turned outward again for a mirrored
    // instance: the normal a face stored in world space gets.
    s.geometricNormal = unit(s.edge1 ^ s.edge2);
}

// The world ray in the object space of an instance moving to its next sample, at position s:
// the blend of both samples' world-to-object transforms.
void movingObjectRay(const ORenderInstance& inst, const TreeRay& ray, float s, Point3& o,
                     Point3& d) {
    const Matrix3& m0 = inst.worldToObjectRender();
    const Matrix3& m1 = inst.nextSample()->worldToObjectRender();
    const Point3 wo = ray.originPoint(), wd = ray.directionPoint();
    o = m0.PointTransform(wo) * (1.0f - s) + m1.PointTransform(wo) * s;
    d = m0.VectorTransform(wd) * (1.0f - s) + m1.VectorTransform(wd) * s;
}

} // namespace

PrimitiveElement* InstancedPrimitive::next() {
    if (handedOut_ > 0)
        return nullptr;
    handedOut_ = 1;
    element_.data = 0;
    element_.owner = this;
    return &element_;
}

PrimitiveBounds& InstancedPrimitive::getBounds(PrimitiveBounds& out,
                                               const PrimitiveElement*) const {
    out = instance_ ? instance_->instancedBounds() : PrimitiveBounds{};
    return out;
}

void InstancedPrimitive::splitBounds(const PrimitiveElement* element, int axis, float position,
                                     PrimitiveBounds& below, PrimitiveBounds& above) const {
    getBounds(below, element);
    getBounds(above, element);
    if (axis == kTimeAxis) {
        below.timeEnd = std::min(below.timeEnd, position);
        above.timeStart = std::max(above.timeStart, position);
        return;
    }
    if (axis < 0 || axis > 2)
        return;
    below.box.max[axis] = position;
    above.box.min[axis] = position;
}

RenderObject* InstancedPrimitive::renderObject() const {
    return instance_ ? static_cast<RenderObject*>(instance_) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Still instances

void InstancedMeshPrimitive::prepare() {
    tree_ = instance_ ? instance_->objectStaticTree() : nullptr;
    if (tree_ && !tree_->hasRoot())
        tree_ = nullptr;
    if (tree_)
        worldToObject_ = instance_->worldToObjectRender();
}

bool InstancedMeshPrimitive::intersect(PrimitivePath& path, TreeRay& ray) const {
    const SDTree* tree = tree_;
    TreeHit& h = *ray.hit;
    // The whole query, asked once (asksWholeRay).
    const double lo = ray.initialTmin;
    const double hi = std::min(ray.initialTmax, h.t);
    if (!tree)
        return false;
    const Matrix3& m = worldToObject_;
    const Point3 o = m.PointTransform(ray.originPoint());
    const Point3 d = m.VectorTransform(ray.directionPoint());
    SDTreeHit found;
    if (!tree->intersectRay(o, d, lo, hi,
                            static_cast<const SDTreeFace*>(skipInside(ray)), found) ||
        !(found.t < h.t))
        return false;
    h.t = found.t;
    h.barycentrics = Point3(1.0f - found.u - found.v, found.u, found.v);
    h.element = found.face;
    h.path = path;
    return true;
}

int InstancedMeshPrimitive::fillSurfaceHit(const TreeHit& hit, SurfaceHit& s, const Point3&,
                                           const Point3&, float, int) const {
    ORenderInstance* inst = instance_;
    if (!inst || !hit.element)
        return 0;
    const SDTreeFace& f = *static_cast<const SDTreeFace*>(hit.element);
    const Matrix3& w = inst->objectToWorldRender();
    fillCommon(*inst, hit, f.faceIndex, w, f.a, f.e1, f.e2, s);
    s.copy = &element_;
    const Point3& b = hit.barycentrics;
    s.point = w.PointTransform(f.a + f.e1 * b.y + f.e2 * b.z);
    inst->smoothNormal(s.shadingNormal, s.faceIndex, s.barycentrics, s.geometricNormal);
    const int parity = inst->getParity();
    if (parity)
        s.geometricNormal = -s.geometricNormal;
    return parity;
}

// ---------------------------------------------------------------------------------------------
// Moving instances

bool InstancedPrimitive::samplePosition(float time, float& s) const {
    const ORenderInstance* inst = instance_;
    const ORenderInstance* next = inst ? inst->nextSample() : nullptr;
    if (!next)
        return false;
    const float t0 = inst->relativeTime(), t1 = next->relativeTime();
    if (!(time >= t0 && time <= t1) || !(t1 > t0))
        return false;
    s = (time - t0) * (1.0f / (t1 - t0));
    return true;
}

bool InstancedMovingMeshPrimitive::intersect(PrimitivePath& path, TreeRay& ray) const {
    const ORenderInstance* inst = instance_;
    if (!inst)
        return false;
    const FaceTree* tree = inst->objectMotionTree();
    float s = 0.0f;
    // The whole query, asked once (asksWholeRay).
    const double lo = ray.initialTmin;
    const double hi = std::min(ray.initialTmax, ray.hit->t);
    if (!tree || !tree->hasRoot() || !samplePosition(ray.time, s))
        return false;
    Point3 o, d;
    movingObjectRay(*inst, ray, s, o, d);
    TreeHit& h = *ray.hit;
    FaceTreeHit found;
    if (!tree->intersectRay(o, d, lo, hi, s, found, 0,
                            static_cast<const MovingFace*>(skipInside(ray))) ||
        !(found.t < h.t))
        return false;
    h.t = found.t;
    h.barycentrics = Point3(found.w, found.u, found.v);
    h.element = found.face;
    h.path = path;
    return true;
}

int InstancedMovingMeshPrimitive::fillSurfaceHit(const TreeHit& hit, SurfaceHit& s,
                                                 const Point3& origin, const Point3& direction,
                                                 float time, int) const {
    ORenderInstance* inst = instance_;
    float pos = 0.0f;
    if (!inst || !hit.element || !samplePosition(time, pos))
        return 0;
    const MovingFace& f = *static_cast<const MovingFace*>(hit.element);
    const ORenderInstance& next = *inst->nextSample();
    const Matrix3 w = blendTransforms(inst->objectToWorldRender(), next.objectToWorldRender(), pos);
    // The object-space triangle at the sample position (the per-object faces run from 0 to 1).
    FaceAtTime at;
    faceAtTime(f, pos, at);
    auto toPoint = [](const double v[3]) {
        return Point3(static_cast<float>(v[0]), static_cast<float>(v[1]),
                      static_cast<float>(v[2]));
    };
    fillCommon(*inst, hit, f.faceIndex, w, toPoint(at.a), toPoint(at.e1), toPoint(at.e2), s);
    s.copy = &element_;
    s.point = origin + direction * s.distance;
    inst->smoothNormalAtTime(s.shadingNormal, s.faceIndex, s.barycentrics, s.geometricNormal,
                             time);
    const int parity = inst->getParity();
    if (parity)
        s.geometricNormal = -s.geometricNormal;
    return parity;
}

// ---------------------------------------------------------------------------------------------
// Instances of displaced objects

bool InstancedDisplacedPrimitive::intersect(PrimitivePath& path, TreeRay& ray) const {
    const ORenderInstance* inst = instance_;
    const SDTree2* tree = inst ? inst->objectDisplacementTree() : nullptr;
    TreeHit& h = *ray.hit;
    // The whole query, asked once (asksWholeRay).
    const double lo = ray.initialTmin;
    const double hi = std::min(ray.initialTmax, h.t);
    if (!tree || !tree->hasRoot())
        return false;
    // Still: the ray under the instance's transform, traced at its own time. Moving: the
    // blended transform at the position in the sample's interval, the faces (which run from 0
    // to 1) traced at that position.
    Point3 o, d;
    float time = ray.time;
    if (inst->nextSample()) {
        if (!samplePosition(ray.time, time))
            return false;
        movingObjectRay(*inst, ray, time, o, d);
    } else {
        const Matrix3& m = inst->worldToObjectRender();
        o = m.PointTransform(ray.originPoint());
        d = m.VectorTransform(ray.directionPoint());
    }
    TreeHit inner;
    if (!tree->intersectRay(o, d, lo, hi, time, inner, ray.flags, skipInside(ray), path) ||
        !(inner.t < h.t))
        return false;
    h = inner;
    return true;
}

int InstancedDisplacedPrimitive::fillSurfaceHit(const TreeHit& hit, SurfaceHit& s,
                                                const Point3& origin, const Point3& direction,
                                                float time, int flag) const {
    ORenderInstance* inst = instance_;
    // The path: this element, then the displaced-face entry of the shared tree.
    if (!inst || hit.path.depth < 2 || !hit.path.elements[1])
        return 0;
    const PrimitiveSet* faces = hit.path.elements[1]->owner;
    Matrix3 w = inst->objectToWorldRender();
    Matrix3 n = inst->normalToWorldRender();
    float innerTime = time;
    if (const ORenderInstance* next = inst->nextSample()) {
        if (!samplePosition(time, innerTime))
            return 0;
        w = blendTransforms(w, next->objectToWorldRender(), innerTime);
        n = blendTransforms(n, next->normalToWorldRender(), innerTime);
    }
    // The hit as the entry's set describes it, in object space (the point is the world ray's).
    faces->fillSurfaceHit(hit, s, origin, direction, innerTime, flag);
    s.object = inst;
    s.uvwSource = nullptr;
    s.copy = &element_;
    s.vertex0 = w.PointTransform(s.vertex0);
    s.edge1 = w.VectorTransform(s.edge1);
    s.edge2 = w.VectorTransform(s.edge2);
    // The normal transform carries both normals over and keeps their side, mirrored or not.
    s.geometricNormal = n.VectorTransform(s.geometricNormal);
    s.shadingNormal = n.VectorTransform(s.shadingNormal);
    return inst->getParity();
}
