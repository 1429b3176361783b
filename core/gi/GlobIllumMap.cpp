/*
 * Prepares the GI maps around a render sequence as the settings ask, and computes the GI of a
 * shading point from them. renderBegin must come first: it stores the core whose settings
 * beginFrame and renderEnd read, and without it they build, save and free nothing. Shading takes
 * its settings from the context's core instead, picks an engine by the number of diffuse bounces
 * so far, and adds caustics where the chosen branch does not return early.
 */
#include "core/gi/GlobIllumMap.h"

#include <cmath>

#include "core/geometry/ObjectProperties.h"
#include "core/gi/BRDF.h"
#include "core/gi/HemisphereIntegration.h"
#include "core/render/Orvo.h"
#include "core/render/RayContext.h"
#include "core/render/RayServer.h"
#include "host/core/Interface.h"
#include "platform/Processors.h"

namespace {

// gi_irradmap_mode values.
constexpr int kIrradFromFile = 2;
// This mode and the next both keep the main map in renderBegin; nothing else here tells them
// apart.
constexpr int kIrradAddToCurrent = 3;
constexpr int kIrradIncrementalAdd = 4;
constexpr int kIrradBucketMode = 5;
// gi_firstDiffuse_type and gi_secondDiffuse_type values.
constexpr int kEngineMap = 0; // first bounce only; "None" for the secondary engine
constexpr int kEnginePhotons = 1;
constexpr int kEngineDirect = 2;
// An ObjectProperties multiplier at most this large switches its effect off.
constexpr float kOffMultiplier = 1e-6f;
// caustics_mode and photonMap_mode values.
constexpr int kPhotonNewMap = 0;
constexpr int kPhotonFromFile = 1;

// Empties, loads or keeps a photon map by its mode at the start of a sequence.
void beginPhotonMap(PhotonMap& map, int mode, const char* file) {
    if (mode == kPhotonNewMap)
        map.clear();
    else if (mode == kPhotonFromFile)
        map.load(file);
}

} // namespace

// The two irradiance stores hold references into builder_, so it has to be constructed before them
// and destroyed after them. The order of the members in the class ensures this, not the order of
// this list.
GlobIllumMap::GlobIllumMap()
    : mainMap_(std::make_unique<IrradianceMapStore>(builder_.mainMap())),
      secondMap_(std::make_unique<IrradianceMapStore>(builder_.secondMap())),
      causticMap_(std::make_unique<PhotonMap>()), globalMap_(std::make_unique<PhotonMap>()),
      giLight_(*this) {}

// All four pointers must be non-null, since the hooks use them without a test. builder_ still has
// its own maps, and nothing here ties the given stores to them.
GlobIllumMap::GlobIllumMap(std::unique_ptr<GIMapStore> mainMap,
                           std::unique_ptr<GIMapStore> secondMap,
                           std::unique_ptr<PhotonMap> causticMap,
                           std::unique_ptr<PhotonMap> globalMap)
    : mainMap_(std::move(mainMap)), secondMap_(std::move(secondMap)),
      causticMap_(std::move(causticMap)), globalMap_(std::move(globalMap)), giLight_(*this) {}

GlobIllumMap::~GlobIllumMap() = default;

// ---------------------------------------------------------------------------------------------
// Hooks

void GlobIllumMap::renderBegin(Orvo& core) {
    // The later hooks read the settings through this pointer, so the core has to stay alive until
    // renderEnd has run.
    core_ = &core;
    const OrvoParams& p = core.params();
    const SequenceData& sd = core.sequence();
    builder_.renderBegin(core);
    // The consoles are set before the loads below, so that a warning about a damaged map file
    // reaches the render's console.
    setStoreConsoles(core.console());
    causticMap_->setLog(core.console());
    globalMap_->setLog(core.console());

    // Bucket mode (5) has no case of its own and takes the default branch, so the main map starts
    // empty there too.
    switch (p.gi_irradmap_mode) {
    case kIrradFromFile:
        mainMap_->load(sd.irradianceMapFile);
        break;
    case kIrradAddToCurrent:
    case kIrradIncrementalAdd:
        break;
    default:
        mainMap_->clear();
        break;
    }
    beginPhotonMap(*causticMap_, p.caustics_mode, sd.causticsMapFile);
    beginPhotonMap(*globalMap_, p.photonMap_mode, sd.globalPhotonMapFile);

}

void GlobIllumMap::beginFrame(ConsoleRef console) {
    console.log(LOG_GIMAP, 100, "Irradiance sample size is %i bytes\r\n", kIrradianceSampleBytes);
    // One thread unless the host allows multi-threaded rendering, then one per processor. The
    // count is set before the early return, so it is valid even without a sequence.
    threadCount_ = 1;
    if (GetCOREInterface()->GetRendMultiThread())
        threadCount_ = platform::processorCount();
    builder_.setThreadCount(threadCount_);
    if (!core_)
        return; // no sequence: no settings to build maps by
    // The photon maps come first: the passes' shading may read them.
    buildCausticMap(console);
    buildGlobalMap(console);
    // In bucket mode no passes run for the whole frame; the irradiance then comes from the builder
    // that each context's pool names.
    if (core_->params().gi_irradmap_mode != kIrradBucketMode)
        builder_.computePasses(console);
}

void GlobIllumMap::renderEnd() {
    if (!core_)
        return;
    const OrvoParams& p = core_->params();

    // Saves first: a map that is not kept is still written.
    if (p.gi_irradmap_autoSave && p.gi_irradmap_mode != kIrradFromFile &&
        p.gi_irradmap_mode != kIrradBucketMode)
        saveIrradianceMap(p.gi_irradmap_autosaveFileName);
    if (p.casutics_autoSave && p.caustics_mode != kPhotonFromFile)
        causticMap_->save(p.caustics_autosaveFileName);
    if (p.photonMap_autoSave && p.photonMap_mode != kPhotonFromFile)
        globalMap_->save(p.photonMap_autosaveFileName);

    // Keeping the map only matters if the next renderBegin runs in mode 3 or 4. With mode 0, for
    // example, it is emptied there anyway.
    if (!p.gi_irradmap_dontDelete)
        mainMap_->clear();
    secondMap_->clear();
    if (!p.caustics_dontDelete)
        causticMap_->clear();
    if (!p.photonMap_dontDelete)
        globalMap_->clear();
    // The stores cleared the builder's maps as the switches say; the builder forgets the
    // render's console and mode-3 target.
    builder_.renderEnd(true);
    // Done last because the saves above may still warn. From here on a store's warning goes to the
    // debug output, not to the console of a finished render.
    setStoreConsoles(ConsoleRef());
}

void GlobIllumMap::setStoreConsoles(ConsoleRef console) {
    // A store of another type, such as one given to the second constructor, fails the cast and is
    // skipped, as it has no console to set.
    for (GIMapStore* store : {mainMap_.get(), secondMap_.get()})
        if (auto* irradiance = dynamic_cast<IrradianceMapStore*>(store))
            irradiance->setConsole(console);
}

// ---------------------------------------------------------------------------------------------
// Map services

void GlobIllumMap::getIrradianceMapInfo(int& count, unsigned& bytes) {
    count = mainMap_->count();
    bytes = mainMap_->bytes();
}

void GlobIllumMap::getPhotonMapInfo(int& count, unsigned& bytes, PhotonMapKind map) {
    count = photonMap(map).count();
    bytes = photonMap(map).bytes();
}

void GlobIllumMap::saveIrradianceMap(const char* file) {
    mainMap_->save(file);
}

void GlobIllumMap::savePhotonMap(const char* file, PhotonMapKind map) {
    photonMap(map).save(file);
}

void GlobIllumMap::resetIrradianceMap() {
    // The second irradiance map is left alone; it is emptied in renderEnd.
    mainMap_->clear();
}

void GlobIllumMap::resetPhotonMaps() {
    causticMap_->clear();
    globalMap_->clear();
}

// The light's eval calls back into this object for the irradiance, photon and caustic lookups and
// to store photons.
Color& GlobIllumMap::evalLighting(Color& out, RayContext& rc, BRDF* brdf) {
    return giLight_.eval(out, rc, brdf);
}

// ---------------------------------------------------------------------------------------------
// Engines at a shading point; the caustic and global photon lookups are in
// core/gi/photon/PhotonLookup.cpp.

Color& GlobIllumMap::computeGI(Color& out, RayContext& rc, BRDF* brdf) {
    // Set to black first because several branches below return without writing a result.
    out = Color(0, 0, 0);
    const OrvoParams& p = rc.core->params();
    Color d(1, 1, 1);
    if (brdf)
        brdf->getDiffuse(d);
    const ObjectProperties* props = rc.objectProperties;

    // With GI off the point can still show caustics, and the object's giReceive is not looked at.
    if (!p.gi_on) {
        if (p.caustics_on)
            computeCaustics(out, rc, brdf);
        return out;
    }
    Color r(0, 0, 0);
    // Depth 0 means that no diffuse bounce lies before this point, so the primary engine and
    // giReceive apply. Deeper points use the secondary engine and are switched off by giGenerate.
    if (rc.ray.diffuseDepth == 0) {
        // The absolute value is compared, so a negative multiplier such as -0.5 does not count as
        // off.
        if (props && std::fabs(props->giReceive) <= kOffMultiplier)
            return out;
        // Without object properties giReceive counts as 1. A giReceive of 0.5 with a primary
        // multiplier of 2 gives m = 1.
        const float m = (props ? props->giReceive : 1.0f) * p.gi_primaryMultiplier;
        switch (p.gi_firstDiffuse_type) {
        case kEngineMap:
            lookupIrradiance(r, rc, d, nullptr);
            out = r * (d * m);
            break;
        case kEnginePhotons: {
            int directIncluded = 0;
            Color c(0, 0, 0);
            // The photon map's answer is returned as it is, without m and without the caustics at
            // the end. If the map declines, out stays black.
            if (lookupGlobalPhotons(rc, c, directIncluded, brdf))
                out = c;
            return out;
        }
        case kEngineDirect:
            integrateHemisphereGI(r, rc, p.gi_direct_subdivs, m, nullptr, nullptr, Color(1, 1, 1));
            out = r * (d * m);
            break;
        default:
            return out;
        }
    } else {
        if (props && std::fabs(props->giGenerate) <= kOffMultiplier)
            return out;
        // Only direct computation goes on to the caustics at the end; the photon branch and the
        // case without secondary GI return before them.
        switch (p.gi_secondDiffuse_type) {
        case kEnginePhotons: {
            int directIncluded = 0;
            Color c(0, 0, 0);
            if (lookupGlobalPhotons(rc, c, directIncluded, brdf)) {
                out = c;
            } else {
                integrateHemisphereGI(r, rc, p.photonMap_bounces, p.gi_secondaryMultiplier,
                                      nullptr, nullptr, Color(1, 1, 1));
                out = r * d;
            }
            return out;
        }
        case kEngineDirect:
            integrateHemisphereGI(r, rc, p.gi_secondary_subdivs, p.gi_secondaryMultiplier,
                                  nullptr, nullptr, Color(1, 1, 1));
            out = r * (d * p.gi_secondaryMultiplier);
            break;
        default: // 0: no secondary GI
            return out;
        }
    }
    if (p.caustics_on) {
        Color c(0, 0, 0);
        // computeCaustics gets a colour of its own because it writes its result into its argument
        // and would overwrite the GI already in out.
        out += computeCaustics(c, rc, brdf);
    }
    return out;
}

Color& GlobIllumMap::lookupIrradiance(Color& out, RayContext& rc, const Color& weight,
                                      Color* secondOut) {
    // A null pool and a pool without a builder both give black. builder_ is not used as a
    // substitute, since in bucket mode beginFrame has run no passes for it.
    IrradianceMapBuilder* b = rc.pool ? rc.pool->irradianceBuilder : nullptr;
    if (!b) {
        // A context outside the samplers and passes: no map to read.
        out = Color(0, 0, 0);
        if (secondOut)
            *secondOut = Color(0, 0, 0);
        return out;
    }
    return b->lookupIrradiance(out, rc, weight, secondOut);
}

void GlobIllumMap::shadeGI(RayContext& rc, Color& unoccludedOut, Color& giOut) {
    const OrvoParams& p = rc.core->params();
    const float m =
        (rc.objectProperties ? rc.objectProperties->giReceive : 1.0f) * p.gi_primaryMultiplier;
    if (!p.gi_on) {
        giOut = Color(0, 0, 0);
        unoccludedOut = Color(0, 0, 0);
    } else if (p.gi_firstDiffuse_type == kEngineMap) {
        lookupIrradiance(giOut, rc, Color(m, m, m), &unoccludedOut);
    } else {
        // Each engine type other than 0 comes here, photons included: the hemisphere is integrated
        // and the global photon map is not asked.
        integrateHemisphereGIMatte(giOut, rc, p.gi_irradmap_subdivs, m, unoccludedOut, nullptr,
                                   nullptr, nullptr);
    }
    // Caustics go into giOut alone, and also with GI off: giOut then holds just the caustics while
    // unoccludedOut stays black.
    if (p.caustics_on) {
        Color c(0, 0, 0);
        giOut += computeCaustics(c, rc, nullptr);
    }
}
