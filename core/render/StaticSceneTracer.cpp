/*
 * Traces camera samples and scene rays through the static and displacement trees, shades the hit
 * together with the fog and adds the background. A camera sample fills rc's ray, traces it and
 * then reads colour, transparency and hit record back from rc, so each step depends on what the
 * previous one left there. A trace ends either in shadeHit, after the hit has been loaded, or in
 * noHit. Background maps are evaluated in a child context, which leaves rc's own hit in place for
 * the G-buffer values read afterwards.
 */
#include "core/render/StaticSceneTracer.h"

#include <algorithm>
#include <cmath>

#include "common/ConsoleRef.h"
#include "core/geometry/ORenderInstance.h"
#include "core/geometry/RenderObject.h"
#include "core/primitives/PrimitiveSet.h"
#include "core/primitives/TreeRay.h"
#include "core/sampling/CameraSampler.h"
#include "core/render/Orvo.h"
#include "core/render/RayContext.h"
#include "core/render/RayServer.h"
#include "core/render/SameRayChild.h"
#include "core/sampling/SampleResult.h"
#include "core/scene/SceneAccelerators.h"
#include "core/sampling/ScreenSampler.h"
#include "core/scene/StaticGeometryCompiler.h"
#include "core/render/SurfaceHit.h"
#include "core/render/UVWSource.h"
#include "host/core/Color.h"
#include "host/mtl/Texmap.h"
#include "host/render/Atmospheric.h"

namespace {

constexpr const char* kSource = "Orvo";
// Squared distance below which a hit counts as the parent's own point.
constexpr float kSelfHitDistance2 = 1e-7f;
// Opacity below which an optimized atmosphere hides the surface behind it.
constexpr float kOpaqueFog = 1e-6f;

Color clamp01(const Color& c) {
    return {std::clamp(c.r, 0.0f, 1.0f), std::clamp(c.g, 0.0f, 1.0f), std::clamp(c.b, 0.0f, 1.0f)};
}

// Whether the atmosphere applies to the loaded hit: everything but render instances whose node
// has atmospherics switched off.
bool atmosphereApplies(const RayContext& rc) {
    // A miss has no instance and still gets the atmosphere, as do instances that are not an
    // ORenderInstance.
    if (!rc.hit.instance)
        return true;
    const auto* inst = dynamic_cast<const ORenderInstance*>(rc.hit.instance);
    return !inst || inst->appliesAtmospherics();
}

// Output colour = colour behind the fog times its transparency plus the fog's own colour.
void combineAtmosphere(RayContext& rc, const Color& colour, const Color& transparency) {
    // Per channel, a surface of 0.8 behind fog with transparency 0.25 and colour 0.3 gives 0.8 *
    // 0.25 + 0.3 = 0.5. Both transparencies are only multiplied, since the fog's colour adds no
    // transparency.
    rc.out.c = rc.out.c * transparency + colour;
    rc.out.t = rc.out.t * transparency;
    rc.alphaTransparency = rc.alphaTransparency * transparency;
}

} // namespace

bool fillPrimitiveHit(const TreeHit& hit, SurfaceHit& s, const Point3& origin,
                      const Point3& direction, float time) {
    // The outermost element's set describes the hit (an instanced one asks its inner sets).
    s = SurfaceHit{};
    // An empty path leaves s at its defaults, whose null object makes the function return false.
    if (hit.path.depth > 0)
        hit.path.elements[0]->owner->fillSurfaceHit(hit, s, origin, direction, time, 1);
    return s.object != nullptr;
}

StaticSceneTracer::StaticSceneTracer(std::shared_ptr<SceneAccelerators> trees)
    : trees_(std::move(trees)) {}

StaticSceneTracer::~StaticSceneTracer() = default;

// ---------------------------------------------------------------------------------------------
// Camera samples

void StaticSceneTracer::traceScreenRay(Orvo& core, float x, float y, RayContext& rc,
                                       SampleResult& out) {
    ConsoleRef::setMarker(__LINE__, kSource, "Orvo::traceScreenRay()");
    const FrameData& fd = core.frame();
    const OrvoParams& p = core.params();

    const Point2 screen = screenPosition(fd, x, y);
    rc.ray.screenX = screen.x;
    rc.ray.screenY = screen.y;
    // Set before tracing because noHit writes its G-buffer fields, and the velocity below is
    // computed, only for a ray with differentials.
    rc.ray.hasDifferentials = 1;
    rc.ray.environmentOverride = nullptr;

    // The early returns below hand back this empty sample with just its position filled in.
    out = SampleResult::empty();
    out.x = x;
    out.y = y;
    const CameraSampler* camera = core.cameraSampler();
    if (!camera)
        return;

    if (p.dof_on) {
        ScreenSampler::integrateLens(core, rc, out, &StaticSceneTracer::applyColorMapping);
        // The lens integral is given the whole sample to write, so the position is set again
        // afterwards.
        out.x = x;
        out.y = y;
        return;
    }

    Ray ray;
    RayDifferentials differentials;
    if (!camera->generateRay(screen.x, screen.y, 0.0f, 0.0f, ray, &differentials))
        return;
    float tNear = 0.0f, tFar = 1e18f;
    camera->clipInterval(ray, tNear, tFar);
    rc.setRay(ray, tNear, tFar);
    rc.ray.rayFlags = kRayCamera;
    rc.ray.differentials = differentials;
    // The ray weight is overwritten but the path weight is multiplied in place, so rc has to
    // arrive freshly prepared for each sample; a second call on the same context would apply
    // darkMult twice.
    const float m = fd.darkMult;
    rc.ray.qmc.rayWeight = Color(m, m, m);
    rc.ray.qmc.pathWeight = rc.ray.qmc.pathWeight * m;
    rc.ray.qmc.windowOffset = Color(0, 0, 0);
    traceTimeRay(core, rc);

    // Mapping runs once, either here on the shaded colour alone or further down on the sum with
    // the background. The two conditions are opposites, so no sample is mapped twice.
    Color k = rc.out.c;
    if (!p.colorMapping_affectBackground)
        k = applyColorMapping(core, k);
    const Color& a = rc.alphaTransparency;
    // Squares keep channels of opposite sign from cancelling: (0.5, -0.5, 0) gives 0.5 where a
    // plain sum gives 0. An opaque sample skips the background evaluation altogether.
    if (a.r * a.r + a.g * a.g + a.b * a.b > 0.0f) {
        Color bg;
        core.getMaxBgColor(bg, Ray{rc.ray.origin, rc.ray.direction}, rc);
        k += rc.out.t * bg;
    }
    if (p.colorMapping_affectBackground)
        k = applyColorMapping(core, k);

    // The clamped colour and the full-range one are both kept, so values above 1 survive in
    // unclamped.
    out.colour = clamp01(k);
    out.unclamped = k;
    out.transparency = clamp01(rc.alphaTransparency);
    // Nearer hits have larger z; the miss value of -1e18 therefore sorts behind every ordinary
    // hit.
    out.z = rc.hit.hitObject ? -camera->depthAlongAxis(rc.hit.point) : -1e18f;
    out.mtlID = rc.out.gbufId;
    out.nodeID = rc.hit.uvwSource ? rc.hit.uvwSource->nodeID() : 0;
    out.renderID = rc.hit.uvwSource ? rc.hit.uvwSource->renderID() : 0xffff;
    if (rc.hit.hitObject) {
        out.mtlColour = rc.materialColour;
        out.mtlTransparency = rc.materialTransparency;
    } else {
        out.mtlColour = Color(0, 0, 0);
        out.mtlTransparency = Color(0, 0, 0);
    }
    out.normal =
        rc.hit.instance ? fd.worldToCamera.VectorTransform(rc.hit.normal) : Point3(-1, -1, -1);
    out.hitObject = rc.hit.hitObject;
    out.velocity = Point2(0, 0);
    // The distance is a ray parameter, so it is scaled by the direction's length: distance 12,
    // tMin 2 and length 0.5 put the hit 5 world units from the ray's start.
    if (rc.hit.instance && rc.ray.hasDifferentials)
        out.velocity = motionVector(rc.ray.differentials,
                                    (rc.hit.distance - rc.ray.tMin) * rc.ray.direction.Length(),
                                    rc.hitVelocity);
}

// ---------------------------------------------------------------------------------------------
// Scene rays

int StaticSceneTracer::traceSceneRayStatic(Orvo& core, RayContext& rc) {
    ConsoleRef::setMarker(__LINE__, kSource, "Orvo::traceSceneRayStatic()");
    // Counted in the thread's own pool; a context without one counts straight into the core.
    if (rc.pool)
        rc.pool->stats.staticRaycasts++;
    else
        core.addRayStatistics(RayStatistics{1});
    RayRecord& ray = rc.ray;
    // Fixed before the loop, so the atmosphere begins at the ray's original start even after tMin
    // has been pushed past self-hits.
    const Point3 a0 = ray.origin + ray.direction * ray.tMin;
    // Without displaced primitives the displacement tree is empty: its query and its hit
    // record are skipped. The surface record is made only for a hit (most shadow rays miss).
    const SDTree2& displaced = trees_->displacementTree;
    const bool anyDisplaced = displaced.hasRoot();

    // The self-hit step is a world length that doubles at each retry: 1e-6, 2e-6, 4e-6, so three
    // retries advance the start by 7e-6. Small first steps avoid jumping over nearby geometry, and
    // doubling keeps the number of retries low.
    float step = 1e-6f;
    for (;;) {
        ConsoleRef::setMarker(__LINE__, kSource,
                              "Orvo::traceSceneRayStatic(), calling SDTree::intersectRay()");
        SDTreeHit h1;
        const bool staticHit =
            trees_->staticTree.intersectRay(ray.origin, ray.direction, ray.tMin, ray.tMax,
                                            static_cast<const SDTreeFace*>(ray.skipFace), h1);
        if (!staticHit && !anyDisplaced) {
            noHit(core, rc, a0);
            return 0;
        }
        SurfaceHit s;
        bool primitiveHit = false;
        if (anyDisplaced) {
            ConsoleRef::setMarker(__LINE__, kSource,
                                  "Orvo::traceSceneRayStatic(), calling SDTree2::intersectRay()");
            // Searching only up to the static hit means that an accepted primitive is the nearer
            // of the two and can replace it. With tMax 100 and a static hit at 40, the search ends
            // at 40.
            const double limit = std::min(static_cast<double>(ray.tMax), h1.t);
            TreeHit h2;
            // A primitive hit that names nothing to shade it is passed over.
            primitiveHit = displaced.intersectRay(ray.origin, ray.direction, ray.tMin, limit, 0.0f,
                                                  h2, 0, ray.skipFace, ray.skipCopy) &&
                           fillPrimitiveHit(h2, s, ray.origin, ray.direction, 0.0f);
        }
        // Reached without a hit when displaced primitives exist but none was accepted; a rejected
        // primitive falls back to the static hit, if there is one.
        if (!staticHit && !primitiveHit) {
            noHit(core, rc, a0);
            return 0;
        }
        if (!primitiveHit)
            makeStaticSurfaceHit(h1, s);
        // The squared threshold of 1e-7 is about 0.0003 world units. The new tMin is written into
        // rc's own ray record, so it stays changed after the trace. Rays without a parent, which
        // have no point to leave, skip this test.
        if (rc.parent && (s.point - rc.parent->hit.point).LengthSquared() < kSelfHitDistance2) {
            ray.tMin += step / ray.direction.Length();
            step *= 2.0f;
            continue;
        }
        // Must precede shadeHit, which takes the point and the object to shade from rc.hit.
        rc.loadHit(s);
        shadeHit(core, rc, a0);
        return 1;
    }
}

// Runs the atmosphere from a0 to the ray's far end, with the last argument of Shade marking the
// segment as background. What the fog lets through becomes the transparency, by which the caller
// then scales its background.
void StaticSceneTracer::noHit(Orvo& core, RayContext& rc, const Point3& a0) {
    rc.out.c = Color(0, 0, 0);
    rc.out.t = Color(1, 1, 1);
    rc.hit.distance = 1e18f;
    const Point3 a1 = rc.ray.origin + rc.ray.direction * rc.ray.tMax;
    if (Atmospheric* atmos = core.sequence().atmosphere) {
        ConsoleRef::setMarker(__LINE__, kSource,
                              "Orvo::traceSceneRayStatic(), calling Atmospheric::Shade()");
        Color colour(0, 0, 0), transparency(1, 1, 1);
        atmos->Shade(rc, rc.PointFrom(a0, REF_WORLD), rc.PointFrom(a1, REF_WORLD), colour,
                     transparency, true);
        rc.out.c = colour;
        rc.out.t = transparency;
    }
    rc.alphaTransparency = rc.out.t;
    rc.hit.hitObject = nullptr;
    rc.hit.uvwSource = nullptr;
    rc.hit.instance = nullptr;
    // A ray without differentials keeps the previous contents of these fields, so they must not be
    // read after its miss.
    if (rc.ray.hasDifferentials) {
        rc.out.gbufId = 0;
        rc.hit.normal = Point3(-1, -1, -1);
        rc.hit.point = a1;
        rc.materialColour = Color(0, 0, 0);
        rc.materialTransparency = Color(1, 1, 1);
        rc.hitVelocity = Point3(0, 0, 0);
    }
}

// Two orders give the same blend. The standard one shades the surface and then lays the fog over
// it; the optimized one computes the fog first, so that an expensive surface behind opaque fog
// need not be shaded.
void StaticSceneTracer::shadeHit(Orvo& core, RayContext& rc, const Point3& a0) {
    Atmospheric* atmos = core.sequence().atmosphere;
    const Point3 p = rc.hit.point;
    if (!core.params().optimizedAtmospherics) {
        rc.hit.hitObject->shade(rc);
        if (atmos && atmosphereApplies(rc)) {
            Color colour(0, 0, 0), transparency(1, 1, 1);
            atmos->Shade(rc, rc.PointFrom(a0, REF_WORLD), rc.PointFrom(p, REF_WORLD), colour,
                         transparency, false);
            combineAtmosphere(rc, colour, transparency);
        }
        return;
    }

    // Optimized: the atmosphere first; fog that lets nothing through hides the surface.
    Color colour(0, 0, 0), transparency(1, 1, 1);
    if (atmos && atmosphereApplies(rc)) {
        // The fog is evaluated in a child because rc has not been shaded yet and its output must
        // stay untouched. The lease gives the child back at the end of this block. This path needs
        // a context with a pool.
        ContextLease k(*rc.pool, newSameRayChild(rc, 0));
        k->hit.distance = rc.hit.distance;
        atmos->Shade(*k, rc.PointFrom(a0, REF_WORLD), rc.PointFrom(p, REF_WORLD), colour,
                     transparency, false);
    }
    // Without an applicable atmosphere the defaults, transparency 1 and colour 0, bring control
    // here and leave the surface's result unchanged by the combination.
    if (Intens(transparency) > kOpaqueFog) {
        rc.hit.hitObject->shade(rc);
        combineAtmosphere(rc, colour, transparency);
    } else {
        // The surface is never shaded here, but the hit record stays loaded, so hitObject still
        // marks the ray as a hit.
        rc.out.c = colour;
        rc.out.t = transparency;
        rc.alphaTransparency = transparency;
    }
}

// ---------------------------------------------------------------------------------------------
// Backgrounds and colour mapping

Color StaticSceneTracer::evalBackground(Texmap* map, const Ray& ray, RayContext& rc) {
    // Sets up a context that looks along the ray from its origin and hits nothing, so the map is
    // looked up by direction and cannot take the surface in rc for its own. The map's alpha is
    // dropped.
    ContextLease k(*rc.pool, newSameRayChild(rc, 0));
    k->hit.point = ray.p;
    k->ray.view = ray.dir.Normalize();
    k->ray.rayFlags |= kRayBackground;
    k->hit.instance = nullptr;
    k->hit.hitObject = nullptr;
    k->hit.uvwSource = nullptr;
    const AColor c = map->EvalColor(*k);
    return {c.r, c.g, c.b};
}

Color& StaticSceneTracer::getMaxBgColor(Orvo& core, Color& out, const Ray& ray, RayContext& rc) {
    ConsoleRef::setMarker(__LINE__, kSource, "Orvo::getMaxBgColor()");
    Texmap* map = core.sequence().envMap;
    out = map ? evalBackground(map, ray, rc) : core.frame().background;
    return out;
}

Color& StaticSceneTracer::getOrvoBgColor(Orvo& core, Color& out, const Ray& ray, RayContext& rc) {
    ConsoleRef::setMarker(__LINE__, kSource, "Orvo::getOrvoBgColor()");
    const bool direct = rc.ray.diffuseDepth <= 0;
    Texmap* map = rc.ray.environmentOverride;
    // An override carried by the ray wins over both environments at any depth; the frame colours
    // serve only when no map is found.
    if (!map)
        map = direct ? core.sequence().reflEnvMap : core.sequence().giEnvMap;
    if (map)
        out = evalBackground(map, ray, rc);
    else
        out = direct ? core.frame().reflEnvColor : core.frame().giEnvColor;
    return out;
}

Color& StaticSceneTracer::getGIBgColor(Orvo& core, Color& out, const Ray& ray, RayContext& rc) {
    ConsoleRef::setMarker(__LINE__, kSource, "Orvo::getGIBgColor()");
    Texmap* map = rc.ray.environmentOverride;
    if (!map)
        map = core.sequence().giEnvMap;
    out = map ? evalBackground(map, ray, rc) : core.frame().giEnvColor;
    return out;
}

Color StaticSceneTracer::applyColorMapping(const Orvo& core, const Color& c) {
    const float dark = core.frame().darkMult;
    const float bright = core.frame().brightMult;
    switch (core.params().colorMapping_type) {
    case 0: {
        // The mean brightness blends the two multipliers, and one factor for all channels
        // preserves their ratios. For (0.2, 0.4, 0.6) with dark 1 and bright 2, m is 0.4 and the
        // factor 0.6 + 0.8 = 1.4, giving (0.28, 0.56, 0.84). Clamping m keeps the factor between
        // dark and bright.
        const float m = std::clamp((c.r + c.g + c.b) / 3.0f, 0.0f, 1.0f);
        return c * ((1.0f - m) * dark + m * bright);
    }
    case 1: {
        auto map = [&](float ch) { return 1.0f - bright * std::exp(-dark * std::max(ch, 0.0f)); };
        return {map(c.r), map(c.g), map(c.b)};
    }
    default:
        return c;
    }
}
