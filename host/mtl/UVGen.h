#pragma once
// The coordinate generator of a 2-D map: takes a map channel's (u, v) from the shade
// context and moves it into the map's own texture space by rotation, tiling and offset,
// then folds it into the unit square by the tiling flags.
//
// The transform, about the centre (0.5, 0.5) of the unit square:
//     uv' = S · R(−angle) · (uv − (0.5, 0.5) − offset) + (0.5, 0.5)
// with S = diag(uTiling, vTiling); so tiling 2 repeats the map twice across the channel's
// unit square, a positive offset moves the map towards +u / +v, and the angle turns it
// counter-clockwise. A generator is a plain value owned by its map; it is only read while
// rendering.

#include "host/core/Matrix3.h"
#include "host/core/Point.h"

class ShadeContext;

// Tiling flags of a map's coordinates (UVGen::GetTextureTiling).
constexpr int U_WRAP = 0x1;
constexpr int V_WRAP = 0x2;
constexpr int U_MIRROR = 0x4;
constexpr int V_MIRROR = 0x8;

class UVGen {
public:
    int GetMapChannel() const { return channel_; }
    // Clamped to 1 .. kMaxMapChannel.
    void SetMapChannel(int ch);

    float GetUOffs() const { return uOffs_; }
    float GetVOffs() const { return vOffs_; }
    float GetUScl() const { return uScl_; }
    float GetVScl() const { return vScl_; }
    float GetWAng() const { return wAng_; }  // radians
    void SetUOffs(float v) { uOffs_ = v; }
    void SetVOffs(float v) { vOffs_ = v; }
    // A tiling of 0 (or a non-finite one) would collapse the map; it is refused and the
    // old value kept. Answers whether the value was taken.
    bool SetUScl(float v);
    bool SetVScl(float v);
    void SetWAng(float radians) { wAng_ = radians; }

    // U_WRAP, V_WRAP, U_MIRROR, V_MIRROR.
    int GetTextureTiling() const { return tiling_; }
    void SetTextureTiling(int flags) { tiling_ = flags; }

    // The 2-D transform above as a matrix (row vectors, the translation in row 3).
    Matrix3 GetUVTransform() const;

    // The transformed (u, v) of the context's point, and its footprint: the extent of one
    // pixel in u and in v (from the context's UVW derivatives), both in texture space. A
    // footprint is at most one tile wide; NaN derivatives count as none, infinite ones as
    // the whole tile.
    void GetUV(ShadeContext& sc, Point2& uv, Point2& duv) const;
    // Folds uv into [0, 1] per axis by the tiling flags: wrapping repeats, mirroring
    // repeats every other tile mirrored. On an axis that neither wraps nor mirrors, a
    // coordinate outside [0, 1] answers false (the point lies off the map), and so does a
    // non-finite coordinate on any axis.
    bool TileUV(Point2& uv) const;
    // Unit surface directions in which the map's u and v grow at the context's point (for
    // bump mapping); zero vectors when the context has no derivatives.
    void GetBumpDP(ShadeContext& sc, Point3& dPdu, Point3& dPdv) const;
    // The normal perturbation of a height that rises by dmdu per unit of the map's u and
    // dmdv per unit of v: the normal tilts away from the rise along the surface directions
    // of GetBumpDP.
    Point3 PerturbFromSlope(ShadeContext& sc, float dmdu, float dmdv) const;

private:
    int channel_ = 1;
    float uOffs_ = 0.0f, vOffs_ = 0.0f;
    float uScl_ = 1.0f, vScl_ = 1.0f;
    float wAng_ = 0.0f;
    int tiling_ = U_WRAP | V_WRAP;
};
