#pragma once
// The light descriptor of the host's own lights (GenLight). Illumination follows the
// light's kind:
// - omni: from the light position in every direction;
// - spot: inside the falloff cone around the light's -z axis, full inside the hotspot and
//   fading smoothly between (a smoothstep over the cosine of the angle from the axis;
//   overshoot lights outside the cone at full strength);
// - directional: parallel along -z, inside a cylinder of the falloff radius with the same
//   smooth edge between hotspot and falloff radius.
// Omni and spot lights decay with distance d beyond the decay radius r0 as r0/d (inverse)
// or (r0/d)^2 (inverse square); directional lights do not decay. Near attenuation fades
// in between its start and end distance, far attenuation fades out between its start and
// end (smoothstep in both; for a directional light the distance is the depth along -z).
// A point that faces away from the light (N·L <= 0) gets no light. The diffuse coefficient
// is N·L. Shadows come from the light's shadow generator when the light casts shadows and
// the shade context asks for them.
//
// Illuminate works in the descriptor's current space: world space after Update, the
// renderer's camera space after UpdateViewDepParams. Illuminate only reads the descriptor.

#include <memory>

#include "host/scene/LightDesc.h"

class GenLight;
class ShadowGenerator;

class StdLightDesc : public ObjLightDesc {
public:
    StdLightDesc(INode* n, GenLight* light);
    ~StdLightDesc() override;

    BOOL Illuminate(ShadeContext& sc, Point3& normal, Color& color, Point3& dir,
                    float& dot_nl, float& diffuseCoef) override;
    ExclList* GetExclList() override;
    int Update(TimeValue t, const RendContext& rc, RenderGlobalContext* rgc, BOOL shadows,
               BOOL shadowGeomChanged) override;
    int UpdateViewDepParams(const Matrix3& worldToCam) override;

    // The light arriving at point p (in the current space) with normal n, before shadows.
    // Answers false when none arrives; dir is the unit direction towards the light.
    bool IlluminatePoint(const Point3& p, const Point3& n, Color& color, Point3& dir,
                         float& dot_nl) const;

    ShadowGenerator* GetShadowGenerator() const { return shadGen_.get(); }

private:
    struct GenDeleter {
        void operator()(ShadowGenerator* g) const;
    };
    GenLight* light_;
    std::unique_ptr<ShadowGenerator, GenDeleter> shadGen_;
    Point3 lightDir_{0, 0, -1};  // direction the light shines, current space
    bool doShadows_ = false;
};
