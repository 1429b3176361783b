#pragma once
// RenderObject: everything whose faces go into the raycast accelerators and that shades itself
// when one of them is hit (render instances, render lights, the area light's descriptor). The
// core calls storeFaces on the host thread during geometry compilation; the other operations
// are called by region threads while the frame renders and must not change the object.

#include <cstdint>

#include "host/core/Point.h"

class Orvo;
class RayContext;
class PrimitiveSet;
struct TreeHit;
struct SurfaceHit;

class RenderObject {
public:
    // Hands the object's faces to the core's accelerators.
    virtual void storeFaces(Orvo& core) = 0;
    // Shades a hit on the object; the colour is left in the context.
    virtual void shade(RayContext& context) = 0;
    // 1 when the object's transform is mirrored.
    virtual std::uint8_t getParity() = 0;
    // Completes a hit on one of the object's primitive sets. The answer is not used.
    virtual int getSurfacePoint(PrimitiveSet* set, void* element, const TreeHit& treeHit,
                                SurfaceHit& hit, float time) = 0;
    // The shading normal of a face at barycentric coordinates, at a ray time.
    virtual Point3& smoothNormalAtTime(Point3& out, int faceIndex, const Point3& barycentric,
                                       const Point3& geometricNormal, float time) = 0;
    // The shading normal of a face at barycentric coordinates.
    virtual Point3& smoothNormal(Point3& out, int faceIndex, const Point3& barycentric,
                                 const Point3& geometricNormal) = 0;

protected:
    RenderObject() = default;
    RenderObject(const RenderObject&) = default;
    RenderObject& operator=(const RenderObject&) = default;
    ~RenderObject() = default;
};
