#pragma once
// The primitives of instanced objects: one element that stands for a whole render instance
// whose object is shared with others. The object's faces are stored once, in object space, in
// a per-object tree that its master instance builds; the primitive moves each ray into the
// instance's object space (directions are not renormalised, so distances stay the same in both
// spaces) and traces that tree, so one tree serves every instance of the object.
//
// - InstancedMeshPrimitive: a still instance over the per-object static tree (SDTree).
// - InstancedMovingMeshPrimitive: an instance moving from its time sample to the next, over
//   the per-object motion-blur tree (FaceTree); the ray goes into object space through the
//   blend of the two samples' transforms at its position s within the sample's interval, and
//   the per-object tree, whose faces run from 0 to 1, is traced at s.
// - InstancedDisplacedPrimitive: an instance of a displaced object over the per-object SDTree2
//   of its displaced faces in object space: still (the ray under the instance's transform) or
//   moving (the blended transform at s, and the inner tree traced at s). The inner traversal
//   pushes its own elements onto the caller's primitive path, so a hit's path leads from the
//   instanced element to the displaced-face entry; the entry's set describes the hit in object
//   space and the primitive carries it into world space.
//
// Every ORenderInstance embeds one of each; its face storing links them to the instance and
// appends them to the displaced-primitive list. Reading is concurrent on every render thread;
// linking and enumeration run on the host thread while nothing traces.

#include "core/primitives/PrimitiveSet.h"
#include "core/primitives/TreeRay.h"
#include "host/core/Matrix3.h"

class ORenderInstance;
class SDTree;

class InstancedPrimitive : public PrimitiveSet {
public:
    // The instance's hit is looked for over the whole ray, once per query.
    InstancedPrimitive() {
        element_.owner = this;
        asksWholeRay_ = true;
    }
    InstancedPrimitive(const InstancedPrimitive&) = delete;
    InstancedPrimitive& operator=(const InstancedPrimitive&) = delete;

    void link(ORenderInstance* instance) { instance_ = instance; }
    ORenderInstance* instance() const { return instance_; }
    const PrimitiveElement* element() const { return &element_; }

    int count() override { return 1; }
    void rewind() override { handedOut_ = 0; }
    PrimitiveElement* next() override;
    int kind() const override { return kPrimitiveKindInstanced; }
    // The instance's instanced bounds.
    PrimitiveBounds& getBounds(PrimitiveBounds& out, const PrimitiveElement* element) const override;
    // The bounds cut at the plane; on the time axis, the time interval cut at the time.
    void splitBounds(const PrimitiveElement* element, int axis, float position,
                     PrimitiveBounds& below, PrimitiveBounds& above) const override;
    RenderObject* renderObject() const override;
    // The ray time's position s in the instance's sample interval [t0, t1]; false outside it
    // or without a next sample.
    bool samplePosition(float time, float& s) const;

protected:
    // The face a ray leaves from is skipped only inside the copy it was hit in: the copies
    // share their face records.
    const void* skipInside(const TreeRay& ray) const {
        return ray.skipCopy == &element_ ? ray.skip : nullptr;
    }

    PrimitiveElement element_;
    ORenderInstance* instance_ = nullptr;
    int handedOut_ = 0;
};

class InstancedMeshPrimitive final : public InstancedPrimitive {
public:
    // Takes the linked instance's world-to-object transform and per-object tree into the
    // primitive, next to each other, for the traversal; called once the instance's bounds
    // are known. (The primitive tree tests the instance's box itself, before it asks.)
    void prepare();
    bool intersect(PrimitivePath& path, TreeRay& ray) const override;
    // Answers the instance's parity.
    int fillSurfaceHit(const TreeHit& hit, SurfaceHit& out, const Point3& origin,
                       const Point3& direction, float time, int flag) const override;

private:
    Matrix3 worldToObject_;
    const SDTree* tree_ = nullptr;
};

class InstancedMovingMeshPrimitive final : public InstancedPrimitive {
public:
    bool intersect(PrimitivePath& path, TreeRay& ray) const override;
    // Answers the instance's parity.
    int fillSurfaceHit(const TreeHit& hit, SurfaceHit& out, const Point3& origin,
                       const Point3& direction, float time, int flag) const override;
};

class InstancedDisplacedPrimitive final : public InstancedPrimitive {
public:
    bool intersect(PrimitivePath& path, TreeRay& ray) const override;
    // Answers the instance's parity.
    int fillSurfaceHit(const TreeHit& hit, SurfaceHit& out, const Point3& origin,
                       const Point3& direction, float time, int flag) const override;
};
