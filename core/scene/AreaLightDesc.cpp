/*
 * Treats a light's emitter as flat: both hit normals come from the tree cell, and the smooth
 * normal is the geometric one at any face, barycentric position or time.
 */
#include "core/scene/AreaLightDesc.h"

#include "core/primitives/TreeRay.h"
#include "core/render/SurfaceHit.h"

int lightSurfacePoint(const TreeHit& treeHit, SurfaceHit& hit) {
    hit.shadingNormal = treeHit.cellData;
    hit.geometricNormal = treeHit.cellData;
    return 0;
}

// The hit record alone carries the normal, so set, element and time are unused.
int AreaLightDesc::getSurfacePoint(PrimitiveSet*, void*, const TreeHit& treeHit, SurfaceHit& hit,
                                   float) {
    return lightSurfacePoint(treeHit, hit);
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
