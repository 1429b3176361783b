// The GI engines at a shading point: which engine answers at which depth with how many
// hemisphere rays and which multipliers, the matte entry, and the outputs of the hemisphere
// integral at its limits. The environment is white and counts the directions that reach it.

#include <gtest/gtest.h>

#include <atomic>

#include "core/geometry/ObjectProperties.h"
#include "core/gi/BRDF.h"
#include "core/gi/GlobIllumMap.h"
#include "core/gi/HemisphereIntegration.h"
#include "core/render/HemisphereSampleCallbacks.h"
#include "host/mtl/Texmap.h"
#include "tests/core/scene/HemisphereScene.h"

namespace {

// Constant white makes the average over the hemisphere exactly 1, so each expected value below is
// plain arithmetic on diffuse colour and multipliers, with no sampling noise to allow for.
class CountingSky final : public Texmap {
public:
    AColor EvalColor(ShadeContext&) override {
        rays++;
        return AColor(1, 1, 1, 1);
    }
    // Nothing sets this back to zero, so each case that counts rays builds a fresh scene.
    std::atomic<int> rays{0};
};

// Diffuse is 0.5 so that a result shows whether the BRDF's colour was applied: without a BRDF the
// colour counts as 1. The black eval keeps direct light from adding anything.
class GreyBRDF final : public BRDF {
public:
    Color& getDiffuse(Color& out) override { return out = Color(0.5f, 0.5f, 0.5f); }
    Color& eval(Color& out, const Point3&, bool, bool) override { return out = Color(0, 0, 0); }
    bool useIrradianceMap() override { return true; }
};

// Settings chosen so that every engine's ray count and multiplier differ.
void engineSettings(OrvoParams& p) {
    // Hemisphere ray counts are squares of the subdivisions: 3 gives 9 rays, 2 gives 4 and 5 gives
    // 25. A count alone therefore tells which setting an engine read.
    p.gi_on = 1;
    p.gi_primaryMultiplier = 2.0f;
    p.gi_secondaryMultiplier = 0.25f;
    p.gi_direct_subdivs = 3;
    p.gi_secondary_subdivs = 2;
    p.gi_irradmap_subdivs = 5;
    p.photonMap_bounces = 4;
    // Depths below 5 are still answered by the secondary engine; depth 5 itself is already
    // refused.
    p.gi_secondary_depth = 5;
    p.caustics_on = 0;
    p.qmc_adaptive_amount = 0.0f;
    p.qmc_adaptive_threshold = 0.0f;
    p.qmc_adaptToResult = 0.0f; // the path's weight does not thin the rays
}

// Tests edit f.sd.params between building this and building a HemisphereScene, because the
// latter's constructor begins the sequence.
struct EngineScene {
    EngineScene() {
        f.sd.giEnvMap = &sky;
        engineSettings(f.sd.params);
        auto gi = std::make_unique<GlobIllumMap>();
        // The raw pointer must be taken before the move, which empties gi. The core owns the
        // manager from then on, so manager_ is valid only as long as f is.
        manager_ = gi.get();
        f.core.setGIManager(std::move(gi));
    }
    GlobIllumMap& manager() { return *manager_; }

    CountingSky sky; // outlives the sequence
    SceneFixture f;
    GlobIllumMap* manager_ = nullptr;
};

TEST(GIEngines, ComputeGIFollowsTheEngineTablesByDepth) {
    struct Case {
        const char* name;
        int giOn, depth, first, second;
        float giReceive, giGenerate; // negative: no object properties
        int rays;
        float value; // of each channel, d = 0.5
    };
    // Depth 0 uses the first engine and greater depths the second. The row with receive 0.5 gives
    // 0.5 diffuse x 2.0 primary x 0.5 receive = 0.5 from 3 x 3 = 9 rays, while "secondary direct"
    // gives 0.5 x 0.25 = 0.125 from 2 x 2 = 4. Receive scales the first bounce, and a generate of
    // 0 stops the second before any ray is traced.
    const Case cases[] = {
        {"off", 0, 0, 2, 2, -1, -1, 0, 0.0f},
        {"primary map (empty)", 1, 0, 0, 2, -1, -1, 0, 0.0f},
        {"primary photons decline", 1, 0, 1, 2, -1, -1, 0, 0.0f},
        {"primary direct", 1, 0, 2, 2, -1, -1, 9, 0.5f * 2.0f},
        {"primary direct, receive 0.5", 1, 0, 2, 2, 0.5f, 1, 9, 0.5f * 1.0f},
        {"primary direct, receive off", 1, 0, 2, 2, 0.0f, 1, 0, 0.0f},
        {"primary other value", 1, 0, 3, 2, -1, -1, 0, 0.0f},
        {"secondary none", 1, 1, 2, 0, -1, -1, 0, 0.0f},
        {"secondary photons traced", 1, 1, 2, 1, -1, -1, 16, 0.5f},
        {"secondary direct", 1, 2, 2, 2, -1, -1, 4, 0.5f * 0.25f},
        {"secondary, generate off", 1, 1, 2, 2, 1, 0.0f, 0, 0.0f},
        {"secondary at the depth limit", 1, 5, 2, 2, -1, -1, 0, 0.0f},
        {"secondary other value", 1, 1, 2, 7, -1, -1, 0, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineScene s;
        OrvoParams& p = s.f.sd.params;
        p.gi_on = c.giOn;
        p.gi_firstDiffuse_type = c.first;
        p.gi_secondDiffuse_type = c.second;
        // The parameters have to be final here, since this constructor begins the sequence. The
        // parent context exists only afterwards, so the depth is set on it next.
        HemisphereScene h(s.f);
        h.parent->ray.diffuseDepth = c.depth;
        ObjectProperties props;
        if (c.giReceive >= 0) {
            props.giReceive = c.giReceive;
            props.giGenerate = c.giGenerate;
            h.parent->objectProperties = &props;
        }
        GreyBRDF brdf;
        // Starting at 9 makes the rows that expect 0 prove that black was written, not that the
        // output was left alone.
        Color out(9, 9, 9);
        s.manager().computeGI(out, *h.parent, &brdf);
        // The count separates an engine that declined from one that traced rays and came out
        // black.
        EXPECT_EQ(s.sky.rays.load(), c.rays);
        EXPECT_NEAR(out.r, c.value, 1e-5f);
        EXPECT_NEAR(out.b, c.value, 1e-5f);
    }
}

TEST(GIEngines, WithoutABRDFTheDiffuseColourIsWhite) {
    EngineScene s;
    s.f.sd.params.gi_firstDiffuse_type = 2;
    HemisphereScene h(s.f);
    Color out;
    s.manager().computeGI(out, *h.parent, nullptr);
    // White diffuse 1 x primary multiplier 2.0 = 2.0, where GreyBRDF would have given 1.0.
    EXPECT_NEAR(out.g, 2.0f, 1e-5f);
}

TEST(GIEngines, ShadeGIIntegratesTheMapsSubdivisionsForEnginesOneAndTwo) {
    for (int engine : {1, 2}) {
        SCOPED_TRACE(engine);
        EngineScene s;
        s.f.sd.params.gi_firstDiffuse_type = engine;
        HemisphereScene h(s.f);
        ObjectProperties props;
        props.giReceive = 0.5f;
        h.parent->objectProperties = &props;
        Color unoccluded(9, 9, 9), gi(9, 9, 9);
        s.manager().shadeGI(*h.parent, unoccluded, gi);
        // 25 is 5 x 5 from the irradiance map's subdivisions, not the 3 x 3 that computeGI uses
        // for engine 2.
        EXPECT_EQ(s.sky.rays.load(), 25);
        // No BRDF is involved, so the 0.5 here is the receive factor: 0.5 x 2.0 = 1.0. Nothing
        // stands above the surface, hence the unoccluded value is the same.
        EXPECT_NEAR(gi.r, 0.5f * 2.0f, 1e-5f);
        EXPECT_NEAR(unoccluded.r, 0.5f * 2.0f, 1e-5f);
    }
    // With GI off both outputs are still overwritten, so a caller may pass uninitialised colours.
    EngineScene s;
    s.f.sd.params.gi_on = 0;
    HemisphereScene h(s.f);
    Color unoccluded(9, 9, 9), gi(9, 9, 9);
    s.manager().shadeGI(*h.parent, unoccluded, gi);
    EXPECT_EQ(gi, Color(0, 0, 0));
    EXPECT_EQ(unoccluded, Color(0, 0, 0));
}

TEST(GIEngines, HemisphereIntegralAtItsLimits) {
    // At the secondary depth: black, the outputs untouched, no ray.
    {
        EngineScene s;
        HemisphereScene h(s.f);
        // Equal to gi_secondary_depth, the first depth at which the integral returns early.
        h.parent->ray.diffuseDepth = 5;
        GradientBlock g;
        g.rows[1][2] = 7.0f;
        float distance = 3.0f;
        Color out(9, 9, 9);
        integrateHemisphereGI(out, *h.parent, 4, 1.0f, &g, &distance, Color(1, 1, 1));
        EXPECT_EQ(out, Color(0, 0, 0));
        EXPECT_EQ(g.rows[1][2], 7.0f);
        EXPECT_EQ(distance, 3.0f);
        EXPECT_EQ(s.sky.rays.load(), 0);
    }
    // Open sky: every ray valid, none hit anything.
    {
        EngineScene s;
        HemisphereScene h(s.f);
        float distance = 0.0f;
        GradientBlock g;
        Color out;
        integrateHemisphereGI(out, *h.parent, 4, 3.0f, &g, &distance, Color(1, 1, 1));
        EXPECT_NEAR(out.r, 1.0f, 1e-5f); // the multiplier weights the paths only
        EXPECT_EQ(distance, kNothingHitDistance);
        Color unoccluded;
        // Same scene and same multiplier of 3.0 as the call above, so the two results, 1 and 3,
        // differ only by where the multiplier is applied.
        integrateHemisphereGIMatte(out, *h.parent, 4, 3.0f, unoccluded, nullptr, &distance,
                                   nullptr);
        EXPECT_NEAR(out.r, 3.0f, 1e-5f); // the matte form applies it
        EXPECT_EQ(distance, kNothingHitDistance);
    }
    // No valid direction: the hemisphere about the shading normal lies wholly below the
    // geometric normal.
    {
        EngineScene s;
        s.f.sd.params.gi_firstDiffuse_type = 2;
        HemisphereScene h(s.f);
        // Only the shading normal is flipped; geometricNormal keeps the +Z that HemisphereScene
        // gave it, so the two hemispheres do not overlap.
        h.parent->hit.normal = Point3(0, 0, -1);
        float distance = 0.0f;
        GradientBlock g;
        g.rows[0][0] = 5.0f;
        Color out(9, 9, 9);
        integrateHemisphereGI(out, *h.parent, 2, 1.0f, &g, &distance, Color(1, 1, 1));
        EXPECT_EQ(out, Color(0, 0, 0));
        // Unlike the early return at the depth limit, this path clears the gradients, and it
        // reports a distance of its own.
        EXPECT_EQ(g.rows[0][0], 0.0f);
        EXPECT_EQ(distance, kNoValidDirectionDistance);
    }
}

TEST(GIEngines, NoStoringAreaLightLeavesTheSampleUnchanged) {
    EngineScene s;
    s.f.addLight(OMNI_LIGHT, Point3(0, 0, 5));
    HemisphereScene h(s.f);
    IrradianceSample sample;
    // Non-zero starting values reveal clearing as well as adding.
    sample.irradiance[1] = 0.25f;
    sample.gradient[2][0] = 0.5f;
    const IrradianceSample before = sample;
    addStoredLights(*h.parent, sample);
    EXPECT_EQ(sample.irradiance[1], before.irradiance[1]);
    EXPECT_EQ(sample.gradient[2][0], before.gradient[2][0]);
}

} // namespace
