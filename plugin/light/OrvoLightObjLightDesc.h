#pragma once
// OrvoLightObjLightDesc: the render-time object of one OrvoLight node. The light creates it
// when the core binds the scene light; the core updates it every frame (Update reads the
// light's block into the plain fields below, so render threads never read the block) and
// drives it for the whole render:
// - eval: the direct light at a shading point for a BRDF (or, without one, the cosine-
//   weighted irradiance), sampled over the emitter by the adaptive QMC loop with one shadow
//   ray per sample (AreaLightSamplers.h); Illuminate is the same for host materials;
// - emitPhoton: one photon from a point of the emitter;
// - storeFaces: the emitter's triangles go into the static accelerator with this descriptor
//   as their owner, and shade answers a ray that hits one of them: a camera or reflection ray
//   sees the light's colour (or passes an invisible light), a shadow ray towards this light
//   gets its colour (through a portal: what lies beyond it), another light's visible faces
//   block shadow rays, GI rays pass portals only inwards.
//
// A light of zero area (a size of 0) gives no light, stores no faces and emits photons of no
// energy; Update warns about it once per frame.
//
// Threads: eval, Illuminate, emitPhoton and shade run on many threads at once and only read
// the descriptor; Update and storeFaces run on the host's thread between frames. The core
// owns the descriptor for the render and releases it through DeleteThis.

#include <cstdint>

#include "core/scene/AreaLightDesc.h"
#include "host/core/Matrix3.h"

class OrvoLight;
class Orvo;

class OrvoLightObjLightDesc final : public AreaLightDesc {
public:
    // Shading continues through faces up to this ray depth; deeper rays end black.
    static constexpr std::int32_t kMaxContinueDepth = 50;

    OrvoLightObjLightDesc(INode* node, OrvoLight* light);

    // --- host light descriptor ----------------------------------------------------------
    // Reads the light at t into the fields below and takes the frame's next light index from
    // the core (the render-global context). Answers 1.
    int Update(TimeValue t, const RendContext& rc, RenderGlobalContext* rgc, BOOL shadows,
               BOOL shadowGeomChanged) override;
    void UpdateGlobalLightLevel(Color) override {}
    int UpdateViewDepParams(const Matrix3&) override { return 1; }
    // The light at the shade point of one of the core's contexts for host materials: the
    // evaluation without BRDF, the unit direction to the light's centre, N.L kept in
    // [0.0001, 1]. FALSE (nothing computed) for other contexts, shadow rays and a light off.
    BOOL Illuminate(ShadeContext& sc, Point3& normal, Color& color, Point3& dir, float& dot_nl,
                    float& diffuseCoef) override;

    // --- the core's area-light operations -------------------------------------------------
    Color& eval(Color& out, RayContext& rc, BRDF* brdf, IrradianceSample* record) override;
    void emitPhoton(RayContext& rc, float u, float v, std::int32_t n, float multiplier) override;
    bool storeWithIrradMap() const override { return storeWithIrradMap_; }

    // --- RenderObject -------------------------------------------------------------------------
    void storeFaces(Orvo& core) override;
    void shade(RayContext& rc) override;

    // --- the emitters ---------------------------------------------------------------------------
    Color& evalPlane(Color& out, RayContext& rc, BRDF* brdf, IrradianceSample* record);
    Color& evalSphere(Color& out, RayContext& rc, BRDF* brdf, IrradianceSample* record);
    void emitPlanePhoton(RayContext& rc, float u, float v, std::int32_t n, float multiplier);
    void emitSpherePhoton(RayContext& rc, float u, float v, std::int32_t n, float multiplier);

    // --- state as Update read it ----------------------------------------------------------
    OrvoLight* light() const { return light_; }
    int type = 0;
    float size0 = 0.0f, size1 = 0.0f, size2 = 0.0f;
    // The light's local +Z axis in world space as the node's transform scales it, and the
    // same axis at unit length (the emitter cosine uses that one).
    Point3 normal{0, 0, 1};
    Point3 unitNormal{0, 0, 1};
    // World positions of (-size0, -size1, 0), (size0, -size1, 0), (size0, size1, 0) and
    // (-size0, size1, 0).
    Point3 corner[4];
    Point3 centre{0, 0, 0};
    bool on = true;
    // The light-to-world transform with the node's scale: X, Y, Z rows and translation.
    Matrix3 axes;
    std::int32_t lightIndex = 0;
    bool doubleSided = false;
    bool invisible = false;
    bool ignoreNormals = true;
    bool normalizeColor = false;
    bool noDecay = false;
    // color x multiplier, per unit of the emitter's size when normalizeColor is on.
    Color colour{30, 30, 30};
    float multiplier = 30.0f;
    bool skylightPortal = false;
    bool smoothSurfaceShadows = false;
    std::int32_t subdivs = 10;
    // A plane or sphere without area: it gives no light at all.
    bool degenerate = false;

private:
    // Shade's continuation: a same-ray child one level deeper carries the ray past the face
    // (skipping it) and its result becomes rc's; at kMaxContinueDepth the result is black,
    // or nothing is written when writeAtLimit is off.
    void continueRay(RayContext& rc, bool writeAtLimit = true);
    // Shadow rays through a portal: an ordinary ray beyond the face, with the environment
    // where it leaves the scene.
    void throughPortal(RayContext& rc);
    void lightColour(RayContext& rc, const Color& c);

    OrvoLight* light_;
    bool storeWithIrradMap_ = false;
};
