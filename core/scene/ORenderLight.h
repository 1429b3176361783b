#pragma once
// ORenderLight: the core's record of one light taking part in a render. Three kinds:
// - a scene light: a host light node with the descriptor its light object creates (or the
//   program's own area light, recognised by its Class_ID);
// - a default light of the host, with the core's DefaultLightDesc, used when the scene scan
//   counted no light node;
// - the GI light: the GI manager's GlobalIllumLightDesc, through which the lighting
//   integrator answers global illumination as if it were a light.
// A render light gives the integrator its direct contribution for a BRDF (eval), emits photons
// for the photon maps (emitPhoton), reads the per-light photon settings from its node's user
// properties, and as a RenderObject stores the area light's emitter faces and shades them
// black and opaque.
//
// Lifecycle: made in the scene setup's renderBegin (the GI light first, then the scene lights
// in scan order, then the default lights), updated every frame before the accelerators are
// built, released by freeData at the sequence end. A scene light owns its descriptor and
// releases it through DeleteThis; the GI light's descriptor belongs to the GI manager.
//
// Threads: init, update, renderBegin/End, storeFaces and freeData run on the host's thread;
// eval and emitPhoton run on every render thread at once and only read the light.
//
// The program's own area light is reached through its descriptor's core interface
// (AreaLightDesc): it lights, emits photons and stores its emitter faces itself.

#include <cstdint>

#include "core/geometry/RenderObject.h"
#include "host/core/ClassID.h"
#include "host/core/Color.h"
#include "host/core/Matrix3.h"
#include "host/core/Time.h"

class AreaLightDesc;
class BRDF;
class GlobalIllumLightDesc;
class INode;
class LightObject;
class ObjLightDesc;
class Orvo;
class RayContext;
class ReferenceWalk;
struct DefaultLight;
struct IrradianceSample;

class ORenderLight final : public RenderObject {
public:
    // Class_ID of the program's own area light object.
    static constexpr Class_ID kAreaLightClassID{0x3c5575a1, 0x5fd602df};
    // Ray flag of the photon pass that fills the global photon map.
    static constexpr int kGlobalPhotonPass = 0x400;
    // Largest photon subdivs whose square fits a signed 32-bit count; larger ones are clamped
    // with one warning per light and render.
    static constexpr int kMaxPhotonSubdivs = 46340;

    ORenderLight() = default;
    ~ORenderLight();
    ORenderLight(const ORenderLight&) = delete;
    ORenderLight& operator=(const ORenderLight&) = delete;

    // A scene light for the node: 0 when the node has no light object (the light stays
    // without a descriptor: it never lights, emits or stores faces), else 1. A descriptor that
    // cannot be created is reported and leaves the light without one.
    int init(INode* node, Orvo& core);
    int initDefault(const DefaultLight& light, Orvo& core);
    int initGI(GlobalIllumLightDesc* desc, Orvo& core);

    // Releases the descriptor (not the GI light's) and takes it back from the node.
    void freeData();
    void renderBegin(TimeValue t, ReferenceWalk& pass);
    void renderEnd(TimeValue t, ReferenceWalk& pass);
    // Evaluates the light for the frame at t: light state, descriptor update in the render's
    // internal space, default lights that follow the view, photon settings, power and
    // emission factor.
    void update(TimeValue t);

    // The light's contribution at the context's point for the BRDF (three floats into out).
    // With a sample record (the program's own area light only), the light adds its irradiance
    // and rotation gradient into the record instead of shading.
    Color& eval(Color& out, RayContext& rc, BRDF* brdf, IrradianceSample* sample);
    // Starts and traces one photon from the light; (u, v) in [0, 1) picks its place.
    void emitPhoton(RayContext& rc, float u, float v);

    // --- RenderObject -----------------------------------------------------------------------
    void storeFaces(Orvo& core) override;
    void shade(RayContext& rc) override;
    std::uint8_t getParity() override { return 0; }
    int getSurfacePoint(PrimitiveSet* set, void* element, const TreeHit& treeHit, SurfaceHit& hit,
                        float time) override;
    Point3& smoothNormalAtTime(Point3& out, int faceIndex, const Point3& barycentric,
                               const Point3& geometricNormal, float time) override;
    Point3& smoothNormal(Point3& out, int faceIndex, const Point3& barycentric,
                         const Point3& geometricNormal) override;

    // --- state ------------------------------------------------------------------------------
    INode* node() const { return node_; }
    LightObject* lightObject() const { return lightObject_; }
    ObjLightDesc* desc() const { return desc_; }
    bool isDefaultLight() const { return isDefault_; }
    bool isAreaLight() const { return isAreaLight_; }
    bool isGILight() const { return isGI_; }
    const Interval& validity() const { return validity_; }

    int causticsOn = 0;
    int causticSubdivs = 0;
    float causticMult = 0.0f;
    int diffuseOn = 0;
    int diffuseSubdivs = 0;
    float diffuseMult = 0.0f;
    // The area light stores its direct light with the irradiance samples (its descriptor's
    // storeWithIrradMap switch, copied at update).
    int storeWithIrradMap = 0;
    Color powerColour{0, 0, 0};
    float emissionFactor = 0.0f;
    Matrix3 lightToWorld;

private:
    int clampPhotonSubdivs(int subdivs);

    Orvo* core_ = nullptr;
    bool photonSubdivsWarned_ = false;
    INode* node_ = nullptr;
    LightObject* lightObject_ = nullptr;
    ObjLightDesc* desc_ = nullptr;
    // The descriptor this light releases: the same as desc_, except for the GI light (none).
    ObjLightDesc* owned_ = nullptr;
    // The area light's descriptor as the core's interface; null for every other light.
    AreaLightDesc* area_ = nullptr;
    Interval validity_{TIME_NegInfinity, TIME_NegInfinity};
    bool isDefault_ = false;
    bool isAreaLight_ = false;
    bool isGI_ = false;
};
