/*
 * Samples a rectangular or spherical area light, launches its photons and answers the rays that
 * hit its geometry. Update must run first in a frame, because evaluation, photon emission and face
 * storage all work from the plain fields it fills. Direct light goes from eval to an
 * emitter-specific sampler and a shared integrator, whose shadow rays come back to this object
 * through the triangles that storeFaces registered. There shade returns the light's colour, lets
 * the ray go on, or ends it black, depending on the kind of ray and on rc.sourceLight. That
 * pointer names the light a shadow ray aims at as well as the light a photon left, so both uses
 * must set it before tracing.
 */
#include "plugin/light/OrvoLightObjLightDesc.h"

#include <cmath>

#include "common/gi/IrradianceSample.h"
#include "common/gi/TangentFrame.h"
#include "common/qmc/Random.h"
#include "core/geometry/ORenderInstance.h"
#include "core/geometry/SDTree.h"
#include "core/gi/BRDF.h"
#include "core/render/Orvo.h"
#include "core/render/RayContext.h"
#include "core/render/RayServer.h"
#include "core/render/SameRayChild.h"
#include "host/core/ParamBlock2.h"
#include "host/scene/INode.h"
#include "plugin/light/AreaLightSamplers.h"
#include "plugin/light/OrvoLight.h"
#include "plugin/scene/LightSampling.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kFourPi = 12.566371f;
const Color kBlack{0, 0, 0};
const Color kWhite{1, 1, 1};

// Sphere emitter mesh: latitude and longitude steps.
constexpr int kSphereSteps = 20;

float mean(const Color& c) {
    return (c.r + c.g + c.b) * (1.0f / 3.0f);
}

// Starts from 0, so the result is false unless the block supplies a non-zero value. The block's
// integer becomes a strict bool here.
bool readBool(IParamBlock2* pb, ParamID id, TimeValue t, Interval& valid) {
    int v = 0;
    pb->GetValue(id, t, v, valid);
    return v != 0;
}

// A draw of the context's pool generator.
float poolRandom(RayContext& rc) {
    // Bound by reference so that each draw advances the stored state. The context's own generator
    // takes precedence, and the pool's state serves only when the context has none.
    std::uint64_t& state = rc.random ? *rc.random : rc.pool->randomState;
    return static_cast<float>(nextRandom(state));
}

// Cosine-weighted direction about local +Z for two random numbers, as local coordinates.
Point3 cosineDirection(float r1, float r2) {
    // The height is sqrt(r1) and the radius sqrt(1 - r1), so the vector has unit length and its
    // density follows the cosine. For r1 = 0.25 the height is 0.5 and the radius about 0.866. The
    // clamp keeps rounding from putting a negative number under the root.
    const float phi = kTwoPi * r2;
    const float s = std::sqrt(std::max(0.0f, 1.0f - r1));
    return {std::cos(phi) * s, std::sin(phi) * s, std::sqrt(r1)};
}

} // namespace

OrvoLightObjLightDesc::OrvoLightObjLightDesc(INode* node, OrvoLight* light)
    : AreaLightDesc(node), light_(light) {}

// ---------------------------------------------------------------------------------------------
// Per frame

int OrvoLightObjLightDesc::Update(TimeValue t, const RendContext& rc, RenderGlobalContext* rgc,
                                  BOOL shadows, BOOL shadowGeomChanged) {
    // 1-2: the host's part, and the light's own transform with its scale.
    ObjLightDesc::Update(t, rc, rgc, shadows, shadowGeomChanged);
    // The object transform keeps the node's scale, which the plane's corners and axes below depend
    // on. Without a node, the base class's lightToWorld stands in.
    const Matrix3 tm = inode ? inode->GetObjectTM(t) : lightToWorld;
    lightPos = tm.GetTrans();

    // 3: the block at t.
    Color colourParam(1, 1, 1);
    // Without a light or block the fields keep their previous values and the colour parameter
    // stays white, so the colour becomes just the multiplier.
    if (IParamBlock2* pb = light_ ? light_->pblock() : nullptr) {
        // The interval is only needed to call GetValue. It is dropped afterwards, since the values
        // are read afresh on every Update.
        Interval valid = FOREVER;
        pb->GetValue(kLightType, t, type, valid);
        pb->GetValue(kLightSize0, t, size0, valid);
        pb->GetValue(kLightSize1, t, size1, valid);
        pb->GetValue(kLightSize2, t, size2, valid);
        doubleSided = readBool(pb, kLightDoubleSided, t, valid);
        invisible = readBool(pb, kLightInvisible, t, valid);
        pb->GetValue(kLightColor, t, colourParam, valid);
        pb->GetValue(kLightMultiplier, t, multiplier, valid);
        ignoreNormals = readBool(pb, kLightIgnoreNormals, t, valid);
        normalizeColor = readBool(pb, kLightNormalizeColor, t, valid);
        noDecay = readBool(pb, kLightNoDecay, t, valid);
        on = readBool(pb, kLightOn, t, valid);
        storeWithIrradMap_ = readBool(pb, kLightStoreWithIrradMap, t, valid);
        skylightPortal = readBool(pb, kLightSkylightPortal, t, valid);
        smoothSurfaceShadows = readBool(pb, kLightSmoothSurfaceShadows, t, valid);
        pb->GetValue(kLightSubdivs, t, subdivs, valid);
    }

    // A plane or sphere without area gives no light: normalising by its size, the emitter
    // cosine and the photons' energy would all divide by zero.
    degenerate = (type == kLightPlane && !(size0 * size1 > 0.0f)) ||
                 (type == kLightSphere && !(size0 > 0.0f));
    // The cast yields null when the global context is not the core; then there is no warning and
    // the light index falls back to 0.
    auto* core = dynamic_cast<Orvo*>(rgc);
    if (degenerate && core)
        core->console().log(LOG_ORVO, 0, "WARNING: area light %s has zero size and gives no light\n",
                            inode ? inode->GetName() : "");

    // 4: the colour.
    colour = colourParam * multiplier;
    // Dividing by size keeps the total output steady when the light is resized. With half-extents
    // 10 and 20 and a colour of 30, the plane's colour becomes 30 / 200 = 0.15. The degenerate
    // test has to come first, because it rules out a division by zero.
    if (normalizeColor && !degenerate) {
        if (type == kLightPlane)
            colour *= 1.0f / (size0 * size1);
        else if (type == kLightSphere)
            colour *= 1.0f / (size0 * size0);
    }

    // 5: axes, normal, corners and centre in world space.
    axes = tm;
    const Point3 X = tm.GetRow(0), Y = tm.GetRow(1), Z = tm.GetRow(2);
    centre = tm.GetTrans();
    normal = Z;
    const float zl = Z.Length();
    // A transform that flattens Z to zero length would divide by zero here, so world +Z is used
    // instead.
    unitNormal = zl > 0.0f ? Z / zl : Point3(0, 0, 1);
    const float sx[4] = {-1, 1, 1, -1}, sy[4] = {-1, -1, 1, 1};
    // The corners run round the rectangle: (-,-), (+,-), (+,+), (-,+). The photon origin takes
    // corners 1 and 3 as the neighbours of corner 0, and storeFaces splits along the 0-2 diagonal,
    // so both depend on this order.
    for (int k = 0; k < 4; k++)
        corner[k] = X * (sx[k] * size0) + Y * (sy[k] * size1) + centre;

    // 6: the frame's next light index.
    lightIndex = core ? core->lightIndexCounter++ : 0;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Shading

BOOL OrvoLightObjLightDesc::Illuminate(ShadeContext& sc, Point3&, Color& color, Point3& dir,
                                       float& dot_nl, float& diffuseCoef) {
    // The class id must be checked before the static_cast below, since a host context of another
    // class is not a RayContext.
    if (!sc.globContext || sc.ClassID() != RayContext::kClassID || sc.mode == SCMODE_SHADOW ||
        !on)
        return FALSE;
    auto& rc = static_cast<RayContext&>(sc);
    const Point3 toLight = (centre - rc.hit.point).Normalize();
    dir = rc.VectorFrom(toLight, REF_WORLD);
    // The lower bound keeps the cosine positive even when the light's centre is behind the
    // surface, where part of the emitter may still be visible.
    dot_nl = std::clamp(toLight % rc.hit.normal, 0.0001f, 1.0f);
    diffuseCoef = 1.0f;
    eval(color, rc, nullptr, nullptr);
    return TRUE;
}

// The result is black before any test, so every early return leaves a defined colour. A box
// matches neither emitter and stays black.
Color& OrvoLightObjLightDesc::eval(Color& out, RayContext& rc, BRDF* brdf,
                                   IrradianceSample* record) {
    out = kBlack;
    if (!on || degenerate || !rc.core || !rc.pool)
        return out;
    if (type == kLightPlane)
        return evalPlane(out, rc, brdf, record);
    if (type == kLightSphere)
        return evalSphere(out, rc, brdf, record);
    return out;
}

namespace {

// What evalPlane and evalSphere share once their sampler is set up: the gate, the shadow
// child, the adaptive loop and the final factor.
template <class Sampler>
Color& integrateEmitter(Color& out, OrvoLightObjLightDesc& light, RayContext& rc,
                        IrradianceSample* record, Sampler& sampler, float w, const Color& c) {
    // 4: one sample per evaluation in a GI prepass, unless the direct light of an irradiance
    // sample is computed.
    std::int32_t n = light.subdivs * light.subdivs;
    // A subdivs of 10 normally asks for 100 samples. The prepass takes one, unless the ray carries
    // kRayStoredLights.
    if (rc.ray.contextKind == kContextGIPrepass && !(rc.ray.rayFlags & kRayStoredLights))
        n = 1;
    // 3, 5, 6.
    {
        // The inner block limits the lease, so the shadow child is given up before the result is
        // scaled. The weight c * w only goes into that child; the returned colour is built from
        // the sampler's sum.
        ContextLease child(*rc.pool, newShadowChild(rc, &light, c * w));
        integrateLightSamples(rc, *child, n, sampler, light.lightIndex);
    }
    // 7.
    out = kBlack;
    // The divisor is the number of samples the sampler counted, not n, because the adaptive loop
    // may stop early. A count of zero leaves the result black and avoids a division by zero.
    if (sampler.count < 1)
        return out;
    const float k = w / static_cast<float>(sampler.count);
    out = sampler.sum * k;
    // The record's irradiance and gradients take the same factor as the colour, so that the three
    // stay on one scale.
    if (record) {
        for (float& x : record->irradiance)
            x *= k;
        for (auto& row : record->gradient)
            for (float& x : row)
                x *= k;
    }
    return out;
}

// 1: a light stored with the irradiance map lights directly seen points only through it.
bool passesGate(const OrvoLightObjLightDesc& light, const RayContext& rc) {
    // Such a light is therefore skipped only at diffuse depth 0 outside the prepass. Evaluating it
    // there as well would count its light twice.
    return !light.storeWithIrradMap() || rc.ray.diffuseDepth != 0 ||
           rc.ray.contextKind == kContextGIPrepass;
}

} // namespace

Color& OrvoLightObjLightDesc::evalPlane(Color& out, RayContext& rc, BRDF* brdf,
                                        IrradianceSample* record) {
    out = kBlack;
    if (!passesGate(*this, rc))
        return out;
    PlaneLightSampler sampler(rc, *this, brdf, record);
    if (!sampler.valid())
        return out;
    // Dividing the solid angle by pi gives the factor for cosine-weighted light: an emitter
    // covering pi/2 steradians gets 0.5. With noDecay the factor no longer falls with distance.
    const float w = noDecay ? 1.0f : sampler.solidAngle() / kPi;
    // A portal has no colour of its own; its light is found by the shadow rays that pass through
    // it, so white stands in for the weight.
    Color c = skylightPortal ? kWhite : colour;
    if (brdf) {
        Color d, sum;
        sum = brdf->getDiffuse(d);
        // A portal's weight uses the diffuse part alone, while an ordinary plane also counts
        // glossy reflection and refraction.
        if (!skylightPortal) {
            Color g;
            sum += brdf->getGlossyReflection(g);
            sum += brdf->getGlossyRefraction(g);
        }
        c *= sum;
    }
    return integrateEmitter(out, *this, rc, record, sampler, w, c);
}

Color& OrvoLightObjLightDesc::evalSphere(Color& out, RayContext& rc, BRDF* brdf,
                                         IrradianceSample* record) {
    out = kBlack;
    if (!passesGate(*this, rc))
        return out;
    SphereLightSampler sampler(rc, *this, brdf, record);
    // This is the cone's solid angle, 2 pi (1 - cos), divided by pi. A cosThetaMax of 0.8 gives
    // 0.4.
    const float w = noDecay ? 1.0f : 2.0f * (1.0f - sampler.cosThetaMax());
    Color c = colour;
    if (brdf) {
        Color d, g;
        Color sum = brdf->getDiffuse(d);
        sum += brdf->getGlossyReflection(g);
        sum += brdf->getGlossyRefraction(g);
        c *= sum;
    }
    return integrateEmitter(out, *this, rc, record, sampler, w, c);
}

// ---------------------------------------------------------------------------------------------
// Photons

void OrvoLightObjLightDesc::emitPhoton(RayContext& rc, float u, float v, std::int32_t n,
                                       float photonMultiplier) {
    // Leaving here also protects the emitters below, which use the pool and core without checking
    // them. A box emits no photons.
    if (degenerate || !rc.core || !rc.pool)
        return;
    if (type == kLightPlane)
        emitPlanePhoton(rc, u, v, n, photonMultiplier);
    else if (type == kLightSphere)
        emitSpherePhoton(rc, u, v, n, photonMultiplier);
}

void OrvoLightObjLightDesc::emitPlanePhoton(RayContext& rc, float u, float v, std::int32_t n,
                                            float photonMultiplier) {
    // Tracing reuses rc and may change its ray flags, so they are kept for the second photon of a
    // double-sided light.
    const int passFlags = rc.ray.rayFlags;
    // 1: the origin on the rectangle.
    const Point3 X = corner[0] + (corner[1] - corner[0]) * u + (corner[3] - corner[0]) * v;
    // 2-3: a cosine-weighted direction about the light's +Z axis.
    const float r1 = poolRandom(rc);
    // Two separate statements fix the order of the draws; as arguments of one call, their order
    // would be unspecified in C++.
    const float r2 = poolRandom(rc);
    const Point3 l = cosineDirection(r1, r2);
    const Point3 D = axes.GetRow(0) * l.x + axes.GetRow(1) * l.y + axes.GetRow(2) * l.z;
    // 4: a portal's photon carries the environment seen looking out.
    Color photonColour = colour;
    if (skylightPortal)
        rc.core->getGIBgColor(photonColour, Ray{X, -D}, rc);
    // 5: energy over the rectangle's area 4 size0 size1.
    const float e = n > 0 ? size0 * size1 * 4.0f * photonMultiplier / static_cast<float>(n) : 0.0f;
    // 6.
    rc.setRay(Ray{X, D}, 0.0f, 1e18f);
    rc.ray.qmc.pathWeight = photonColour;
    rc.ray.qmc.rayWeight = photonColour;
    rc.ray.qmc.windowOffset = kBlack;
    rc.ray.photonEnergy = e;
    // The photon starts on the light's own triangles, and this lets shade pass it through them
    // instead of stopping it at its source.
    rc.sourceLight = this;
    rc.core->traceSceneRay(rc);
    // 7: the back side's photon, with the pass's flags again.
    if (!doubleSided)
        return;
    rc.ray.rayFlags = passFlags;
    rc.setRay(Ray{X, -D}, 0.0f, 1e18f);
    rc.ray.qmc.pathWeight = photonColour;
    rc.ray.qmc.rayWeight = kWhite;
    rc.ray.photonEnergy = e;
    rc.sourceLight = this;
    rc.core->traceSceneRay(rc);
}

void OrvoLightObjLightDesc::emitSpherePhoton(RayContext& rc, float u, float v, std::int32_t n,
                                             float photonMultiplier) {
    // 1: a point uniform by area.
    const float z = 1.0f - 2.0f * u;
    // Heights spread evenly over -1 to 1 give points uniform by area on a sphere. For u = 0.25, z
    // is 0.5 and the ring's radius about 0.866.
    const float rz = std::sqrt(std::max(0.0f, 1.0f - z * z));
    const float phi = kTwoPi * v;
    const Point3 S(rz * std::cos(phi), rz * std::sin(phi), z);
    const Point3 X = centre + S * size0;
    // 2: cosine-weighted about the surface normal there.
    const float r1 = poolRandom(rc);
    const float r2 = poolRandom(rc);
    const Point3 l = cosineDirection(r1, r2);
    // S has unit length, so it serves both as the offset from the centre and as the surface normal
    // for the tangent frame.
    const TangentFrame f = tangentFrame(S);
    const Point3 D = f.tangent * l.x + f.bitangent * l.y + f.normal * l.z;
    // 3: energy over the area 4 pi size0^2.
    const float e =
        n > 0 ? size0 * (kFourPi * size0) * photonMultiplier / static_cast<float>(n) : 0.0f;
    // 4.
    rc.setRay(Ray{X, D}, 0.0f, 1e18f);
    rc.ray.qmc.pathWeight = colour;
    rc.ray.qmc.rayWeight = kWhite;
    rc.ray.photonEnergy = e;
    rc.sourceLight = this;
    rc.core->traceSceneRay(rc);
}

// ---------------------------------------------------------------------------------------------
// Faces

void OrvoLightObjLightDesc::storeFaces(Orvo&) {
    // Invisible lights and portals are stored too: their shadow rays need a face to hit, and shade
    // lets other rays through.
    if (!on || degenerate)
        return;
    SDTree* tree = ORenderInstance::faceTargets().staticTree;
    if (!tree)
        return;
    FaceOwner* owner = this;
    if (type == kLightPlane) {
        tree->addFace(0, owner, corner[0], corner[1], corner[2]);
        tree->addFace(1, owner, corner[0], corner[2], corner[3]);
        return;
    }
    if (type != kLightSphere)
        return;
    const auto P = [this](int j, int i) {
        // The 0.05 is 1 / kSphereSteps, so the two must change together. Latitude then runs from
        // -pi/2 at j = 0 to pi/2 at j = 20, and longitude covers the full circle.
        const float theta = static_cast<float>(j) * 0.05f * kPi - 0.5f * kPi;
        const float phi = static_cast<float>(i) * 0.05f * kTwoPi;
        return centre + Point3(std::cos(theta) * std::cos(phi), std::cos(theta) * std::sin(phi),
                               std::sin(theta)) *
                            size0;
    };
    for (int j = 0; j < kSphereSteps; j++)
        for (int i = 0; i < kSphereSteps; i++) {
            // Each cell gives two triangles, 800 in all. In the rows at the poles one triangle of
            // each pair collapses, because two of its corners meet at the pole.
            tree->addFace(0, owner, P(j, i + 1), P(j + 1, i + 1), P(j + 1, i));
            tree->addFace(0, owner, P(j, i + 1), P(j + 1, i), P(j, i));
        }
}

void OrvoLightObjLightDesc::lightColour(RayContext& rc, const Color& c) {
    rc.out.c = c;
    // Zero transparency marks the light as opaque, so nothing behind it is added to the colour.
    rc.out.t = kBlack;
    rc.alphaTransparency = kBlack;
}

void OrvoLightObjLightDesc::continueRay(RayContext& rc, bool writeAtLimit) {
    if (rc.ray.depth >= kMaxContinueDepth) {
        // Photons pass writeAtLimit as false, so at the limit their context's output stays as it
        // was.
        if (writeAtLimit)
            lightColour(rc, kBlack);
        return;
    }
    // The continuation is one bounce deeper, so that faces that keep handing the ray on to
    // each other (coincident lights, a ray along the shared diagonal) end at the limit.
    ContextLease k(*rc.pool, newSameRayChild(rc, 0));
    // Without skipping the face just hit, the child would follow the same ray and find that face
    // again.
    k->ray.skipFace = rc.hit.faceRecord;
    k->ray.skipCopy = rc.hit.faceCopy;
    k->ray.qmc.rayWeight = kWhite;
    k->ray.depth = wrappingAdd(rc.ray.depth, 1);
    rc.core->traceSceneRay(*k);
    rc.out.c = k->out.c;
    rc.out.t = k->out.t;
    rc.alphaTransparency = k->alphaTransparency;
}

void OrvoLightObjLightDesc::throughPortal(RayContext& rc) {
    if (rc.ray.depth >= kMaxContinueDepth) {
        lightColour(rc, kBlack);
        return;
    }
    ContextLease k(*rc.pool, newSameRayChild(rc, 0));
    // The child must stop being a shadow ray, so that surfaces beyond the portal are shaded as
    // seen instead of being treated as blockers.
    k->mode = SCMODE_NORMAL;
    // The extra diffuse level also lets lights stored with the irradiance map illuminate what lies
    // beyond, since passesGate accepts any non-zero depth.
    k->ray.diffuseDepth = wrappingAdd(rc.ray.diffuseDepth, 1);
    k->rayLevel = wrappingAdd(rc.rayLevel, 1);
    k->ray.depth = wrappingAdd(rc.ray.depth, 1);
    k->ray.skipFace = rc.hit.faceRecord;
    k->ray.skipCopy = rc.hit.faceCopy;
    k->ray.qmc.rayWeight = kWhite;
    rc.core->traceSceneRay(*k);
    Color c = k->out.c;
    const Color t = k->out.t;
    // The environment fills whatever share the ray still lets through: with c = 0.2, t = 0.5 and a
    // background of 1, the result is 0.7. The transparency is then cleared, so the caller cannot
    // add the background again.
    if (mean(t) > 1e-6f) {
        Color bg;
        rc.core->getOrvoBgColor(bg, Ray{rc.ray.origin, rc.ray.direction}, *k);
        c += bg * t;
    }
    rc.out.c = c;
    rc.out.t = kBlack;
    rc.alphaTransparency = kBlack;
}

void OrvoLightObjLightDesc::shade(RayContext& rc) {
    if (!rc.pool || !rc.core) {
        lightColour(rc, kBlack);
        return;
    }
    const bool shadowRay = rc.mode == SCMODE_SHADOW;
    const bool passes = invisible || skylightPortal;
    // 1: photons pass their own light and invisible lights and portals.
    if ((rc.ray.rayFlags & kRayPhoton) && (rc.sourceLight == this || passes)) {
        continueRay(rc, false);
        return;
    }
    if (shadowRay) {
        // 2: a shadow ray towards this light has reached it.
        if (rc.sourceLight == this) {
            if (skylightPortal)
                throughPortal(rc);
            else
                lightColour(rc, colour);
            return;
        }
        // 3: another light's visible faces block it.
        if (!passes) {
            lightColour(rc, kBlack);
            return;
        }
    }
    // 4: GI rays pass a portal only inwards, and pass invisible lights.
    if (rc.ray.rayFlags & kRayDiffuse) {
        // Only the sign of the dot product matters, so the scaled normal will do. A GI ray running
        // against +Z, out through the portal, ends black because eval already gathers that light
        // with its shadow rays. A visible light is black to GI rays for the same reason.
        const bool through =
            skylightPortal ? (rc.ray.direction % normal) > 0.0f : invisible;
        if (through)
            continueRay(rc);
        else
            lightColour(rc, kBlack);
        return;
    }
    // 5: every other ray sees the light, or passes it.
    if (passes)
        continueRay(rc);
    else
        lightColour(rc, colour);
}
