// The motion-blur tracers of StaticSceneTracer: time sampling of camera rays, the fixed-time
// tracer of sampled motion blur (face tree) and the analytic tracer with its shading of time
// segments (motion-blur tree). Every function runs on the context's render thread; same-ray
// children come from the context's pool.

#include "core/render/StaticSceneTracer.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "common/ConsoleRef.h"
#include "common/qmc/TimeSampleCallback.h"
#include "core/geometry/RenderObject.h"
#include "core/motion/FaceTree.h"
#include "core/motion/MBTree.h"
#include "core/primitives/TreeRay.h"
#include "core/render/MotionHitList.h"
#include "core/render/MotionSurfaceHit.h"
#include "core/render/Orvo.h"
#include "core/render/RayContext.h"
#include "core/render/RayServer.h"
#include "core/render/SameRayChild.h"
#include "core/render/SurfaceHit.h"
#include "core/scene/SceneAccelerators.h"
#include "host/render/Atmospheric.h"

namespace {

constexpr const char* kSource = "Orvo";
// A squared length: points closer than about 0.000316 count as the same point.
constexpr float kSelfHitDistance2 = 1e-7f;
// Self-hit steps before a hit at the parent's own point is taken as it is.
constexpr int kMaxSelfHitSteps = 64;
// Rays at this depth or deeper take a self-hit as it is; only shadeAtTime applies this limit.
constexpr int kMaxSelfHitDepth = 50;

// The sums of samples over time and the nearest hit they saw.
struct TimeSums {
    Color colour, transparency, alpha;
    // Gates the nearest-hit fields below; without it only the three colour sums are gathered and
    // stored.
    bool differentials = false;
    // A miss reports 1e18 too, and since add compares with a strict less-than, it can't replace
    // the defaults below.
    float distance = 1e18f;
    int gbufId = 0;
    Point3 normal{-1, -1, -1};
    Point3 point;
    RenderObject* hitObject = nullptr;
    UVWSource* uvwSource = nullptr;
    ShadedInstance* instance = nullptr;

    // Adds the sample in k; `nearer` takes its hit as the nearest.
    void add(const RayContext& k, bool nearer) {
        colour += k.out.c;
        transparency += k.out.t;
        alpha += k.alphaTransparency;
        // On equal distances the earlier sample keeps its place.
        if (nearer && differentials && k.hit.distance < distance) {
            distance = k.hit.distance;
            gbufId = k.out.gbufId;
            normal = k.hit.normal;
            point = k.hit.point;
            hitObject = k.hit.hitObject;
            uvwSource = k.hit.uvwSource;
            instance = k.hit.instance;
        }
    }
    void scale(float f) {
        colour = colour * f;
        transparency = transparency * f;
        alpha = alpha * f;
    }
    // The sums and (with differentials) the nearest hit into the context.
    void store(RayContext& rc) const {
        // Overwrites the context's results instead of adding to them, so a caller that sums
        // several stores must pick up each one before the next.
        rc.out.c = colour;
        rc.out.t = transparency;
        rc.alphaTransparency = alpha;
        if (differentials) {
            rc.out.gbufId = gbufId;
            rc.hit.distance = distance;
            rc.hit.normal = normal;
            rc.hit.point = point;
            rc.hit.hitObject = hitObject;
            rc.hit.uvwSource = uvwSource;
            rc.hit.instance = instance;
        }
    }
};

// The accumulator of a time-sampling loop: its sums and the loop's bookkeeping.
struct TimeSampleAccumulator : TimeSampleCallback, TimeSums {};

// The same ray as the parent's at one moment.
void copyRayAtTime(const RayContext& from, RayContext& to, float time) {
    to.ray.view = from.ray.view;
    to.ray.origin = from.ray.origin;
    to.ray.direction = from.ray.direction;
    to.ray.skipFace = from.ray.skipFace;
    to.ray.skipCopy = from.ray.skipCopy;
    // tMin has to be copied for each sample, because the self-hit loops move it forward in the
    // child; a reused child would otherwise start its next sample too far along the ray.
    to.ray.tMin = from.ray.tMin;
    to.ray.tMax = from.ray.tMax;
    // The window shrinks to one moment; traceSceneRayMotionFixed reads its time from timeStart.
    to.ray.timeStart = to.ray.timeEnd = time;
}

// A point of the frame's camera space at the start moved with the camera to a time.
Point3 movedWithCamera(const Orvo& core, const Point3& p, float time) {
    // Blends linearly between the unmoved point at time 0 and the fully moved one at time 1. A z
    // of 10 that the matrix takes to 14 becomes 11 at time 0.25.
    return p * (1.0f - time) + core.cameraMotionTM.PointTransform(p) * time;
}

// Without a parent there is nothing to hit again. Otherwise 0.0003 from the parent's hit point
// counts as a self-hit (9e-8 squared), while 0.0004 does not (1.6e-7).
bool selfHit(const RayContext& rc, const Point3& p) {
    return rc.parent && (p - rc.parent->hit.point).LengthSquared() < kSelfHitDistance2;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Camera rays and dispatch

void StaticSceneTracer::traceTimeRay(Orvo& core, RayContext& rc) {
    ConsoleRef::setMarker(__LINE__, kSource, "Orvo::traceTimeRay()");
    const OrvoParams& p = core.params();
    // Without motion blur the time window plays no part and the ray goes to the static tracer.
    if (!p.moblur_on) {
        traceSceneRayStatic(core, rc);
        return;
    }
    // The analytic tracer handles the whole window in one tree query, so no sampling loop over
    // time is needed here.
    if (p.moblur_type == 1) {
        traceSceneRayMotion(core, rc, 1e-12f);
        return;
    }

    // Sampled motion blur: the ray traced at times over its window.
    int minimum = p.moblur_qmc_minSamples;
    int count = p.moblur_qmc_maxSamples;
    // The prepass sets both limits to the same low number, which leaves no range between them.
    if (rc.ray.contextKind == kContextGIPrepass)
        minimum = count = p.moblur_lowSamples;

    struct Step : TimeSampleAccumulator {
        StaticSceneTracer* tracer;
        Orvo* core;
        Color sampleAtTime(RayContext* parent, RayContext* child, float time) override {
            copyRayAtTime(*parent, *child, time);
            tracer->traceSceneRayMotionFixed(*core, *child);
            // A sample without an instance still adds its colour and transparency, but can't
            // become the nearest hit.
            add(*child, child->hit.instance != nullptr);
            return child->out.c;
        }
    } acc;
    acc.tracer = this;
    acc.core = &core;
    acc.minSamples = minimum;
    acc.threshold = p.moblur_qmc_threhsold;
    acc.differentials = rc.ray.hasDifferentials != 0;
    // Stored as the hit point if no sample hits anything: the far end of the ray.
    acc.point = rc.ray.origin + rc.ray.direction * rc.ray.tMax;
    {
        // The block ends the lease on the child before the sums are scaled and stored.
        ContextLease k(*rc.pool, newSameRayChild(rc, 1));
        core.qmcIntegrator().integrateTime(&rc, rc.ray.qmc, k.get(), k->ray.qmc, count, acc,
                                           562226, rc.ray.timeStart, rc.ray.timeEnd);
    }
    // Divides by the samples really traced, which may differ from the requested count; with none,
    // the zero sums are stored unscaled.
    if (acc.tracedSamples > 0)
        acc.scale(1.0f / static_cast<float>(acc.tracedSamples));
    acc.store(rc);
}

void StaticSceneTracer::traceSceneRay(Orvo& core, RayContext& rc) {
    ConsoleRef::setMarker(__LINE__, kSource, "Orvo::traceSceneRay()");
    const OrvoParams& p = core.params();
    // Same choice as in traceTimeRay but without a loop over time: with sampled blur the ray is
    // traced at its timeStart alone, so the caller must have set the moment there.
    if (!p.moblur_on)
        traceSceneRayStatic(core, rc);
    else if (p.moblur_type == 1)
        traceSceneRayMotion(core, rc, 1e-12f);
    else
        traceSceneRayMotionFixed(core, rc);
}

void StaticSceneTracer::shadeHitAtTime(Orvo& core, RayContext& rc, const Point3& a0, float time) {
    // The start point follows the camera only when motion blur is on and the optimized
    // atmospherics are off; otherwise it is handed on unchanged.
    const bool moved = !core.params().optimizedAtmospherics && core.params().moblur_on;
    shadeHit(core, rc, moved ? movedWithCamera(core, a0, time) : a0);
}

// ---------------------------------------------------------------------------------------------
// Sampled motion blur

int StaticSceneTracer::traceSceneRayMotionFixed(Orvo& core, RayContext& rc) {
    ConsoleRef::setMarker(__LINE__, kSource, "Orvo::traceSceneRayMotionFixed()");
    RayRecord& ray = rc.ray;
    const float time = ray.timeStart;
    // Kept from before the self-hit steps, so that shading and the no-hit case get the ray's real
    // start and not the advanced tMin.
    const Point3 a0 = ray.origin + ray.direction * ray.tMin;
    // Doubles with each step: the first ones barely move the start, while thirty of them add up to
    // about 0.001.
    float step = 1e-12f;
    SurfaceHit s;
    for (int attempt = 0;; attempt++) {
        ConsoleRef::setMarker(__LINE__, kSource,
                              "Orvo::traceSceneRayMotion(), calling MBTree::intersectRay()");
        FaceTreeHit h1;
        bool moving = false;
        try {
            moving = trees_->motionFaceTree.intersectRay(
                ray.origin, ray.direction, ray.tMin, ray.tMax, time, h1, 0,
                static_cast<const MovingFace*>(ray.skipFace));
        } catch (const std::exception&) {
            core.console().log(LOG_ORVO, 0, "Exception in Orvo::traceSceneRayMotionFixed\n");
            return 0;
        }
        // The primitive search stops at the moving face's distance, so a primitive found there is
        // nearer and wins below without another comparison.
        const double limit = std::min(static_cast<double>(ray.tMax), h1.t);
        TreeHit h2;
        const bool displacedHit = trees_->displacementTree.intersectRay(
            ray.origin, ray.direction, ray.tMin, limit, time, h2, 0, ray.skipFace, ray.skipCopy);
        // A tree hit counts only if fillPrimitiveHit accepts it; otherwise the moving face, if one
        // was hit, fills the record.
        const bool primitiveHit =
            displacedHit && fillPrimitiveHit(h2, s, ray.origin, ray.direction, time);
        if (!moving && !primitiveHit) {
            noHit(core, rc, a0);
            return 0;
        }
        if (!primitiveHit)
            makeMovingSurfaceHit(h1, s, time);
        if (attempt < kMaxSelfHitSteps && selfHit(rc, s.point)) {
            // tMin is in units of the direction, so the step is divided by its length: a step of
            // 0.001 with a direction of length 2 adds 0.0005.
            ray.tMin += step / ray.direction.Length();
            step *= 2.0f;
            continue;
        }
        break;
    }
    rc.loadHit(s);
    shadeHitAtTime(core, rc, a0, time);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Analytic motion blur

int StaticSceneTracer::traceSceneRayMotion(Orvo& core, RayContext& rc, float eps) {
    ConsoleRef::setMarker(__LINE__, kSource, "Orvo::traceSceneRayMotion()");
    const float t0 = rc.ray.timeStart, t1 = rc.ray.timeEnd;
    ConsoleRef::setMarker(__LINE__, kSource,
                          "Orvo::traceSceneRayMotion(), calling MBTree::intersectRay()");
    MotionHitList& hits = rc.motionHits;
    // The max keeps the queried interval from running backwards when the window's end lies before
    // its start.
    const int r = trees_->motionTree.intersectRay(rc.ray.origin, rc.ray.direction, rc.ray.tMin,
                                                  rc.ray.tMax, t0, std::max(t0, t1), hits,
                                                  static_cast<const MBTreeFace*>(rc.ray.skipFace));
    // An empty or reversed window is shaded as the single moment t0. The result is already that of
    // one moment, so the division by the window's length further down must not be reached.
    if (!(t0 < t1)) {
        shadeAtTime(core, rc, r ? hits.first->face : nullptr, t0, eps);
        return r != 0;
    }
    // Whether anything was seen, asked before the shading reuses the list.
    bool seen = false;
    for (const TimeSegment* s = hits.first; s && !seen; s = s->next)
        seen = s->face != nullptr;
    shadeIntersection(core, rc, hits.first);
    // shadeFaceFixed weights its result by the segment's length, so dividing by the window's
    // length gives the mean. Segments of 0.2 and 0.3 in a window of 0.5 with the same colour c sum
    // to 0.5c, and k = 2 gives c again.
    const float k = 1.0f / (t1 - t0);
    rc.out.c = rc.out.c * k;
    rc.out.t = rc.out.t * k;
    rc.alphaTransparency = rc.alphaTransparency * k;
    return seen ? 1 : 0;
}

void StaticSceneTracer::shadeIntersection(Orvo& core, RayContext& rc, const TimeSegment* first) {
    ConsoleRef::setMarker(__LINE__, kSource, "Orvo::shadeIntersection()");
    TimeSums sum;
    sum.differentials = rc.ray.hasDifferentials != 0;
    // Stays in place if no segment has a hit; it is then the normal stored with differentials.
    sum.normal = Point3(0, 0, 0);
    for (const TimeSegment* seg = first; seg; seg = seg->next) {
        ConsoleRef::setMarker(__LINE__, kSource, "Orvo::shadeFace()");
        const float s = seg->start, e = seg->end;
        if (std::fabs(static_cast<double>(s) - e) >= 1e-6) {
            // The result lands in rc itself and the next segment overwrites it, so it must be
            // added to the sum at once.
            shadeFaceFixed(core, rc, seg->face, s, e);
            sum.add(rc, true);
        } else {
            // A moment of the window, shaded in a same-ray child so that the context keeps
            // its window and the list being walked.
            ConsoleRef::setMarker(__LINE__, kSource, "Orvo::shadeFacePoint()");
            const float time = (s + e) * 0.5f;
            ContextLease k(*rc.pool, newSameRayChild(rc, 0));
            copyRayAtTime(rc, *k, time);
            shadeAtTime(core, *k, seg->face, time, 1e-12f);
            sum.add(*k, true);
        }
    }
    const bool differentials = sum.differentials;
    // Switched off so that store writes the sums alone. The object and the uvw source are then set
    // in either case, to null without differentials, while the other hit fields change only with
    // them.
    sum.differentials = false;
    sum.store(rc);
    rc.hit.hitObject = differentials ? sum.hitObject : nullptr;
    rc.hit.uvwSource = differentials ? sum.uvwSource : nullptr;
    if (differentials) {
        rc.out.gbufId = sum.gbufId;
        rc.hit.distance = sum.distance;
        rc.hit.normal = sum.normal;
        rc.hit.point = sum.point;
        rc.hit.instance = sum.instance;
    }
}

void StaticSceneTracer::shadeFaceFixed(Orvo& core, RayContext& rc, const MBTreeFace* face,
                                       float t0, float t1) {
    ConsoleRef::setMarker(__LINE__, kSource, "Orvo::shadeFaceFixed()");
    const OrvoParams& p = core.params();
    int count = 1, minimum = 1;
    if (t1 != t0) {
        // The sample limit applies to a span of length 1 and shrinks with the segment, but at
        // least one sample remains: 0.25 with a limit of 10 gives floor(2.5) = 2.
        count = std::max(1, static_cast<int>(std::floor((t1 - t0) *
                                                        static_cast<float>(p.moblur_analytic_mtlMaxSamples))));
        minimum = p.moblur_analytic_mtlMinamples;
    }

    struct Step : TimeSampleAccumulator {
        StaticSceneTracer* tracer;
        Orvo* core;
        const MBTreeFace* face;
        // The face is already known from the segment, so a sample shades it directly and searches
        // the motion tree again only after a self-hit. A null face gives the background or a
        // displaced primitive.
        Color sampleAtTime(RayContext* parent, RayContext* child, float time) override {
            copyRayAtTime(*parent, *child, time);
            tracer->shadeAtTime(*core, *child, face, time, 1e-12f);
            // No test for an instance is needed here: shadeAtTime gives a miss the distance 1e18,
            // which never passes the comparison in add.
            add(*child, true);
            return child->out.c;
        }
    } acc;
    acc.tracer = this;
    acc.core = &core;
    acc.face = face;
    acc.minSamples = minimum;
    acc.threshold = p.moblur_analytic_mtlThreshold;
    acc.differentials = rc.ray.hasDifferentials != 0;
    acc.point = rc.ray.origin;
    {
        ContextLease k(*rc.pool, newSameRayChild(rc, 1));
        core.qmcIntegrator().integrateTime(&rc, rc.ray.qmc, k.get(), k->ray.qmc, count, acc,
                                           554034, t0, t1);
    }
    // The mean of the samples is weighted by the segment's length, or by 1 for a single moment.
    // Two samples of colour 1 over a length of 0.25 sum to 2, and the factor 0.125 makes that
    // 0.25.
    const float span = t1 != t0 ? t1 - t0 : 1.0f;
    if (acc.tracedSamples > 0)
        acc.scale(span / static_cast<float>(acc.tracedSamples));
    acc.store(rc);
}

void StaticSceneTracer::shadeAtTime(Orvo& core, RayContext& rc, const MBTreeFace* face,
                                    float time, float eps) {
    ConsoleRef::setMarker(__LINE__, kSource, "Orvo::shadeAtTime()");
    RayRecord& ray = rc.ray;
    // Taken before the loop moves tMin, so that the atmosphere and the shading start at the ray's
    // real beginning.
    const Point3 a0 = ray.origin + ray.direction * ray.tMin;
    SurfaceHit s;
    for (int attempt = 0;; attempt++) {
        // The primitive tree at this time, up to the face's distance (the whole ray without
        // one); the nearer of the two is shaded.
        bool primitiveHit = false;
        if (trees_->displacementTree.hasRoot()) {
            double limit = ray.tMax;
            if (face) {
                // Filled here just to get the face's distance as the search limit; a primitive
                // found within it replaces the record.
                makeMotionSurfaceHit(ray.origin, ray.direction, *face, s, time);
                limit = std::min(limit, static_cast<double>(s.distance));
            }
            TreeHit h2;
            primitiveHit = trees_->displacementTree.intersectRay(
                               ray.origin, ray.direction, ray.tMin, limit, time, h2, 0,
                               ray.skipFace, ray.skipCopy) &&
                           fillPrimitiveHit(h2, s, ray.origin, ray.direction, time);
        }
        if (!face && !primitiveHit) {
            // Nothing visible at that time.
            rc.out.c = Color(0, 0, 0);
            rc.out.t = Color(1, 1, 1);
            // Set even without differentials, since the sums over time tell a miss from a hit by
            // this distance.
            rc.hit.distance = 1e18f;
            const Point3 a1 = ray.origin + ray.direction * ray.tMax;
            if (Atmospheric* atmos = core.sequence().atmosphere) {
                ConsoleRef::setMarker(__LINE__, kSource,
                                      "Orvo::shadeAtTime(), calling Atmospheric::Shade()");
                Color colour(0, 0, 0), transparency(1, 1, 1);
                const bool moved = core.params().moblur_on != 0;
                const Point3 p0 = moved ? movedWithCamera(core, a0, time) : a0;
                const Point3 p1 = moved ? movedWithCamera(core, a1, time) : a1;
                atmos->Shade(rc, rc.PointFrom(p0, REF_WORLD), rc.PointFrom(p1, REF_WORLD),
                             colour, transparency, true);
                rc.out.c = colour;
                rc.out.t = transparency;
            }
            // Includes what the atmosphere absorbed, because rc.out.t has been replaced by its
            // transparency above.
            rc.alphaTransparency = rc.out.t;
            // The surface fields get their no-surface values, so that nothing from an earlier
            // sample in this context remains in them.
            if (ray.hasDifferentials) {
                rc.out.gbufId = 0;
                rc.hit.normal = Point3(-1, -1, -1);
                rc.hit.hitObject = nullptr;
                rc.hit.uvwSource = nullptr;
                rc.hit.instance = nullptr;
                rc.hit.point = a1;
                rc.materialColour = Color(0, 0, 0);
                rc.materialTransparency = Color(1, 1, 1);
                rc.hitVelocity = Point3(0, 0, 0);
            }
            return;
        }
        // Filled again after the primitive search, because s was also handed to fillPrimitiveHit
        // there.
        if (!primitiveHit)
            makeMotionSurfaceHit(ray.origin, ray.direction, *face, s, time);
        // A hit at the parent's own point: step past it and ask the tree again at this time.
        if (attempt < kMaxSelfHitSteps && ray.depth < kMaxSelfHitDepth && selfHit(rc, s.point)) {
            ray.tMin += eps / ray.direction.Length();
            eps *= 2.0f;
            // The query writes into rc.motionHits, so rc must not be the context whose segment
            // list a caller is still walking; shadeIntersection and shadeFaceFixed pass a child
            // for this reason.
            const int r = trees_->motionTree.intersectRay(
                ray.origin, ray.direction, ray.tMin, ray.tMax, time, time, rc.motionHits,
                static_cast<const MBTreeFace*>(ray.skipFace));
            // Start and end time are equal, so the answer is read from the root segment alone. It
            // may be another face or none, and the loop then tries the primitives again.
            face = r ? rc.motionHits.rootSegment.face : nullptr;
            continue;
        }
        break;
    }
    rc.loadHit(s);
    shadeHitAtTime(core, rc, a0, time);
}
