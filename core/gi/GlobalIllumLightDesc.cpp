/*
 * Adds up the light at a shading point: GI from a map or from a hemisphere of child rays,
 * caustics, and the render lights. A material that has a BRDF gets all of this from eval, while
 * Illuminate serves callers that query a light descriptor and gives them the GI alone. The photon
 * flags, diffuseDepth and rayLevel of the context choose the branch, and in a photon pass both
 * entries may store a photon. eval's child contexts carry these values one bounce deeper, and the
 * limits tested against them end the recursion.
 */
#include "core/gi/GlobalIllumLightDesc.h"

#include <algorithm>

#include "common/ConsoleRef.h"
#include "core/geometry/ObjectProperties.h"
#include "core/geometry/ORenderInstance.h"
#include "core/gi/BRDF.h"
#include "core/gi/GlobIllumMap.h"
#include "core/render/HemisphereSampleCallbacks.h"
#include "core/scene/ORenderLight.h"
#include "core/render/Orvo.h"
#include "core/render/RayContext.h"
#include "core/render/RayServer.h"
#include "core/render/SameRayChild.h"
#include "host/mtl/StdMat.h"

namespace {

constexpr const char* kSource = "GlobIllumMap";
// A transparent-flagged material this transparent or more passes its GI on.
constexpr float kTransparentEnough = 0.999f;
// Material requirement flag of a transparent material.
constexpr ULONG kTransparentRequirement = 8;

float meanOf(const Color& c) {
    return (c.r + c.g + c.b) * (1.0f / 3.0f);
}

// A host standard material whose refraction map is on: it handles its light itself.
bool isRefractingStandard(Mtl* mtl) {
    if (!mtl || mtl->ClassID() != DMTL_CLASS_ID)
        return false;
    // The class ID test above is what makes this cast valid.
    return static_cast<StdMat*>(mtl)->MapState(ID_RR) == MAPSTATE_ON;
}

// The mean transparency of the hit's material at the context's point, shaded in shadow mode
// in a copy of the context.
float materialTransparency(RayContext& rc, Mtl& mtl) {
    // Shading a copy leaves the mode and output of rc untouched in the middle of its own shade
    // call. The context must have a pool.
    ContextLease k(*rc.pool, newSameRayChild(rc, 0));
    k->hit = rc.hit;
    // Shadow mode also stops recursion: if the material asks the GI light again, Illuminate
    // returns at once.
    k->mode = SCMODE_SHADOW;
    k->out.Reset();
    mtl.Shade(*k);
    return meanOf(k->out.t);
}

// The lights of the context's point: the hit instance's light list, or the core's table when
// no instance was hit. Entry 0 is the GI light.
class ContextLights {
public:
    explicit ContextLights(RayContext& rc) : core_(*rc.core) {
        if (rc.hit.instance) {
            auto* inst = dynamic_cast<ORenderInstance*>(rc.hit.instance);
            // An instance of another type gets the empty list rather than the core's table, so no
            // light reaches it.
            instanceLights_ = inst ? &inst->illuminatingLights() : &none_;
        }
    }
    ORenderLight* operator[](int i) const {
        // A negative index turns into a huge unsigned one, so it fails the range test like an
        // index past the end and gives null.
        const auto n = static_cast<std::size_t>(i);
        if (instanceLights_)
            return n < instanceLights_->size() ? (*instanceLights_)[n].light : nullptr;
        return n < core_.renderLights.size() ? core_.renderLights[n] : nullptr;
    }

private:
    Orvo& core_;
    const std::vector<InstanceLight>* instanceLights_ = nullptr;
    // An empty list to point at, because a null instanceLights_ already means that no instance was
    // hit.
    static inline const std::vector<InstanceLight> none_{};
};

} // namespace

// The manager is still under construction when this runs, as the light is one of its members, so
// its reference may only be stored here, not used.
GlobalIllumLightDesc::GlobalIllumLightDesc(GlobIllumMap& manager) : manager_(manager) {
    affectDiffuse = TRUE;
    affectSpecular = FALSE;
    ambientOnly = FALSE;
    extra = 0;
    // The host's Update copies the light state's switches into the descriptor's.
    ls.affectDiffuse = TRUE;
    ls.affectSpecular = FALSE;
    ls.ambientOnly = FALSE;
}

BOOL GlobalIllumLightDesc::Illuminate(ShadeContext& sc, Point3& normal, Color& color, Point3& dir,
                                      float& dot_nl, float& diffuseCoef) {
    if (sc.mode == SCMODE_SHADOW)
        return FALSE;
    // The cast below is valid only for the renderer's own contexts, which this class ID
    // identifies.
    if (sc.ClassID() != RayContext::kClassID)
        return FALSE;
    auto& rc = static_cast<RayContext&>(sc);
    ConsoleRef::setMarker(__LINE__, kSource, "GlobalIllumLightDesc::Illuminate()");

    ShadedInstance* inst = rc.hit.instance;
    const bool photonPass = (rc.ray.rayFlags & kRayPhoton) != 0;
    if (photonPass && inst) {
        // A refracting standard material passes its photons on; elsewhere a caustic photon
        // that came by a specular path stays. Host materials receive no GI in a photon pass.
        if (isRefractingStandard(inst->mtl))
            return FALSE;
        // A level above 0 with no diffuse bounce means the path was purely specular so far. Level
        // 2 with depth 0 is stored; level 0 is direct light and level 2 with depth 1 has already
        // scattered, so neither is.
        if (!(rc.ray.rayFlags & kRayGlobalPhoton) && rc.ray.diffuseDepth == 0 && rc.rayLevel > 0)
            manager_.depositPhoton(rc, manager_.causticMap(), 1);
        return FALSE;
    }
    if (inst) {
        if (isRefractingStandard(inst->mtl))
            return FALSE;
        // The transparency is tested last because it shades the material. A mean of 1 passes the
        // GI on, while 0.99 is below the limit and the surface receives GI.
        if (inst->mtl &&
            (inst->MtlRequirements(rc.mtlNum, rc.hit.faceIndex) & kTransparentRequirement) &&
            materialTransparency(rc, *inst->mtl) >= kTransparentEnough)
            return FALSE;
    }

    // GI arrives from the whole hemisphere, so the unit normal stands in as its single direction.
    dir = normal.Normalize();
    dot_nl = kDotNL;
    diffuseCoef = 1.0f;
    // A null BRDF counts as white, so the colour does not yet contain the material's diffuse
    // colour.
    manager_.computeGI(color, rc, nullptr);
    return TRUE;
}

Color& GlobalIllumLightDesc::eval(Color& out, RayContext& rc, BRDF* brdf) {
    if (!brdf) {
        out = Color(0, 0, 0);
        return out;
    }
    const OrvoParams& p = rc.core->params();
    const RayRecord& ray = rc.ray;
    const bool photonPass = (ray.rayFlags & kRayPhoton) != 0;
    const bool globalPass = (ray.rayFlags & kRayGlobalPhoton) != 0;
    const bool prepass = !photonPass && ray.contextKind == kContextGIPrepass;
    const int giDepth = ray.diffuseDepth;

    Color d(0, 0, 0);
    brdf->getDiffuse(d);
    float m;
    if (photonPass || giDepth > 0)
        m = p.gi_secondaryMultiplier;
    else
        m = (rc.objectProperties ? rc.objectProperties->giReceive : 1.0f) * p.gi_primaryMultiplier;
    // From here on d includes the multiplier: a diffuse of 0.5 with giReceive 1 and a primary
    // multiplier of 0.8 gives 0.4. The photon and caustic lookups take the BRDF instead and do not
    // see d.
    d *= m;

    // Photon storage: a global photon at every surface after its first one (and there too with
    // storeDirectLight), a caustic photon at the first diffuse surface after a specular path.
    if (photonPass && rc.hit.instance) {
        if (globalPass) {
            // The last argument marks direct light. A photon at level 1 with depth 0 came by a
            // specular path and is stored as indirect, with 0.
            if (rc.rayLevel == 0 && giDepth == 0) {
                if (p.storeDirectLight)
                    manager_.depositPhoton(rc, manager_.globalMap(), 1);
            } else {
                manager_.depositPhoton(rc, manager_.globalMap(), 0);
            }
        } else if (rc.rayLevel > 0 && giDepth == 0) {
            manager_.depositPhoton(rc, manager_.causticMap(), 1);
        }
    }

    // Summed in double so that small contributions of many lights are not lost beside a large one;
    // rounded to float once at the end.
    double sum[3] = {0, 0, 0};
    auto add = [&sum](const Color& c) {
        sum[0] += c.r;
        sum[1] += c.g;
        sum[2] += c.b;
    };
    // The branches below only ever clear these two. A doGI that is still true after them means the
    // hemisphere has to be traced.
    bool addLights = true;
    bool doGI = p.gi_on != 0;
    Color c(0, 0, 0);

    if (!p.gi_on) {
        add(manager_.computeCaustics(c, rc, brdf));
        doGI = false;
    } else if (meanOf(d) <= 1e-6f) {
        // GI weighted by a nearly black d would add nothing, but the lights stay on because their
        // specular part does not depend on it.
        doGI = false;
    } else if (photonPass) {
        // Only global photons travel on from here. With photonMap_bounces 3, levels 0 to 2 send a
        // child and level 3 stops.
        if (!globalPass || rc.rayLevel >= p.photonMap_bounces)
            doGI = false;
        addLights = false;
    } else if (prepass && giDepth == 0) {
        if (brdf->useIrradianceMap())
            add(manager_.lookupIrradiance(c, rc, d, nullptr) * d);
        doGI = false;
        // Only points seen directly lose their lights; one seen in a mirror has level 1 and keeps
        // them.
        if (!p.gi_irradmap_showDirectLight && rc.rayLevel == 0)
            addLights = false;
    } else if (giDepth == 0) {
        switch (p.gi_firstDiffuse_type) {
        case 0:
            // A BRDF that declines the map leaves doGI set, and its hemisphere is traced below
            // with gi_irradmap_subdivs.
            if (brdf->useIrradianceMap()) {
                add(manager_.lookupIrradiance(c, rc, d, nullptr) * d);
                doGI = false;
            }
            break;
        case 1: {
            int directIncluded = 0;
            manager_.lookupGlobalPhotons(rc, c, directIncluded, brdf);
            add(c);
            doGI = false;
            // The photon map already contains the direct light here, so adding the lights would
            // count it twice.
            if (directIncluded)
                addLights = false;
            break;
        }
        default:
            break;
        }
        add(manager_.computeCaustics(c, rc, brdf));
    } else {
        switch (p.gi_secondDiffuse_type) {
        case 0:
            doGI = false;
            break;
        case 1: {
            int directIncluded = 0;
            if (manager_.lookupGlobalPhotons(rc, c, directIncluded, brdf)) {
                add(c);
                doGI = false;
                if (directIncluded)
                    addLights = false;
            } else if (rc.rayLevel >= std::min(p.photonMap_retraceBounces, p.photonMap_bounces)) {
                // The map declined, and the path is too long to trace on. With 2 retrace bounces
                // and 10 photon bounces the limit is 2: level 1 still traces, level 2 stops.
                doGI = false;
            }
            break;
        }
        case 2:
            // This limit ends the recursion, since each child is one deeper. With
            // gi_secondary_depth 3, depths 1 and 2 trace on and depth 3 does not.
            if (giDepth >= p.gi_secondary_depth)
                doGI = false;
            break;
        default:
            break;
        }
    }

    if (doGI) {
        int n;
        if (giDepth == 0)
            n = p.gi_firstDiffuse_type == 0 ? p.gi_irradmap_subdivs : p.gi_direct_subdivs;
        else
            n = p.gi_secondary_subdivs;
        // n is squared below, so 8 gives 64 samples. A photon continues as a single child;
        // otherwise its path would branch at every bounce.
        if (photonPass)
            n = 1;

        ContextLease child(*rc.pool, rc.pool->newChildContext(&rc, 2));
        RayContext& k = *child;
        k.rayLevel = wrappingAdd(rc.rayLevel, 1);
        k.ray.diffuseDepth = wrappingAdd(giDepth, 1);
        // The parent's flags are carried over, so the child of a photon stays a photon of the same
        // pass.
        k.ray.rayFlags = rc.ray.rayFlags | 0x1012;
        // The parent's instance and properties are cleared so that the child does not take them
        // for those of its own hit.
        k.hit.instance = nullptr;
        k.objectProperties = nullptr;
        k.filterMaps = false;
        k.ray.hasDifferentials = 0;
        k.ray.qmc.rayWeight = d;
        k.ray.qmc.windowOffset = Color(0, 0, 0);
        // The weight shrinks along the path: 0.5 so far times a d of 0.4 leaves 0.2.
        k.ray.qmc.pathWeight = rc.ray.qmc.pathWeight * d;

        SecondaryGISampleCallback callback(rc.hit.normal);
        rc.core->qmcIntegrator().integrate(&rc, rc.ray.qmc, &k, k.ray.qmc, n * n, callback,
                                           kSecondaryGISeed);
        // Without any sample nothing is added, which also avoids dividing by zero. Otherwise the
        // mean is weighted by d: a sum of 6 over 4 samples with d = 0.4 adds 0.6.
        if (callback.count > 0)
            add(callback.colourSum / static_cast<float>(callback.count) * d);
    }

    if (addLights) {
        const ContextLights lights(rc);
        // Starts at 1 because entry 0 is the GI light, whose share is already in the sum. nLights
        // may exceed the list, as an index past its end gives null and is skipped.
        for (int i = 1; i < rc.nLights; i++) {
            ORenderLight* light = lights[i];
            if (!light)
                continue;
            Color lc(0, 0, 0);
            add(light->eval(lc, rc, brdf, nullptr));
        }
    }

    out = Color(static_cast<float>(sum[0]), static_cast<float>(sum[1]), static_cast<float>(sum[2]));
    return out;
}
