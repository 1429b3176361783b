#include "core/scene/AreaLightDesc.h"

#include "core/render/SurfaceHit.h"

int lightSurfacePoint(SurfaceHit& hit) {
    hit.shadingNormal = hit.geometricNormal;
    return 0;
}

int AreaLightDesc::getSurfacePoint(PrimitiveSet*, void*, const TreeHit&, SurfaceHit& hit,
                                   float) {
    return lightSurfacePoint(hit);
}

Point3& AreaLightDesc::smoothNormalAtTime(Point3& out, int, const Point3&,
                                          const Point3& geometricNormal, float) {
    out = geometricNormal;
    return out;
}

Point3& AreaLightDesc::smoothNormal(Point3& out, int, const Point3&,
                                    const Point3& geometricNormal) {
    out = geometricNormal;
    return out;
}
