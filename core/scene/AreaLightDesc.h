#pragma once
// AreaLightDesc: what the core calls on the light descriptor of the program's own area light
// besides the host's light-descriptor operations. The render light (ORenderLight) reaches it
// after it has recognised the light object's Class_ID. Besides the host descriptor it is a
// RenderObject whose emitter faces go into the static accelerator, with the FaceOwner that
// those faces name. The light's plug-in implements it.
//
// Threads: eval, emitPhoton and the RenderObject's shade run on every render and photon
// thread at once and only read the descriptor; Update and storeFaces run on the host's thread
// between frames.

#include <cstdint>

#include "core/geometry/FaceOwner.h"
#include "core/geometry/RenderObject.h"
#include "host/core/Color.h"
#include "host/scene/LightDesc.h"

class BRDF;
class RayContext;
struct IrradianceSample;

// The completion of a primitive-tree hit on a light: both normals are the hit's cell data (the
// point is the tracer's). Answers 0.
int lightSurfacePoint(const TreeHit& treeHit, SurfaceHit& hit);

class AreaLightDesc : public ObjLightDesc, public RenderObject, public FaceOwner {
public:
    explicit AreaLightDesc(INode* n) : ObjLightDesc(n) {}

    // The light's direct contribution at the context's point, already weighted by the BRDF
    // (none: the irradiance arriving, cosine-weighted at the point's normal). With a sample
    // record the light adds its irradiance and rotation gradient into the record as well.
    virtual Color& eval(Color& out, RayContext& rc, BRDF* brdf, IrradianceSample* record) = 0;
    // Emits and traces one photon from (u, v) in [0, 1) of the emitter, for a pass of n
    // photons with the energy multiplier.
    virtual void emitPhoton(RayContext& rc, float u, float v, std::int32_t n,
                            float multiplier) = 0;
    // The light's direct light is stored with the irradiance map's samples.
    virtual bool storeWithIrradMap() const = 0;

    // --- RenderObject defaults of lights ------------------------------------------------
    std::uint8_t getParity() override { return 0; }
    int getSurfacePoint(PrimitiveSet* set, void* element, const TreeHit& treeHit, SurfaceHit& hit,
                        float time) override;
    Point3& smoothNormalAtTime(Point3& out, int faceIndex, const Point3& barycentric,
                               const Point3& geometricNormal, float time) override;
    Point3& smoothNormal(Point3& out, int faceIndex, const Point3& barycentric,
                         const Point3& geometricNormal) override;

    // --- FaceOwner ----------------------------------------------------------------------
    RenderObject* getRenderObject() override { return this; }
};
