#include "host/mtl/UVGen.h"

#include <algorithm>
#include <cmath>

#include "host/mtl/MtlBase.h"
#include "host/render/ShadeContext.h"

namespace {

// Folds one coordinate into [0, 1]; false when it lies off a map that does not tile.
bool tileAxis(float& x, bool wrap, bool mirror) {
    if (mirror) {
        float t = x - 2.0f * std::floor(x * 0.5f);  // 0 .. 2
        x = t <= 1.0f ? t : 2.0f - t;
        return true;
    }
    if (wrap) {
        x -= std::floor(x);
        return true;
    }
    return x >= 0.0f && x <= 1.0f;
}

// A derivative as a footprint extent: NaN is none, anything beyond a million tiles is as
// good as a million (and keeps the products below finite).
float clampDerivative(float d) {
    return std::isnan(d) ? 0.0f : std::min(std::fabs(d), 1e6f);
}

float clampFootprint(float w) { return std::min(w, 1.0f); }

}  // namespace

void UVGen::SetMapChannel(int ch) {
    channel_ = std::clamp(ch, 1, kMaxMapChannel);
}

bool UVGen::SetUScl(float v) {
    if (!std::isfinite(v) || v == 0.0f)
        return false;
    uScl_ = v;
    return true;
}

bool UVGen::SetVScl(float v) {
    if (!std::isfinite(v) || v == 0.0f)
        return false;
    vScl_ = v;
    return true;
}

Matrix3 UVGen::GetUVTransform() const {
    // uv' = (uv - o) * A + c with A = R(-angle) * S as a row-vector matrix.
    float c = std::cos(wAng_), s = std::sin(wAng_);
    Point3 r0(uScl_ * c, -vScl_ * s, 0.0f);
    Point3 r1(uScl_ * s, vScl_ * c, 0.0f);
    Point3 o(0.5f + uOffs_, 0.5f + vOffs_, 0.0f);
    Point3 t = Point3(0.5f, 0.5f, 0.0f) - (r0 * o.x + r1 * o.y);
    return Matrix3(r0, r1, Point3(0, 0, 1), t);
}

void UVGen::GetUV(ShadeContext& sc, Point2& uv, Point2& duv) const {
    Matrix3 tm = GetUVTransform();
    Point3 p = sc.UVW(channel_) * tm;
    Point3 d = sc.DUVW(channel_);
    float du = clampDerivative(d.x), dv = clampDerivative(d.y);
    uv = Point2(p.x, p.y);
    // A footprint of extent (du, dv) covers the box of its turned and scaled corners; one
    // wider than a tile sees the whole tile.
    duv = Point2(clampFootprint(std::fabs(tm[0].x) * du + std::fabs(tm[1].x) * dv),
                 clampFootprint(std::fabs(tm[0].y) * du + std::fabs(tm[1].y) * dv));
}

bool UVGen::TileUV(Point2& uv) const {
    if (!std::isfinite(uv.x) || !std::isfinite(uv.y))
        return false;
    bool inU = tileAxis(uv.x, tiling_ & U_WRAP, tiling_ & U_MIRROR);
    bool inV = tileAxis(uv.y, tiling_ & V_WRAP, tiling_ & V_MIRROR);
    return inU && inV;
}

void UVGen::GetBumpDP(ShadeContext& sc, Point3& dPdu, Point3& dPdv) const {
    Point3 dP[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    sc.DPdUVW(dP, channel_);
    // The surface directions of the map's own u and v: the channel's directions mixed by
    // the inverse of the transform's 2 x 2 part.
    Matrix3 tm = GetUVTransform();
    float a00 = tm[0].x, a01 = tm[0].y, a10 = tm[1].x, a11 = tm[1].y;
    float det = a00 * a11 - a01 * a10;
    if (std::fabs(det) < 1e-12f) {
        dPdu = dPdv = Point3(0, 0, 0);
        return;
    }
    float b00 = a11 / det, b01 = -a01 / det, b10 = -a10 / det, b11 = a00 / det;
    dPdu = Normalize(dP[0] * b00 + dP[1] * b01);
    dPdv = Normalize(dP[0] * b10 + dP[1] * b11);
}

Point3 UVGen::PerturbFromSlope(ShadeContext& sc, float dmdu, float dmdv) const {
    Point3 dPdu, dPdv;
    GetBumpDP(sc, dPdu, dPdv);
    return -(dPdu * dmdu + dPdv * dmdv);
}
