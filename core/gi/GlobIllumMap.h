#pragma once
// GlobIllumMap: the GI manager of the core. It owns the maps of global illumination (the main
// and the second irradiance map, the caustic and the global photon map) and the GI light
// GlobalIllumLightDesc, which is the lighting integrator every shading call reaches. The core
// calls its sequence and frame hooks, and the render API's map services are its operations.
//
// The hooks decide by the settings which maps are emptied, loaded, kept for the next render,
// saved automatically or freed:
// - renderBegin: the main irradiance map by gi_irradmap_mode (2 loads the sequence's file, 3
//   and 4 keep it, every other value empties it); each photon map by its mode (0 empties, 1
//   loads the sequence's file, any other value keeps it).
// - renderEnd (only after a renderBegin): auto-saves (the irradiance map unless its mode is 2
//   or 5, a photon map unless its mode is 1), then frees what the don't-delete switches do not
//   keep; the second irradiance map is always freed.
// - beginFrame: the size line, the prepass thread count, the caustic and then the global photon
//   map (photon tracing, in core/gi/photon/PhotonTracing.cpp) and, unless in bucket mode, the
//   irradiance-map passes of the builder (IrradianceMapBuilder).
//
// The engines at a shading point (computeGI, shadeGI) integrate the hemisphere for direct
// computation and for secondary bounces; the irradiance lookup goes to the builder that the
// context's pool names (the manager's own, or a bucket-mode region's). The main and second
// irradiance maps are the builder's, behind IrradianceMapStores. The caustic and global photon
// maps are PhotonMaps; caustics are gathered from one and the global photon map looked up in
// the other in core/gi/photon/PhotonLookup.cpp.
//
// Threads: the hooks and map services run on the thread of the render API, never while regions
// render; the shading operations run on every render thread at once and only read.

#include <memory>

#include "common/gi/IrradianceSample.h"
#include "core/gi/GIMapStore.h"
#include "core/gi/GlobalIllumLightDesc.h"
#include "core/gi/IrradianceMapBuilder.h"
#include "core/gi/photon/PhotonMap.h"
#include "core/render/GIManager.h"

class ORenderLight;

class GlobIllumMap final : public GIManager {
public:
    // Bytes of one irradiance sample record, logged by beginFrame.
    static constexpr int kIrradianceSampleBytes = static_cast<int>(IrradianceSample::kByteSize);

    GlobIllumMap();
    // The stores are replaceable so that the map code (and tests) can put their own in.
    GlobIllumMap(std::unique_ptr<GIMapStore> mainMap, std::unique_ptr<GIMapStore> secondMap,
                 std::unique_ptr<PhotonMap> causticMap, std::unique_ptr<PhotonMap> globalMap);
    ~GlobIllumMap() override;

    // --- hooks ------------------------------------------------------------------------------
    void renderBegin(Orvo& core) override;
    void beginFrame(ConsoleRef console) override;
    void renderEnd() override;

    // --- map services -----------------------------------------------------------------------
    void getIrradianceMapInfo(int& count, unsigned& bytes) override;
    void getPhotonMapInfo(int& count, unsigned& bytes, PhotonMapKind map) override;
    void saveIrradianceMap(const char* file) override;
    void savePhotonMap(const char* file, PhotonMapKind map) override;
    void resetIrradianceMap() override;
    void resetPhotonMaps() override;

    Color& evalLighting(Color& out, RayContext& rc, BRDF* brdf) override;
    IrradianceMapBuilder* irradianceBuilder() override { return &builder_; }

    // --- the engines at a shading point -------------------------------------------------------
    // The GI at the context's point; brdf may be null (diffuse (1, 1, 1)).
    virtual Color& computeGI(Color& out, RayContext& rc, BRDF* brdf);
    // The irradiance-map GI; secondOut (may be null) gets the unoccluded irradiance.
    virtual Color& lookupIrradiance(Color& out, RayContext& rc, const Color& weight,
                                    Color* secondOut);
    virtual Color& computeCaustics(Color& out, RayContext& rc, BRDF* brdf);
    // 1 when out is the global photon map's answer, 0 when the map declines (the caller
    // traces instead).
    virtual int lookupGlobalPhotons(RayContext& rc, Color& out, int& directIncluded, BRDF* brdf);
    // The matte surfaces' GI: giOut the GI with caustics, unoccludedOut what would arrive
    // unoccluded.
    void shadeGI(RayContext& rc, Color& unoccludedOut, Color& giOut) override;

    // --- photon tracing (core/gi/photon/PhotonTracing.cpp) -------------------------------------
    // The frame's caustic map: traced anew when caustics_on and caustics_mode is not 1.
    void buildCausticMap(ConsoleRef console);
    // The frame's global map (when an engine uses it): traced unless photonMap_mode is 1, then
    // its search distance and the prefilter.
    void buildGlobalMap(ConsoleRef console);
    // Traces the light's photon grid into the caustic (global 0) or global (global 1) map.
    void tracePhotons(ORenderLight& light, ConsoleRef console, int global);
    // Stores the photon of a photon-pass context that hit a render instance.
    void depositPhoton(RayContext& rc, PhotonMap& map, int direct);
    // The automatic search distance of the global map (100 sample photons from seed 1).
    float estimateGlobalSearchDist();
    // Replaces every global photon's power by the estimate at the photon.
    void prefilterGlobalMap(ConsoleRef console);
    // The prepass thread count; beginFrame sets it from the host.
    void setThreadCount(int n) { threadCount_ = n; }

    GlobalIllumLightDesc& giLight() { return giLight_; }
    Orvo* core() const { return core_; }
    int threadCount() const { return threadCount_; }
    IrradianceMapBuilder& builder() { return builder_; }
    GIMapStore& mainMap() { return *mainMap_; }
    GIMapStore& secondMap() { return *secondMap_; }
    PhotonMap& causticMap() { return *causticMap_; }
    PhotonMap& globalMap() { return *globalMap_; }
    float globalSearchDist() const { return globalSearchDist_; }

private:
    // Where the irradiance stores' warnings go.
    void setStoreConsoles(ConsoleRef console);
    PhotonMap& photonMap(PhotonMapKind map) {
        return map == PhotonMapKind::Caustic ? *causticMap_ : *globalMap_;
    }

    Orvo* core_ = nullptr;
    int threadCount_ = 1;
    // Before the stores: the default irradiance stores are views of its maps.
    IrradianceMapBuilder builder_;
    std::unique_ptr<GIMapStore> mainMap_;
    std::unique_ptr<GIMapStore> secondMap_;
    std::unique_ptr<PhotonMap> causticMap_;
    std::unique_ptr<PhotonMap> globalMap_;
    float globalSearchDist_ = 0.0f;
    GlobalIllumLightDesc giLight_;
};
