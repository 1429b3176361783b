#include "host/mtl/Checker.h"

#include <algorithm>
#include <cmath>

#include "host/mtl/BuiltinClassDesc.h"
#include "host/render/ShadeContext.h"

namespace {

// Footprints narrower than this are point samples.
constexpr float kMinWidth = 1e-6f;

// The square wave of one axis: 1 on the second half of every unit tile.
float squareWave(float x) {
    return x - std::floor(x) >= 0.5f ? 1.0f : 0.0f;
}

// Integral of the square wave from 0 to x.
double squareWaveIntegral(double x) {
    double f = std::floor(x);
    return f * 0.5 + std::max(0.0, x - f - 0.5);
}

// Mean of the square wave over [x - w/2, x + w/2].
float boxMean(float x, float w) {
    if (w < kMinWidth)
        return squareWave(x);
    double h = 0.5 * double(w);
    return float((squareWaveIntegral(x + h) - squareWaveIntegral(x - h)) / double(w));
}

bool validIndex(int i) { return i == 0 || i == 1; }

}  // namespace

Checker::Checker() { Reset(); }

Checker::~Checker() = default;

void Checker::Reset() {
    colors_[0] = AColor(0, 0, 0, 1);
    colors_[1] = AColor(1, 1, 1, 1);
    soften_ = 0.0f;
    uvGen_ = UVGen();
    for (int i = 0; i < 2; i++) {
        ReplaceReference(i, nullptr);
        mapOn_[i] = true;
    }
}

RefTargetHandle Checker::Clone(RemapDir& remap) {
    auto* m = new Checker();
    m->uvGen_ = uvGen_;
    m->soften_ = soften_;
    for (int i = 0; i < 2; i++) {
        m->colors_[i] = colors_[i];
        m->mapOn_[i] = mapOn_[i];
        m->ReplaceReference(i, remap.CloneRef(maps_[i]));
    }
    m->CloneBaseFrom(this, remap);
    return m;
}

void Checker::SetColor(int i, AColor c) {
    if (validIndex(i))
        colors_[i] = c;
}

AColor Checker::GetColor(int i) const { return validIndex(i) ? colors_[i] : AColor(); }

void Checker::SetSoften(float s) {
    if (std::isfinite(s))
        soften_ = std::clamp(s, 0.0f, 1.0f);
}

Texmap* Checker::GetSubTexmap(int i) { return validIndex(i) ? maps_[i] : nullptr; }

void Checker::SetSubTexmap(int i, Texmap* m) {
    if (validIndex(i))
        ReplaceReference(i, m);
}

int Checker::SubTexmapOn(int i) { return validIndex(i) && mapOn_[i] ? 1 : 0; }

void Checker::EnableSubTexmap(int i, bool on) {
    if (validIndex(i))
        mapOn_[i] = on;
}

std::string Checker::GetSubTexmapSlotName(int i) {
    return validIndex(i) ? (i == 0 ? "Color #1" : "Color #2") : "";
}

RefTargetHandle Checker::GetReference(int i) { return GetSubTexmap(i); }

void Checker::SetReference(int i, RefTargetHandle target) {
    if (validIndex(i))
        maps_[i] = dynamic_cast<Texmap*>(target);
}

float Checker::coverage(Point2 uv, Point2 duv) const {
    // Colour 2 lies where exactly one axis is on the second half of its tile; over a box
    // footprint the two axes are independent, so the mean follows from the axis means.
    float a = boxMean(uv.x, duv.x + soften_);
    float b = boxMean(uv.y, duv.y + soften_);
    return a * (1.0f - b) + b * (1.0f - a);
}

AColor Checker::colorOf(int i, ShadeContext& sc) {
    if (maps_[i] && mapOn_[i] && sc.doMaps)
        return maps_[i]->EvalColor(sc);
    return colors_[i];
}

AColor Checker::EvalColor(ShadeContext& sc) {
    Point2 uv, duv;
    uvGen_.GetUV(sc, uv, duv);
    if (!uvGen_.TileUV(uv))
        return AColor(0, 0, 0, 0);
    if (!sc.filterMaps)
        duv = Point2(0, 0);
    float f = coverage(uv, duv);
    if (f <= 0.0f)
        return colorOf(0, sc);
    if (f >= 1.0f)
        return colorOf(1, sc);
    return colorOf(0, sc) * (1.0f - f) + colorOf(1, sc) * f;
}

Point3 Checker::EvalNormalPerturb(ShadeContext& sc) {
    Point2 uv, duv;
    uvGen_.GetUV(sc, uv, duv);
    if (!uvGen_.TileUV(uv))
        return {0, 0, 0};
    // Central differences of the board's mono value over a step no finer than the
    // footprint, so the slope of a square's edge spreads over the pixel it lies in.
    float h = std::max({duv.x, duv.y, 1e-3f});
    Point2 w(std::max(duv.x, h), std::max(duv.y, h));
    float m0 = Intens(Color(colors_[0])), m1 = Intens(Color(colors_[1]));
    float dfdu = (coverage(uv + Point2(h, 0), w) - coverage(uv - Point2(h, 0), w)) / (2 * h);
    float dfdv = (coverage(uv + Point2(0, h), w) - coverage(uv - Point2(0, h), w)) / (2 * h);
    return uvGen_.PerturbFromSlope(sc, dfdu * (m1 - m0), dfdv * (m1 - m0));
}

ClassDesc2* GetCheckerDesc() {
    static BuiltinClassDesc<Checker> desc("Checker", TEXMAP_CLASS_ID, CHECKER_CLASS_ID,
                                          "Maps");
    return &desc;
}
