#pragma once
// The host's shade context: everything a material, map, light, shadow generator or
// atmospheric may ask about the point being shaded, and the output record it writes.
//
// A renderer derives its own context from ShadeContext and overrides the geometric queries
// (point, normals, view, map coordinates, space conversions). Every operation has an
// answer here, so a derived context overrides only what it knows; the base answers are the
// host's defaults: neutral values (zero vectors, no node, no lights), answers taken from
// the render-global context where it has them, and a few derived answers built on the
// other virtuals (the unscaled conversions, the summed point footprint, the diffuse
// illumination of all lights, environment evaluation along a view direction).
//
// A context belongs to the thread that shades with it; nothing in it is locked.
// DP is overloaded: a derived context that overrides DP(dpdx, dpdy) brings the summed form
// back into scope with `using ShadeContext::DP;`.

#include <cstdint>
#include <cstdio>

#include "host/core/Box.h"
#include "host/core/ClassID.h"
#include "host/core/Color.h"
#include "host/core/Matrix3.h"
#include "host/core/Point.h"
#include "host/core/Time.h"

class LightDesc;
class INode;
class Object;
class Texmap;
class RenderGlobalContext;
class IRenderElement;

// Shading modes.
constexpr int SCMODE_NORMAL = 0;
constexpr int SCMODE_SHADOW = 1;

// Reference frames of the space conversions.
constexpr int REF_CAMERA = 0;
constexpr int REF_WORLD = 1;
constexpr int REF_OBJECT = 2;

// Projection types, as the render-global context and the view parameters store them.
constexpr int PROJ_PERSPECTIVE = 0;
constexpr int PROJ_PARALLEL = 1;

// Render elements a shade call may fill besides the main colour.
constexpr int kMaxRenderElements = 32;

// What a shade call answers: colour, transparency, index of refraction, the G-buffer
// material id, flags and the render-element values. Plain data.
class ShadeOutput {
public:
    uint32_t flags = 0;
    Color c;        // shaded colour
    Color t;        // transparency (1 = fully transparent)
    float ior = 1.0f;
    int gbufId = 0;  // material effects channel id of the hit
    int nElements = 0;
    AColor elementVals[kMaxRenderElements];

    // Back to the start of a shade call: black, opaque, ior 1, id 0, flags 0, and the
    // element values cleared. `n` < 0 keeps the element count, otherwise sets it (clamped
    // to 0 .. kMaxRenderElements).
    void Reset(int n = -1);
    // this = this * (1 - f) + a * f for colour, transparency, ior and the element values;
    // the G-buffer id and flags of the stronger part are kept (a's when f > 0.5).
    void MixIn(const ShadeOutput& a, float f);
};

class ShadeContext {
public:
    // Host fields, filled by the renderer before a shade call.
    int mode = SCMODE_NORMAL;
    bool doMaps = true;       // evaluate texture maps
    bool filterMaps = true;   // filter texture lookups
    bool shadow = true;       // compute shadows
    bool backFace = false;    // the hit is seen from behind
    int mtlNum = 0;           // sub-material number of the face
    Color ambientLight;
    int nLights = 0;
    int rayLevel = 0;
    int xshadeID = 0;         // id of the shade call
    LightDesc* atmosSkipLight = nullptr;  // light an atmospheric must not shade for
    RenderGlobalContext* globContext = nullptr;
    ShadeOutput out;

    ShadeContext() = default;
    ShadeContext(const ShadeContext&) = default;
    ShadeContext& operator=(const ShadeContext&) = default;
    virtual ~ShadeContext() = default;

    // Resets the output record and the per-call fields (mode normal, no back face).
    void ResetOutput(int nElements = -1) { out.Reset(nElements); }

    // --- interfaces and identity ---------------------------------------------------
    virtual void* GetInterface(uint32_t) { return nullptr; }
    virtual Class_ID ClassID() { return Class_ID(0, 0); }
    // From the render-global context; false without one.
    virtual bool InMtlEditor();
    virtual bool Antialias();
    virtual int ProjType();

    // --- lights, node and time ------------------------------------------------------
    // Light n of the nLights lights that illuminate the point; null by default.
    virtual LightDesc* Light(int n);
    // The render-global context's time; 0 without one.
    virtual TimeValue CurTime();
    virtual int NodeID() { return 0; }
    virtual INode* Node() { return nullptr; }
    virtual Object* GetEvalObject() { return nullptr; }
    virtual Point3 BarycentricCoords() { return {0, 0, 0}; }
    virtual int FaceNumber() { return 0; }

    // --- normals and view (internal space) -------------------------------------------
    virtual Point3 Normal() { return {0, 0, 0}; }
    virtual void SetNormal(const Point3&) {}
    virtual Point3 OrigNormal() { return Normal(); }
    virtual Point3 GNormal() { return Normal(); }
    virtual float Curve() { return 0.0f; }
    virtual Point3 V() { return {0, 0, 0}; }
    virtual void SetView(const Point3&) {}
    virtual Point3 OrigView() { return V(); }
    // Mirror of V about the normal: V - 2 (N.V) N.
    virtual Point3 ReflectVector();
    // V bent into the surface by Snell's law with the relative index `ior` (the index
    // of the far side over the index of the near side); a grazing ray beyond the
    // critical angle gives the reflection.
    virtual Point3 RefractVector(float ior);
    virtual void SetIOR(float) {}
    virtual float GetIOR() { return 1.0f; }
    virtual Point3 CamPos() { return {0, 0, 0}; }

    // --- point and its footprint ----------------------------------------------------
    virtual Point3 P() { return {0, 0, 0}; }
    virtual void DP(Point3& dpdx, Point3& dpdy) { dpdx = dpdy = Point3(0, 0, 0); }
    // The two differentials of DP(dpdx, dpdy) summed as absolute values per component.
    virtual Point3 DP();
    virtual Point3 PObj() { return {0, 0, 0}; }
    virtual Point3 DPObj() { return {0, 0, 0}; }
    // The object box; the unit box (-1,-1,-1)-(1,1,1) by default.
    virtual Box3 ObjectBox() { return Box3(Point3(-1, -1, -1), Point3(1, 1, 1)); }
    // PObj mapped so the object box spans -1 .. 1 per component (0 on a flat axis).
    virtual Point3 PObjRelBox();
    // DPObj scaled per component by 2 / the object box's extent.
    virtual Point3 DPObjRelBox();
    // Screen position as 0..1 coordinates (v up) and one pixel's size in them.
    virtual void ScreenUV(Point2& uv, Point2& duv) { uv = duv = Point2(0, 0); }
    virtual IPoint2 ScreenCoord() { return {0, 0}; }
    virtual Point3 SurfacePtScreen() { return {0, 0, 0}; }

    // --- map coordinates -----------------------------------------------------------
    virtual Point3 UVW(int channel = 1) { (void)channel; return {0, 0, 0}; }
    virtual Point3 DUVW(int channel = 1) { (void)channel; return {0, 0, 0}; }
    // dP/du, dP/dv, dP/dw; nothing is written by default.
    virtual void DPdUVW(Point3 dP[3], int channel = 1) { (void)dP; (void)channel; }
    // Bump basis vectors of a map axis; answers 0 (not available) by default.
    virtual int BumpBasisVectors(Point3 dP[2], int axis, int channel = 1);
    virtual bool IsSuperSampleOn() { return false; }
    virtual bool IsTextureSuperSampleOn() { return false; }
    virtual int GetNSuperSample() { return 0; }
    virtual float GetSampleSizeScale() { return 1.0f; }
    virtual Point3 UVWNormal(int channel = 1) { (void)channel; return {0, 0, 1}; }
    // Footprint of the ray at the point: the length of DP().
    virtual float RayDiameter();
    virtual float RayConeAngle() { return 0.0f; }

    // --- environment and background ------------------------------------------------
    // The map's colour seen along `view`: the view is set to it for the evaluation and
    // restored afterwards. Black (alpha 0) for a null map.
    virtual AColor EvalEnvironMap(Texmap* map, const Point3& view);
    // Background colour and transparency behind the point; black and opaque by default.
    virtual void GetBGColor(Color& bg, Color& transp, bool fogBG = true);
    virtual float CamNearRange();
    virtual float CamFarRange();

    // --- space conversions between internal space and a reference frame ---------------
    // Identity by default (internal space is every frame).
    virtual Point3 PointTo(const Point3& p, int refFrame) { (void)refFrame; return p; }
    virtual Point3 PointFrom(const Point3& p, int refFrame) { (void)refFrame; return p; }
    virtual Point3 VectorTo(const Point3& v, int refFrame) { (void)refFrame; return v; }
    virtual Point3 VectorFrom(const Point3& v, int refFrame) { (void)refFrame; return v; }
    // As VectorTo / VectorFrom, but the result keeps the input's length.
    virtual Point3 VectorToNoScale(const Point3& v, int refFrame);
    virtual Point3 VectorFromNoScale(const Point3& v, int refFrame);

    // --- output helpers ------------------------------------------------------------
    virtual void SetGBufferID(int gbid) { out.gbufId = gbid; }
    virtual FILE* DebugFile() { return nullptr; }
    // The global environment seen along `dir` (camera space); black with alpha 1 here.
    virtual AColor EvalGlobalEnvironMap(const Point3& dir);

    // --- per-point texture caches (none by default) -----------------------------------
    virtual bool GetCache(Texmap*, AColor&) { return false; }
    virtual bool GetCache(Texmap*, float&) { return false; }
    virtual bool GetCache(Texmap*, Point3&) { return false; }
    virtual void PutCache(Texmap*, const AColor&) {}
    virtual void PutCache(Texmap*, float) {}
    virtual void PutCache(Texmap*, const Point3&) {}
    virtual void TossCache(Texmap*) {}
    // Generic extension hook; answers 0.
    virtual intptr_t Execute(int cmd, uintptr_t arg1 = 0, uintptr_t arg2 = 0,
                             uintptr_t arg3 = 0);

    // --- render elements -----------------------------------------------------------
    virtual int NRenderElements();
    virtual IRenderElement* GetRenderElement(int n);

    // Sum of the diffuse light of all nLights lights at the point: each light's colour
    // times its diffuse coefficient, for lights that reach the shading normal.
    virtual Color DiffuseIllum();
};
