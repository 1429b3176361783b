#pragma once
// GlobalIllumLightDesc: the core's GI light and the lighting integrator of the renderer. It is
// a host light descriptor without a node, embedded in the GI manager (GlobIllumMap), and the
// scene setup adds it as render light 0 of every sequence, so it is the first light of every
// render instance's light list.
//
// - To host materials, which light themselves through Illuminate on each of their lights, it
//   answers the point's global illumination as if it were a light shining along the normal:
//   N·L 0.999999, diffuse coefficient 1, diffuse only (affect specular is off).
// - eval is the complete lighting of a point for a BRDF: global illumination by the selected
//   engine, caustics and the direct light of every other render light (ORenderLight::eval).
// - In a photon pass both store the photon that reached the surface in the GI manager's
//   caustic or global map (Illuminate only caustic photons at host materials), and eval
//   carries global photons on with one diffuse bounce.
//
// The descriptor has no state of its own besides the host fields set at construction; the
// manager owns it and the render light that wraps it neither updates its own data nor
// releases it (DeleteThis does nothing). Illuminate and eval run on every render thread at
// once; they take child contexts only from the calling context's pool.

#include "core/scene/CoreLightDesc.h"

class BRDF;
class GlobIllumMap;
class RayContext;

class GlobalIllumLightDesc final : public CoreLightDesc {
public:
    // N·L that Illuminate reports: the float just below 1 (bits 0x3f7fffef).
    static constexpr float kDotNL = 0.999999f;
    // Seed offset of the hemisphere integral of eval.
    static constexpr int kSecondaryGISeed = 2328114;

    explicit GlobalIllumLightDesc(GlobIllumMap& manager);

    // Embedded in the manager: never freed through the host's release.
    void DeleteThis() override {}
    BOOL Illuminate(ShadeContext& sc, Point3& normal, Color& color, Point3& dir, float& dot_nl,
                    float& diffuseCoef) override;

    // The lighting of the context's point for the BRDF; black for a null BRDF.
    Color& eval(Color& out, RayContext& rc, BRDF* brdf);

private:
    GlobIllumMap& manager_;
};
