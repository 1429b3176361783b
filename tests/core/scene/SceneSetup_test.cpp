// The scene setup's notification rounds and scene maps, the geometry step, the tracer's colour
// services, and a render driven through the exported render API.

#include <gtest/gtest.h>

#include <cmath>

#include "core/scene/SceneAccelerators.h"
#include "core/render/StaticSceneTracer.h"
#include "host/mtl/Texmap.h"
#include "tests/core/scene/SceneFixture.h"

namespace {

// A white map that counts the render notifications it receives.
class CountingMap final : public Texmap {
public:
    // The counters belong to the caller and must outlive the map. The material that uses the map
    // may free it, so a test reads the counts from its own variables.
    explicit CountingMap(int* begins, int* ends) : begins_(begins), ends_(ends) {}
    AColor EvalColor(ShadeContext&) override { return AColor(1, 1, 1, 1); }
    int RenderBegin(TimeValue, uint32_t) override { return ++*begins_; }
    int RenderEnd(TimeValue) override { return ++*ends_; }

private:
    int* begins_;
    int* ends_;
};

TEST(SceneSetup, SharedMapsAndMaterialsAreListedAndNotifiedOnce) {
    int begins = 0, ends = 0;
    {
        SceneFixture f;
        auto* map = new CountingMap(&begins, &ends);
        map->SetAutoDelete(true); // freed with the last material that uses it
        StdMat* a = makeLambert();
        StdMat* b = makeLambert();
        a->SetSubTexmap(ID_DI, map);
        b->SetSubTexmap(ID_DI, map);
        // Duplicates arise at two levels here: material a sits on two nodes, and both materials
        // share the one map.
        f.add(makeQuad(1.0f, 0.0f, -2.0f), "a1", a);
        f.add(makeQuad(1.0f, 0.0f, 2.0f), "a2", a);
        f.add(makeQuad(1.0f, 0.0f, 0.0f, 3.0f), "b", b);
        f.add(makeQuad(1.0f, 0.0f, 0.0f, -3.0f), "plain"); // no material: nothing listed
        f.begin();
        EXPECT_EQ(f.core.renderInstances.size(), 4u);
        // The list runs in node order with each material ahead of its map. The second visit to a
        // adds nothing, and b follows map directly because its map is already listed.
        EXPECT_EQ(f.core.sceneMaps, (std::vector<MtlBase*>{a, map, b}));
        EXPECT_EQ(begins, 1);
        // Ending by hand lets the end count and the emptied lists be checked while the core still
        // exists. The fixture's destructor calls end() again, which then returns at once.
        f.end();
        EXPECT_EQ(ends, 1);
        EXPECT_TRUE(f.core.sceneMaps.empty());
        EXPECT_TRUE(f.core.renderInstances.empty());
        EXPECT_TRUE(f.core.renderLights.empty());
    }
}

TEST(SceneSetup, HiddenAndUnrenderableNodesGetNoInstance) {
    for (int renderHidden : {0, 1}) {
        SceneFixture f;
        f.sd.params.renderHidden = renderHidden;
        f.add(makeQuad(1.0f), "shown");
        f.add(makeQuad(1.0f), "hidden")->Hide(TRUE);
        f.add(makeQuad(1.0f), "unrenderable")->SetRenderable(FALSE);
        f.begin();
        // The hidden node gets an instance only when renderHidden is 1. The unrenderable one is
        // left out in both rounds.
        ASSERT_EQ(f.core.renderInstances.size(), renderHidden ? 2u : 1u);
        // An instance's index is its node's render id.
        EXPECT_EQ(f.scene.FindNode("shown")->GetRenderID(), 0);
        if (renderHidden) {
            EXPECT_EQ(f.scene.FindNode("hidden")->GetRenderID(), 1);
        }
    }
}

TEST(GeometryCompile, SceneBoxAndMemoryLinesFromTheBuiltTrees) {
    SceneFixture f;
    f.add(makeQuad(2.0f, 1.0f, 3.0f), "quad", makeLambert());
    f.begin();
    // The quad has half side 2 and its centre at x = 3, so x runs from 3 - 2 = 1 to 3 + 2 = 5, y
    // from -2 to 2, and z is 1 throughout.
    const Box& box = f.core.sceneBox;
    EXPECT_FLOAT_EQ(box.min[0], 1.0f);
    EXPECT_FLOAT_EQ(box.max[0], 5.0f);
    EXPECT_FLOAT_EQ(box.min[1], -2.0f);
    EXPECT_FLOAT_EQ(box.max[2], 1.0f);
    EXPECT_EQ(f.steps.accelerators->staticTree.faceCount(), 2);
    bool sdtree = false;
    // The size of a filled tree is not fixed here, so only the start of its line is looked for.
    // The line for SDTree2 is compared whole, since that tree takes 0 bytes, and MBTree must print
    // no line at all.
    for (const std::string& l : f.console.lines)
        sdtree |= l.find("SDTree takes ") != std::string::npos;
    EXPECT_TRUE(sdtree);
    EXPECT_TRUE(f.console.logged("SDTree2 takes 0 bytes (0.0 MBytes)\r\n"));
    for (const std::string& l : f.console.lines)
        EXPECT_EQ(l.find("MBTree takes"), std::string::npos);
}

TEST(GeometryCompile, EmptySceneLeavesTheBoxInverted) {
    SceneFixture f;
    f.begin();
    // With min above max on each axis, the box contains no point, and the first point added to it
    // would set both ends.
    for (int a = 0; a < 3; a++) {
        EXPECT_EQ(f.core.sceneBox.min[a], 1e20f);
        EXPECT_EQ(f.core.sceneBox.max[a], -1e20f);
    }
    // With nothing to hit, the sample carries the frame's background colour and a z far along the
    // camera's -Z direction.
    const SampleResult s = f.sample(10, 10);
    EXPECT_EQ(s.hitObject, nullptr);
    EXPECT_EQ(s.unclamped, f.fd.background);
    EXPECT_EQ(s.z, -1e18f);
}

TEST(GeometryCompile, ASequenceWithoutAConsoleBuildsAndRenders) {
    SceneFixture f;
    f.sd.console = nullptr;
    f.add(makeQuad(5.0f), "floor", makeLambert());
    f.addLight(DIR_LIGHT, Point3(0, 0, 3));
    // The fall size is wide against the floor's half side of 5, which keeps the sampled point
    // within the light's beam.
    static_cast<GenLight*>(f.scene.FindNode("light")->GetObjectRef())->SetFallsize(0, 100.0f);
    f.begin();
    EXPECT_GT(f.steps.accelerators->staticTree.nodes().size(), 0u);
    // Pixel (32, 32) is the middle of the 64 pixel image. The light falls straight down on a white
    // Lambert surface there, so the result is 1.
    EXPECT_NEAR(f.sample(32, 32).unclamped.r, 1.0f, 1e-4f);
}

struct MappingCase {
    const char* name;
    int type;
    float dark, bright;
    Color in, out;
};

class ColourMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(ColourMapping, MapsBySettings) {
    const MappingCase& c = GetParam();
    SceneFixture f;
    // begin() hands both records to the core, so the case's settings have to be in place before
    // it.
    f.sd.params.colorMapping_type = c.type;
    f.fd.darkMult = c.dark;
    f.fd.brightMult = c.bright;
    f.begin();
    const Color m = StaticSceneTracer::applyColorMapping(f.core, c.in);
    EXPECT_NEAR(m.r, c.out.r, 1e-5f);
    EXPECT_NEAR(m.g, c.out.g, 1e-5f);
    EXPECT_NEAR(m.b, c.out.b, 1e-5f);
}

// The exponential curve 1 - e^-x at x = 1 with a multiplier of 1, about 0.632.
const float kOneMinusInvE = 1.0f - std::exp(-1.0f);

// Linear mapping scales the whole colour by one factor. Half grey lies midway between dark 2 and
// bright 1, so the factor is 1.5 and 0.2, 0.5, 0.8 become 0.3, 0.75, 1.2; a factor per channel
// would turn 0.2 into 0.36. Above full brightness the factor stays at bright, so 1.5 is unchanged.
// The exponential type maps a negative channel to 0, and type 7 ignores its multipliers of 3.
INSTANTIATE_TEST_SUITE_P(
    Types, ColourMapping,
    ::testing::Values(
        MappingCase{"LinearBlackStays", 0, 2, 1, Color(0, 0, 0), Color(0, 0, 0)},
        MappingCase{"LinearHalfGrey", 0, 2, 1, Color(0.2f, 0.5f, 0.8f), Color(0.3f, 0.75f, 1.2f)},
        MappingCase{"LinearBright", 0, 2, 1, Color(1.5f, 1.5f, 1.5f), Color(1.5f, 1.5f, 1.5f)},
        MappingCase{"Exponential", 1, 1, 1, Color(0, 1, -1), Color(0, kOneMinusInvE, 0)},
        MappingCase{"NoneForOtherTypes", 7, 3, 3, Color(0.4f, 2, 5), Color(0.4f, 2, 5)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Backgrounds, ByDiffuseDepthWithTheOverrideWinning) {
    SceneFixture f;
    int begins = 0, ends = 0;
    CountingMap override(&begins, &ends);
    f.fd.reflEnvColor = Color(1, 0, 0);
    f.fd.giEnvColor = Color(0, 1, 0);
    f.begin();
    // The fixture allocates its context on the first sample, so this call is made for the context
    // and its result is dropped.
    f.sample(1, 1);
    RayContext& rc = *f.context;
    const Ray ray{Point3(0, 0, 0), Point3(0, 0, 1)};
    Color c;
    // Depth 0 selects the reflection colour and depth 1 the GI colour. The frame background is
    // blue, so each of the three sources can be told apart.
    rc.ray.diffuseDepth = 0;
    EXPECT_EQ(f.core.getOrvoBgColor(c, ray, rc), Color(1, 0, 0));
    rc.ray.diffuseDepth = 1;
    EXPECT_EQ(f.core.getOrvoBgColor(c, ray, rc), Color(0, 1, 0));
    EXPECT_EQ(f.core.getGIBgColor(c, ray, rc), Color(0, 1, 0));
    // This lookup returns the frame's own background even at diffuse depth 1.
    EXPECT_EQ(f.core.getMaxBgColor(c, ray, rc), f.fd.background);
    rc.ray.environmentOverride = &override;
    for (int depth : {0, 1}) {
        rc.ray.diffuseDepth = depth;
        EXPECT_EQ(f.core.getOrvoBgColor(c, ray, rc), Color(1, 1, 1));
    }
    // The context lives in the fixture's pool, which is destroyed after the local map, so the
    // pointer is cleared before the map goes away.
    rc.ray.environmentOverride = nullptr;
}

} // namespace

namespace {

TEST(SceneSetup, AbortStopsRenderBeginButRenderEndStillReachesEverything) {
    int begins = 0, ends = 0;
    SceneFixture f;
    auto* map = new CountingMap(&begins, &ends);
    map->SetAutoDelete(true);
    StdMat* a = makeLambert();
    a->SetSubTexmap(ID_DI, map);
    f.add(makeQuad(1.0f), "a", a);
    f.console.setAbort(1);
    // Calling the core directly skips beginFrame and leaves the fixture's begun_ flag false, so
    // its destructor does not end the sequence a second time.
    f.core.beginSequence(&f.sd);
    EXPECT_EQ(f.core.renderInstances.size(), 1u);
    EXPECT_EQ(begins, 0);
    f.core.endSequence();
    // The end round runs in spite of the abort, so a map must accept RenderEnd without an earlier
    // RenderBegin.
    EXPECT_EQ(ends, 1);
    // The aborted path also has to close each console indent it opened.
    EXPECT_EQ(f.console.indentLevel(), 0);
}

} // namespace

namespace {

TEST(DepthOfField, LensSamplesOfAnEvenlyLitFloorKeepItsColour) {
    SceneFixture f;
    f.sd.params.dof_on = 1;
    f.sd.params.dof_subdivs = 3;
    // The focus distance equals the camera height, which puts the floor in the plane of focus.
    f.fd.dofFocus = 10.0f;
    f.fd.dofAperture = 0.2f;
    f.add(makeQuad(20.0f), "floor", makeLambert(Color(0.5f, 0.5f, 0.5f)));
    INode* ln = f.addLight(DIR_LIGHT, Point3(0, 0, 3));
    static_cast<GenLight*>(ln->GetObjectRef())->SetFallsize(0, 100.0f);
    f.begin();
    const SampleResult s = f.sample(20.5f, 40.5f);
    // The floor has the same colour everywhere, so the mean over the lens samples must be 0.5
    // wherever the single rays land.
    EXPECT_NEAR(s.colour.r, 0.5f, 1e-3f);
    EXPECT_NE(s.hitObject, nullptr);
    EXPECT_NEAR(s.z, -SceneFixture::kCameraHeight, 0.5f);
}

} // namespace
