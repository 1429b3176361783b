/*
 * Copies a host default light into a descriptor and lights points from it with constant colour.
 */
#include "core/scene/DefaultLightDesc.h"

#include "core/render/RayContext.h"
#include "host/scene/DefaultLight.h"

namespace {

// Checks the translation row too, so an identity transform at the origin does not count as
// following the view.
bool allZero(const Matrix3& m) {
    for (int r = 0; r < 4; r++) {
        const Point3 row = m.GetRow(r);
        if (row.x != 0.0f || row.y != 0.0f || row.z != 0.0f)
            return false;
    }
    return true;
}

} // namespace

DefaultLightDesc::DefaultLightDesc(const DefaultLight& light)
    : colour(light.ls.color), position(light.tm.GetTrans()), followView(allZero(light.tm) ? 1 : 0) {
    affectDiffuse = TRUE;
    affectSpecular = TRUE;
    ambientOnly = FALSE;
    extra = 0;
    ls.on = TRUE;
}

BOOL DefaultLightDesc::Illuminate(ShadeContext& sc, Point3& normal, Color& color, Point3& dir,
                                  float& dot_nl, float& diffuseCoef) {
    // The position is brought into the shading context's space first, because sc.P() and the
    // normal are given there.
    const Point3 l = sc.PointFrom(position, REF_WORLD);
    dir = (l - sc.P()).Normalize();
    color = colour;
    dot_nl = diffuseCoef = normal % dir;
    return TRUE;
}
