#pragma once
// ShadedInstance: what the core's shading context and frame steps ask of a render instance
// beyond the host's render-instance interface: its world-to-object transform, the
// world-space point of a context's hit on it (at the ray's time, for a moving instance), and the
// end of a frame. The render instances derive from it; the host part answers node, lights,
// evaluated object, node id, object box and the object/camera/world transforms.
// Instances are read by all render threads during a frame and changed only on the caller's
// thread between frames.

#include "host/core/Matrix3.h"
#include "host/core/Point.h"
#include "host/render/RenderInstance.h"

class RayContext;

class ShadedInstance : public RenderInstance {
public:
    // Inverse of objToWorld.
    virtual const Matrix3& worldToObject() = 0;
    // The world-space point of the context's hit on this instance.
    virtual Point3 hitPoint(RayContext& rc) = 0;
    // Called once per instance at the end of every frame.
    virtual void frameEnd() {}
};
