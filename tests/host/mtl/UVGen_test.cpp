/*
 * Checks how UVGen turns a shading context's channel coordinates into map coordinates and how it
 * guards its settings. Settings go in through the setters, GetUV reads uvw and duvw from a
 * TestShadeContext, and TileUV then folds the result in place and tells whether it lies on the
 * map. A new generator is built for each case, so settings do not leak between cases.
 */
#include "host/mtl/UVGen.h"

#include <cmath>

#include <gtest/gtest.h>

#include "tests/host/mtl/MtlTestSupport.h"

namespace {

constexpr float kEps = 1e-5f;
constexpr float kHalfPi = 1.57079632679f;

}  // namespace

TEST(UVGen, TransformsChannelCoordinatesIntoTextureSpace) {
    struct Case {
        const char* name;
        float uScl, vScl, uOffs, vOffs, angle;
        Point3 uvw, duvw;
        Point2 wantUV, wantDUV;
    };
    // Scale and rotation work about (0.5, 0.5), so u = 0.75 with scale 2 gives (0.75 - 0.5) * 2 +
    // 0.5 = 1. The offset is subtracted: 0.5 - 0.25 = 0.25. The quarter turn takes (0.25, 0) from
    // the centre to (0, -0.25), and the widths swap axes but stay positive.
    const Case cases[] = {
        {"identity", 1, 1, 0, 0, 0, {0.3f, 0.6f, 0}, {0.01f, 0.02f, 0}, {0.3f, 0.6f}, {0.01f, 0.02f}},
        {"tiling about the centre", 2, 3, 0, 0, 0, {0.75f, 0.5f, 0}, {0.1f, 0.2f, 0}, {1.0f, 0.5f}, {0.2f, 0.6f}},
        {"offset moves the map", 1, 1, 0.25f, -0.1f, 0, {0.5f, 0.5f, 0}, {0, 0, 0}, {0.25f, 0.6f}, {0, 0}},
        {"quarter turn", 1, 1, 0, 0, kHalfPi, {0.75f, 0.5f, 0}, {0.1f, 0.2f, 0}, {0.5f, 0.25f}, {0.2f, 0.1f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UVGen gen;
        gen.SetUScl(c.uScl);
        gen.SetVScl(c.vScl);
        gen.SetUOffs(c.uOffs);
        gen.SetVOffs(c.vOffs);
        gen.SetWAng(c.angle);
        TestShadeContext sc;
        sc.uvw = c.uvw;
        sc.duvw = c.duvw;
        Point2 uv, duv;
        gen.GetUV(sc, uv, duv);
        EXPECT_NEAR(uv.x, c.wantUV.x, kEps);
        EXPECT_NEAR(uv.y, c.wantUV.y, kEps);
        EXPECT_NEAR(duv.x, c.wantDUV.x, kEps);
        EXPECT_NEAR(duv.y, c.wantDUV.y, kEps);
    }
}

TEST(UVGen, TilingFoldsCoordinatesIntoTheUnitSquare) {
    struct Case {
        int flags;
        float u;
        bool wantOnMap;
        float wantU;
    };
    // Wrapping keeps the fraction, so -0.25 becomes 0.75. Mirroring has a period of 2: 1.25
    // reflects to 2 - 1.25 = 0.75, and 2.25 is back at 0.25. Without a flag the edge 1.0 still
    // counts as on the map.
    const Case cases[] = {
        {U_WRAP, 1.25f, true, 0.25f},   {U_WRAP, -0.25f, true, 0.75f},
        {U_MIRROR, 1.25f, true, 0.75f}, {U_MIRROR, 2.25f, true, 0.25f},
        {U_MIRROR, -0.25f, true, 0.25f}, {0, 1.25f, false, 0},
        {0, 1.0f, true, 1.0f},          {0, -0.01f, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " u " << c.u);
        UVGen gen;
        gen.SetTextureTiling(c.flags | V_WRAP);
        Point2 uv(c.u, 0.5f);
        EXPECT_EQ(gen.TileUV(uv), c.wantOnMap);
        if (c.wantOnMap) {
            EXPECT_NEAR(uv.x, c.wantU, kEps);
        }
    }
}

TEST(UVGen, BrokenCoordinatesFromTheContextAreContained) {
    UVGen gen;
    TestShadeContext sc;
    sc.uvw = Point3(NAN, 0.5f, 0);
    sc.duvw = Point3(INFINITY, NAN, 0);
    Point2 uv, duv;
    gen.GetUV(sc, uv, duv);
    // A NaN coordinate has to come out as off the map; the infinite width becomes 1 and the NaN
    // width 0.
    EXPECT_FALSE(gen.TileUV(uv));
    EXPECT_EQ(duv.x, 1.0f);
    EXPECT_EQ(duv.y, 0.0f);
}

TEST(UVGen, RefusesSettingsThatWouldBreakTheMap) {
    UVGen gen;
    EXPECT_FALSE(gen.SetUScl(0.0f));
    EXPECT_FALSE(gen.SetVScl(NAN));
    EXPECT_EQ(gen.GetUScl(), 1.0f);
    EXPECT_EQ(gen.GetVScl(), 1.0f);
    // Unlike a bad scale, which is refused, a channel out of range is clamped to the nearest end.
    gen.SetMapChannel(0);
    EXPECT_EQ(gen.GetMapChannel(), 1);
    gen.SetMapChannel(500);
    EXPECT_EQ(gen.GetMapChannel(), kMaxMapChannel);
}

TEST(UVGen, BumpDirectionsTurnWithTheMap) {
    UVGen gen;
    gen.SetWAng(kHalfPi);
    TestShadeContext sc;
    Point3 dPdu, dPdv;
    gen.GetBumpDP(sc, dPdu, dPdv);
    // Turned a quarter, the map's u runs along the surface's v and its v against u.
    EXPECT_NEAR((dPdu - Point3(0, 1, 0)).Length(), 0.0f, kEps);
    EXPECT_NEAR((dPdv - Point3(-1, 0, 0)).Length(), 0.0f, kEps);
}
