#pragma once
// RayContext: the core's shading context. Every ray the core traces runs in its own context;
// when the ray hits something the same object is the shade context through which host
// materials, maps, light descriptors, shadow generators and atmospherics see the hit. Besides
// the host's fields it carries the ray (RayRecord), the hit (HitRecord), the state of the light
// path and links to the core, to the pool that made it and to the context it was derived from.
//
// Geometry is kept in world space. The host's queries answer in the context's internal space:
// camera space when the setting WorkInCameraSpace is on, world space otherwise.
//
// Contexts are made and recycled only by a RayServer (one pool per rendering thread). A
// secondary ray gets a fresh child context from its parent's pool, derived by the child-context
// protocol (newChildContext, traceChildRay, traceRay, traceSampledRays), and is traced through
// Orvo::traceSceneRay. A recycled context is not re-initialised: every user sets what it needs.
// Scene plug-ins use the fields and operations below ClassID only after comparing the shade
// context's Class_ID with kClassID.
//
// A context belongs to the thread of its pool; nothing in it is locked.

#include <cstdint>

#include "core/render/HitRecord.h"
#include "core/render/MotionHitList.h"
#include "core/render/RayRecord.h"
#include "host/core/ClassID.h"
#include "host/render/Ray.h"
#include "host/render/ShadeContext.h"

class Orvo;
class RayServer;
class BRDF;
class DirectionSampler;
struct SurfaceHit;
struct ObjectProperties;

class RayContext : public ShadeContext {
public:
    static constexpr Class_ID kClassID{0x7ba76be3, 0x01c52ad0};

    RayContext() : motionHits(MotionHitList::kContextBlockSize) {}
    RayContext(const RayContext&) = delete;
    RayContext& operator=(const RayContext&) = delete;

    // --- host queries, in internal space ---------------------------------------------------
    Class_ID ClassID() override { return kClassID; }
    // The n-th light of the hit instance's light list; none without an instance.
    LightDesc* Light(int n) override;
    // The frame's time.
    TimeValue CurTime() override;
    int NodeID() override;
    INode* Node() override;
    Object* GetEvalObject() override;
    Point3 BarycentricCoords() override { return hit.barycentrics; }
    int FaceNumber() override { return hit.faceIndex; }
    Point3 Normal() override;
    void SetNormal(const Point3& n) override;
    Point3 OrigNormal() override;
    Point3 GNormal() override;
    Point3 V() override;
    void SetView(const Point3& v) override;
    Point3 OrigView() override;
    Point3 ReflectVector() override;
    // Bends the view by the relative index ior; beyond the critical angle a ray leaving the
    // medium is reflected (totalInternalReflection set, back-face flag cleared) and a ray
    // entering one is bent with the sine 0.95.
    Point3 RefractVector(float ior) override;
    void SetIOR(float ior) override { ray.ior = ior; }
    float GetIOR() override { return ray.ior; }
    Point3 CamPos() override;
    Point3 P() override;
    void DP(Point3& dpdx, Point3& dpdy) override;
    using ShadeContext::DP;
    Point3 PObj() override;
    Point3 DPObj() override;
    Box3 ObjectBox() override;
    void ScreenUV(Point2& uv, Point2& duv) override;
    IPoint2 ScreenCoord() override;
    Point3 SurfacePtScreen() override;
    Point3 UVW(int channel = 1) override;
    Point3 DUVW(int channel = 1) override;
    void DPdUVW(Point3 dP[3], int channel = 1) override;
    Point3 UVWNormal(int channel = 1) override;
    // The scene background along the context's ray; the transparency is always (0, 0, 0).
    void GetBGColor(Color& bg, Color& transp, bool fogBG = true) override;
    Point3 PointTo(const Point3& p, int refFrame) override;
    Point3 PointFrom(const Point3& p, int refFrame) override;
    Point3 VectorTo(const Point3& v, int refFrame) override;
    Point3 VectorFrom(const Point3& v, int refFrame) override;
    // The scene background along a camera-space direction, alpha 1.
    AColor EvalGlobalEnvironMap(const Point3& dir) override;

    // --- the context's own operations -------------------------------------------------------
    virtual HitRecord& getHitRecord() { return hit; }
    virtual RayRecord& getRayRecord() { return ray; }
    virtual RayContext* getParent() { return parent; }
    // Traces a whole ray in a child without bounce flags or lobe weight; out = its colour
    // (background behind transparency included) times w.
    virtual Color& traceRay(Color& out, const Ray& r, const Color& w, float tMin, float tMax);
    // Traces direction d from the hit point in a child with the flags f and the lobe weight w;
    // out = its colour (background behind transparency included) times w.
    virtual Color& traceChildRay(Color& out, const Point3& d, const Color& w, int f, float tMin,
                                 float tMax);
    // Integrates n sampled directions of the sampler in one child with the flags f and the lobe
    // weight w; out = the mean colour of the valid directions times w, black when none was.
    virtual Color& traceSampledRays(Color& out, int n, const Color& w, DirectionSampler& sampler,
                                    int f);
    // The light at the hit weighted by the BRDF, from the lighting integrator.
    virtual Color& evalLighting(Color& out, BRDF* brdf);
    // loadHit, then the light count of the render.
    virtual void setHit(const SurfaceHit& h);
    // Starts a primary ray: depth, weights and links reset; the caller sets rayFlags, the time
    // window, the differentials and the QMC fields.
    virtual void setRay(const Ray& r, float tMin, float tMax);

    // Binds a new context to the core, the pool's random state and the pool.
    void init(Orvo* core, std::uint64_t* random, RayServer* pool);
    // Fills the hit record from an accelerator hit and carries the ray differentials to it.
    void loadHit(const SurfaceHit& h);
    // Fills this context as a child of c (the protocol's copy from c, the values taken from c's
    // hit, one bounce deeper, unit lobe weight, parent c). QMC dimension, ray level and flags
    // stay c's.
    void deriveFrom(RayContext& c);

    // --- own fields ---------------------------------------------------------------------------
    Orvo* core = nullptr;
    RayServer* pool = nullptr;
    RayContext* nextFree = nullptr;  // pool's free list
    std::uint64_t* random = nullptr; // the pool's random state, shared by its contexts
    int inPool = 0;                  // 1 while the context lies in the pool's free list
    RayContext* parent = nullptr;    // null for a camera ray or a ray set up with setRay
    MotionHitList motionHits;
    LightDesc* sourceLight = nullptr; // set and compared by light-sampling code
    int reservedWord = 0;
    RayRecord ray;
    HitRecord hit;
    int totalInternalReflection = 0;
    Point3 hitVelocity; // world-space motion of the hit over the motion-blur interval
    Color materialColour;
    Color materialTransparency;
    Color alphaTransparency; // becomes the image alpha
    ObjectProperties* objectProperties = nullptr;

private:
    bool inCameraSpace() const;
    Point3 fromWorldPoint(const Point3& p) const;
    Point3 fromWorldVector(const Point3& v) const;
    Point3 toWorldVector(const Point3& v) const;
    // Traces a prepared child and adds the background behind its transparency.
    void traceWithBackground(RayContext& k);
};
