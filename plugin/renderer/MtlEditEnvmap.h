#pragma once
// MtlEditEnvmap: the environment of a material-editor render. It wraps the host's environment
// map and looks it up with spherical (u, v) coordinates of the shading direction, handed to
// the map as the screen UV of a minimal shade context (EnvmapShadeContext) that answers
// neutral values to every other query.
//
// One global instance lives as long as the process; the material-editor set-up of a sequence
// points it at the host's environment map (a plain pointer, not a reference: the host owns the
// map). Evaluation only reads, so render threads may call it at once.

#include "host/mtl/Texmap.h"

inline constexpr Class_ID MTLEDIT_ENVMAP_CLASS_ID{0x6fb97590, 0x2b832ff3};

class MtlEditEnvmap : public Texmap {
public:
    MtlEditEnvmap() = default;
    ~MtlEditEnvmap() override = default;

    void GetClassName(std::string& s) override { s = "MtlEditEnvmap"; }
    Class_ID ClassID() override { return MTLEDIT_ENVMAP_CLASS_ID; }
    SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }
    // The global instance is not the host's to release.
    void DeleteThis() override {}
    std::string GetSubTexmapSlotName(int) override { return {}; }
    RefResult NotifyRefChanged(Interval, RefTargetHandle, PartID&, RefMessage) override {
        return REF_SUCCEED;
    }

    // The wrapped map's colour at the spherical coordinates of the context's view direction
    // (world space); transparent black without a map.
    AColor EvalColor(ShadeContext& sc) override;
    float EvalMono(ShadeContext& sc) override;
    Point3 EvalNormalPerturb(ShadeContext&) override { return {0, 0, 0}; }

    void setEnvironment(Texmap* map) { env_ = map; }
    Texmap* environment() const { return env_; }

    // The (u, v) at which a world direction looks the map up: u runs once round the z axis
    // (0.5 towards -y, 0.75 towards +x), v from 0 straight down to 1 straight up.
    static Point2 directionUV(const Point3& worldDir);

private:
    Texmap* env_ = nullptr;
};

// The library's one instance.
MtlEditEnvmap& mtlEditEnvmap();
