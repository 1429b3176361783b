/*
 * Exercises the renderer as the host drives it: its references and blocks, saving and loading by
 * chunks, cloning, reactions to parameter and node changes, and the lookup of the distributed
 * rendering library. Loads go through helpers that build or capture chunk bytes, and results are
 * compared as snapshots of the whole renderer or as single block values. The plug-in folders and
 * the library name are shared by the whole process, so the fixture restores both after each test.
 * Renderers look for the library when they are made, so folders and name must be set first.
 */
#include "plugin/renderer/ORender.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "host/core/Interface.h"
#include "host/scene/INode.h"
#include "plugin/renderer/ORenderDesc.h"
#include "plugin/renderer/PluginStrings.h"
#include "plugin/renderer/RendererParams.h"
#include "platform/Library.h"
#include "tests/platform/TestSupport.h"
#include "tests/plugin/renderer/RendererTestSupport.h"

// Declared by hand with C linkage, which has to match the definition for the linker to find the
// exported function.
extern "C" int SetSequenceData(Animatable* renderer, SequenceData* out);

namespace {

using rtest::changeEverything;
using rtest::makeRenderer;
using rtest::snapshot;
namespace fs = std::filesystem;

std::vector<uint8_t> floats(std::initializer_list<float> v) {
    std::vector<uint8_t> bytes;
    for (float f : v) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        for (int i = 0; i < 4; i++)
            bytes.push_back(uint8_t(u >> (8 * i)));
    }
    return bytes;
}

std::vector<uint8_t> fontBytes(const FrameStampFont& f) {
    auto b = f.encode();
    return {b.begin(), b.end()};
}

// Tests add plug-in folders and rename the library through process-wide state. Without this
// teardown a later test could find a library it expects to be absent.
class ORenderTest : public ::testing::Test {
protected:
    void TearDown() override {
        ResetCOREInterface();
        setNetRenderLibraryName(kDefaultNetRenderLibrary);
    }
};

TEST_F(ORenderTest, ReferencesBlocksAndSubAnimsFollowTheBlockOrder) {
    auto r = makeRenderer();
    // Three references come before the fifteen blocks, so block index i sits at reference i + 3
    // and carries ID i + 1. The last block, index 14, is therefore ID 15 at reference 17.
    EXPECT_EQ(r->NumRefs(), 18);
    EXPECT_EQ(r->NumParamBlocks(), 15);
    for (int i = 0; i < 15; i++) {
        ASSERT_NE(r->GetParamBlock(i), nullptr);
        EXPECT_EQ(r->GetParamBlock(i)->ID(), i + 1);
        EXPECT_EQ(r->GetReference(i + 3), r->GetParamBlock(i));
        EXPECT_EQ(r->GetParamBlockByID(short(i + 1)), r->GetParamBlock(i));
        EXPECT_EQ(r->GetParamBlock(i)->GetOwner(), r.get());
    }
    EXPECT_EQ(r->GetParamBlock(15), nullptr);
    EXPECT_EQ(r->GetParamBlockByID(0), nullptr);
    EXPECT_NE(r->filterKernel(), nullptr); // the first kernel class of the host

    // There is one sub-animation fewer than there are blocks, because the list opens with the
    // image sampler block. Index 14 is already past the end: its name falls back to the class name
    // and its animatable is null.
    EXPECT_EQ(r->NumSubs(), 14);
    EXPECT_EQ(r->SubAnim(0), r->block(kBlockImageSampler));
    EXPECT_EQ(r->SubAnimName(0), "Image sampler (antialiasing)");
    EXPECT_EQ(r->SubAnimName(13), "Override output settings");
    EXPECT_EQ(r->SubAnimName(14), "ORender");
    EXPECT_EQ(r->SubAnim(14), nullptr);

    std::string name;
    r->GetClassName(name);
    EXPECT_EQ(name, "Orvo Kux 1.09.02u");
    EXPECT_EQ(r->ClassID(), Class_ID(0x73bab286, 0x77f8fd0c));
    EXPECT_EQ(r->SuperClassID(), RENDERER_CLASS_ID);
    EXPECT_EQ(r->CreateParamDialog(nullptr), nullptr);
    EXPECT_EQ(GetString(2), nullptr); // the descriptor's category
    EXPECT_EQ(GetORenderDesc().Category(), nullptr);
}

TEST_F(ORenderTest, SaveAndLoadKeepEveryParameterAndTheFilter) {
    auto saved = makeRenderer();
    changeEverything(*saved);
    // The filter size is a transient parameter that lives in the filter kernel, so it is set and
    // compared separately from the snapshot.
    saved->block(kBlockDOF)->SetValue(rparam::filterSize, 0, 4.0f);
    const std::string before = snapshot(*saved);

    auto loaded = makeRenderer();
    // Guards the comparison below: if a new renderer already matched, the load could do nothing
    // and still pass.
    ASSERT_NE(snapshot(*loaded), before);
    EXPECT_EQ(rtest::loadRenderer(*loaded, rtest::saveRenderer(*saved)), IO_OK);
    EXPECT_EQ(snapshot(*loaded), before);
    EXPECT_FLOAT_EQ(loaded->block(kBlockDOF)->GetFloat(rparam::filterSize), 4.0f);
}

TEST_F(ORenderTest, LoadingWithoutTheFilterChunkGivesTheDefaultFilter) {
    auto r = makeRenderer();
    rtest::TestKernel* k = rtest::giveKernel(*r, true);
    // The font chunk is there so that the load has something to read while the filter chunk is
    // absent.
    const auto bytes = rtest::rendererChunks({{kStampFontChunk, fontBytes(FrameStampFont::defaults())}});
    EXPECT_EQ(rtest::loadRenderer(*r, bytes), IO_OK);
    IParamBlock2* dof = r->block(kBlockDOF);
    EXPECT_FLOAT_EQ(dof->GetFloat(rparam::filterSize), 1.5f);
    EXPECT_FLOAT_EQ(dof->GetFloat(rparam::filterParamA), 0.0f);
    EXPECT_FLOAT_EQ(dof->GetFloat(rparam::filterParamB), 0.0f);
    EXPECT_FLOAT_EQ(dof->GetFloat(rparam::filterParamC), 0.0f);
    // The kernel stores half the size, so the default of 1.5 arrives as 0.75.
    EXPECT_DOUBLE_EQ(k->x_, 0.75);
}

TEST_F(ORenderTest, ResetChunkPutsEveryParameterBackToItsDefault) {
    const std::string defaults = snapshot(*makeRenderer());
    auto saved = makeRenderer();
    changeEverything(*saved);
    // The reset chunk is appended after the complete saved data, so the changed values are in the
    // stream as well and the reset must win over them.
    auto bytes = rtest::saveRenderer(*saved);
    const auto reset = rtest::rendererChunks({{kResetChunk, {}}});
    bytes.insert(bytes.end(), reset.begin(), reset.end());

    auto loaded = makeRenderer();
    EXPECT_EQ(rtest::loadRenderer(*loaded, bytes), IO_OK);
    EXPECT_EQ(snapshot(*loaded), defaults);
}

TEST_F(ORenderTest, ChunksOfTheWrongSizeAreErrorsAndLeaveTheDefaults) {
    FrameStampFont custom = FrameStampFont::defaults();
    custom.height = -40;
    // Cuts or pads the encoded font to n bytes. The height of -40 differs from the default, so a
    // partly applied record would show up in the comparison.
    auto fontOf = [&](size_t n) {
        auto b = fontBytes(custom);
        b.resize(n, 'x');
        return b;
    };
    struct Case {
        const char* what;
        unsigned short id;
        std::vector<uint8_t> data;
    };
    // A valid filter chunk holds four floats, 16 bytes, and a valid font record 60 bytes. Each
    // case misses by one element or one byte, on both sides.
    const Case cases[] = {
        {"three filter floats", kFilterChunk, floats({4, 1, 1})},
        {"five filter floats", kFilterChunk, floats({4, 1, 1, 1, 1})},
        {"short font", kStampFontChunk, fontOf(59)},
        {"long font", kStampFontChunk, fontOf(61)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new renderer for each case, so that values left by one chunk cannot hide the effect of
        // the next.
        auto r = makeRenderer();
        EXPECT_EQ(rtest::loadRenderer(*r, rtest::rendererChunks({{c.id, c.data}})), IO_ERROR);
        EXPECT_FLOAT_EQ(r->block(kBlockDOF)->GetFloat(rparam::filterSize), 1.5f);
        EXPECT_EQ(r->stampFont(), FrameStampFont::defaults());
    }
}

TEST_F(ORenderTest, FontChunkLoadsWithATerminatedFaceName) {
    FrameStampFont font = FrameStampFont::defaults();
    font.height = -20;
    font.italic = 1;
    // Fills all 32 characters and leaves no terminator. Loading must put one in the last place,
    // which gives a length of 31.
    std::memset(font.faceName, 'A', sizeof font.faceName);
    auto r = makeRenderer();
    EXPECT_EQ(rtest::loadRenderer(*r, rtest::rendererChunks({{kStampFontChunk, fontBytes(font)}})),
              IO_OK);
    EXPECT_EQ(r->stampFont().height, -20);
    EXPECT_EQ(r->stampFont().italic, 1);
    EXPECT_EQ(std::strlen(r->stampFont().faceName), 31u);
}

TEST_F(ORenderTest, LegacyBlockIsDroppedAfterLoading) {
    auto r = makeRenderer();
    // A new renderer has no legacy block, so one is built from the old descriptor and put in its
    // slot, as if an old scene had supplied it. Even a load without any chunks must clear the
    // slot.
    IParamBlock2* old = CreateParameterBlock2(rendererParamBlockDesc(kBlockParams), r.get());
    ASSERT_EQ(r->ReplaceReference(ORender::kLegacyBlockRef, old), REF_SUCCEED);
    rtest::loadRenderer(*r, rtest::rendererChunks({}));
    EXPECT_EQ(r->GetReference(ORender::kLegacyBlockRef), nullptr);
}

TEST_F(ORenderTest, RendererDeletedBeforeTheLoadEndsIsLeftAlone) {
    // The chunk is opened and closed by hand here, because the renderer has to be deleted between
    // Load and the post-load callbacks. A callback that kept a plain pointer to the renderer would
    // then touch freed memory.
    MemoryLoad l(rtest::rendererChunks({{kResetChunk, {}}}));
    auto r = makeRenderer();
    ASSERT_EQ(l.OpenChunk(), IO_OK);
    EXPECT_EQ(r->Load(&l), IO_OK);
    l.CloseChunk();
    r.reset();
    l.RunPostLoadCallbacks(); // nothing to apply, nothing touched
}

TEST_F(ORenderTest, CloneKeepsKernelAndBlocksButNotTheFont) {
    auto r = makeRenderer();
    rtest::TestKernel* k = rtest::giveKernel(*r, true);
    k->x_ = 2.0;
    changeEverything(*r);
    FrameStampFont font = FrameStampFont::defaults();
    font.weight = 700;
    // The filter chunk is loaded after the other changes, so its values are the final ones. Size 4
    // becomes an x_ of 2.0, which the cloned kernel must also show.
    rtest::loadRenderer(*r, rtest::rendererChunks({{kFilterChunk, floats({4, 3, 0.5f, 0.25f})},
                                                    {kStampFontChunk, fontBytes(font)}}));
    ASSERT_EQ(r->stampFont().weight, 700);

    RemapDir remap;
    rtest::RendererPtr c(static_cast<ORender*>(r->Clone(remap)));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(snapshot(*c), snapshot(*r));
    // The clone needs a kernel of the same class but not the same object, otherwise editing one
    // renderer's filter would change the other's.
    auto* ck = dynamic_cast<rtest::TestKernel*>(c->filterKernel());
    ASSERT_NE(ck, nullptr);
    EXPECT_NE(ck, k);
    EXPECT_DOUBLE_EQ(ck->x_, 2.0);
    for (int i = 0; i < ORender::kNumBlocks; i++) {
        EXPECT_NE(c->GetParamBlock(i), r->GetParamBlock(i));
        // Each copied block must name the clone as its owner, since a block still owned by the
        // source would route its filter parameters to the source's kernel.
        EXPECT_EQ(c->GetParamBlock(i)->GetOwner(), c.get());
    }
    EXPECT_EQ(c->stampFont(), FrameStampFont::defaults());
}

TEST_F(ORenderTest, IrradianceRateOrThresholdChangesMakeThePresetCustom) {
    struct Case {
        ParamID id;
        float value;
        int presetAfter;
    };
    // The two rates and the three thresholds drop the preset to 0. The subdivisions and the
    // primary multiplier are not part of a preset, so 3 stays.
    const Case cases[] = {
        {rparam::gi_irradmap_maxRate, -1, 0},       {rparam::gi_irradmap_minRate, -4, 0},
        {rparam::gi_irradmap_colorThreshold, 0.3f, 0}, {rparam::gi_irradmap_normalThreshold, 0.2f, 0},
        {rparam::gi_irradmap_distThreshold, 0.3f, 0},  {rparam::gi_irradmap_subdivs, 20, 3},
        {rparam::gi_primaryMultiplier, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto r = makeRenderer();
        IParamBlock2* gi = r->block(kBlockGI);
        // The preset must start at something other than its default of 0, or a reset to custom
        // could not be seen. It is also set before the parameter under test, whose change is what
        // triggers the reset.
        gi->SetValue(rparam::gi_irradmap_preset, 0, 3);
        if (gi->GetParameterType(c.id) == TYPE_INT)
            gi->SetValue(c.id, 0, int(c.value));
        else
            gi->SetValue(c.id, 0, c.value);
        EXPECT_EQ(gi->GetInt(rparam::gi_irradmap_preset), c.presetAfter);
    }
}

TEST_F(ORenderTest, DeletedViewNodeLeavesTheReference) {
    auto r = makeRenderer();
    auto* node = new INode("camera");
    r->takeOpenParams(node, nullptr, RendParams());
    EXPECT_EQ(r->viewNode(), node);
    // Deleting the node notifies the renderer that refers to it, which must clear the slot so that
    // no dangling pointer stays behind.
    node->DeleteThis();
    EXPECT_EQ(r->viewNode(), nullptr);
    EXPECT_EQ(r->GetReference(ORender::kViewNodeRef), nullptr);
}

TEST_F(ORenderTest, WithoutTheDistributedLibraryEveryEntryPointIsNull) {
    platform::test::TempDir empty;
    // Gives the search a real but empty folder, so it runs and finds nothing.
    GetCOREInterface()->AddPlugInDir(empty.path().string());
    auto r = makeRenderer();
    EXPECT_FALSE(r->hasNetRenderLibrary());
    const NetRenderEntryPoints& e = r->net();
    EXPECT_TRUE(!e.NetBeginSequence && !e.NetBeginFrame && !e.NetRenderRegion && !e.NetEndFrame &&
                !e.NetEndSequence && !e.NetInit && !e.NetDone && !e.NetRefresh && !e.NetSave &&
                !e.NetLoad && !e.NetEdit);
    // Saving and loading still work.
    EXPECT_EQ(rtest::loadRenderer(*makeRenderer(), rtest::saveRenderer(*r)), IO_OK);
}

TEST_F(ORenderTest, DistributedLibraryIsFoundInThePluginFoldersAndBoundByName) {
    // The library is copied to the second folder alone, so the search has to go on after the first
    // one fails.
    platform::test::TempDir first, second;
    fs::copy_file(FAKE_NET_LIBRARY, second / "OrvoNet50.dlu");
    Interface* ip = GetCOREInterface();
    ip->AddPlugInDir(first.path().string());
    ip->AddPlugInDir(second.path().string());

    // Loading the same file again shares its counters with the renderer's copy. Keeping the probe
    // open also lets the counters be read after the renderer has gone.
    platform::Library probe;
    ASSERT_TRUE(probe.load(second / "OrvoNet50.dlu"));
    auto calls = probe.function<void(int[3])>("FakeNetCalls");
    int n[3];
    calls(n);
    // Starting values are recorded and later checks compare differences, because the counters
    // belong to the loaded library and need not start at zero.
    const int inits = n[0], refreshes = n[1], dones = n[2];

    auto r = makeRenderer();
    ASSERT_TRUE(r->hasNetRenderLibrary());
    EXPECT_EQ(r->net().NetEndFrame != nullptr, true);
    EXPECT_EQ(r->net().NetBeginSequence, nullptr); // not offered by this library
    EXPECT_EQ(r->net().NetSave, nullptr);
    calls(n);
    EXPECT_EQ(n[0], inits + 1);
    EXPECT_EQ(n[1], refreshes + 1);
    // Destroying the renderer must call the library's shutdown entry exactly once, matching the
    // one init.
    r.reset();
    calls(n);
    EXPECT_EQ(n[2], dones + 1);
}

TEST_F(ORenderTest, LibraryNameTakesEffectForLaterRenderersAndStaysInTheFolders) {
    platform::test::TempDir dir;
    fs::create_directory(dir / "sub");
    fs::copy_file(FAKE_NET_LIBRARY, dir / "Renamed.dlu");
    fs::copy_file(FAKE_NET_LIBRARY, dir / "sub" / "Nested.dlu");
    GetCOREInterface()->AddPlugInDir(dir.path().string());

    // Made while the default name is in force, which no file in the folder has. Renaming
    // afterwards must not make this renderer search again.
    auto before = makeRenderer();
    setNetRenderLibraryName("Renamed.dlu");
    auto after = makeRenderer();
    EXPECT_FALSE(before->hasNetRenderLibrary());
    EXPECT_TRUE(after->hasNetRenderLibrary());

    // A name with a folder part is not looked for outside the plug-in folders.
    setNetRenderLibraryName("sub/Nested.dlu");
    EXPECT_FALSE(makeRenderer()->hasNetRenderLibrary());

    // A 600-character name is cut to 511, which leaves room for the terminator in 512 bytes.
    setNetRenderLibraryName(std::string(600, 'n').c_str());
    EXPECT_EQ(std::strlen(netRenderLibraryName()), 511u);
}

TEST_F(ORenderTest, SetSequenceDataServesOnlyTheRenderer) {
    auto r = makeRenderer();
    SequenceData sd;
    // The 7 is a marker: refused calls must leave it alone, while the accepted call at the end
    // replaces it with 0.
    sd.numDefaultLights = 7;
    // Another kind of animatable, to show that the function checks the class of the object and not
    // just that the pointer is set.
    std::unique_ptr<rtest::TestKernel, rtest::DeleteThisDeleter> other(new rtest::TestKernel(false));
    EXPECT_EQ(SetSequenceData(other.get(), &sd), 0);
    EXPECT_EQ(SetSequenceData(nullptr, &sd), 0);
    EXPECT_EQ(SetSequenceData(r.get(), nullptr), 0);
    EXPECT_EQ(sd.numDefaultLights, 7);
    EXPECT_EQ(sd.renderer, nullptr);

    EXPECT_EQ(SetSequenceData(r.get(), &sd), 1);
    EXPECT_EQ(sd.renderer, r.get());
    EXPECT_EQ(sd.numDefaultLights, 0);
}

} // namespace
