#include "core/render/RenderApi.h"

#include <exception>
#include <memory>

#include "core/gi/IrradianceMapBuilder.h"
#include "core/render/GIManager.h"
#include "core/render/Orvo.h"
#include "core/sampling/OrvoSamplerFactory.h"
#include "core/scene/SceneSteps.h"
#include "host/core/HostDebug.h"

namespace {

// The library's core object with the steps a host render needs: the host scene setup, the
// static accelerators and tracer, the GI manager and the image and camera samplers (with the
// bucket-mode irradiance maps). Building
// them allocates only; no thread starts and no file opens until a sequence begins.
Orvo& buildLibraryCore() {
    static Orvo core;
    installSceneSteps(core);
    auto samplers = std::make_unique<OrvoSamplerFactory>();
    // In the GI bucket mode every region computes an irradiance map of its own.
    samplers->setBucketFactory(bucketIrradianceFactory());
    core.setSamplerFactory(std::move(samplers));
    return core;
}

// Runs a map service; a failure ends it with a message instead of leaving the library.
template <class Service> void mapService(const char* name, Service&& service) {
    try {
        service(orvoCore().gi());
    } catch (const std::exception& e) {
        DebugPrint("Orvo: %s failed: %s\n", name, e.what());
    } catch (...) {
        DebugPrint("Orvo: %s failed\n", name);
    }
}

template <class Service> void saveService(const char* name, const char* file, Service&& service) {
    if (!file || !*file) {
        DebugPrint("Orvo: %s without a file name; nothing saved\n", name);
        return;
    }
    mapService(name, [&](GIManager& gi) { service(gi, file); });
}

} // namespace

Orvo& orvoCore() {
    static Orvo& core = buildLibraryCore();
    return core;
}

namespace {
// Builds the core object when the library loads rather than at its first use.
[[maybe_unused]] Orvo& gLoadedCore = orvoCore();
} // namespace

void beginSequence(SequenceData* sd) {
    orvoCore().beginSequence(sd);
}

void beginFrame(FrameData* fd) {
    orvoCore().beginFrame(fd);
}

void renderRegion(OVRegionData* rd) {
    orvoCore().renderRegion(rd);
}

int helpRenderRegions() {
    return orvoCore().helpRegions();
}

void endFrame() {
    orvoCore().endFrame();
}

void endSequence() {
    orvoCore().endSequence();
}

RenderGlobalContext* getRenderGlobalContext() {
    return &orvoCore();
}

void getIrradianceMapInfo(int& count, unsigned& bytes) {
    count = 0;
    bytes = 0;
    mapService("getIrradianceMapInfo",
               [&](GIManager& gi) { gi.getIrradianceMapInfo(count, bytes); });
}

void getPhotonMapInfo(int& count, unsigned& bytes) {
    count = 0;
    bytes = 0;
    mapService("getPhotonMapInfo",
               [&](GIManager& gi) { gi.getPhotonMapInfo(count, bytes, PhotonMapKind::Caustic); });
}

void getGlobalPhotonMapInfo(int& count, unsigned& bytes) {
    count = 0;
    bytes = 0;
    mapService("getGlobalPhotonMapInfo",
               [&](GIManager& gi) { gi.getPhotonMapInfo(count, bytes, PhotonMapKind::Global); });
}

void saveIrradianceMap(const char* file) {
    saveService("saveIrradianceMap", file,
                [](GIManager& gi, const char* f) { gi.saveIrradianceMap(f); });
}

void savePhotonMap(const char* file) {
    saveService("savePhotonMap", file,
                [](GIManager& gi, const char* f) { gi.savePhotonMap(f, PhotonMapKind::Caustic); });
}

void saveGlobalPhotonMap(const char* file) {
    saveService("saveGlobalPhotonMap", file,
                [](GIManager& gi, const char* f) { gi.savePhotonMap(f, PhotonMapKind::Global); });
}

void resetIrradianceMap() {
    mapService("resetIrradianceMap", [](GIManager& gi) { gi.resetIrradianceMap(); });
}

void resetPhotonMaps() {
    mapService("resetPhotonMaps", [](GIManager& gi) { gi.resetPhotonMaps(); });
}
