#include "common/gi/IrradianceMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/gi/TangentFrame.h"

namespace {

// A shading context on the plane z = 0 facing +Z, one unit of world per pixel.
class TestContext final : public IrradianceLookupContext {
public:
    TestContext() {
        dPdx = Point3(1, 0, 0);
        dPdy = Point3(0, 1, 0);
        rayDirection = Point3(0, 0, -1);
    }
    void at(float x, float y) {
        surfacePoint = Point3(x, y, 0);
        screenX = x;
        screenY = y;
    }
    void prepass(int index) {
        passKind = IrradianceMap::kPassKindPrepass;
        passIndex = index;
    }
    bool segmentClear(const Point3& a, const Point3& b) override {
        segments++;
        return !wall || (a.x - wallX) * (b.x - wallX) > 0;
    }
    void setRayFlags(int f) override {
        flagsSeen = f;
        rayFlags = f;
    }

    bool wall = false; // a wall at x = wallX blocks segments across it
    float wallX = 0;
    int segments = 0;
    int flagsSeen = 0;
};

// Computes a sample whose colour is its x coordinate.
class TestComputer final : public SampleComputer {
public:
    Color& computeSample(Color& out, RayContext*, IrradianceMap&, IrradianceSample& s) override {
        calls++;
        s.irradiance[0] = s.position[0];
        s.irradiance[1] = 0.5f;
        s.irradiance2[2] = 0.25f;
        s.hitDistance = 100.0f;
        out = Color(s.irradiance[0], s.irradiance[1], s.irradiance[2]);
        return out;
    }
    int calls = 0;
};

IrradianceMapSettings worldSettings() {
    IrradianceMapSettings s;
    s.screenSpace = 0;
    s.lookupMode = 0;
    s.interpolationType = 0;
    s.interpSamples = 4;
    s.calcInterpSamples = 4;
    return s;
}

IrradianceSample sampleAt(float x, float y, float colour, int level = 0) {
    IrradianceSample s;
    s.position[0] = x;
    s.position[1] = y;
    s.normal[2] = 1;
    s.direction[2] = -1;
    s.irradiance[0] = s.irradiance[1] = s.irradiance[2] = colour;
    s.level = level;
    s.hitDistance = 100.0f;
    return s;
}

Color lookup(IrradianceMap& map, TestContext& ctx, TestComputer& comp, Color* second = nullptr) {
    Color out;
    return map.getIrradiance(out, ctx, comp, 0.0f, Color(1, 1, 1), second);
}

TEST(IrradianceMap, SettingsAreStoredTransformed) {
    IrradianceMap map;
    IrradianceMapSettings s;
    s.colorThreshold = 0.4f;
    s.normalThreshold = 0.5f;
    s.distThreshold = 0.1f;
    s.insertImmediately = 1;
    s.multithreaded = 0;
    map.applySettings(s);
    EXPECT_FLOAT_EQ(map.colorThreshold(), 0.04436127f);
    EXPECT_EQ(map.normalThreshold(), 0.5f);
    EXPECT_FLOAT_EQ(map.distThreshold(), 0.8128305f);
    EXPECT_EQ(map.currentPass(), -1);
    EXPECT_EQ(map.lockReads(), 0);
    s.multithreaded = 1;
    map.applySettings(s);
    EXPECT_EQ(map.lockReads(), 1);
}

TEST(IrradianceMap, BypassComputesAScratchSampleAndKeepsNothing) {
    IrradianceMap map;
    map.applySettings(worldSettings());
    TestComputer comp;
    for (int which = 0; which < 3; which++) {
        TestContext ctx;
        ctx.at(3, 0);
        ctx.prepass(0);
        if (which == 0)
            ctx.rayFlags = IrradianceMap::kInSampleComputation;
        else if (which == 1)
            ctx.giOn = 0;
        else
            ctx.firstDiffuseType = 2;
        Color second;
        EXPECT_EQ(lookup(map, ctx, comp, &second).g, 0.5f);
        EXPECT_EQ(second.b, 0.25f);
    }
    EXPECT_EQ(comp.calls, 3);
    EXPECT_EQ(map.recordCount(), 0);
}

TEST(IrradianceMap, PassLookupsCreateSamplesWhereCoverageIsPoor) {
    IrradianceMap map;
    map.applySettings(worldSettings());
    TestComputer comp;
    TestContext ctx;
    ctx.prepass(0);
    // An empty map: a new sample, computed with the sample-computation flag set and cleared.
    ctx.at(0, 0);
    EXPECT_EQ(lookup(map, ctx, comp).r, 0.0f);
    EXPECT_EQ(comp.calls, 1);
    EXPECT_EQ(ctx.flagsSeen & IrradianceMap::kInSampleComputation, 0);
    EXPECT_EQ(map.recordCount(), 1);
    // One front neighbour of k = 4: 3 * 1 < 4, so another sample.
    ctx.at(0.5f, 0);
    lookup(map, ctx, comp);
    EXPECT_EQ(comp.calls, 2);
    // A sample within 1e-18 blocks a new one, whatever the thresholds say.
    ctx.at(0, 0);
    lookup(map, ctx, comp);
    EXPECT_EQ(comp.calls, 2);
    EXPECT_EQ(map.recordCount(), 2);
    // A secondary-GI context never creates one.
    ctx.at(10, 10);
    ctx.giDepth = 1;
    lookup(map, ctx, comp);
    EXPECT_EQ(comp.calls, 2);
}

TEST(IrradianceMap, TheCentroidTestStartsWithTheSecondPass) {
    // Four samples west of the point: the nearest within the base radius, their centroid
    // beyond it.
    for (int pass : {0, 1}) {
        IrradianceMap map;
        IrradianceMapSettings s = worldSettings();
        s.colorThreshold = 100.0f;
        s.distThreshold = 0.0f;
        map.applySettings(s);
        for (int i = 0; i < 4; i++)
            map.addSample(sampleAt(i == 0 ? -1.0f : -3.0f - 0.2f * i, 0.05f * i, 1.0f));
        TestComputer comp;
        TestContext ctx;
        ctx.prepass(pass);
        ctx.firstPassSpacing = 2.0f; // base radius 2: the nearest (at 1) is within it
        ctx.at(0, 0);
        lookup(map, ctx, comp);
        EXPECT_EQ(comp.calls, pass == 0 ? 0 : 1) << pass;
    }
}

TEST(IrradianceMap, RenderLookupsNeverAddAndInterpolate) {
    IrradianceMap map;
    map.applySettings(worldSettings());
    map.addSample(sampleAt(-1, 0, 0.2f));
    map.addSample(sampleAt(1, 0, 0.6f));
    TestComputer comp;
    TestContext ctx;
    ctx.at(0, 0);
    const Color c = lookup(map, ctx, comp);
    EXPECT_EQ(comp.calls, 0);
    EXPECT_EQ(map.recordCount(), 2);
    EXPECT_NEAR(c.r, 0.4f, 1e-5f);
    EXPECT_EQ(map.currentPass(), IrradianceMap::kRenderPass);
    // An empty neighbourhood (a deeper-level sample only) is black.
    IrradianceMap deep;
    deep.applySettings(worldSettings());
    deep.addSample(sampleAt(0, 0, 1.0f, 3));
    EXPECT_EQ(lookup(deep, ctx, comp), Color(0, 0, 0));
}

TEST(IrradianceMap, ShowSamplesPaintsDotsWithinTwoFootprints) {
    IrradianceMap map;
    IrradianceMapSettings s = worldSettings();
    s.showSamples = 1;
    map.applySettings(s);
    map.addSample(sampleAt(0, 0, 0.9f));
    TestComputer comp;
    TestContext ctx;
    ctx.at(1.9f, 0);
    EXPECT_EQ(lookup(map, ctx, comp).r, 0.9f);
    ctx.at(2.1f, 0);
    EXPECT_EQ(lookup(map, ctx, comp).r, 0.0f);
}

TEST(IrradianceMap, LookupModeTwoUsesRadiiSetByThePassSwitch) {
    IrradianceMap map;
    IrradianceMapSettings s = worldSettings();
    s.lookupMode = 2;
    s.interpSamples = 3;
    map.applySettings(s);
    map.addSample(sampleAt(0, 0, 0.3f));
    map.addSample(sampleAt(1, 0, 0.3f));
    map.setPass(IrradianceMap::kRenderPass, true);
    for (BlockIterator<IrradianceSample> it = map.recordsBegin(); auto* p = it.next();)
        EXPECT_EQ(p->radiusSq, 1e18f); // fewer than k samples
    map.addSample(sampleAt(3, 0, 0.3f));
    map.setPass(IrradianceMap::kRenderPass, true);
    for (BlockIterator<IrradianceSample> it = map.recordsBegin(); auto* p = it.next();) {
        const float far = p->position[0] == 0 ? 9.0f : (p->position[0] == 1 ? 4.0f : 9.0f);
        EXPECT_EQ(p->radiusSq, far) << p->position[0];
    }
    // A render lookup collects the samples whose radius covers the point.
    TestComputer comp;
    TestContext ctx;
    ctx.at(0.4f, 0);
    EXPECT_NEAR(lookup(map, ctx, comp).r, 0.3f, 1e-6f);
}

TEST(IrradianceMap, VisibilityTestRejectsASampleBehindAWall) {
    IrradianceMapSettings s = worldSettings();
    for (bool check : {false, true}) {
        IrradianceMap map;
        map.applySettings(s);
        map.addSample(sampleAt(-1, 0, 0.2f));
        map.addSample(sampleAt(1, 0, 0.8f));
        map.addSample(sampleAt(-1.2f, 0.1f, 0.2f));
        TestComputer comp;
        TestContext ctx;
        ctx.checkSampleVisibility = check;
        ctx.wall = true;
        ctx.wallX = 0.5f;
        ctx.at(0, 0);
        const float r = lookup(map, ctx, comp).r;
        if (check)
            EXPECT_NEAR(r, 0.2f, 0.001f);
        else
            EXPECT_GT(r, 0.3f);
        EXPECT_EQ(ctx.segments, check ? 3 : 0);
    }
}

TEST(IrradianceMap, ScreenModeKeysByNodeAndRayLevel) {
    IrradianceMap map;
    IrradianceMapSettings s = worldSettings();
    s.screenSpace = 1;
    map.applySettings(s);
    map.addSample(sampleAt(0, 0, 0.5f, 7 * 65536 + 1));
    map.addSample(sampleAt(1, 0, 0.9f, 8 * 65536 + 1));
    map.addSample(sampleAt(0, 1, 0.1f, 7 * 65536 + 0));
    TestComputer comp;
    TestContext ctx;
    ctx.at(0.2f, 0.1f);
    ctx.nodeID = 7;
    ctx.rayLevel = 1;
    EXPECT_EQ(lookup(map, ctx, comp).r, 0.5f);
}

TEST(QuadrantSearch, RaisesKAndBalancesTheQuadrants) {
    IrradianceMap map;
    map.applySettings(worldSettings());
    std::vector<SampleEntry> entries(16);
    auto query = [&](int k) {
        IrradianceMap::Query q{};
        q.normal[2] = 1;
        q.maxCount = k;
        q.flattenFactor = 1.0f;
        q.radiusSq = 1e18f;
        q.entries = entries.data();
        return q;
    };
    const TangentFrame f = tangentFrame(Point3(0, 0, 1));
    // Samples around the origin in all four quadrants, three per quadrant.
    for (int qd = 0; qd < 4; qd++)
        for (int i = 1; i <= 3; i++) {
            const float s1 = qd & 1 ? -1.0f : 1.0f, s2 = qd & 2 ? -1.0f : 1.0f;
            const Point3 p = f.tangent * (s1 * 0.5f * i) + f.bitangent * (s2 * 0.3f * i);
            map.addSample(sampleAt(p.x, p.y, static_cast<float>(qd)));
        }
    IrradianceMap::Query q = query(5);
    map.findNearestByQuadrant(q, static_cast<const AcceptAllRecords*>(nullptr));
    EXPECT_EQ(q.maxCount, 8);
    ASSERT_EQ(q.count, 8);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(q.entries[i].record->irradiance[0], static_cast<float>(i / 2)) << i;
        if (i % 2 == 0) { // the farther of each quadrant first
            EXPECT_GE(q.entries[i].distSq, q.entries[i + 1].distSq);
        }
    }

    // Every sample in quadrant 0: two come back, and the bound is 5 times the farther.
    IrradianceMap one;
    one.applySettings(worldSettings());
    for (int i = 1; i <= 4; i++) {
        const Point3 p = f.tangent * (0.5f * i) + f.bitangent * (0.2f * i);
        one.addSample(sampleAt(p.x, p.y, 0));
    }
    IrradianceMap::Query q2 = query(8);
    one.findNearestByQuadrant(q2, static_cast<const AcceptAllRecords*>(nullptr));
    ASSERT_EQ(q2.count, 2);
    EXPECT_EQ(q2.radiusSq, 5.0f * q2.entries[0].distSq);

    // An offset with D . t1 = 0 exactly (straight along the normal) falls in quadrant 0,
    // which comes first, ahead of a sample of quadrant 1.
    IrradianceMap edge;
    edge.applySettings(worldSettings());
    const Point3 west = f.tangent * -1.0f + f.bitangent * 0.5f;
    edge.addSample(sampleAt(west.x, west.y, 1));
    IrradianceSample above = sampleAt(0, 0, 0);
    above.position[2] = 0.5f;
    edge.addSample(above);
    IrradianceMap::Query q3 = query(4);
    edge.findNearestByQuadrant(q3, static_cast<const AcceptAllRecords*>(nullptr));
    ASSERT_EQ(q3.count, 2);
    EXPECT_EQ(q3.entries[0].record->irradiance[0], 0.0f);
    EXPECT_EQ(q3.entries[1].record->irradiance[0], 1.0f);
}

TEST(IrradianceMap, AMapThatGrowsWhileRenderingAddsWhereUncoveredAndInterpolatesElsewhere) {
    IrradianceMap map;
    IrradianceMapSettings s = worldSettings();
    s.addWhileRendering = 1;
    s.insertImmediately = 0; // render-time samples are inserted at once all the same
    s.colorThreshold = 100.0f;
    s.distThreshold = 0.0f;
    map.applySettings(s);
    TestComputer comp;
    TestContext ctx; // a render lookup
    ctx.firstPassSpacing = 4.0f;
    // An empty map, then a point with one front neighbour of k = 4: a sample each.
    ctx.at(0, 0);
    EXPECT_EQ(lookup(map, ctx, comp).r, 0.0f);
    ctx.at(1, 0);
    EXPECT_EQ(lookup(map, ctx, comp).r, 1.0f);
    EXPECT_EQ(comp.calls, 2);
    EXPECT_EQ(map.recordCount(), 2);
    // Between them the two cover the point: interpolated, nothing computed.
    ctx.at(0.5f, 0.1f);
    const Color c = lookup(map, ctx, comp);
    EXPECT_EQ(comp.calls, 2);
    EXPECT_GT(c.r, 0.0f);
    EXPECT_LT(c.r, 1.0f);
    // Far beyond the base radius: a new one.
    ctx.at(40, 0);
    EXPECT_EQ(lookup(map, ctx, comp).r, 40.0f);
    EXPECT_EQ(map.recordCount(), 3);
    // Beyond a diffuse bounce the value is computed and not kept.
    ctx.at(80, 0);
    ctx.giDepth = 1;
    EXPECT_EQ(lookup(map, ctx, comp).g, 0.5f);
    EXPECT_EQ(comp.calls, 4);
    EXPECT_EQ(map.recordCount(), 3);
}

} // namespace
