#pragma once
// GIManager: what the core object asks of global illumination: the sequence and frame steps
// (map settings and loading, the photon-map and irradiance-map prepasses, auto-saving and
// freeing), the lighting integrator that every shading call reaches, the irradiance-map
// builder that region shading reads, and the map information, save and reset services behind
// the render API. This base is a render without global illumination: the steps do nothing, the
// maps are empty and the lighting integrator answers black.
//
// The sequence and frame steps and the map services run on the caller's thread; evalLighting
// runs on every render thread at once and only reads the manager's frame state (the maps guard
// themselves).

#include "common/ConsoleRef.h"
#include "host/core/Color.h"

class Orvo;
class RayContext;
class BRDF;
class IrradianceMapBuilder;

enum class PhotonMapKind { Caustic, Global };

class GIManager {
public:
    virtual ~GIManager() = default;

    // Start of a sequence: takes the core and its settings, empties or loads the maps.
    virtual void renderBegin(Orvo& core) { (void)core; }
    // Start of a frame: the photon maps and the irradiance-map passes.
    virtual void beginFrame(ConsoleRef console) { (void)console; }
    // End of a sequence: saves and frees the maps by their modes.
    virtual void renderEnd() {}

    // Number of samples or photons and the bytes they take.
    virtual void getIrradianceMapInfo(int& count, unsigned& bytes) {
        count = 0;
        bytes = 0;
    }
    virtual void getPhotonMapInfo(int& count, unsigned& bytes, PhotonMapKind map) {
        (void)map;
        count = 0;
        bytes = 0;
    }
    virtual void saveIrradianceMap(const char* file) { (void)file; }
    virtual void savePhotonMap(const char* file, PhotonMapKind map) {
        (void)file;
        (void)map;
    }
    virtual void resetIrradianceMap() {}
    // Empties both photon maps.
    virtual void resetPhotonMaps() {}

    // The light arriving at the context's hit, weighted by the material's BRDF.
    virtual Color& evalLighting(Color& out, RayContext& rc, BRDF* brdf) {
        (void)rc;
        (void)brdf;
        out = Color(0, 0, 0);
        return out;
    }
    // The GI of a matte surface: giOut what arrives, unoccludedOut what would arrive without
    // the scene's occluders; both black without global illumination.
    virtual void shadeGI(RayContext& rc, Color& unoccludedOut, Color& giOut) {
        (void)rc;
        unoccludedOut = Color(0, 0, 0);
        giOut = Color(0, 0, 0);
    }
    // The builder whose irradiance maps region shading reads outside bucket mode; null without
    // global illumination.
    virtual IrradianceMapBuilder* irradianceBuilder() { return nullptr; }
};
