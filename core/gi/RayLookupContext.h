#pragma once
// RayLookupContext: what an irradiance-map lookup reads of a core shading context, filled
// from the RayContext: its ray flags, pass, depth and level, the ray's direction and image
// position, the point differentials, the path weight, and the GI point and normals of the hit
// (those of the render instance's first time sample, or the hit's own without an instance),
// with the settings the lookup reads. Its visibility test traces a shadow ray in a child of
// the context. Built on the stack of one lookup; the context's thread only.

#include "common/gi/IrradianceMap.h"

class RayContext;

class RayLookupContext final : public IrradianceLookupContext {
public:
    // firstPassSpacing: of the builder that the context's pool names.
    RayLookupContext(RayContext& rc, float firstPassSpacing);

    bool segmentClear(const Point3& a, const Point3& b) override;
    void setRayFlags(int flags) override;

private:
    RayContext& rc_;
};
