// OrvoDisplacementMod: its class and block, validity, the rollout's enable rules, and the map
// sampling and compiling of its render passes.

#include "plugin/scene/OrvoDisplacementMod.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/SilentConsole.h"
#include "host/core/ParamBlock2.h"
#include "host/core/Interface.h"
#include "host/file/ParamAccess.h"
#include "host/ui/ParamMap2.h"
#include "host/ui/RollupWindow.h"
#include "host/ui/Window.h"
#include "host/mtl/Texmap.h"
#include "platform/Processors.h"
#include "plugin/renderer/PluginClassList.h"

namespace {

// Host objects are released by their own DeleteThis, not by delete, so a plain unique_ptr would
// end them the wrong way. The templated call lets one deleter serve every pointer type.
struct HostDeleter {
    template <class T> void operator()(T* x) const {
        if (x)
            x->DeleteThis();
    }
};
template <class T> using HostPtr = std::unique_ptr<T, HostDeleter>;

HostPtr<OrvoDisplacementMod> newMod() {
    return HostPtr<OrvoDisplacementMod>(new OrvoDisplacementMod);
}

// A map whose value is a function of the texture coordinates.
class UVMap final : public Texmap {
public:
    // With auto-delete on, the map belongs to whatever references it. That is why tests create
    // maps with a bare new, hand them over and never free them.
    explicit UVMap(std::function<float(float, float)> f) : f_(std::move(f)) { SetAutoDelete(true); }
    AColor EvalColor(ShadeContext& sc) override {
        // Channel 1 is also the default of the modifier's TexmapChannel parameter, so the tests
        // need not set it.
        const Point3 uvw = sc.UVW(1);
        const float v = f_(uvw.x, uvw.y);
        return AColor(v, v, v, 1);
    }
    float EvalMono(ShadeContext& sc) override { return EvalColor(sc).r; }
    // An endless validity means that the map never limits the modifier's own interval, which the
    // test of one sampling for three frames relies on.
    Interval Validity(TimeValue) override { return FOREVER; }

private:
    std::function<float(float, float)> f_;
};

// Records the titles a pass sets; aborts when asked to.
class TitleConsole final : public SilentConsole {
public:
    std::vector<std::string> titles;
    void setTitle(const char* text) override { titles.emplace_back(text); }
};

TEST(OrvoDisplacementModClass, IdentityAndBlock) {
    OrvoDisplacementModClassDesc& cd = GetOrvoDisplacementModDesc();
    EXPECT_EQ(cd.ClassID(), Class_ID(0x765f3fe6, 0x15716c20));
    EXPECT_EQ(cd.SuperClassID(), SClass_ID(0x810));
    EXPECT_STREQ(cd.ClassName(), "OrvoDisplacementMod");
    EXPECT_STREQ(cd.InternalName(), "OrvoDisplacementMod");
    EXPECT_STREQ(cd.Category(), "");
    EXPECT_EQ(cd.IsPublic(), 1);
    EXPECT_EQ(pluginClassDesc(kClassOrvoDisplacementMod), &cd);

    struct Param {
        ParamID id;
        const char* name;
        ParamType2 type;
        double def;
        bool ranged;
        double lo, hi;
    };
    // The rows follow the block's declaration order, not the ids: mapType has id 11 but comes
    // after id 16. The bounds count only where ranged is true.
    const Param params[] = {
        {0, "Amount", TYPE_FLOAT, 1.0, true, -1000000, 1000000},
        {1, "Resolution", TYPE_INT, 512, true, 1, 16384},
        {2, "Texmap", TYPE_TEXMAP, 0, false, 0, 0},
        {3, "Precision", TYPE_INT, 8, true, 1, 100},
        {4, "TightBounds", TYPE_BOOL, 0, false, 0, 0},
        {5, "Shift", TYPE_FLOAT, 0.0, true, -1000000, 1000000},
        {6, "UseAverage", TYPE_BOOL, 0, false, 0, 0},
        {7, "TexmapChannel", TYPE_INT, 1, true, 1, 100},
        {8, "WaterLevelOn", TYPE_BOOL, 0, false, 0, 0},
        {9, "WaterLevelValue", TYPE_FLOAT, 0.0, true, -1000000, 1000000},
        {10, "FilterMap", TYPE_BOOL, 1, false, 0, 0},
        {12, "faceSubdivs", TYPE_INT, 32, true, 1, 16384},
        {13, "useObjectMtl", TYPE_BOOL, 0, false, 0, 0},
        {14, "acceleration", TYPE_INT, 2, true, 0, 2},
        {15, "cacheSize", TYPE_INT, 5000, true, 100, 1000000000},
        {16, "precalcLevel", TYPE_INT, 3, true, 0, 16384},
        {11, "mapType", TYPE_INT, 0, true, 0, 1},
        {17, "keepContinuity", TYPE_BOOL, 0, false, 0, 0},
        {18, "edgeThresh", TYPE_FLOAT, 0.05, true, 0.001, 0.5},
    };
    ParamBlockDesc2& d = GetOrvoDisplacementModParamBlockDesc();
    // This has to stop the test on failure, since the loop below indexes both the block and the
    // table up to 19.
    ASSERT_EQ(d.Count(), 19);
    for (int i = 0; i < 19; i++) {
        const Param& p = params[i];
        const ParamDef& def = d.ParamByIndex(i);
        EXPECT_EQ(def.id, p.id) << p.name;
        EXPECT_EQ(def.internalName, p.name);
        EXPECT_EQ(def.type, p.type) << p.name;
        EXPECT_EQ(def.hasRange, p.ranged) << p.name;
        if (p.ranged) {
            EXPECT_DOUBLE_EQ(def.rangeMin, p.lo) << p.name;
            EXPECT_DOUBLE_EQ(def.rangeMax, p.hi) << p.name;
        }
    }
    auto m = newMod();
    ASSERT_NE(m->pblock(), nullptr);
    // Reading a fresh instance through the kDisp constants checks two things the table cannot:
    // that the constants match the ids, and that a new block really starts with the declared
    // defaults.
    IParamBlock2* pb = m->pblock();
    EXPECT_FLOAT_EQ(pb->GetFloat(kDispAmount), 1.0f);
    EXPECT_EQ(pb->GetInt(kDispResolution), 512);
    EXPECT_EQ(pb->GetInt(kDispFaceSubdivs), 32);
    EXPECT_EQ(pb->GetInt(kDispAcceleration), 2);
    EXPECT_EQ(pb->GetInt(kDispCacheSize), 5000);
    EXPECT_EQ(pb->GetInt(kDispFilterMap), 1);
    EXPECT_FLOAT_EQ(pb->GetFloat(kDispEdgeThresh), 0.05f);
    // Entry 0 is the block and entry 1 the texmap, the same numbering that ReplaceReference(1,
    // map) uses in other tests. An index past them answers an empty name.
    EXPECT_EQ(m->SubAnimName(0), "Parameters");
    EXPECT_EQ(m->SubAnimName(1), "Texmap");
    EXPECT_EQ(m->SubAnimName(2), "");
    EXPECT_EQ(kOrvoDisplacementModAssertLine, 187);
    EXPECT_STREQ(kOrvoDisplacementModAssertFile, "DisplacementMod");
    // The core reaches its own operations through the interface.
    EXPECT_EQ(m->GetInterface(DisplacementModifierOps::kInterfaceID),
              static_cast<DisplacementModifierOps*>(m.get()));
    // The cast matters because a base class can start at a different address inside the modifier;
    // the grid must hold the pointer to that base part.
    EXPECT_EQ(m->getDisplacementGrid()->evaluator, static_cast<DisplacementEvaluator*>(m.get()));
}

TEST(OrvoDisplacementModClass, OutOfRangeValuesAreRefused) {
    auto m = newMod();
    IParamBlock2* pb = m->pblock();
    // Values from scene files and commands keep the block's ranges.
    std::string error;
    // Each value lies outside its range on one side, such as 16385 against a maximum of 16384 or
    // 99 against a minimum of 100. The loop binds references into the temporary vector, which
    // lives until the loop ends.
    for (const auto& [key, text] : std::vector<std::pair<std::string, std::string>>{
             {"Resolution", "0"}, {"Resolution", "16385"}, {"edgeThresh", "0.9"},
             {"acceleration", "3"}, {"cacheSize", "99"}, {"Precision", "0"}}) {
        const ParamRef p = FindBlockParam(pb, key);
        EXPECT_FALSE(SetParamFromText(p, 0, text, error)) << key << " " << text;
    }
    // Still 512 after both bad values: they are refused, not clamped, since clamping would have
    // left 1 or 16384. The next check shows that the lower bound itself is accepted.
    EXPECT_EQ(pb->GetInt(kDispResolution), 512);
    EXPECT_TRUE(SetParamFromText(FindBlockParam(pb, "Resolution"), 0, "1", error)) << error;
    EXPECT_EQ(pb->GetInt(kDispResolution), 1);
}

TEST(OrvoDisplacementModClass, CloneSharesTheTexmap) {
    auto m = newMod();
    auto* map = new UVMap([](float, float) { return 0.5f; });
    m->ReplaceReference(1, map);
    m->pblock()->SetValue(kDispAmount, 0, 3.0f);
    RemapDir remap;
    // Clone returns a general host handle, so the pointer is cast down in two steps. The HostPtr
    // takes ownership of the copy, and the original is released separately.
    HostPtr<OrvoDisplacementMod> c(static_cast<OrvoDisplacementMod*>(
        static_cast<OSModifier*>(m->Clone(remap))));
    // Both modifiers now reference one map, while the block is a copy of its own that took over
    // the amount 3 set before cloning.
    EXPECT_EQ(c->texmap(), map);
    EXPECT_NE(c->pblock(), m->pblock());
    EXPECT_FLOAT_EQ(c->pblock()->GetFloat(kDispAmount), 3.0f);
}

TEST(OrvoDisplacementModClass, ValidityComesWithThePreparedMap) {
    auto m = newMod();
    // Before any prepareMap the interval is empty, so a fresh modifier never passes as up to date.
    // With no animation and no texmap, preparing it gives an interval without end.
    EXPECT_TRUE(m->LocalValidity(0).Empty());
    m->prepareMap(0);
    EXPECT_TRUE(m->LocalValidity(0).InInterval(0));
    EXPECT_TRUE(m->LocalValidity(0) == FOREVER);
    // A change of the texmap makes the map stale.
    auto* map = new UVMap([](float, float) { return 0.5f; });
    m->ReplaceReference(1, map);
    m->prepareMap(0);
    SilentConsole con;
    m->sampleMap(0, &con);
    m->compileMap(0, &con);
    // The passes run as prepareMap, sampleMap, compileMap; hasCompiled is true once the last one
    // has finished.
    EXPECT_TRUE(m->hasCompiled());
    // The map reports its change to its dependents, and the modifier hears it because it holds the
    // map as a reference. That alone must drop both the compiled state and the validity, with no
    // call on the modifier.
    map->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    EXPECT_FALSE(m->hasCompiled());
    EXPECT_TRUE(m->LocalValidity(0).Empty());
}

TEST(OrvoDisplacementModRollout, EnableRules) {
    struct Case {
        const char* name;
        DisplacementEnableInputs in;
        // A case lists only the dialog controls and block parameters it is about; anything left
        // out is not checked.
        std::vector<std::pair<int, bool>> controls;
        std::vector<std::pair<ParamID, bool>> params;
    };
    // Map type 0 is 2-D and 1 is 3-D. Shifting by the average disables the manual shift in 2-D,
    // whereas both 3-D cases keep the shift enabled. The edge threshold opens only in the 3-D case
    // with continuity.
    const Case cases[] = {
        {"2-D",
         {0, false, false, false, false},
         {{968, true}, {973, true}, {967, false}, {966, false}, {982, false}, {978, true},
          {766, true}, {977, false}},
         {{kDispResolution, true}, {kDispFaceSubdivs, false}, {kDispShift, true},
          {kDispTexmapChannel, true}, {kDispWaterLevelValue, false}}},
        {"2-D shift by average",
         {0, false, false, true, true},
         {{978, false}, {977, true}},
         {{kDispShift, false}, {kDispWaterLevelValue, true}}},
        {"3-D",
         {1, false, false, false, false},
         {{968, false}, {967, true}, {966, true}, {975, true}, {982, false}, {766, true},
          {978, true}},
         {{kDispUseAverage, false}, {kDispResolution, false}, {kDispAcceleration, true},
          {kDispEdgeThresh, false}, {kDispShift, true}}},
        {"3-D object material, continuity",
         {1, true, true, true, false},
         {{979, false}, {980, false}, {766, false}, {982, true}, {978, true}},
         {{kDispTexmapChannel, false}, {kDispFilterMap, false}, {kDispEdgeThresh, true},
          {kDispShift, true}}},
    };
    for (const Case& c : cases) {
        const DisplacementEnables e = displacementEnableRules(c.in);
        for (const auto& [id, on] : c.controls)
            EXPECT_EQ(e.control(id), on) << c.name << " control " << id;
        for (const auto& [id, on] : c.params)
            EXPECT_EQ(e.param(id), on) << c.name << " param " << id;
    }
    // The inputs come from the block.
    auto m = newMod();
    // The rule function sees only plain inputs, so this part checks the other half of the path,
    // from the stored parameters to those inputs.
    m->pblock()->SetValue(kDispMapType, 0, 1);
    m->pblock()->SetValue(kDispKeepContinuity, 0, 1);
    const DisplacementEnableInputs in = m->enableInputs(0);
    EXPECT_EQ(in.mapType, 1);
    EXPECT_TRUE(in.keepContinuity);
}

TEST(OrvoDisplacementModNoise, PeriodicAndDeterministic) {
    for (float u : {0.013f, 0.37f, 0.91f})
        for (float v : {0.2f, 0.77f}) {
            // The tolerance allows for float spacing: near 128 neighbouring floats lie about
            // 0.000015 apart, so u + 128 cannot keep all the digits of a small u.
            EXPECT_NEAR(displacementNoise(u + 128.0f, v), displacementNoise(u, v), 1e-4f);
            EXPECT_NEAR(displacementNoise(u, v - 128.0f), displacementNoise(u, v), 1e-4f);
        }
    float lo = 1e9f, hi = -1e9f;
    // A walk over 200 points, reaching about 2.7 in u and 5.8 in v, has to meet clearly negative
    // and clearly positive values. A constant or one-signed noise would pass the periodicity
    // checks but fail here.
    for (int i = 0; i < 200; i++) {
        const float x = displacementNoise(float(i) * 0.0137f, float(i) * 0.0291f);
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    EXPECT_LT(lo, -0.05f);
    EXPECT_GT(hi, 0.05f);
}

TEST(OrvoDisplacementModRollout, OpenRolloutFollowsTheRules) {
    auto m = newMod();
    // Opening the parameters creates the rollout, and rollout() answers it until EndEditParams,
    // after which it must be null again.
    m->BeginEditParams(GetIObjParam(), 0, nullptr);
    IParamMap2* map = m->rollout();
    ASSERT_NE(map, nullptr);
    HWND h = map->GetHWnd();
    // A missing control is reported here and then counts as disabled. Without that report, an
    // EXPECT_FALSE on a wrong id would pass unnoticed.
    auto enabled = [&](int id) {
        HWND c = GetDlgItem(h, id);
        EXPECT_NE(c, nullptr) << id;
        return c && IsWindowEnabled(c);
    };
    // 2-D mapping at first: the 2-D group on, the 3-D groups off, the water level off.
    EXPECT_TRUE(enabled(968));
    EXPECT_FALSE(enabled(967));
    EXPECT_FALSE(enabled(966));
    EXPECT_FALSE(enabled(977));
    // Changing the mapping while the rollout is open swaps the groups at once.
    m->pblock()->SetValue(kDispMapType, 0, 1);
    EXPECT_FALSE(enabled(968));
    EXPECT_TRUE(enabled(967));
    EXPECT_TRUE(enabled(966));
    EXPECT_FALSE(enabled(982)); // edge threshold without keep-continuity
    // Using the object's material takes over the mapping, so the map button and its neighbour
    // switch off although the mapping stays 3-D.
    m->pblock()->SetValue(kDispUseObjectMtl, 0, 1);
    EXPECT_FALSE(enabled(766));
    EXPECT_FALSE(enabled(979));
    m->pblock()->SetValue(kDispKeepContinuity, 0, 1);
    EXPECT_TRUE(enabled(982));
    m->EndEditParams(GetIObjParam(), 0, nullptr);
    EXPECT_EQ(m->rollout(), nullptr);
}

class SamplingTest : public ::testing::Test {
protected:
    // The override is shared by the whole process. TearDown also runs when an ASSERT leaves a test
    // early, so a forced thread count cannot reach later tests.
    void TearDown() override { platform::setProcessorCountOverride(0); }
};

TEST_F(SamplingTest, TwoDGridIsPeriodicAndTheSameOnAnyThreadCount) {
    std::vector<float> first;
    // With 15 threads 511 rows do not divide evenly, as 34 each leaves one over, so a split that
    // loses or repeats a row would show in the comparison.
    for (int threads : {1, 15}) {
        platform::setProcessorCountOverride(threads);
        auto m = newMod();
        m->pblock()->SetValue(kDispAmount, 0, 2.0f);
        m->pblock()->SetValue(kDispResolution, 0, 512);
        TitleConsole con;
        m->prepareMap(0);
        m->sampleMap(0, &con);
        m->compileMap(0, &con);
        DisplacementGrid& g = *m->getDisplacementGrid();
        // The grid is one smaller than the resolution because it wraps: the 512th sample would
        // repeat the first.
        ASSERT_EQ(g.gridSize, 511);
        ASSERT_NE(g.treeRoot, nullptr);
        EXPECT_EQ(g.quadtreeLevels, 5);
        // Five levels below the root give 1 + 4 + 16 + 64 + 256 + 1024 = 1365 nodes.
        EXPECT_EQ(g.quadtreeNodes, 1365);
        // Row 0 and column 0 neighbour row 510 and column 510.
        EXPECT_EQ(g.sample(511, 3), g.sample(0, 3));
        EXPECT_EQ(g.sample(-1, 3), g.sample(510, 3));
        // With no texmap the value is the built-in noise at the index divided by 511, times the
        // amount 2.
        EXPECT_FLOAT_EQ(g.sample(5, 7), 2.0f * displacementNoise(5.0f / 511, 7.0f / 511));
        // The samples are copied because the grid is destroyed with its modifier at the end of
        // each pass of the loop.
        std::vector<float> all(g.samples.get(), g.samples.get() + 511 * 511);
        // The first run fills the reference and the second must equal it bit for bit, so a sample
        // may depend only on its own indices, not on which thread computed it or in what order.
        if (first.empty())
            first = all;
        else
            EXPECT_EQ(all, first);
        EXPECT_EQ(con.titles.front(), "Sampling displacement map (default)");
        EXPECT_EQ(con.titles.back(), "Compiling displacement map (default)");
    }
}

TEST_F(SamplingTest, UnchangedModifierIsSampledOncePerAnimation) {
    auto m = newMod();
    m->pblock()->SetValue(kDispResolution, 0, 33);
    auto* map = new UVMap([](float u, float v) { return u + v; });
    map->SetName("ramp");
    m->ReplaceReference(1, map);
    TitleConsole con;
    // Only the first frame does work: the interval from that frame covers the later ones, so
    // sampling and compiling keep the finished grid.
    for (TimeValue t : {0, 160, 320}) {
        m->prepareMap(t);
        m->sampleMap(t, &con);
        m->compileMap(t, &con);
    }
    EXPECT_EQ(m->samplingCount(), 1);
    EXPECT_EQ(con.titles[0], "Sampling displacement map (ramp)");
    EXPECT_EQ(con.titles[1], "Compiling displacement map (ramp)");
    // Resolution 33 gives a grid of 32, so sample (4, 8) is 4/32 + 8/32 = 0.375. Floats hold this
    // exactly, which allows an exact comparison.
    EXPECT_EQ(m->getDisplacementGrid()->sample(4, 8), (4.0f + 8.0f) / 32.0f);

    // An aborted compile leaves the grid stale: the next frame samples again.
    con.setAbort(1);
    // Without dropping the data first, the grid would still be valid, the passes would be skipped
    // and the abort would have nothing to interrupt.
    m->freeData();
    m->prepareMap(0);
    m->sampleMap(0, &con);
    m->compileMap(0, &con);
    EXPECT_FALSE(m->hasCompiled());
    con.setAbort(0);
    m->prepareMap(0);
    m->sampleMap(0, &con);
    m->compileMap(0, &con);
    EXPECT_TRUE(m->hasCompiled());
    // The count is one for the animation, one for the aborted attempt and one for the repeat, so
    // freeData does not reset it.
    EXPECT_EQ(m->samplingCount(), 3);
}

TEST_F(SamplingTest, ThreeDSettingsAndFrameCaches) {
    auto m = newMod();
    IParamBlock2* pb = m->pblock();
    pb->SetValue(kDispMapType, 0, 1);
    pb->SetValue(kDispFaceSubdivs, 0, 33);
    pb->SetValue(kDispShift, 0, 0.5f);
    TitleConsole con;
    m->prepareMap(0);
    m->sampleMap(0, &con);
    m->compileMap(0, &con);
    DisplacementGrid& g = *m->getDisplacementGrid();
    EXPECT_EQ(g.samples, nullptr);
    // 33 subdivisions are rounded up to the next power of two, 64 = 2^6, which gives six levels
    // and 1 + 4 + ... + 4096 = 5461 nodes. In 3-D no sample array is built.
    EXPECT_EQ(g.faceSubdivs, 64);
    EXPECT_EQ(g.quadtreeLevels, 6);
    EXPECT_EQ(g.quadtreeNodes, 5461);
    EXPECT_FLOAT_EQ(g.shift, 0.5f);
    // Faces numbered in one frame start again from 0 in the next.
    DisplacedFace f;
    g.computeFaceBounds(f);
    g.computeFaceBounds(f);
    EXPECT_EQ(g.faceCounter, 2);
    ASSERT_NE(g.threadCache(), nullptr);
    // Preparing a new frame resets the face numbers and releases the thread caches even though no
    // parameter has changed. The reference g stays good because the modifier keeps the same grid
    // object.
    m->prepareMap(160);
    EXPECT_EQ(g.faceCounter, 0);
    EXPECT_EQ(g.cachesInUse.load(), 0);
    // Without a texmap 3-D mapping has no value.
    EXPECT_EQ(m->evalFaceTexmap(nullptr, Point3(1, 0, 0), Point3(0, 0, 0), 0), 0.0f);
}

TEST_F(SamplingTest, ResolutionOneHasNoCells) {
    auto m = newMod();
    m->pblock()->SetValue(kDispResolution, 0, 1);
    SilentConsole con;
    m->prepareMap(0);
    m->sampleMap(0, &con);
    m->compileMap(0, &con);
    DisplacementGrid& g = *m->getDisplacementGrid();
    // Resolution 1 minus one leaves zero cells, so there is no tree to build. The map must still
    // count as compiled, or every frame would try again.
    EXPECT_EQ(g.gridSize, 0);
    EXPECT_EQ(g.treeRoot, nullptr);
    EXPECT_TRUE(m->hasCompiled());
}

} // namespace
