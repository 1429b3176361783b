// What an irradiance lookup reads of a core shading context, and its visibility test.

#include <gtest/gtest.h>

#include "core/gi/RayLookupContext.h"
#include "tests/core/scene/HemisphereScene.h"

namespace {

TEST(RayLookupContext, TakesTheHitsPointNormalsAndPassAndTracesSegments) {
    SceneFixture f;
    f.add(makeQuad(100.0f, 2.0f), "ceiling", makeLambert(Color(0, 0, 0)));
    HemisphereScene h(f);
    RayContext& rc = *h.parent;
    rc.ray.contextKind = kContextGIPrepass;
    rc.ray.passWord = 2;
    rc.ray.diffuseDepth = 1;
    rc.ray.rayFlags = kRayGI;
    rc.hit.dPdx = Point3(0.5f, 0, 0);
    rc.hit.point = Point3(0.25f, 0, 0);

    RayLookupContext ctx(rc, 8.0f);
    EXPECT_EQ(ctx.rayContext, &rc);
    EXPECT_EQ(ctx.passKind, kContextGIPrepass);
    EXPECT_EQ(ctx.passIndex, 2);
    EXPECT_EQ(ctx.giDepth, 1);
    EXPECT_FALSE(ctx.hasInstance);
    EXPECT_EQ(ctx.surfacePoint, Point3(0.25f, 0, 0));
    EXPECT_EQ(ctx.faceNormal, Point3(0, 0, 1));
    EXPECT_EQ(ctx.dPdx, Point3(0.5f, 0, 0));
    EXPECT_EQ(ctx.firstPassSpacing, 8.0f);

    ctx.setRayFlags(kRayGI | IrradianceMap::kInSampleComputation);
    EXPECT_EQ(rc.ray.rayFlags, kRayGI | IrradianceMap::kInSampleComputation);

    // The ceiling at z = 2 blocks a segment through it, not one beside it.
    EXPECT_FALSE(ctx.segmentClear(Point3(0, 0, 1), Point3(0, 0, 3)));
    EXPECT_TRUE(ctx.segmentClear(Point3(0, 0, 1), Point3(0.5f, 0, 1)));
    EXPECT_TRUE(ctx.segmentClear(Point3(0, 0, 1), Point3(0, 0, 1.9f)));
}

} // namespace
