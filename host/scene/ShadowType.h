#pragma once
// Shadow types: the scene objects (super class 0x10D0) a light carries in its shadow slot.
// A shadow type makes one ShadowGenerator per light per render; the light's descriptor
// updates the generator every frame with the light's transform and asks it, per shade
// point, which fraction of the light arrives (Sample). Generators are created and updated
// on the host's thread; Sample runs on all render threads at once.

#include "host/core/Animatable.h"
#include "host/core/Color.h"
#include "host/core/HostTypes.h"
#include "host/core/Matrix3.h"
#include "host/core/Point.h"
#include "host/scene/RendContext.h"

class Interface;
class LightObject;
class ObjLightDesc;
class RenderGlobalContext;
class ShadeContext;

// Flag of CreateShadowGenerator: the light is parallel (directional).
constexpr ULONG SHAD_PARALLEL = 2;

class ShadowGenerator {
public:
    virtual ~ShadowGenerator() = default;
    // Prepares the generator for a frame at t; aspect, param and clipDist describe the
    // light's shadow projection. Answers 1 on success.
    virtual int Update(TimeValue t, const RendContext& rc, RenderGlobalContext* rgc,
                       Matrix3& lightToWorld, float aspect, float param, float clipDist) = 0;
    virtual int UpdateViewDepParams(const Matrix3& worldToCam) { (void)worldToCam; return 1; }
    virtual void FreeBuffer() {}
    virtual void DeleteThis() { delete this; }
    // A lookup in a shadow map at (x, y, z) with slopes; map-less generators answer 0.
    virtual float Sample(ShadeContext& sc, float x, float y, float z, float xslope,
                         float yslope) {
        (void)sc; (void)x; (void)y; (void)z; (void)xslope; (void)yslope;
        return 0.0f;
    }
    // The lit fraction of the light at the shade point of sc with normal norm, in [0, 1]
    // (1 = fully lit); a generator with coloured shadows may filter color instead.
    virtual float Sample(ShadeContext& sc, Point3 norm, Color& color) = 0;
    virtual BOOL QuickSample(int x, int y, float z) { (void)x; (void)y; (void)z; return TRUE; }
    virtual float FiltSample(int x, int y, float z, int level) {
        (void)x; (void)y; (void)z; (void)level;
        return 1.0f;
    }
    virtual float LineSample(int x1, int y1, float z1, int x2, int y2, float z2) {
        (void)x1; (void)y1; (void)z1; (void)x2; (void)y2; (void)z2;
        return 1.0f;
    }
};

// The parameter rollout of a shadow type while a light's shadow parameters are edited.
class ShadowParamDlg {
public:
    virtual ~ShadowParamDlg() = default;
    virtual void DeleteThis() = 0;
};

class ShadowType : public ReferenceTarget {
public:
    SClass_ID SuperClassID() override { return SHADOW_TYPE_CLASS_ID; }
    virtual ShadowParamDlg* CreateShadowParamDlg(Interface* ip) { (void)ip; return nullptr; }
    // A new generator for the light (owned by the caller, released with DeleteThis).
    virtual ShadowGenerator* CreateShadowGenerator(LightObject* l, ObjLightDesc* ld,
                                                   ULONG flags) = 0;
    virtual BOOL SupportStdMapInterface() { return FALSE; }
    virtual int MapSize(TimeValue t) { (void)t; return 512; }
    virtual void SetMapSize(TimeValue t, int sz) { (void)t; (void)sz; }
    virtual float MapRange(TimeValue t) { (void)t; return 0.0f; }
    virtual void SetMapRange(TimeValue t, float f) { (void)t; (void)f; }
    virtual float MapBias(TimeValue t) { (void)t; return 0.0f; }
    virtual void SetMapBias(TimeValue t, float f) { (void)t; (void)f; }
    virtual float RayBias(TimeValue t) { (void)t; return 0.0f; }
    virtual void SetRayBias(TimeValue t, float f) { (void)t; (void)f; }
};
