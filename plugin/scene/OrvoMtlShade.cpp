// OrvoMtl's shading: shadow queries, the main routine with maps, bump and the back-face flip,
// the reflection and refraction of the matte composite, and displacement.

#include <cmath>

#include "common/ConsoleRef.h"
#include "core/geometry/ObjectProperties.h"
#include "core/render/Orvo.h"
#include "core/render/RayContext.h"
#include "host/core/Interface.h"
#include "host/core/ParamBlock2.h"
#include "host/render/Renderer.h"
#include "host/mtl/Texmap.h"
#include "plugin/renderer/ORenderDesc.h"
#include "plugin/scene/OrvoBRDF.h"
#include "plugin/scene/OrvoMtl.h"
#include "plugin/scene/SecondaryRays.h"

namespace {

// Records the shading step about to run under the material's source name, so after a crash the
// last marker tells how far the shade got. The number is a literal at each call and does not
// follow the code when it moves.
void marker(int line, const char* what) {
    ConsoleRef::setMarker(line, kMaterialMarkerSource, what);
}

} // namespace

// Blends the slot's map over the parameter's colour, weighted by the multiplier in percent times
// the map's alpha. With base 0.5, map 1.0, multiplier 50 and alpha 0.5, w is 0.25 and the result
// is 0.5 * 0.75 + 1.0 * 0.25 = 0.625. An inactive slot leaves the base as it is.
Color OrvoMtl::evalColorMap(ShadeContext& sc, const Color& base, int slot) {
    if (!slotActive(slot))
        return base;
    const float k = mapMult_[slot];
    const AColor c = maps_[slot]->EvalColor(sc);
    // At full weight the map replaces the base outright, which skips the blend and its rounding.
    if (k * c.a == 100.0f)
        return Color(c);
    const float w = k * c.a * 0.01f;
    return base * (1.0f - w) + Color(c) * w;
}

// The single-value counterpart of evalColorMap, with no alpha in the weight: base 1.0, map 0.2 and
// multiplier 50 give 0.6.
float OrvoMtl::evalMonoMap(ShadeContext& sc, float base, int slot) {
    if (!slotActive(slot))
        return base;
    const float k = mapMult_[slot];
    const float v = maps_[slot]->EvalMono(sc);
    if (k == 100.0f)
        return v;
    const float w = k * 0.01f;
    return base * (1.0f - w) + v * w;
}

void OrvoMtl::Shade(ShadeContext& sc) {
    // The downcast below is valid only for the core's own context, so a call from any other
    // context returns with its output untouched.
    if (!sc.globContext || sc.ClassID() != RayContext::kClassID)
        return;
    auto& rc = static_cast<RayContext&>(sc);
    sc.out.gbufId = 0;
    marker(1473, "OrvoMtl::shade() {1}");
    // A shadow query wants only the transmitted light in out.t. It returns before the main
    // routine, so it neither traces rays nor prepares the caches.
    if (sc.mode == SCMODE_SHADOW) {
        sc.out.c = Color(0, 0, 0);
        if (v_.affectShadows && !rc.core->params().caustics_on) {
            if (!sc.backFace) {
                // Light passes the entering side unchanged because the tint is applied once, at
                // the back face. Tinting here too would colour a closed object's shadow twice.
                sc.out.t = Color(1, 1, 1);
            } else {
                // Leaving the object: the refraction colour, absorbed over the way inside.
                const float d = (rc.hit.point - rc.ray.rayStart).Length();
                const Color r = evalColorMap(sc, v_.refraction, kSlotRefraction);
                // The absorption grows with distance: a fog channel of 0.5 over d = 2 leaves 0.25,
                // and a refraction colour of 0.8 then passes 0.2.
                sc.out.t = r * powColor(v_.fogColor, d);
            }
        } else {
            // With affectShadows off, or with caustics on, the surface blocks the shadow ray
            // completely.
            sc.out.t = Color(0, 0, 0);
        }
        return;
    }
    marker(1496, "OrvoMtl::Shade() {2}");
    Color colour, transparency;
    shade(rc, colour, transparency, nullptr, nullptr);
    marker(1501, "OrvoMtl::Shade() {3}");
    // The refraction is part of the colour: the surface always reports itself opaque.
    sc.out.c = colour;
    sc.out.t = Color(0, 0, 0);
}

void OrvoMtl::shadeReflRefr(ShadeContext& sc, const float weights[3], float out[9]) {
    // Cleared first so that the caller reads zeros when the context is refused or when brdfType
    // selects no model.
    for (int i = 0; i < 9; i++)
        out[i] = 0.0f;
    if (!sc.globContext || sc.ClassID() != RayContext::kClassID)
        return;
    Color colour, transparency;
    shade(static_cast<RayContext&>(sc), colour, transparency, weights, out);
}

// Under this renderer only the colour threshold and the sample count come from the material; the
// rest follows the renderer's settings or is fixed. It changes no state, so it can be called
// outside a render.
IrradianceMapSettings OrvoMtl::cacheSettings(const OrvoParams& rp, bool underOrvo) const {
    IrradianceMapSettings s;
    if (underOrvo) {
        s.colorThreshold = v_.colorThreshold;
        s.normalThreshold = rp.gi_irradmap_normalThreshold;
        s.distThreshold = 0.0f;
        s.showSamples = 0;
        s.interpSamples = v_.interpSamples;
        s.calcInterpSamples = rp.gi_irradmap_calcInterpSamples;
        s.insertImmediately = rp.gi_irradmap_useCurrentPassSamples;
        // Samples live in image space unless the image blurs over the lens or the shutter.
        s.screenSpace = !rp.dof_on && !rp.moblur_on ? 1 : 0;
        // The sense is inverted: simple lookup switched off gives mode 1, switched on gives mode
        // 0.
        s.lookupMode = rp.gi_irradmap_simpleLookup == 0 ? 1 : 0;
        s.interpolationType = rp.gi_irradmap_interpolationType;
    } else {
        // Under another renderer rp is not read at all, and these fixed values apply.
        s.colorThreshold = 0.3f;
        s.normalThreshold = 0.3f;
        s.distThreshold = 0.1f;
        s.showSamples = 0;
        s.interpSamples = 20;
        s.calcInterpSamples = 15;
        s.insertImmediately = 1;
        s.screenSpace = 1;
        s.lookupMode = 0;
        s.interpolationType = 1;
    }
    // Region threads read and add at once.
    s.multithreaded = 1;
    s.addWhileRendering = 1;
    return s;
}

// The caller must hold cacheLock_ and set the flag only afterwards, because this empties caches
// that other threads will read and fill.
void OrvoMtl::prepareInterpolationCaches(RayContext& rc) {
    Renderer* current = GetCOREInterface()->GetCurrentRenderer();
    const bool underOrvo = current && current->ClassID() == ORENDER_CLASS_ID;
    const IrradianceMapSettings s = cacheSettings(rc.core->params(), underOrvo);
    for (IrradianceMap* cache : {&reflectionCache_, &refractionCache_}) {
        cache->clear();
        cache->applySettings(s);
        cache->setConsole(rc.core->console());
    }
}

// Besides its outputs it rewrites the hit's normals in rc, which the lighting integrator receives
// later. Only weights is tested, so reflRefr must be valid whenever weights is set.
void OrvoMtl::shade(RayContext& rc, Color& colourOut, Color& transparencyOut,
                    const float* weights, float* reflRefr) {
    const OrvoParams& rp = rc.core->params();
    const OrvoMtlValues& v = v_;

    // 1. The first shade of a render prepares the caches.
    marker(1286, "OrvoMtl::shade() {1}");
    // Double-checked locking: the acquire load pairs with the release store below, so a thread
    // that sees true also sees the prepared caches. The second test stops threads that waited for
    // the lock from clearing them again.
    if (!cachesPrepared_.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> g(cacheLock_);
        if (!cachesPrepared_.load(std::memory_order_relaxed)) {
            prepareInterpolationCaches(rc);
            cachesPrepared_.store(true, std::memory_order_release);
        }
    }
    marker(1295, "OrvoMtl::shade() {2}");

    // 2. Bump, on the outward normal; only before the first diffuse bounce.
    Point3 outward = rc.hit.initialNormal;
    if (slotActive(kSlotBump) && rc.ray.diffuseDepth <= 0) {
        // The multiplier is a percentage, so the default of 30 scales the map's perturbation by
        // 0.3.
        const Point3 p = maps_[kSlotBump]->EvalNormalPerturb(rc) * (mapMult_[kSlotBump] * 0.01f);
        outward = (outward + rc.VectorTo(p, REF_WORLD)).Normalize();
    }
    // A normal that the instance already turned to the viewer stays turned.
    Point3 n = rc.hit.normalFlipped ? -outward : outward;
    rc.hit.normal = n;
    marker(1306, "OrvoMtl::shade() {3}");

    // 3. A double-sided surface seen from behind faces the viewer.
    if (rc.backFace && v.doubleSided && !rc.hit.normalFlipped && !v.translucencyOn) {
        n = -n;
        rc.hit.normal = n;
        rc.hit.geometricNormal = -rc.hit.geometricNormal;
        rc.hit.normalFlipped = 1;
    }
    marker(1317, "OrvoMtl::shade() {4}");

    // 4. The model's input.
    BRDFParams p;
    // The model gets the bumped normal before any flip here, while init receives n, which may be
    // turned. The two differ on flipped hits.
    p.normal = outward;
    p.diffuse = evalColorMap(rc, v.diffuse, kSlotDiffuse);
    marker(1326, "OrvoMtl::shade() {4.1}");
    p.reflection = evalColorMap(rc, v.reflection, kSlotReflection);
    p.reflectionGlossiness = evalMonoMap(rc, v.reflectionGlossiness, kSlotReflectionGlossiness);
    p.reflectionSubdivs = v.reflectionSubdivs;
    p.fresnel = v.fresnel != 0;
    p.reflectionMaxDepth = v.reflectionMaxDepth;
    marker(1334, "OrvoMtl::shade() {4.2}");
    p.refraction = evalColorMap(rc, v.refraction, kSlotRefraction);
    p.refractionGlossiness = evalMonoMap(rc, v.refractionGlossiness, kSlotRefractionGlossiness);
    p.refractionSubdivs = v.refractionSubdivs;
    p.ior = v.ior;
    p.traceRefraction = v.traceRefraction != 0;
    p.refractionMaxDepth = v.refractionMaxDepth;
    marker(1343, "OrvoMtl::shade() {4.3}");
    p.fogColor = v.fogColor;
    p.translucencyMultiplier = v.translucencyMultiplier;
    p.scatterExponent = v.scatter;
    p.fbCoeff = v.fbCoeff;
    p.thickness = v.thickness;
    p.translucencyOn = v.translucencyOn != 0;
    p.translucencyColor = evalColorMap(rc, v.translucencyColor, kSlotTranslucency);
    marker(1353, "OrvoMtl::shade() {4.4}");
    p.keepChildSpecular = !rp.caustics_on;
    p.cutOff = v.cutOff;
    p.useIrradianceMap = v.useIrradMap != 0;
    p.preservationMode = v.preservationMode;
    // The map itself is handed on rather than an evaluated colour, so no multiplier is applied
    // here.
    p.environmentOverride =
        maps_[kSlotEnvironment] && mapOn_[kSlotEnvironment] ? maps_[kSlotEnvironment] : nullptr;
    p.useInterpolation = v.useInterpolation != 0;
    p.reflectionCache = &reflectionCache_;
    p.refractionCache = &refractionCache_;
    p.traceDiffuseAndGlossy = v.traceDiffuseAndGlossy != 0;
    marker(1368, "OrvoMtl::shade() {5}");

    // 5. What this shade may trace.
    p.traceReflection = !(rc.backFace && !v.reflectOnBack) && v.traceReflection;
    // A photon reaching an object whose causticsGenerate is practically zero is neither reflected
    // nor refracted. The tolerance avoids an exact float comparison.
    if ((rc.ray.rayFlags & kRayPhoton) && rc.objectProperties &&
        std::fabs(rc.objectProperties->causticsGenerate) < 0.000001f)
        p.traceReflection = p.traceRefraction = false;
    if (!rp.options_reflectionRefraction) {
        p.traceReflection = p.traceRefraction = false;
    } else if (rp.options_limitDepth) {
        // The renderer's limit replaces the material's rather than capping it: a material depth of
        // 3 under a limit of 5 traces to 5.
        p.reflectionMaxDepth = rp.options_maxDepth;
        p.refractionMaxDepth = rp.options_maxDepth;
    }
    // After a diffuse bounce these switches can only turn tracing off, so they cannot undo the
    // restrictions above.
    if (rc.ray.diffuseDepth > 0) {
        if (!rp.gi_reflectCaustics)
            p.traceReflection = false;
        if (!rp.gi_refractCaustics)
            p.traceRefraction = false;
    }
    marker(1402, "OrvoMtl::shade() {6}");

    // 6. The model.
    Color colour(0, 0, 0), transparency(1, 1, 1);
    // All three models live on the stack and one is picked by pointer. They hold the addresses of
    // p and rc, so p must outlive them.
    PhongBRDF phong(&p, &rc);
    BlinnBRDF blinn(&p, &rc);
    WardBRDF ward(&p, &rc);
    OrvoBRDF* brdf = v.brdfType == 0   ? static_cast<OrvoBRDF*>(&phong)
                     : v.brdfType == 1 ? static_cast<OrvoBRDF*>(&blinn)
                     : v.brdfType == 2 ? static_cast<OrvoBRDF*>(&ward)
                                       : nullptr;
    // A brdfType outside 0 to 2 selects no model and leaves black with full transparency.
    if (brdf) {
        brdf->setGlossiness();
        brdf->init(rc.ray.view, n);
        if (!weights) {
            // 7. Reflection, refraction and the light.
            Color r, t, l;
            brdf->reflect(r);
            brdf->refract(t, transparency);
            rc.evalLighting(l, brdf);
            colour = l + r + t;
        } else {
            // 8. Only the reflection and refraction, weighted.
            Color r(0, 0, 0), t(0, 0, 0);
            // A negligible weight skips the tracing altogether, and the term stays black.
            if (weights[0] > 0.000001f)
                r = brdf->reflect(r) * weights[0];
            if (weights[1] > 0.000001f) {
                Color scratch(1, 1, 1);
                // The transparency that refract reports is dropped here, since the caller wants
                // only the weighted colours.
                t = brdf->refract(t, scratch) * weights[1];
            }
            for (int i = 0; i < 3; i++) {
                reflRefr[i] = r[i];
                reflRefr[3 + i] = t[i];
                reflRefr[6 + i] = 0.0f;
            }
            transparency = Color(0, 0, 0);
        }
    }
    marker(1461, "OrvoMtl::shade() {7}");
    colourOut = colour;
    transparencyOut = transparency;
}

// Returns the map value times its multiplier as a fraction, without a base value: 0.5 at
// multiplier 40 gives 0.2.
float OrvoMtl::EvalDisplacement(ShadeContext& sc) {
    if (!slotActive(kSlotDisplacement))
        return 0.0f;
    return maps_[kSlotDisplacement]->EvalMono(sc) * mapMult_[kSlotDisplacement] * 0.01f;
}

Interval OrvoMtl::DisplacementValidity(TimeValue t) {
    Texmap* m = maps_[kSlotDisplacement];
    if (!m)
        return FOREVER;
    Interval iv = m->Validity(t);
    if (pblock_) {
        // Each GetValue narrows iv to the span where the parameter holds, and also refreshes the
        // cached switch and multiplier that EvalDisplacement uses.
        pblock_->GetValue(ParamID(kMtlTexmapOn + int(kSlotDisplacement)), t,
                          mapOn_[kSlotDisplacement], iv);
        pblock_->GetValue(ParamID(kMtlTexmapMult + int(kSlotDisplacement)), t,
                          mapMult_[kSlotDisplacement], iv);
    }
    return iv;
}
