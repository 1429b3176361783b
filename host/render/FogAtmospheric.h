#pragma once
// Uniform fog: along a segment of length d the light from behind is attenuated to
// tau = exp(-density * d) and the fog colour fills in the rest:
//     color' = color * tau + fogColor * (1 - tau),   trans' = trans * tau.
// Segments that end at the background are fogged only when "fog background" is on;
// a background segment of unbounded length (1e17 and more) is taken as fully fogged
// (tau = 0). Parameters are set on the host's thread; Shade only reads them.

#include "host/render/Atmospheric.h"

inline constexpr Class_ID FOG_CLASS_ID{0x0D000001, 0x4B1E0010};

class FogAtmospheric : public Atmospheric {
public:
    Class_ID ClassID() override { return FOG_CLASS_ID; }
    void GetClassName(std::string& s) override { s = "Fog"; }

    void Shade(ShadeContext& sc, const Point3& p0, const Point3& p1, Color& color,
               Color& trans, bool isBG = false) override;
    RefTargetHandle Clone(RemapDir& remap) override;
    IOResult Save(ISave* isave) override;
    IOResult Load(ILoad* iload) override;

    Color GetColor() const { return color_; }
    void SetColor(const Color& c) { color_ = c; }
    float GetDensity() const { return density_; }
    // Refuses (false, value kept) a density that is negative or not finite.
    bool SetDensity(float d);
    bool GetFogBackground() const { return fogBackground_; }
    void SetFogBackground(bool on) { fogBackground_ = on; }

private:
    Color color_{1, 1, 1};
    float density_ = 0.01f;  // per unit of distance
    bool fogBackground_ = true;
};
