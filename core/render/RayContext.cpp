/*
 * Answers the host's shading queries for one ray and its hit, and spawns the secondary rays that
 * shading asks for. Ray and hit data are held in world space; most queries convert on the way out
 * to the internal space, which is camera space or world space by the sequence's parameters. A
 * context goes through init, then setRay, then setHit or loadHit, which needs the view already
 * set. For a bounce, a child leased from the pool takes the parent's state, is aimed from the
 * parent's hit, traced by the core and topped up with background, and its colour is scaled by the
 * lobe weight.
 */
#include "core/render/RayContext.h"

#include <climits>
#include <cmath>

#include "common/qmc/SampleCallback.h"
#include "core/render/DirectionSampler.h"
#include "core/render/GIManager.h"
#include "core/render/Orvo.h"
#include "core/render/RayServer.h"
#include "core/render/ShadedInstance.h"
#include "core/render/SurfaceHit.h"
#include "core/render/UVWSource.h"

namespace {

// Adds magnitudes per axis so that opposite footprint vectors cannot cancel: (1, -2, 0) and (-3,
// 1, 0) give (4, 3, 0).
Point3 absSum(const Point3& a, const Point3& b) {
    return {std::fabs(a.x) + std::fabs(b.x), std::fabs(a.y) + std::fabs(b.y),
            std::fabs(a.z) + std::fabs(b.z)};
}

// floor(v) as an int, clamped to the int range (NaN gives 0).
int floorToInt(float v) {
    if (std::isnan(v))
        return 0;
    // The work is done in double because INT_MAX has no exact float value, and converting an
    // out-of-range value to int is undefined. Floor differs from a plain cast below zero: -0.5
    // gives -1, not 0.
    const double f = std::floor(static_cast<double>(v));
    if (f <= static_cast<double>(INT_MIN))
        return INT_MIN;
    if (f >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(f);
}

// Steps 5 and 6 of deriving a child for a bounce of kind f with the lobe weight w.
void startBounce(RayContext& k, const RayContext& c, int f, const Color& w) {
    if (f & kRayDiffuse)
        k.ray.diffuseDepth = wrappingAdd(k.ray.diffuseDepth, 1);
    // After a diffuse or GI bounce the ray's footprint is no longer followed, so map filtering and
    // differentials are switched off together.
    if (f & (kRayDiffuse | kRayGI)) {
        k.filterMaps = false;
        k.ray.hasDifferentials = 0;
    }
    k.rayLevel = wrappingAdd(k.rayLevel, 1);
    k.ray.rayFlags |= f;
    k.ray.qmc.rayWeight = w;
    // The path weight is the product of the lobe weights along the path: a parent at 0.5 and a
    // lobe of 0.4 give 0.2. It is passed down for the integrator; the returned colour is scaled
    // separately by the caller.
    k.ray.qmc.pathWeight = c.ray.qmc.pathWeight * w;
}

// Aims a child along d from the parent's hit point.
void aimFromHit(RayContext& k, const RayContext& c, const Point3& d, float tMin, float tMax) {
    k.ray.view = d.Normalize();
    k.ray.origin = c.hit.point;
    k.ray.direction = d;
    k.ray.skipFace = c.hit.faceRecord;
    k.ray.skipCopy = c.hit.faceCopy;
    k.ray.tMin = tMin;
    k.ray.tMax = tMax;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Internal space

bool RayContext::inCameraSpace() const {
    return core->params().WorkInCameraSpace != 0;
}

Point3 RayContext::fromWorldPoint(const Point3& p) const {
    return inCameraSpace() ? core->worldToCam.PointTransform(p) : p;
}

Point3 RayContext::fromWorldVector(const Point3& v) const {
    return inCameraSpace() ? core->worldToCam.VectorTransform(v) : v;
}

Point3 RayContext::toWorldVector(const Point3& v) const {
    return inCameraSpace() ? core->camToWorld.VectorTransform(v) : v;
}

namespace {

// The transform from a reference frame into the context's internal space (from = true) or
// back (from = false); null where the point stays as it is.
const Matrix3* frameTransform(const Orvo& core, ShadedInstance* inst, bool cameraSpace,
                              int refFrame, bool from) {
    switch (refFrame) {
    case REF_CAMERA:
        if (cameraSpace)
            return nullptr;
        return from ? &core.camToWorld : &core.worldToCam;
    case REF_WORLD:
        if (!cameraSpace)
            return nullptr;
        return from ? &core.worldToCam : &core.camToWorld;
    case REF_OBJECT:
        if (!inst)
            return nullptr;
        if (cameraSpace)
            return from ? &inst->objToCam : &inst->camToObj;
        return from ? &inst->objToWorld : &inst->worldToObject();
    default:
        return nullptr;
    }
}

} // namespace

Point3 RayContext::PointTo(const Point3& p, int refFrame) {
    const Matrix3* m = frameTransform(*core, hit.instance, inCameraSpace(), refFrame, false);
    return m ? m->PointTransform(p) : p;
}

Point3 RayContext::PointFrom(const Point3& p, int refFrame) {
    const Matrix3* m = frameTransform(*core, hit.instance, inCameraSpace(), refFrame, true);
    return m ? m->PointTransform(p) : p;
}

Point3 RayContext::VectorTo(const Point3& v, int refFrame) {
    const Matrix3* m = frameTransform(*core, hit.instance, inCameraSpace(), refFrame, false);
    return m ? m->VectorTransform(v) : v;
}

Point3 RayContext::VectorFrom(const Point3& v, int refFrame) {
    const Matrix3* m = frameTransform(*core, hit.instance, inCameraSpace(), refFrame, true);
    return m ? m->VectorTransform(v) : v;
}

// ---------------------------------------------------------------------------------------------
// Host queries

LightDesc* RayContext::Light(int n) {
    return hit.instance ? hit.instance->Light(n) : nullptr;
}

TimeValue RayContext::CurTime() {
    return core->frame().time;
}

int RayContext::NodeID() {
    return hit.instance ? hit.instance->nodeID : 0;
}

INode* RayContext::Node() {
    return hit.instance ? hit.instance->GetINode() : nullptr;
}

Object* RayContext::GetEvalObject() {
    return hit.instance ? hit.instance->GetEvalObject() : nullptr;
}

Point3 RayContext::Normal() {
    return fromWorldVector(hit.normal);
}

// Takes a normal in internal space and stores it in world space, the inverse of Normal(). The
// initial and geometric normals keep their values.
void RayContext::SetNormal(const Point3& n) {
    hit.normal = toWorldVector(n);
}

Point3 RayContext::OrigNormal() {
    return fromWorldVector(hit.initialNormal);
}

Point3 RayContext::GNormal() {
    return fromWorldVector(hit.geometricNormal);
}

Point3 RayContext::V() {
    return fromWorldVector(ray.view);
}

void RayContext::SetView(const Point3& v) {
    ray.view = toWorldVector(v);
}

Point3 RayContext::OrigView() {
    return fromWorldVector(ray.initialView);
}

// Here % is the dot product and ^, used below, the cross product. The reflection is worked out in
// world space and converted once at the end.
Point3 RayContext::ReflectVector() {
    const Point3& n = hit.normal;
    const Point3& v = ray.view;
    return fromWorldVector(v - n * (2.0f * (n % v)));
}

// Needs a unit view and normal, because the length of their cross product is taken as the sine of
// the angle of incidence. The flag totalInternalReflection is cleared on each call and tells the
// caller whether the answer is a reflection instead.
Point3 RayContext::RefractVector(float ior) {
    totalInternalReflection = 0;
    // Undoes a flip of the shading normal, so that the sign of n % v still tells entering from
    // leaving.
    const Point3 n = hit.normalFlipped ? -hit.normal : hit.normal;
    const Point3& v = ray.view;
    const Point3 c = n ^ v;
    const float s2 = c.LengthSquared();
    // Close to head-on the ray passes straight through; this also keeps the division by s below
    // away from zero.
    if (s2 < 1e-6f)
        return fromWorldVector(v);

    const float s = std::sqrt(s2);
    const bool exiting = (n % v) >= 0.0f;
    // Snell's law with ior as the inside index. Entering at sine 0.6 with ior 1.5 gives 0.4;
    // leaving at sine 0.8 gives 1.2, which no angle has, so the ray is totally reflected.
    float sOut = exiting ? s * ior : s / ior;
    if (sOut > 1.0f) {
        if (exiting) {
            backFace = false;
            totalInternalReflection = 1;
            return fromWorldVector(v - n * (2.0f * (n % v)));
        }
        // Entering can exceed 1 too when ior is below 1: sine 0.8 with ior 0.5 gives 1.6. That
        // case bends to a steep angle instead of reflecting, and the root below stays real.
        sOut = 0.95f;
    }
    float cosOut = std::sqrt(1.0f - sOut * sOut);
    // An entering ray runs against n, so its component along n has to be negative.
    if (!exiting)
        cosOut = -cosOut;
    // c x n is the part of v perpendicular to n, of length s.
    const Point3 r = n * cosOut + (c ^ n) * (sOut / s);
    return fromWorldVector(r.Normalize());
}

Point3 RayContext::CamPos() {
    return fromWorldPoint(core->frame().cameraToWorld.GetTrans());
}

Point3 RayContext::P() {
    // A background ray has no surface, so a point 100 units along the view stands in for one. It
    // is converted as a vector, so the camera's position does not enter. DP, PObj, DPObj and UVW
    // use the same factor of 100 and must change together with it.
    if (ray.rayFlags & kRayBackground)
        return fromWorldVector(ray.view * 100.0f);
    if (hit.instance)
        return fromWorldPoint(hit.instance->hitPoint(*this));
    return fromWorldPoint(hit.point);
}

void RayContext::DP(Point3& dpdx, Point3& dpdy) {
    if (ray.rayFlags & kRayBackground) {
        dpdx = fromWorldVector(ray.differentials.dDdx * 100.0f);
        dpdy = fromWorldVector(ray.differentials.dDdy * 100.0f);
        return;
    }
    dpdx = fromWorldVector(hit.dPdx);
    dpdy = fromWorldVector(hit.dPdy);
}

Point3 RayContext::PObj() {
    if (ray.rayFlags & kRayBackground)
        return ray.view * 100.0f;
    if (hit.instance)
        return hit.instance->worldToObject().PointTransform(hit.instance->hitPoint(*this));
    return {0, 0, 0};
}

// Returns one vector of per-axis extents, not two derivatives: the magnitudes of the x and y
// footprints are added in object space. Without an instance it is zero, matching PObj.
Point3 RayContext::DPObj() {
    if (ray.rayFlags & kRayBackground)
        return absSum(ray.differentials.dDdx * 100.0f, ray.differentials.dDdy * 100.0f);
    if (hit.instance) {
        const Matrix3& w2o = hit.instance->worldToObject();
        return absSum(w2o.VectorTransform(hit.dPdx), w2o.VectorTransform(hit.dPdy));
    }
    return {0, 0, 0};
}

Box3 RayContext::ObjectBox() {
    // Without an instance a cube from -1 to 1 is returned, so callers get a box with volume.
    return hit.instance ? hit.instance->obBox : Box3(Point3(-1, -1, -1), Point3(1, 1, 1));
}

void RayContext::ScreenUV(Point2& uv, Point2& duv) {
    // A frame without an image size answers as if it were one pixel wide and high.
    const float w =
        core->frame().imageWidth > 0 ? static_cast<float>(core->frame().imageWidth) : 1.0f;
    const float h =
        core->frame().imageHeight > 0 ? static_cast<float>(core->frame().imageHeight) : 1.0f;
    // Screen y runs down and v runs up, hence the 1 - y / h. In a 640 by 480 frame, pixel (160,
    // 120) gives uv (0.25, 0.75), and duv is one pixel's share, (1/640, 1/480).
    uv = Point2(ray.screenX / w, 1.0f - ray.screenY / h);
    duv = Point2(1.0f / w, 1.0f / h);
}

IPoint2 RayContext::ScreenCoord() {
    return {floorToInt(ray.screenX), floorToInt(ray.screenY)};
}

Point3 RayContext::SurfacePtScreen() {
    // mapToScreen takes a camera-space point, so the world-space hit is converted with the frame's
    // matrix whatever the internal space is.
    const Point2 s = core->mapToScreen(core->frame().worldToCamera.PointTransform(hit.point));
    return {s.x, s.y, 0.0f};
}

Point3 RayContext::UVW(int channel) {
    if (ray.rayFlags & kRayBackground)
        return fromWorldVector(ray.view) * 100.0f;
    Point3 out(0, 0, 0);
    if (hit.uvwSource)
        hit.uvwSource->UVW(out, *this, channel);
    return out;
}

Point3 RayContext::DUVW(int channel) {
    if (!hit.uvwSource)
        return {0, 0, 0};
    Point3 footprint[2];
    hit.uvwSource->DUVW(*this, channel, footprint);
    return absSum(footprint[0], footprint[1]);
}

void RayContext::DPdUVW(Point3 dP[3], int channel) {
    // Without a UVW source dP is left as the caller passed it.
    if (!hit.uvwSource)
        return;
    hit.uvwSource->DPdUVW(*this, channel, dP);
    for (int i = 0; i < 3; i++)
        dP[i] = fromWorldVector(dP[i]);
}

Point3 RayContext::UVWNormal(int channel) {
    Point3 out(0, 0, 1);
    if (hit.uvwSource)
        hit.uvwSource->UVWNormal(out, *this, channel);
    return out;
}

void RayContext::GetBGColor(Color& bg, Color& transp, bool) {
    core->getMaxBgColor(bg, Ray{ray.origin, ray.direction}, *this);
    // Zero transparency marks the background as opaque.
    transp = Color(0, 0, 0);
}

AColor RayContext::EvalGlobalEnvironMap(const Point3& dir) {
    Color c;
    core->getMaxBgColor(c, Ray{hit.point, VectorFrom(dir, REF_CAMERA)}, *this);
    return AColor(c, 1.0f);
}

// ---------------------------------------------------------------------------------------------
// Set-up

void RayContext::init(Orvo* c, std::uint64_t* rnd, RayServer* p) {
    core = c;
    random = rnd;
    pool = p;
    sourceLight = nullptr;
    ray.rayFlags = 0;
    const OrvoParams& settings = c->params();
    mode = SCMODE_NORMAL;
    doMaps = settings.options_maps != 0;
    filterMaps = settings.options_filterMaps != 0;
    shadow = settings.options_shadows != 0;
    backFace = false;
    mtlNum = 0;
    ambientLight = c->frame().ambient;
    nLights = 0;
    rayLevel = 0;
    xshadeID = 0;
    globContext = c;
    out.Reset();
    ray.depth = 0;
    ray.diffuseDepth = 0;
    ray.qmc.qmcDimension = 0;
    ray.timeStart = 0.0f;
    ray.timeEnd = 1.0f;
    parent = nullptr;
    ray.environmentOverride = nullptr;
    objectProperties = nullptr;
}

void RayContext::setRay(const Ray& r, float tMin, float tMax) {
    rayLevel = 0;
    mode = SCMODE_NORMAL;
    sourceLight = nullptr;
    ray.depth = 0;
    ray.diffuseDepth = 0;
    ray.ior = 1.0f;
    ray.rayStart = r.p;
    ray.view = ray.initialView = r.dir;
    ray.origin = r.p;
    ray.direction = r.dir;
    ray.tMin = tMin;
    ray.tMax = tMax;
    ray.qmc.pathWeight = ray.qmc.rayWeight = Color(1, 1, 1);
    ray.qmc.windowOffset = Color(0, 0, 0);
    ray.skipFace = nullptr;
    ray.skipCopy = nullptr;
    ray.environmentOverride = nullptr;
    hit.instance = nullptr;
    hit.hitObject = nullptr;
    reservedWord = 0;
    parent = nullptr;
}

// Copies the hit and derives facing and footprint from the current ray, so the ray's view,
// direction, tMin and differentials must be set first. The light count is left alone; setHit adds
// it.
void RayContext::loadHit(const SurfaceHit& h) {
    hit.point = h.point;
    hit.distance = h.distance;
    hit.faceRecord = h.element;
    hit.faceCopy = h.copy;
    hit.hitObject = h.object;
    hit.uvwSource = h.uvwSource;
    hit.barycentrics = h.barycentrics;
    hit.faceIndex = h.faceIndex;
    hit.facePoint = h.vertex0;
    hit.faceEdge1 = h.edge1;
    hit.faceEdge2 = h.edge2;
    // Cleared so that no instance of an earlier hit answers; until one is assigned, the queries
    // give their no-instance results.
    hit.instance = nullptr;

    hit.geometricNormal = h.geometricNormal.Normalize();
    hit.normal = hit.initialNormal = h.shadingNormal.Normalize();
    // Positive when the geometric normal points along the view, meaning that the surface is seen
    // from behind.
    const float nv = hit.geometricNormal % ray.view;
    hit.backFacing = nv > 0.0f;
    backFace = hit.backFacing != 0;
    hit.normalFlipped = 0;

    // Transfer of the ray differentials to the surface: each footprint vector is moved along
    // the view onto the hit's plane. A view in the plane (nv = 0) keeps the vector as it is.
    const float length = ray.direction.Length() * (hit.distance - ray.tMin);
    auto transfer = [&](const Point3& dO, const Point3& dD) {
        const Point3 a = dO + dD * length;
        // Chosen so that the result has no component along the geometric normal: n % (a + view *
        // k) = n % a - n % a = 0.
        const float k = nv != 0.0f ? -(hit.geometricNormal % a) / nv : 0.0f;
        return a + ray.view * k;
    };
    hit.dPdx = transfer(ray.differentials.dOdx, ray.differentials.dDdx);
    hit.dPdy = transfer(ray.differentials.dOdy, ray.differentials.dDdy);
    reservedWord = 0;
}

void RayContext::setHit(const SurfaceHit& h) {
    loadHit(h);
    nLights = static_cast<int>(core->renderLights.size());
}

// Turns this context into a child of c, which must have its hit loaded and must outlive the child,
// since parent points to it. Origin, direction and view are not set, so the caller has to aim the
// ray before tracing. The core, random state and pool are not copied here either.
void RayContext::deriveFrom(RayContext& c) {
    mode = c.mode;
    doMaps = c.doMaps;
    filterMaps = c.filterMaps;
    shadow = c.shadow;
    backFace = c.backFace;
    mtlNum = c.mtlNum;
    ambientLight = c.ambientLight;
    nLights = c.nLights;
    rayLevel = c.rayLevel;
    xshadeID = c.xshadeID;
    atmosSkipLight = c.atmosSkipLight;
    sourceLight = c.sourceLight;

    const RayRecord& cr = c.ray;
    ray.hasDifferentials = cr.hasDifferentials;
    ray.contextKind = cr.contextKind;
    ray.passWord = cr.passWord;
    ray.screenX = cr.screenX;
    ray.screenY = cr.screenY;
    ray.timeStart = cr.timeStart;
    ray.timeEnd = cr.timeEnd;
    ray.initialView = cr.initialView;
    ray.rayFlags = cr.rayFlags;
    ray.qmc.qmcSampleIndex = cr.qmc.qmcSampleIndex;
    ray.qmc.qmcSampleCount = cr.qmc.qmcSampleCount;
    ray.diffuseDepth = cr.diffuseDepth;
    ray.qmc.qmcOffset = cr.qmc.qmcOffset;
    ray.qmc.pathWeight = cr.qmc.pathWeight;
    ray.photonEnergy = cr.photonEnergy;
    ray.ior = cr.ior;
    ray.environmentOverride = cr.environmentOverride;
    ray.differentials.dDdx = cr.differentials.dDdx;
    ray.differentials.dDdy = cr.differentials.dDdy;
    ray.qmc.qmcDimension = cr.qmc.qmcDimension;
    objectProperties = nullptr;

    ray.rayStart = c.hit.point;
    ray.skipFace = c.hit.faceRecord;
    ray.skipCopy = c.hit.faceCopy;
    ray.tMin = c.hit.distance;
    // The parent's footprint on the surface becomes the spread of the child's origin, while the
    // direction spread was copied unchanged above.
    ray.differentials.dOdx = c.hit.dPdx;
    ray.differentials.dOdy = c.hit.dPdy;

    ray.depth = wrappingAdd(cr.depth, 1);
    // The path weight was inherited, but the ray's own weight restarts at one; startBounce
    // replaces both for a weighted bounce.
    ray.qmc.rayWeight = Color(1, 1, 1);
    ray.qmc.windowOffset = Color(0, 0, 0);
    hit.instance = nullptr;
    parent = &c;
}

// ---------------------------------------------------------------------------------------------
// Tracing

void RayContext::traceWithBackground(RayContext& k) {
    core->traceSceneRay(k);
    const Color& t = k.out.t;
    // Background is looked up when some light still passes, judged by the mean of the three
    // channels. With t at 0.5 and a background of (0.2, 0.4, 0.6), (0.1, 0.2, 0.3) is added.
    if ((t.r + t.g + t.b) / 3.0f > 0.0f) {
        Color bg;
        core->getOrvoBgColor(bg, Ray{k.ray.origin, k.ray.direction}, k);
        k.out.c += t * bg;
    }
}

// The parameter out hides the context's own member of that name; k->out is the child's result. The
// child's colour comes back unweighted and is multiplied by w here, so the caller must not apply w
// again.
Color& RayContext::traceChildRay(Color& out, const Point3& d, const Color& w, int f, float tMin,
                                 float tMax) {
    ContextLease k(*pool, pool->newChildContext(this, 0));
    startBounce(*k, *this, f, w);
    aimFromHit(*k, *this, d, tMin, tMax);
    traceWithBackground(*k);
    out = k->out.c * w;
    return out;
}

Color& RayContext::traceRay(Color& out, const Ray& r, const Color& w, float tMin, float tMax) {
    // Unlike traceChildRay, this skips startBounce: ray level, flags and path weight stay as the
    // child came, and w just scales the result. The ray starts at r.p instead of the hit, so no
    // face is skipped.
    ContextLease k(*pool, pool->newChildContext(this, 0));
    k->ray.view = r.dir.Normalize();
    k->ray.origin = r.p;
    k->ray.direction = r.dir;
    k->ray.skipFace = nullptr;
    k->ray.skipCopy = nullptr;
    k->ray.tMin = tMin;
    k->ray.tMax = tMax;
    k->hit.hitObject = nullptr;
    traceWithBackground(*k);
    out = k->out.c * w;
    return out;
}

namespace {

// Traces one child per valid sampled direction and keeps the sum and count of their colours.
class SampledRaysCallback final : public SampleCallback {
public:
    SampledRaysCallback(DirectionSampler& sampler, void (*trace)(RayContext&, RayContext&))
        : sampler_(sampler), trace_(trace) {}

    void sample2D(Color& out, RayContext* parent, RayContext* child, float u, float v,
                  int&) override {
        // An invalid direction hands black to the integrator but is left out of sum and count, so
        // it does not darken the average.
        int valid = 1;
        const Point3 d = sampler_.sampleDirection(u, v, valid);
        if (!valid) {
            out = Color(0, 0, 0);
            return;
        }
        // The same child serves all the samples, so each one aims it afresh.
        aimFromHit(*child, *parent, d, 0.0f, 1e18f);
        trace_(*parent, *child);
        out = child->out.c;
        sum += out;
        count++;
    }

    Color sum{0, 0, 0};
    int count = 0;

private:
    DirectionSampler& sampler_;
    void (*trace_)(RayContext&, RayContext&);
};

} // namespace

Color& RayContext::traceSampledRays(Color& out, int n, const Color& w, DirectionSampler& sampler,
                                    int f) {
    ContextLease k(*pool, pool->newChildContext(this, 2));
    // Done once before the loop, since repeating it per sample would raise the level and path
    // weight again each time.
    startBounce(*k, *this, f, w);
    // The lambda is written inside a member function and so may call traceWithBackground whatever
    // its access level; it captures nothing, which lets it convert to the plain function pointer
    // the callback stores.
    SampledRaysCallback callback(
        sampler, [](RayContext& parent, RayContext& child) { parent.traceWithBackground(child); });
    core->qmcIntegrator().integrate(this, ray.qmc, k.get(), k->ray.qmc, n, callback,
                                    sampler.getSeed());
    // The average is over the valid samples, not over n: 8 samples with 2 invalid ones divide by
    // 6. If none was valid the result is black, which also avoids dividing by zero.
    out =
        callback.count > 0 ? callback.sum / static_cast<float>(callback.count) * w : Color(0, 0, 0);
    return out;
}

Color& RayContext::evalLighting(Color& out, BRDF* brdf) {
    // The GI manager does the work with this context as the shading point; brdf is passed on
    // unchecked.
    return core->gi().evalLighting(out, *this, brdf);
}
