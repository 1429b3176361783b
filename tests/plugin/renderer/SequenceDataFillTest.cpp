/*
 * Checks what a renderer writes into its SequenceData record, given its parameter blocks, the
 * render parameters and the host's state. Every test but the last sets block values on a fresh
 * renderer and then calls fill, which hands over the render parameters before the record is
 * filled, so block changes must come first. The last test takes the other entry, where scene,
 * camera and lights come from the host. The material editor's environment map and the host
 * interface are shared beyond a single test, so the tests that set them also clear them.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/core/Interface.h"
#include "host/render/Effect.h"
#include "host/render/GBuffer.h"
#include "host/render/RenderSetup.h"
#include "host/scene/INode.h"
#include "plugin/renderer/MtlEditEnvmap.h"
#include "plugin/renderer/ORender.h"
#include "plugin/renderer/RendererParams.h"
#include "plugin/renderer/TickRounding.h"
#include "tests/plugin/renderer/RendererTestSupport.h"

namespace {

using namespace rparam;
using rtest::makeRenderer;
using rtest::Owned;
using rtest::TestMap;

// An effect whose only use here is to ask for channels; Apply does nothing because filling the
// record runs no effect on a bitmap.
class ChannelEffect : public Effect {
public:
    explicit ChannelEffect(uint32_t channels) : channels_(channels) {}
    // The answer is the same at any time.
    uint32_t GBufferChannelsRequired(TimeValue) override { return channels_; }
    void Apply(TimeValue, Bitmap*, RenderGlobalContext*, CheckAbortCallback*) override {}

private:
    // A combination of GB_CHAN_ bits, not of the bits used in regionChannelFlags.
    uint32_t channels_;
};

// The record is returned by value but points back at the renderer and its filter kernel, so `r`
// must outlive the result. Scene, camera and lights are passed as null and zero.
SequenceData fill(ORender& r, const RendParams& rp) {
    r.takeOpenParams(nullptr, nullptr, rp);
    SequenceData sd;
    r.fillSequenceData(sd, nullptr, nullptr, nullptr, 0);
    return sd;
}

// The parameter of a block whose name is `name`; null when no block has one.
const ParamDef* paramNamed(ORender& r, std::string_view name, IParamBlock2*& in) {
    // The blocks are searched in index order and the first match wins. `in` is written only on a
    // match, so a caller must test the result before using it.
    for (int i = 0; i < ORender::kNumBlocks; i++) {
        ParamBlockDesc2* d = r.GetParamBlock(i)->GetDesc();
        for (int k = 0; k < d->Count(); k++)
            if (d->ParamByIndex(k).internalName == name) {
                in = r.GetParamBlock(i);
                return &d->ParamByIndex(k);
            }
    }
    return nullptr;
}

// Drives the comparison from the word table, looking up each word's block parameter by name.
// Values are first moved off their defaults, so a word left at a default would show up as a
// difference.
TEST(SequenceDataFill, FramePathCopiesEveryWordOfTheParameterOfItsName) {
    auto r = makeRenderer();
    rtest::changeEverything(*r);
    // With motion blur off the duration word is 1.0 whatever the block holds, and the word-by-word
    // comparison would fail.
    r->block(kBlockMotionBlur)->SetValue(moblur_on, 0, 1);
    const SequenceData sd = fill(*r, RendParams());

    int compared = 0;
    // Words without a block parameter of the same name are passed over. gi_secondary_depth has one
    // but is skipped too, because its word is the block value plus one; it is checked after the
    // loop.
    for (const OrvoParamInfo& w : kOrvoParamTable) {
        IParamBlock2* b = nullptr;
        const ParamDef* p = paramNamed(*r, w.name, b);
        if (!p || w.name == "gi_secondary_depth")
            continue;
        SCOPED_TRACE(std::string(w.name));
        compared++;
        if (w.type == OrvoParamType::Float)
            EXPECT_FLOAT_EQ(sd.params.getFloat(w.word), b->GetFloat(p->id));
        else if (w.type == OrvoParamType::Text)
            EXPECT_EQ(std::string(sd.params.getText(w.word)), b->GetStr(p->id));
        else
            EXPECT_EQ(sd.params.getInt(w.word), b->GetInt(p->id));
    }
    // Guards the skip in the loop: a parameter whose name no longer matched its word would
    // otherwise drop out of the comparison without any failure.
    EXPECT_EQ(compared, 118); // all but the derived and render-parameter words
    EXPECT_EQ(sd.params.gi_secondary_depth, r->block(kBlockGI)->GetInt(gi_secondary_depth) + 1);
    EXPECT_EQ(sd.params.alwaysOne, 1);
    EXPECT_EQ(sd.params.unused60, 0);

    EXPECT_STREQ(sd.irradianceMapFile, "maps/changed.ovmap");
    EXPECT_STREQ(sd.causticsMapFile, "maps/changed.ovmap");
    EXPECT_STREQ(sd.globalPhotonMapFile, "maps/changed.ovmap");
    EXPECT_EQ(sd.filterKernel, r->filterKernel());
    EXPECT_EQ(sd.console, ORender::console());
    EXPECT_EQ(sd.renderer, r.get());
    EXPECT_EQ(sd.inMtlEdit, 0);
}

// The two flags that are set and the one that is cleared must arrive as 1, 1 and 0, and the
// environment map must arrive as the same pointer.
TEST(SequenceDataFill, RenderParametersReachTheirWords) {
    auto r = makeRenderer();
    RendParams rp;
    rp.force2Side = true;
    rp.rendHidden = true;
    rp.useDisplacement = false;
    rp.width = 320;
    Owned<TestMap> env(new TestMap);
    rp.envMap = env.get();
    const SequenceData sd = fill(*r, rp);
    EXPECT_EQ(sd.params.forceTwoSided, 1);
    EXPECT_EQ(sd.params.renderHidden, 1);
    EXPECT_EQ(sd.params.useDisplacement, 0);
    EXPECT_EQ(sd.rendParams.width, 320);
    EXPECT_EQ(sd.envMap, env.get());
}

// The expected step is minus the blur length in ticks divided by the gaps between samples, then
// rounded by toTicks. At 160 ticks a frame, duration 2.0 with 7 samples gives -320 / 6 = -53.3,
// stored as -54.
TEST(SequenceDataFill, MotionBlurDurationAndGeometryTimeStep) {
    struct Case {
        int on;
        float duration;
        int samples;
        float durationWord;
        int step;
    };
    const Case cases[] = {
        {0, 5.0f, 3, 1.0f, -81}, // off: one frame, whatever the block says
        {1, 1.0f, 3, 1.0f, -81}, // -80.0 rounds down to -81
        {1, 1.0f, 2, 1.0f, -161},
        {1, 2.0f, 7, 2.0f, -54}, // -53.3
        {1, 0.5f, 5, 0.5f, -21}, // -20.0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.on << " " << c.duration << " " << c.samples);
        auto r = makeRenderer();
        IParamBlock2* mb = r->block(kBlockMotionBlur);
        mb->SetValue(moblur_on, 0, c.on);
        mb->SetValue(moblur_duration, 0, c.duration);
        mb->SetValue(moblur_geomSamples, 0, c.samples);
        const SequenceData sd = fill(*r, RendParams());
        EXPECT_FLOAT_EQ(sd.params.moblur_duration, c.durationWord);
        EXPECT_EQ(sd.params.moblur_geomTimeStep, c.step);
    }
    EXPECT_EQ(toTicks(80.0), 80);
    EXPECT_EQ(toTicks(0.0), 0);
    // A negative value loses its fraction and then goes one lower, so -0.25 becomes -1 and an
    // exact -80.0 becomes -81. Zero and the positive 80.0 stay as they are.
    EXPECT_EQ(toTicks(-0.25), -1);
    // One sample has no gap to divide by, so it is treated as two.
    EXPECT_EQ(geometryTimeStep(160, 1.0f, 1), geometryTimeStep(160, 1.0f, 2));
}

// The mask and the effect's request are merged into two results: the flags in the record and the
// channels kept on the renderer for the host's bitmap.
TEST(SequenceDataFill, ChannelFlagsComeFromTheMaskAndTheRenderEffect) {
    struct Case {
        const char* what;
        int mask;
        bool effect;
        uint32_t required;
        int flags;
        uint32_t host;
    };
    // Bits 0x3 are set in every row. In the last one the mask adds 0x10 and the node ID request
    // adds 0x8, giving 0x1B. Coverage adds no flag and shows up only in the host channels.
    const Case cases[] = {
        {"nothing asked", 0, false, 0, 0x3, 0},
        {"mask", 0x4 | 0x80, false, 0, 0x87, GB_CHAN_Z | GB_CHAN_NORMAL},
        {"effect needs coverage only", 0, true, GB_CHAN_COVERAGE, 0x3, GB_CHAN_COVERAGE},
        {"effect needs z and velocity", 0, true, GB_CHAN_Z | GB_CHAN_VELOC, 0x207,
         GB_CHAN_Z | GB_CHAN_VELOC},
        {"both", 0x10, true, GB_CHAN_NODE_ID | GB_CHAN_COVERAGE, 0x1B,
         GB_CHAN_MTL_ID | GB_CHAN_NODE_ID | GB_CHAN_COVERAGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = makeRenderer();
        r->block(kBlockGBuffer)->SetValue(gbuffer_channelMask, 0, c.mask);
        Owned<ChannelEffect> effect(new ChannelEffect(c.required));
        RendParams rp;
        rp.effect = c.effect ? effect.get() : nullptr;
        const SequenceData sd = fill(*r, rp);
        EXPECT_EQ(sd.params.regionChannelFlags, c.flags);
        // Read after fill, since the effect's request reaches the renderer only through the render
        // parameters.
        EXPECT_EQ(r->hostChannels(), c.host);
        EXPECT_EQ(sd.renderEffect, rp.effect);
    }
}

// Runs each case once for the GI environment and once for the reflection one. An enabled override
// without a usable map yields null; it does not fall back to the host's map.
TEST(SequenceDataFill, EnvironmentOverrides) {
    struct Case {
        const char* what;
        int enable;
        int mapOn;
        bool blockMap;
        int expect; // 0 none, 1 the host's map, 2 the block's map
    };
    const Case cases[] = {
        {"no override", 0, 1, true, 1},
        {"override without its map", 1, 0, true, 0},
        {"override with its map", 1, 1, true, 2},
        {"override with an empty slot", 1, 1, false, 0},
    };
    // Declared outside the loops so that the maps outlive each renderer that is given them.
    Owned<TestMap> host(new TestMap), own(new TestMap);
    for (bool reflections : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (reflections ? " (reflections)" : ""));
            auto r = makeRenderer();
            IParamBlock2* env = r->block(kBlockEnvironment);
            env->SetValue(reflections ? reflEnvironment_enable : environment_enable, 0, c.enable);
            env->SetValue(reflections ? reflEnvironment_mapOn : environment_mapOn, 0, c.mapOn);
            if (c.blockMap)
                env->SetValue(reflections ? reflEnvironment_map : environment_map, 0, own.get());
            RendParams rp;
            rp.envMap = host.get();
            const SequenceData sd = fill(*r, rp);
            Texmap* const expected[] = {nullptr, host.get(), own.get()};
            EXPECT_EQ(reflections ? sd.reflEnvMap : sd.giEnvMap, expected[c.expect]);
            // The override not under test must still pass the host's map through, which shows that
            // the two do not affect each other.
            EXPECT_EQ(reflections ? sd.giEnvMap : sd.reflEnvMap, host.get());
        }
    }
}

// Block values are moved off their defaults first, to show that the material editor's words do not
// follow them. Some render parameters still count: force2Side reaches its word, and mtlEditAA
// selects the image sampler.
TEST(SequenceDataFill, MaterialEditorUsesFixedValues) {
    auto r = makeRenderer();
    rtest::changeEverything(*r);
    // On the frame path this mask would give flags 0x7; here the word stays 3 and only the host
    // channels pick up Z.
    r->block(kBlockGBuffer)->SetValue(gbuffer_channelMask, 0, 0x4);
    Owned<TestMap> env(new TestMap);
    RendParams rp;
    rp.inMtlEdit = true;
    rp.mtlEditAA = true;
    rp.force2Side = true;
    rp.envMap = env.get();
    const SequenceData sd = fill(*r, rp);

    struct Word {
        const char* name;
        // Holds integer and float words alike; the loop casts it to the type the table gives, so
        // 0.15 is compared as a float.
        double value;
    };
    const Word words[] = {
        {"imageSampler_type", 1},      {"twoLevel_fineSubdivs", 3},
        {"gi_on", 0},                  {"gi_direct_subdivs", 11},
        {"gi_irradmap_maxRate", -2},   {"gi_irradmap_distThreshold", 0.15},
        {"gi_secondary_depth", 1},     {"gi_irradmap_showDirectLight", 0},
        {"caustics_mode", 0},          {"pb_rsx", 32},
        {"alwaysOne", 1},              {"moblur_duration", 1.0},
        {"moblur_intervalCenter", 0},  {"regionChannelFlags", 3},
        {"qmc_adaptive_amount", 0.95}, {"qmc_adaptive_minSamples", 5},
        {"photonMap_prefilter", 1},    {"photonMap_retraceCorners", 0},
        {"options_displacement", 0},   {"options_maxDepth", 2},
        {"forceTwoSided", 1},          {"useDisplacement", 1},
    };
    for (const Word& w : words) {
        SCOPED_TRACE(w.name);
        const OrvoParamInfo* info = findOrvoParam(w.name);
        // Fatal, because the pointer is dereferenced next; a misspelled name ends the test here.
        ASSERT_NE(info, nullptr);
        if (info->type == OrvoParamType::Float)
            EXPECT_FLOAT_EQ(sd.params.getFloat(info->word), float(w.value));
        else
            EXPECT_EQ(sd.params.getInt(info->word), int(w.value));
    }
    EXPECT_EQ(sd.params.gi_irradmap_autosaveFileName, nullptr);
    EXPECT_EQ(r->hostChannels(), GB_CHAN_Z); // the bitmap still gets what the mask asked
    EXPECT_EQ(sd.filterKernel, nullptr);
    EXPECT_EQ(sd.inMtlEdit, 1);
    // Both slots get the shared wrapper map, and the host's map is reached through it.
    EXPECT_EQ(sd.giEnvMap, &mtlEditEnvmap());
    EXPECT_EQ(sd.reflEnvMap, &mtlEditEnvmap());
    EXPECT_EQ(mtlEditEnvmap().environment(), env.get());
    // The wrapper outlives this test while `env` does not, so its pointer is cleared before `env`
    // is destroyed.
    mtlEditEnvmap().setEnvironment(nullptr);
    ASSERT_NE(sd.irradianceMapFile, nullptr);
    EXPECT_STREQ(sd.irradianceMapFile, "");
    EXPECT_STREQ(sd.causticsMapFile, "");
    EXPECT_STREQ(sd.globalPhotonMapFile, "");

    // The same renderer and parameters are filled again, still in material editor mode. Without a
    // host map the wrapper is not used and both slots are null.
    rp.mtlEditAA = false;
    rp.envMap = nullptr;
    const SequenceData plain = fill(*r, rp);
    EXPECT_EQ(plain.params.imageSampler_type, 0);
    EXPECT_EQ(plain.giEnvMap, nullptr);
    EXPECT_EQ(plain.reflEnvMap, nullptr);
}

// Here the caller supplies just the record; the renderer takes the root node, camera, size and
// lights from what the host interface and the render setup hold.
TEST(SequenceDataFill, RenderServerFillUsesTheHostsSceneCameraAndLights) {
    INode root("root");
    Interface* ip = GetCOREInterface();
    ip->SetRootNode(&root);
    ip->SetUseEnvironmentMap(FALSE);
    auto r = makeRenderer();
    INode camera("camera");
    RenderSetup setup;
    setup.rp.width = 321;
    setup.rp.height = 123;
    setup.camera = &camera;
    setup.defaultLights.push_back(MakeViewDefaultLight());
    SetHostRenderSetup(setup);
    r->block(kBlockGI)->SetValue(gi_secondary_depth, 0, 6);

    SequenceData sd;
    // A wrong starting count, so that the later check for 1 proves the fill wrote it.
    sd.numDefaultLights = 3;
    EXPECT_EQ(r->getSequenceData(&sd), 1);
    EXPECT_EQ(sd.scene, &root);
    EXPECT_EQ(sd.viewNode, &camera);
    ASSERT_NE(sd.defaultLights, nullptr);
    EXPECT_EQ(sd.numDefaultLights, 1);
    EXPECT_EQ(sd.envMap, nullptr);
    // The block's 6 plus one, as on the frame path, so this entry reads the blocks and not the
    // material editor's fixed values.
    EXPECT_EQ(sd.params.gi_secondary_depth, 7);
    EXPECT_EQ(sd.params.regionChannelFlags, 3);
    EXPECT_EQ(sd.rendParams.width, 321);
    EXPECT_EQ(sd.rendParams.height, 123);
    EXPECT_EQ(sd.renderer, r.get());

    // Without a set-up (no scene loaded yet) the fill has no camera and no lights.
    ClearHostRenderSetup();
    // The record is reused and still holds the camera and one light, so the fill has to clear both
    // and still answer 1.
    EXPECT_EQ(r->getSequenceData(&sd), 1);
    EXPECT_EQ(sd.viewNode, nullptr);
    EXPECT_EQ(sd.numDefaultLights, 0);
    // The interface was given the address of the local root node, which must not stay there after
    // the test.
    ResetCOREInterface();
}

} // namespace
