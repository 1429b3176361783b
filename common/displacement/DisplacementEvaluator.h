#pragma once
// DisplacementEvaluator: how the core asks the displacement modifier for map values. The
// modifier implements it itself and hands it out in its DisplacementGrid. All four operations
// run on the sampling threads and on every render thread at once; each call uses only its own
// stack.

#include "common/displacement/DisplacedFace.h"
#include "host/core/Point.h"

class DisplacementEvaluator {
public:
    // The map value at texture coordinates, wrapped into [0, 1).
    virtual float evalUV(float u, float v) = 0;
    // Central differences of evalUV, not divided by the step:
    // du = (E(u + delta, v) − E(u − delta, v))·scale, dv likewise in v.
    virtual void gradient(float u, float v, float delta, float scale, float& du, float& dv) = 0;
    // The map value at the face point b0·P0 + b1·P1 + b2·P2 of the face that the path names.
    virtual float evalAtBary(const DisplacedFace& face, const DisplacementFacePath* path,
                             const Point3& b, float time) = 0;
    // The unnormalised normal of the displaced surface at b: map values at b offset by ±delta
    // along the two face edges (made perpendicular to the smooth normal, keeping their length),
    // their differences times scale along the normal, crossed.
    virtual Point3 normalAtBary(const DisplacedFace& face, const DisplacementFacePath* path,
                                const Point3& b, float delta, float scale, float time) = 0;

protected:
    ~DisplacementEvaluator() = default;
};
