// The hemisphere estimators of GI: traced in the integrator's child from a real hit, under an
// environment whose irradiance is known.

#include <gtest/gtest.h>

#include <cmath>

#include "core/render/HemisphereSampleCallbacks.h"
#include "host/mtl/Texmap.h"
#include "tests/core/scene/HemisphereScene.h"

namespace {

// An environment whose radiance is the cosine of the view's angle to +Z (0 below the
// horizon): its irradiance over pi on a surface facing +Z is 2/3.
class CosineSky final : public Texmap {
public:
    AColor EvalColor(ShadeContext& sc) override {
        const float z = std::max(0.0f, sc.V().z);
        return AColor(z, z, z, 1.0f);
    }
};

TEST(HemisphereEstimators, UniformWhiteEnvironmentGivesIrradianceOne) {
    SceneFixture f;
    f.fd.giEnvColor = Color(1, 1, 1);
    HemisphereScene h(f);

    IrradianceSampleCallback irr(*h.parent, nullptr, nullptr);
    h.integrate(f, irr, 16);
    ASSERT_GT(irr.count, 0);
    EXPECT_NEAR(irr.colourSum.r / irr.count, 1.0f, 1e-3f);
    EXPECT_NEAR(irr.colourSum2.g / irr.count, 1.0f, 1e-5f);
    EXPECT_NEAR(irr.backgroundSum.b / irr.count, 1.0f, 1e-5f);
    EXPECT_EQ(irr.inverseDistanceSum, 0.0f); // nothing was hit

    GISampleCallback gi(*h.parent, nullptr, nullptr);
    h.integrate(f, gi, 16);
    ASSERT_GT(gi.count, 0);
    EXPECT_NEAR(gi.colourSum.r / gi.count, 1.0f, 1e-3f);

    SecondaryGISampleCallback secondary(h.parent->hit.normal);
    h.integrate(f, secondary, 16);
    ASSERT_GT(secondary.count, 0);
    EXPECT_NEAR(secondary.colourSum.r / secondary.count, 1.0f, 1e-3f);
}

TEST(HemisphereEstimators, DirectionsAreCosineWeighted) {
    CosineSky sky; // outlives the sequence, which sends it RenderEnd
    SceneFixture f;
    f.sd.giEnvMap = &sky;
    HemisphereScene h(f);
    GISampleCallback gi(*h.parent, nullptr, nullptr);
    h.integrate(f, gi, 32);
    ASSERT_GT(gi.count, 0);
    EXPECT_NEAR(gi.colourSum.r / gi.count, 2.0f / 3.0f, 0.01f);
}

TEST(HemisphereEstimators, OccluderAboveAddsItsDistanceAndBlocksTheSky) {
    SceneFixture f;
    f.fd.giEnvColor = Color(1, 1, 1);
    f.add(makeQuad(100.0f, 2.0f), "ceiling", makeLambert(Color(0, 0, 0)));
    HemisphereScene h(f);
    IrradianceSampleCallback irr(*h.parent, nullptr, nullptr);
    h.integrate(f, irr, 8);
    ASSERT_GT(irr.count, 0);
    EXPECT_LT(irr.colourSum.r / irr.count, 0.01f);
    // Every direction hits the ceiling at least 2 away, most much closer than 100.
    EXPECT_GT(irr.inverseDistanceSum, 0.0f);
    EXPECT_LE(irr.inverseDistanceSum / irr.count, 0.25f);
    // The background is still what each direction would see unoccluded.
    EXPECT_NEAR(irr.backgroundSum.r / irr.count, 1.0f, 1e-5f);
}

TEST(HemisphereEstimators, HorizonDirectionCountsOnlyForTheFirstTwo) {
    SceneFixture f;
    f.fd.giEnvColor = Color(1, 1, 1);
    HemisphereScene h(f);
    ContextLease child(f.pool, f.pool.newChildContext(h.parent, 2));
    Color out;

    IrradianceSampleCallback irr(*h.parent, nullptr, nullptr);
    int valid = 1;
    irr.sample2D(out, h.parent, child.get(), 0.0f, 0.25f, valid);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(irr.count, 1);

    SecondaryGISampleCallback secondary(h.parent->hit.normal);
    valid = 1;
    secondary.sample2D(out, h.parent, child.get(), 0.0f, 0.25f, valid);
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(secondary.count, 0);
    EXPECT_EQ(out, Color(0, 0, 0));
}

TEST(TangentFrame, IsOrthonormalAndFallsBackForANormalAlongTheFirstAxis) {
    const Point3 first = Point3(0.643782f, 0.98432f, 0.324632f).Normalize();
    for (const Point3& n : {Point3(0, 0, 1), Point3(1, 0, 0), first}) {
        const TangentFrame f = tangentFrame(n);
        EXPECT_NEAR(f.tangent.Length(), 1.0f, 1e-5f);
        EXPECT_NEAR(f.bitangent.Length(), 1.0f, 1e-5f);
        EXPECT_NEAR(f.tangent % n, 0.0f, 1e-5f);
        EXPECT_NEAR(f.bitangent % n, 0.0f, 1e-5f);
        EXPECT_NEAR(f.tangent % f.bitangent, 0.0f, 1e-5f);
    }
    const Point3 b(0.432902f, 0.43223f, 0.908953f);
    EXPECT_TRUE(near(tangentFrame(first).tangent, (first ^ b).Normalize(), 1e-4f));
}

} // namespace
