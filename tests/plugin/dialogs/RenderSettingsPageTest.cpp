// The renderer's page of the render settings: its rollouts and what they remember, the lists
// the dialog procedure fills, its buttons, and the enabling rules with their refresh.

#include <gmock/gmock.h>

#include <cstring>
#include <filesystem>

#include "PageFixture.h"
#include "platform/Library.h"
#include "tests/platform/TestSupport.h"
#include "host/core/ClassDirectory.h"
#include "host/core/HostDebug.h"
#include "host/filter/FilterKernels.h"
#include "core/render/GIManager.h"
#include "core/render/Orvo.h"
#include "core/scene/SceneSteps.h"
#include "host/render/Bitmap.h"
#include "host/scene/Camera.h"
#include "host/scene/INode.h"
#include "plugin/renderer/FrameStampFont.h"
#include "plugin/renderer/GBufferChannelTable.h"

using namespace rparam;

namespace {

// Kept first: the memory of open rollouts lives as long as the library, and this is the
// first page of the process.
TEST_F(PageTest, RolloutsInTableOrderAndTheOpenRolloutMemory) {
    // The memory is a mask with one bit per row. 0x4 is bit 2, the sampler row, which is why only
    // that rollout is open on the first page.
    ASSERT_EQ(openRolloutMemory(), 0x4u);
    open();
    RollupWindow* rw = dialog.GetIRollup();
    ASSERT_EQ(rw->GetNumPanels(), 15);
    for (int i = 0; i < kRolloutRows; i++) {
        EXPECT_EQ(rw->GetPanelTitle(i), kRolloutTable[i].title);
        EXPECT_EQ(rw->IsPanelOpen(i) != FALSE, i == kRowSampler) << i;
        EXPECT_EQ(rw->GetPanelCategory(i), ROLLUP_CAT_STANDARD);
    }
    EXPECT_EQ(rw->GetPanelTitle(kRowAbout), "About Orvo");
    EXPECT_FALSE(rw->IsPanelOpen(kRowAbout));

    // The user opens the System rollout, closes the page; the next page opens it at once,
    // even after it was closed again.
    EXPECT_EQ(act({"panel:13 expand"}), 0);
    dialog.close();
    // Checked after the close. With System at row 13 the mask is now 0x4 | 0x2000 = 0x2004.
    EXPECT_EQ(openRolloutMemory(), 0x4u | (1u << kRowSystem));
    open();
    EXPECT_TRUE(rw->IsPanelOpen(kRowSystem));
    // Collapsing does not clear a bit: both rollouts are open again on the next page, so within a
    // process the memory only grows.
    act({"panel:13 collapse", "panel:2 collapse"});
    dialog.close();
    open();
    EXPECT_TRUE(rw->IsPanelOpen(kRowSystem));
    EXPECT_TRUE(rw->IsPanelOpen(kRowSampler));
}

TEST_F(PageTest, NoPageWhileARenderIsInProgress) {
    // The refusal shows in both ways of asking: the helper reports false and the renderer hands
    // back no dialog.
    EXPECT_FALSE(dialog.open(renderer.get(), true));
    EXPECT_EQ(renderer->CreateParamDialog(nullptr), nullptr);
}

TEST_F(PageTest, GBufferListSelectsTheMaskAndWritesItBack) {
    // Set before the page opens, because the selection is taken from the mask when the list is
    // filled.
    block(kBlockGBuffer)->SetValue(gbuffer_channelMask, 0, kChannelZ | kChannelNodeId);
    open();
    Window* list = control(kRowGBuffer, 615);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->items.size(), kGBufferChannelTable.size());
    for (size_t i = 0; i < kGBufferChannelTable.size(); i++) {
        EXPECT_EQ(list->items[i].text, kGBufferChannelTable[i].text);
        EXPECT_EQ(list->items[i].data, kGBufferChannelTable[i].regionBit);
        // A row is selected exactly when its bit is in the mask, so the two channels set above are
        // marked and the others are not.
        EXPECT_EQ(list->items[i].selected, (kGBufferChannelTable[i].regionBit & (kChannelZ | kChannelNodeId)) != 0);
    }
    // The new selection replaces the old one: Z and node ID drop out of the mask instead of being
    // joined by the two new bits.
    EXPECT_EQ(act({"615 select Normal|Material ID"}), 0);
    EXPECT_EQ(block(kBlockGBuffer)->GetInt(gbuffer_channelMask), kChannelNormal | kChannelMtlId);
    // With no names the action clears the list, and the mask must then become 0 and not keep its
    // last value.
    EXPECT_EQ(act({"615 select"}), 0);
    EXPECT_EQ(block(kBlockGBuffer)->GetInt(gbuffer_channelMask), 0);
}

TEST_F(PageTest, WithoutTheNetworkLibraryDistributedRenderingIsOffAndDisabled) {
    block(kBlockSystem)->SetValue(system_networkRender, 0, 1);
    open();
    // The parameter was set to 1 above; opening the page is what puts it back to 0, so the stored
    // value agrees with the disabled box.
    EXPECT_EQ(block(kBlockSystem)->GetInt(system_networkRender), 0);
    EXPECT_EQ(control(kRowSystem, 450)->check, BST_UNCHECKED);
    EXPECT_FALSE(enabled(kRowSystem, 450));
    EXPECT_FALSE(enabled(kRowSystem, 452));
    // The result counts the failed action: a click on a disabled control is not carried out.
    EXPECT_EQ(act({"13:452 click"}), 1);
}

TEST_F(PageTest, WithTheNetworkLibrarySettingsOpensItsWindow) {
    platform::test::TempDir dir;
    std::filesystem::copy_file(FAKE_NETEDIT_LIBRARY, dir / "OrvoNet50.dlu");
    GetCOREInterface()->AddPlugInDir(dir.path().string());
    // The renderer must be made while the directory is registered, since it looks for the network
    // library then; the list is cleared right after so that other tests do not find it.
    renderer = rtest::makeRenderer();
    GetCOREInterface()->ClearPlugInDirs();
    ASSERT_TRUE(renderer->net().NetBeginSequence);
    block(kBlockSystem)->SetValue(system_networkRender, 0, 1);
    open();
    EXPECT_TRUE(enabled(kRowSystem, 450));
    EXPECT_EQ(control(kRowSystem, 450)->check, BST_CHECKED);
    ASSERT_TRUE(renderer->net().NetEdit);
    // Loading the same file a second time gives access to the module already in use, so this
    // counter also sees the calls made through the renderer.
    platform::Library probe;
    ASSERT_TRUE(probe.load(dir / "OrvoNet50.dlu"));
    auto edits = probe.function<int()>("FakeNetEdits");
    // The count is compared with its value before the click, so earlier calls do not matter.
    const int n = edits();
    EXPECT_EQ(act({"13:452 click"}), 0);
    EXPECT_EQ(edits(), n + 1);
    // The page goes before its renderer, and the renderer before the temporary directory, which is
    // removed at the end of the scope while the library should no longer be in use.
    dialog.close();
    renderer.reset();
}

TEST_F(PageTest, MapInformationAndFileLabels) {
    block(kBlockCaustics)->SetValue(caustics_loadFileName, 0, "/maps/c.ovpmap");
    open();
    EXPECT_EQ(control(kRowAdvanced, 610)->text,
              "Irradiance map has 0 samples\nIrradiance map takes 0 bytes\n(0.0 MB)");
    EXPECT_EQ(control(kRowCaustics, 720)->text, "Photon map has 0 samples\nPhoton map takes 0 bytes\n(0.0 MB)");
    EXPECT_EQ(control(kRowCaustics, 708)->text, "/maps/c.ovpmap");
    EXPECT_EQ(control(kRowAdvanced, 601)->text, "<None>");
    // A change by other means shows in the open rollout.
    block(kBlockCaustics)->SetValue(caustics_loadFileName, 0, "");
    // An empty name is shown like one that was never set, and the label follows without any user
    // action.
    EXPECT_EQ(control(kRowCaustics, 708)->text, "<None>");
}

// One frame rendered by the page's renderer: a camera over an empty scene, 8 x 6 pixels.
void renderOneFrame(ORender& r) {
    // Open() receives pointers to these local nodes, so Close() has to come before the function
    // returns.
    INode root("root");
    INode cameraNode("camera");
    cameraNode.SetObjectRef(new GenCamera(FREE_CAMERA));
    cameraNode.PositionTrack().SetKey(0, Point3(0, 0, 100));
    RendParams rp;
    rp.width = 8;
    rp.height = 6;
    Bitmap bitmap(8, 6);
    FrameRendParams frp;
    // A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_EQ(r.Open(&root, &cameraNode, nullptr, rp, nullptr), 1);
    EXPECT_EQ(r.Render(0, &bitmap, frp, nullptr, nullptr, nullptr), 1);
    r.Close(nullptr);
}

TEST_F(PageTest, MapInformationIsRefreshedAfterEachFrameWhileThePageIsOpen) {
    open();
    // The maps are empty, so the labels already hold the expected text after opening. Overwriting
    // them first proves that the frame writes them again.
    SetDlgItemText(panel(kRowAdvanced), 610, "stale");
    SetDlgItemText(panel(kRowCaustics), 720, "stale");
    renderOneFrame(*renderer);
    EXPECT_EQ(control(kRowAdvanced, 610)->text,
              "Irradiance map has 0 samples\nIrradiance map takes 0 bytes\n(0.0 MB)");
    EXPECT_EQ(control(kRowCaustics, 720)->text, "Photon map has 0 samples\nPhoton map takes 0 bytes\n(0.0 MB)");
    // With the page closed no rollout has a window, and the frame renders all the same.
    dialog.close();
    // A closed page leaves the block without a parameter map, so the refresh after the next frame
    // has no window to write to and must cope with that.
    EXPECT_EQ(block(kBlockGIAdvanced)->GetMap(), nullptr);
    renderOneFrame(*renderer);
}

TEST_F(PageTest, CombosShowTheirParameters) {
    block(kBlockCamera)->SetValue(camera_type, 0, 5);
    block(kBlockSystem)->SetValue(pb_rsseqtype, 0, 2);
    block(kBlockSystem)->SetValue(FrameStampOn, 0, 1);
    // Frame stamp and GI are switched on because controls 939 and 916 depend on them, and an
    // action on a disabled control would fail.
    block(kBlockGI)->SetValue(gi_on, 0, 1);
    open();
    EXPECT_EQ(control(kRowCamera, 619)->text, "Fish eye");
    EXPECT_EQ(control(kRowSystem, 470)->items.size(), 4u);
    EXPECT_EQ(control(kRowSystem, 470)->curSel, 2);
    // An entry is chosen by its text or, with #, by its index: #3 is the fourth of the four
    // entries.
    EXPECT_EQ(act({"619 select Box", "470 select #3", "916 select Least squares fit", "939 select Right"}), 0);
    EXPECT_EQ(block(kBlockCamera)->GetInt(camera_type), 4);
    EXPECT_EQ(block(kBlockSystem)->GetInt(pb_rsseqtype), 3);
    // The renderer keeps its own copy of the sequence, which must follow the parameter when the
    // combo changes it.
    EXPECT_EQ(renderer->cachedRegionSequence(), 3);
    EXPECT_EQ(block(kBlockGIAdvanced)->GetInt(gi_irradmap_interpolationType), 1);
    EXPECT_EQ(block(kBlockSystem)->GetInt(frameStamp_justify), 2);
}

TEST_F(PageTest, PresetHighWritesItsValuesAndKeepsShowingHigh) {
    block(kBlockGI)->SetValue(gi_on, 0, 1);
    open();
    EXPECT_EQ(act({"885 select High"}), 0);
    IParamBlock2* gi = block(kBlockGI);
    EXPECT_EQ(gi->GetInt(gi_irradmap_minRate), -3);
    EXPECT_EQ(gi->GetInt(gi_irradmap_maxRate), 0);
    EXPECT_FLOAT_EQ(gi->GetFloat(gi_irradmap_colorThreshold), 0.3f);
    EXPECT_FLOAT_EQ(gi->GetFloat(gi_irradmap_normalThreshold), 0.25f);
    EXPECT_FLOAT_EQ(gi->GetFloat(gi_irradmap_distThreshold), 0.1f);
    // Writing the five values must not reset the preset, although a change to one of them from
    // elsewhere does so below. Without that distinction choosing High would end up as Custom.
    EXPECT_EQ(gi->GetInt(gi_irradmap_preset), 5);
    EXPECT_EQ(control(kRowGI, 885)->text, "High");
    // While a preset is active, the controls for the values it governs are locked.
    for (int id : {525, 526, 527, 529, 535, 378, 382, 346, 349, 473, 475, 803})
        EXPECT_FALSE(enabled(kRowGI, id)) << id;
    // A change of one of the five by other means: "Custom" again, the controls usable.
    gi->SetValue(gi_irradmap_maxRate, 0, 1);
    EXPECT_EQ(gi->GetInt(gi_irradmap_preset), 0);
    EXPECT_EQ(control(kRowGI, 885)->text, "Custom");
    EXPECT_TRUE(enabled(kRowGI, 346));
    EXPECT_TRUE(enabled(kRowGI, 525));
}

TEST_F(PageTest, PresetsBeyondTheTableWriteNothing) {
    IParamBlock2* gi = block(kBlockGI);
    // A value set beforehand as a marker: if a refused index wrote anything to the minimum rate,
    // -7 would be gone.
    gi->SetValue(gi_irradmap_minRate, 0, -7);
    // Index 0 is Custom and has no values of its own; 8, 10 and -1 lie outside the table. Each is
    // refused with 0.
    for (int index : {0, 8, 10, -1})
        EXPECT_EQ(renderer->applyIrradiancePreset(index), 0) << index;
    EXPECT_EQ(gi->GetInt(gi_irradmap_minRate), -7);
    // 7 is the last index accepted, the direct neighbour of the refused 8.
    EXPECT_EQ(renderer->applyIrradiancePreset(7), 1);
    EXPECT_EQ(gi->GetInt(gi_irradmap_maxRate), 1);
}

// Settings, then the controls expected enabled (true) or disabled (false), later rules
// winning over earlier ones.
struct RuleCase {
    const char* name;
    // Pairs of parameter and value. The block is not named, because the test looks for the one
    // that defines the parameter.
    std::vector<std::pair<ParamID, int>> settings;
    std::vector<std::tuple<int, int, bool>> expect;  // row, control, enabled
};

// Joins the page fixture with a test parameter, so each rule case gets a page and renderer of its
// own.
class RuleTest : public PageTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(RuleTest, ControlsFollowTheSettings) {
    const RuleCase& c = GetParam();
    for (auto [id, value] : c.settings)
        for (int b = kBlockImageSampler; b <= kBlockOverrideOutput; b++)
            if (block(b)->GetDesc()->GetParamDef(id))
                block(b)->SetValue(id, 0, value);
    // The page opens after all settings are in place, so these cases test the rules as applied on
    // opening; ChangesReRunTheRulesOfOpenRollouts covers later changes.
    open();
    for (auto [row, id, on] : c.expect)
        EXPECT_EQ(enabled(row, id), on) << c.name << ": row " << row << " control " << id;
}

// Several cases pin down which rule wins. Irradiance map as first bounce enables 525, but with
// preset 3 the same control is disabled, while the preset combo 885 stays usable so that the user
// can leave the preset again.
INSTANTIATE_TEST_SUITE_P(
    Rules, RuleTest,
    ::testing::Values(
        RuleCase{"fixed rate", {{imageSampler_type, 0}}, {{kRowSampler, 508, true}, {kRowSampler, 510, false}, {kRowSampler, 516, false}}},
        RuleCase{"adaptive", {{imageSampler_type, 2}}, {{kRowSampler, 508, false}, {kRowSampler, 516, true}, {kRowSampler, 423, true}}},
        RuleCase{"dof off", {{dof_on, 0}}, {{kRowDOF, 520, false}, {kRowDOF, 480, false}}},
        RuleCase{"gi off", {{gi_on, 0}}, {{kRowGI, 523, false}, {kRowGI, 525, false}, {kRowAdvanced, 593, false}, {kRowPhotonMap, 838, false}}},
        RuleCase{"irradiance map", {{gi_on, 1}, {gi_firstDiffuse_type, 0}, {gi_secondDiffuse_type, 2}},
                 {{kRowGI, 523, true}, {kRowGI, 524, false}, {kRowGI, 525, true}, {kRowGI, 532, true}, {kRowAdvanced, 593, true}, {kRowPhotonMap, 838, false}}},
        RuleCase{"photon map first", {{gi_on, 1}, {gi_firstDiffuse_type, 1}, {gi_secondDiffuse_type, 0}},
                 {{kRowGI, 525, false}, {kRowGI, 532, false}, {kRowAdvanced, 593, false}, {kRowAdvanced, 916, false},
                  {kRowPhotonMap, 838, true}, {kRowPhotonMap, 841, false}, {kRowPhotonMap, 842, false}}},
        RuleCase{"photon map, own search distance", {{gi_on, 1}, {gi_secondDiffuse_type, 1}, {photonMap_autoDist, 0}},
                 {{kRowPhotonMap, 841, true}, {kRowPhotonMap, 842, true}}},
        RuleCase{"direct computation", {{gi_on, 1}, {gi_firstDiffuse_type, 2}}, {{kRowGI, 524, true}, {kRowGI, 525, false}}},
        RuleCase{"preset beats the irradiance map", {{gi_on, 1}, {gi_irradmap_preset, 3}},
                 {{kRowGI, 525, false}, {kRowGI, 528, true}, {kRowGI, 885, true}}},
        RuleCase{"bucket mode", {{gi_on, 1}, {gi_irradmap_mode, 5}, {gi_irradmap_autoSave, 1}},
                 {{kRowAdvanced, 596, false}, {kRowAdvanced, 601, false}, {kRowAdvanced, 880, false}, {kRowAdvanced, 594, true}}},
        RuleCase{"no auto save", {{gi_on, 1}, {gi_irradmap_autoSave, 0}}, {{kRowAdvanced, 868, false}, {kRowAdvanced, 880, true}}},
        RuleCase{"caustics from file", {{caustics_on, 1}, {caustics_mode, 1}}, {{kRowCaustics, 536, true}, {kRowCaustics, 727, false}, {kRowCaustics, 872, false}}},
        RuleCase{"environment override", {{environment_enable, 1}}, {{kRowEnvironment, 540, true}, {kRowEnvironment, 544, false}}},
        RuleCase{"analytic motion blur", {{moblur_on, 1}, {moblur_type, 1}}, {{kRowMotionBlur, 572, true}, {kRowMotionBlur, 552, false}, {kRowMotionBlur, 563, true}}},
        RuleCase{"motion blur off", {{moblur_on, 0}}, {{kRowMotionBlur, 552, false}, {kRowMotionBlur, 563, false}}},
        RuleCase{"cylinder camera", {{camera_type, 3}}, {{kRowCamera, 755, true}, {kRowCamera, 759, false}, {kRowCamera, 758, false}}},
        RuleCase{"fish-eye camera", {{camera_type, 5}, {camera_overrideFof, 1}}, {{kRowCamera, 755, false}, {kRowCamera, 763, true}, {kRowCamera, 754, true}}},
        RuleCase{"standard camera", {{camera_type, 0}}, {{kRowCamera, 755, false}, {kRowCamera, 759, false}, {kRowCamera, 754, false}}},
        RuleCase{"switches", {{options_reflectionRefraction, 1}, {options_limitDepth, 1}, {options_maps, 0}},
                 {{kRowSwitches, 928, true}, {kRowSwitches, 926, true}, {kRowSwitches, 932, false}}},
        RuleCase{"frame stamp on", {{FrameStampOn, 1}}, {{kRowSystem, 802, true}, {kRowSystem, 939, true}, {kRowSystem, 894, false}, {kRowSystem, 936, false}}},
        RuleCase{"frame stamp off", {{FrameStampOn, 0}}, {{kRowSystem, 802, false}, {kRowSystem, 774, false}}}),
    [](const ::testing::TestParamInfo<RuleCase>& info) {
        // Test names may hold only letters, digits and underscores, so other characters are
        // replaced: "gi off" becomes "gi_off". Case names must still differ after that. The cast
        // is needed because isalnum is undefined for negative char values.
        std::string n;
        for (const char* p = info.param.name; *p; p++)
            n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

TEST_F(PageTest, ChangesReRunTheRulesOfOpenRollouts) {
    open();
    EXPECT_FALSE(enabled(kRowPhotonMap, 838));
    EXPECT_EQ(act({"320 click"}), 0);  // GI on, first bounce by irradiance map
    EXPECT_TRUE(enabled(kRowGI, 525));
    // The click was in the GI rollout, yet the Advanced rollout follows: a change re-runs the
    // rules of other rollouts too.
    EXPECT_TRUE(enabled(kRowAdvanced, 593));
    EXPECT_EQ(act({"330 click"}), 0);  // first bounce by the global photon map
    EXPECT_FALSE(enabled(kRowGI, 525));
    EXPECT_FALSE(enabled(kRowAdvanced, 593));
    EXPECT_TRUE(enabled(kRowPhotonMap, 838));
    EXPECT_EQ(act({"320 click"}), 0);  // GI off
    // The photon map is still chosen for the first bounce, but GI being off overrides that.
    EXPECT_FALSE(enabled(kRowPhotonMap, 838));
    EXPECT_EQ(act({"551 click", "562 click"}), 0);  // motion blur on, analytic
    EXPECT_TRUE(enabled(kRowMotionBlur, 563));
    // Motion blur is on, but the analytic type still keeps this control disabled.
    EXPECT_FALSE(enabled(kRowMotionBlur, 552));
}

TEST_F(PageTest, FilterComboListsThePublicKernelsAndAdaptsItsControls) {
    std::string debug;
    SetDebugOutput([&debug](const std::string& t) { debug += t; });
    open();
    // The hook refers to the local string, so it is removed as soon as the page has been filled.
    SetDebugOutput(nullptr);
    std::vector<std::string> expected;
    std::string listed = "\nListing aa filters:\n";
    // The expected names come from the same directory, in its order and limited to public classes,
    // so the test holds even when other tests have added kernels.
    for (ClassDesc* cd : ClassDirectory::instance().classes(FILTER_KERNEL_CLASS_ID, true)) {
        expected.push_back(cd->ClassName());
        listed += std::string(cd->ClassName()) + "\n";
    }
    listed += "End of aa filters\n";
    // Searched for as one block of text, because opening the page may write other debug output
    // around it.
    EXPECT_NE(debug.find(listed), std::string::npos);
    Window* combo = control(kRowDOF, 266);
    std::vector<std::string> items;
    for (const ListItem& i : combo->items)
        items.push_back(i.text);
    EXPECT_EQ(items, expected);

    EXPECT_EQ(act({"266 select Catmull-Rom"}), 0);
    EXPECT_EQ(combo->text, "Catmull-Rom");
    EXPECT_FALSE(enabled(kRowDOF, 254));  // fixed size
    for (int label : {300, 301, 302})
        EXPECT_EQ(control(kRowDOF, label)->text, "") << label;
    // These controls belong to the three labels above; a kernel that does not use them has them
    // hidden, not merely disabled.
    for (int id : {274, 284, 293})
        EXPECT_FALSE(control(kRowDOF, id)->visible) << id;

    EXPECT_EQ(act({"266 select Mitchell-Netravali"}), 0);
    // The first label serves the second dimension, and the other two take the names of the
    // kernel's own parameters.
    EXPECT_EQ(control(kRowDOF, 300)->text, "Size Y:");
    EXPECT_EQ(control(kRowDOF, 301)->text, "Blur");
    EXPECT_EQ(control(kRowDOF, 302)->text, "Ringing");
    EXPECT_TRUE(control(kRowDOF, 293)->visible);
}

// A two-dimensional kernel with one parameter, and a class whose instance cannot be made.
class OneParamKernel : public rtest::TestKernel {
public:
    OneParamKernel() : TestKernel(true) {}
    // The same id as KernelDesc<true> reports, so the kernel and its class entry match.
    Class_ID ClassID() override { return Class_ID(0x5151, 1); }
    int GetNFilterParams() override { return 1; }
    const char* GetFilterParamName(int) override { return "Sharpness"; }
};

// The flag makes two classes from one template. With false the class is public and therefore
// listed, but Create() returns null.
template <bool Makes>
class KernelDesc : public ClassDesc {
public:
    int IsPublic() override { return 1; }
    void* Create(BOOL) override { return Makes ? new OneParamKernel : nullptr; }
    const char* ClassName() override { return Makes ? "One-parameter" : "Unmakeable"; }
    SClass_ID SuperClassID() override { return FILTER_KERNEL_CLASS_ID; }
    Class_ID ClassID() override { return Makes ? Class_ID(0x5151, 1) : Class_ID(0x5151, 2); }
    const char* Category() override { return ""; }
};

TEST_F(PageTest, TwoDimensionalKernelWithOneParameterAndAKernelThatCannotBeMade) {
    // Static, because the directory is given their addresses and lives on after this test.
    static KernelDesc<true> oneParam;
    static KernelDesc<false> broken;
    ClassDirectory::instance().addBuiltin(&oneParam);
    ClassDirectory::instance().addBuiltin(&broken);
    open();
    EXPECT_EQ(act({"266 select One-parameter"}), 0);
    EXPECT_EQ(control(kRowDOF, 300)->text, "Size Y:");
    EXPECT_EQ(control(kRowDOF, 301)->text, "Sharpness");
    // One parameter fills only the second label; the third stays empty and its control 293 is
    // hidden.
    EXPECT_EQ(control(kRowDOF, 302)->text, "");
    EXPECT_TRUE(control(kRowDOF, 284)->visible);
    EXPECT_FALSE(control(kRowDOF, 293)->visible);
    FilterKernel* kept = renderer->filterKernel();
    EXPECT_EQ(act({"266 select Unmakeable"}), 0);
    // The selection itself succeeds, but since no new kernel could be made the renderer keeps the
    // one it had, down to the same pointer.
    EXPECT_EQ(renderer->filterKernel(), kept);
}

// Counts the resets of the irradiance map that reach the library's core.
struct ResetCountingGI : GIManager {
    // Points to a counter outside the object, because the manager is handed over to the core and
    // the test keeps no access to it.
    int* resets;
    explicit ResetCountingGI(int* counter) : resets(counter) {}
    void resetIrradianceMap() override { ++*resets; }
};

TEST_F(PageTest, ResetIrradianceMapAsksFirst) {
    block(kBlockGI)->SetValue(gi_on, 0, 1);
    open();
    int resets = 0;
    // Put in place after the page is open, so the count starts with the clicks below.
    orvoCore().setGIManager(std::make_unique<ResetCountingGI>(&resets));
    // The answer has to be queued before the click, since the message box takes it while the click
    // is being handled.
    boxes.push(IDNO);
    EXPECT_EQ(act({"599 click"}), 0);
    EXPECT_EQ(resets, 0);
    boxes.push(IDYES);
    EXPECT_EQ(act({"599 click"}), 0);
    EXPECT_EQ(resets, 1);
    // The core outlives this test and the counting manager points to a local variable, so the
    // regular steps are installed again before that variable goes away.
    installSceneSteps(orvoCore());
    auto shown = boxes.boxes();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "Do you want to clear the irradiance map?");
    EXPECT_EQ(shown[0].caption, "Orvo");
    // The mask leaves only the button set, so an icon or default-button flag would not disturb the
    // comparison.
    EXPECT_EQ(shown[0].type & MB_TYPEMASK, MB_YESNO);
}

TEST_F(PageTest, FileButtonsSetTheirParameters) {
    block(kBlockGI)->SetValue(gi_on, 0, 1);
    block(kBlockGIAdvanced)->SetValue(gi_irradmap_loadFileName, 0, "old.ovmap");
    open();
    // Answers are used up in the order the dialogs open, so these four lines must match the order
    // of the clicks below.
    dialogs.pushFile("/maps/new");     // 593: load
    dialogs.pushFile(std::nullopt);    // 596: auto-save, cancelled
    dialogs.pushFile("/maps/auto");    // 596: auto-save
    dialogs.pushFile("");              // 594: save with no name: nothing saved
    EXPECT_EQ(act({"593 click", "596 click"}), 0);
    IParamBlock2* adv = block(kBlockGIAdvanced);
    // The chosen name had no extension; .ovmap was added to it.
    EXPECT_EQ(adv->GetStr(gi_irradmap_loadFileName), "/maps/new.ovmap");
    EXPECT_EQ(control(kRowAdvanced, 20085)->text, "/maps/new.ovmap");
    // Cancelling the first auto-save dialog must leave auto-save off.
    EXPECT_EQ(adv->GetInt(gi_irradmap_autoSave), 0);
    EXPECT_EQ(act({"596 click"}), 0);
    EXPECT_EQ(adv->GetStr(gi_irradmap_autosaveFileName), "/maps/auto.ovmap");
    // Choosing a file also switches auto-save on, and the label and check box of the open rollout
    // follow.
    EXPECT_EQ(adv->GetInt(gi_irradmap_autoSave), 1);
    EXPECT_EQ(control(kRowAdvanced, 601)->text, "/maps/auto.ovmap");
    EXPECT_EQ(control(kRowAdvanced, 880)->check, BST_CHECKED);
    EXPECT_EQ(act({"594 click"}), 0);
    EXPECT_EQ(adv->GetStr(gi_irradmap_saveFileName), "");
    auto requests = dialogs.fileRequests();
    // The cancelled dialog counts as well: one for 593, two for 596 and one for 594. Index 2 below
    // is thus the second click on 596.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].title, "Choose irradiance map file");
    // The dialog starts from the name the parameter held before the click.
    EXPECT_EQ(requests[0].initialName, "old.ovmap");
    EXPECT_EQ(requests[0].filterIndex, 1);
    EXPECT_EQ(requests[0].filter.front().first, "Irradiance map (*.ovmap)");
    EXPECT_EQ(requests[2].title, "Auto save irradiance map");
    EXPECT_EQ(requests[2].flags, OFN_OVERWRITEPROMPT);
}

TEST_F(PageTest, FontButtonChoosesOnACopyAndKeepsTheChoice) {
    block(kBlockSystem)->SetValue(FrameStampOn, 0, 1);
    open();
    LOGFONT chosen;
    chosen.lfHeight = -20;
    chosen.lfWeight = 700;
    chosen.lfQuality = 5;
    std::strcpy(chosen.lfFaceName, "DejaVu Sans");
    // The first click is answered with a cancel and the second with the font, so both outcomes are
    // seen on one page.
    dialogs.pushFont(std::nullopt);
    dialogs.pushFont(chosen);
    EXPECT_EQ(act({"802 click"}), 0);
    // After the cancel the renderer still has its former font, as the dialog worked on a copy.
    EXPECT_STREQ(renderer->stampFont().faceName, "Trebuchet MS");
    EXPECT_EQ(act({"802 click"}), 0);
    auto requests = dialogs.fontRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].flags, 0x41u);
    EXPECT_STREQ(requests[0].font.lfFaceName, "Trebuchet MS");
    // A negative height gives the character height, without the internal leading that a positive
    // cell height includes.
    EXPECT_EQ(requests[0].font.lfHeight, -13);
    EXPECT_STREQ(renderer->stampFont().faceName, "DejaVu Sans");
    EXPECT_EQ(renderer->stampFont().weight, 700);
    // The choice is what chunk 0x102 stores.
    auto bytes = renderer->stampFont().encode();
    // Decoded into a fresh object, so the face name can only come from the encoded bytes.
    FrameStampFont back;
    ASSERT_TRUE(FrameStampFont::decode(bytes, back));
    EXPECT_STREQ(back.faceName, "DejaVu Sans");
}

} // namespace
