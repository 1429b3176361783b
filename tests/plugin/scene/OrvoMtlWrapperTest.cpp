// OrvoMtlWrapper: its block and record, shading its base material with its own properties,
// saving and loading, and the reference loops the host refuses.

#include "plugin/scene/OrvoMtlWrapper.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/render/RayContext.h"
#include "host/core/ChunkIO.h"
#include "host/core/ParamBlock2.h"
#include "plugin/renderer/PluginClassList.h"
#include "MtlFixture.h"

namespace {

// A base material that records the modes it is shaded in.
class RecordingMtl final : public Mtl {
public:
    // The tests create this with plain new, hand it to a wrapper and never delete it; auto-delete
    // leaves its release to the host's reference handling. `req` is what LocalRequirements
    // reports, so a test can pose as an opaque base (0) or a transparent one (MTLREQ_TRANSP).
    explicit RecordingMtl(ULONG req = 0) : req_(req) { SetAutoDelete(true); }
    // The fixed outputs act as a marker: a colour of 0.5 in the context afterwards can only have
    // come through this base.
    void Shade(ShadeContext& sc) override {
        modes.push_back(sc.mode);
        sc.out.c = Color(0.5f, 0.5f, 0.5f);
        sc.out.t = Color(0.25f, 0.25f, 0.25f);
    }
    ULONG LocalRequirements(int) override { return req_; }
    Color GetDiffuse(int, BOOL) override { return Color(0.1f, 0.2f, 0.3f); }
    // The copy keeps the requirements but starts with an empty mode list.
    RefTargetHandle Clone(RemapDir& remap) override {
        auto* m = new RecordingMtl(req_);
        BaseClone(this, m, remap);
        return m;
    }
    // One entry per Shade call, in call order; an empty list means the base was not shaded at all.
    std::vector<int> modes;

private:
    ULONG req_;
};

HostPtr<OrvoMtlWrapper> newWrapper() { return HostPtr<OrvoMtlWrapper>(new OrvoMtlWrapper); }

TEST(OrvoMtlWrapper, DescriptorAndBlock) {
    OrvoMtlWrapperClassDesc& d = GetOrvoMtlWrapperDesc();
    // Compares addresses: the class list has to hand out the same descriptor object as the getter,
    // not an equal one.
    EXPECT_EQ(pluginClassDesc(kClassOrvoMtlWrapper), &d);
    EXPECT_EQ(d.ClassID(), Class_ID(0x409517df, 0x3a5f44b6));
    EXPECT_STREQ(d.ClassName(), "OrvoMtlWrapper");
    EXPECT_EQ(d.SuperClassID(), MATERIAL_CLASS_ID);
    const ParamBlockDesc2& b = GetOrvoMtlWrapperParamBlockDesc();
    EXPECT_TRUE(b.errors().empty()) << b.errors().front();
    EXPECT_EQ(b.InternalName(), "OrvoMtlWrapper parameters");
    EXPECT_EQ(b.DialogID(), 164);
    EXPECT_EQ(b.Title(), LocalName(57));
    const char* names[] = {"BaseMtl", "GenerateGI", "GenerateGIMult", "ReceiveGI", "ReceiveGIMult",
                           "GenerateCaustics", "ReceiveCaustics", "CausticsMult", "MatteSurface",
                           "AlphaContribution", "Matte_Shadows", "Matte_ShadowsAffectAlpha",
                           "Matte_ShadowColor", "Matte_ShadowBrightness",
                           "Matte_ReflectionMultiplier", "Matte_RefractionMultiplier",
                           "Matte_GIMultiplier"};
    // An assertion rather than an expectation, because the loop indexes both the block and `names`
    // up to 16.
    ASSERT_EQ(b.Count(), 17);
    for (int i = 0; i < 17; i++) {
        // Index and id must coincide, so the order of `names` is also the order of the parameter
        // ids.
        EXPECT_EQ(b.ParamByIndex(i).id, i);
        EXPECT_EQ(b.ParamByIndex(i).internalName, names[i]);
        EXPECT_EQ(b.ParamByIndex(i).localName, LocalName(6));
    }
    // The base material parameter lives in the wrapper's reference 1, so setting the parameter and
    // replacing that reference reach the same slot.
    EXPECT_EQ(b.GetParamDef(0)->ownersRefIndex, 1);
    // Alpha contribution (id 9) reaches below zero, unlike a plain on/off amount; the next test
    // stores -0.5 in it.
    EXPECT_EQ(b.GetParamDef(9)->rangeMin, -1.0);
    EXPECT_EQ(b.GetParamDef(8)->uiDesc.controls, std::vector<int>{817});

    auto w = newWrapper();
    EXPECT_EQ(w->NumRefs(), 2);
    EXPECT_EQ(w->SubAnimName(0), "OrvoMtlWrapper parameters");
    EXPECT_EQ(w->SubAnimName(1), "BaseMtl");
    // An index past the last sub-animation gives an empty name instead of failing; the slot names
    // below behave alike.
    EXPECT_EQ(w->SubAnimName(2), "");
    EXPECT_EQ(w->GetSubMtlSlotName(0), "BaseMtl");
    EXPECT_EQ(w->GetSubMtlSlotName(1), "");
}

TEST(OrvoMtlWrapper, UpdateFillsTheRecord) {
    auto w = newWrapper();
    auto* base = new RecordingMtl;
    w->SetSubMtl(0, base);
    IParamBlock2* b = w->pblock();
    // The switch wins over its multiplier: generation off with a multiplier of 3 must give 0 in
    // the record, not 3.
    b->SetValue(kWrapGenerateGI, 0, 0);
    b->SetValue(kWrapGenerateGIMult, 0, 3.0f);
    // Here the switch is left alone, so the expected 0 for receiving comes from the multiplier.
    b->SetValue(kWrapReceiveGIMult, 0, 0.0f);
    // The caustics multiplier scales only the receiving side: causticsReceive becomes 2 while
    // causticsGenerate stays 1.
    b->SetValue(kWrapCausticsMult, 0, 2.0f);
    b->SetValue(kWrapMatteSurface, 0, 1);
    b->SetValue(kWrapAlphaContribution, 0, -0.5f);
    b->SetValue(kWrapShadowColor, 0, Color(1, 0, 0));
    b->SetValue(kWrapShadowBrightness, 0, 0.75f);
    b->SetValue(kWrapGIMultiplier, 0, 0.25f);
    // The record is checked after an update, which carries the block's values over into it.
    updateMtl(*w);
    const ObjectProperties& p = w->properties();
    EXPECT_EQ(p.giGenerate, 0.0f);
    EXPECT_EQ(p.giReceive, 0.0f);
    EXPECT_EQ(p.causticsGenerate, 1.0f);
    EXPECT_EQ(p.causticsReceive, 2.0f);
    EXPECT_EQ(p.alphaContribution, -0.5f);
    EXPECT_EQ(p.matteSurface, 1);
    EXPECT_EQ(p.matteShadows, 0);
    EXPECT_EQ(p.shadowColor, Color(1, 0, 0));
    EXPECT_EQ(p.shadowBrightness, 0.75f);
    EXPECT_EQ(p.reflectionAmount, 1.0f);
    EXPECT_EQ(p.giAmount, 0.25f);
    EXPECT_EQ(p.giOnOtherMattes, 1);
    EXPECT_EQ(p.material, base);
    // The base asks for nothing (requirements 0), yet the wrapper still reports transparency; a
    // wrapper without a base does so too.
    EXPECT_EQ(w->Requirements(0), MTLREQ_TRANSP);
    EXPECT_EQ(w->GetDiffuse(), Color(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(newWrapper()->Requirements(0), MTLREQ_TRANSP);
    // With no base to ask, the diffuse colour falls back to black.
    EXPECT_EQ(newWrapper()->GetDiffuse(), Color(0, 0, 0));
}

TEST(OrvoMtlWrapper, ShadesItsBaseWithItsRecord) {
    MtlScene scene;
    scene.start();
    // `baseReq` is what the base reports as its requirements, `baseModes` the exact sequence of
    // modes it must be shaded in, and `mode` the context's mode both before and after the call.
    struct Case {
        const char* name;
        ULONG baseReq;
        int matte;
        int rayLevel;
        int mode;
        std::vector<int> baseModes;
        Color colour;
    };
    // The second and third rows differ only in ray level: a matte surface shades its base in
    // shadow mode at level 0, but normally at level 1. The last two differ in the base's
    // requirements, which decide whether a shadow ray reaches the base at all.
    const Case cases[] = {
        {"normal", 0, 0, 0, SCMODE_NORMAL, {SCMODE_NORMAL}, {0.5f, 0.5f, 0.5f}},
        {"matte seen by the camera", 0, 1, 0, SCMODE_NORMAL, {SCMODE_SHADOW}, {0.5f, 0.5f, 0.5f}},
        {"matte in a reflection", 0, 1, 1, SCMODE_NORMAL, {SCMODE_NORMAL}, {0.5f, 0.5f, 0.5f}},
        {"opaque base blocks shadow rays", 0, 0, 1, SCMODE_SHADOW, {}, {0, 0, 0}},
        {"transparent base answers shadow rays", MTLREQ_TRANSP, 0, 1, SCMODE_SHADOW,
         {SCMODE_SHADOW}, {0.5f, 0.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = newWrapper();
        auto* base = new RecordingMtl(c.baseReq);
        w->SetSubMtl(0, base);
        w->pblock()->SetValue(kWrapMatteSurface, 0, c.matte);
        updateMtl(*w);
        RayContext* rc = scene.pool.allocContext();
        rc->rayLevel = c.rayLevel;
        rc->mode = c.mode;
        // Cleared so that the pointer found after the call must have been set by Shade.
        rc->objectProperties = nullptr;
        w->Shade(*rc);
        EXPECT_EQ(base->modes, c.baseModes);
        // In the matte camera case the base sees SCMODE_SHADOW while the context ends in
        // SCMODE_NORMAL, so a temporary mode change must be undone.
        EXPECT_EQ(rc->mode, c.mode);
        EXPECT_EQ(rc->out.c, c.colour);
        // The record is attached even in the case where the base is never shaded.
        EXPECT_EQ(rc->objectProperties, &w->properties());
        scene.pool.freeContext(rc);
    }

    // Without a base material, or for another renderer's context, nothing is written.
    auto w = newWrapper();
    RayContext* rc = scene.pool.allocContext();
    rc->objectProperties = nullptr;
    // An arbitrary marker colour; it must survive because there is no base to write over it.
    rc->out.c = Color(7, 7, 7);
    w->Shade(*rc);
    EXPECT_EQ(rc->out.c, Color(7, 7, 7));
    EXPECT_EQ(rc->objectProperties, nullptr);
    scene.pool.freeContext(rc);
}

TEST(OrvoMtlWrapper, SavesItsBaseDataInChunk4000) {
    auto w = newWrapper();
    w->SetName("shadow catcher");
    MemorySave save;
    save.BeginChunk(0x10);
    ASSERT_EQ(w->Save(&save), IO_OK);
    ASSERT_EQ(save.EndChunk(), IO_OK);
    const std::vector<uint8_t>& bytes = save.Bytes();
    ASSERT_GE(bytes.size(), 8u);
    {
        // Peeking uses its own reader, so the real load below starts from the beginning of the
        // bytes.
        MemoryLoad peek(bytes);
        ASSERT_EQ(peek.OpenChunk(), IO_OK);
        EXPECT_EQ(peek.PeekNextChunkID(), kWrapperBaseChunk);
    }
    auto loaded = HostPtr<OrvoMtlWrapper>(new OrvoMtlWrapper(TRUE));
    MemoryLoad load(bytes);
    ASSERT_EQ(load.OpenChunk(), IO_OK);
    ASSERT_EQ(loaded->Load(&load), IO_OK);
    EXPECT_EQ(loaded->GetName(), "shadow catcher");

    // Saved without the chunk: the default name stays.
    auto bare = HostPtr<OrvoMtlWrapper>(new OrvoMtlWrapper(TRUE));
    // Set before loading, so the final check shows that Load left the name alone.
    bare->SetName("default");
    MemorySave empty;
    empty.BeginChunk(0x10);
    // A chunk the wrapper does not know: Load must pass over it and still return IO_OK.
    empty.BeginChunk(0x77);
    empty.WriteInt32(5);
    empty.EndChunk();
    empty.EndChunk();
    MemoryLoad load2(empty.Bytes());
    ASSERT_EQ(load2.OpenChunk(), IO_OK);
    EXPECT_EQ(bare->Load(&load2), IO_OK);
    EXPECT_EQ(bare->GetName(), "default");
}

TEST(OrvoMtlWrapper, CloneSharesNothingAndLoopsAreRefused) {
    auto w = newWrapper();
    auto* base = new RecordingMtl;
    w->SetSubMtl(0, base);
    RemapDir remap;
    HostPtr<OrvoMtlWrapper> copy(static_cast<OrvoMtlWrapper*>(w->Clone(remap)));
    ASSERT_NE(copy->baseMtl(), nullptr);
    // The base is copied along with the wrapper, through RecordingMtl::Clone, instead of being
    // shared.
    EXPECT_NE(copy->baseMtl(), base);
    EXPECT_NE(copy->pblock(), w->pblock());

    // A wrapper whose base leads back to it would recurse without end in Shade, Update and
    // Requirements: the host refuses the reference.
    auto a = newWrapper();
    // Held only through `a`'s reference, hence the auto-delete flag in place of a HostPtr.
    auto* b = new OrvoMtlWrapper;
    b->SetAutoDelete(true);
    ASSERT_EQ(a->ReplaceReference(1, b), REF_SUCCEED);
    // With a -> b in place, b -> a would close a loop of two; the refusal must leave b without a
    // base.
    EXPECT_NE(b->ReplaceReference(1, a.get()), REF_SUCCEED);
    EXPECT_EQ(b->baseMtl(), nullptr);
    // The shortest loop, a wrapper as its own base.
    EXPECT_NE(a->ReplaceReference(1, a.get()), REF_SUCCEED);
    // The same loop attempted through the parameter block, which must not be a way round the
    // reference check.
    EXPECT_EQ(a->pblock()->SetValue(kWrapBaseMtl, 0, static_cast<ReferenceTarget*>(a.get())), FALSE);
    // Walks a, then b, and ends there; had one of the loops been accepted, this would not return.
    updateMtl(*a);
    EXPECT_EQ(a->Requirements(0), MTLREQ_TRANSP);
}

} // namespace

// ---- the rollouts ----

#include "host/ui/ParamMap2.h"
#include "host/ui/RollupWindow.h"
#include "host/ui/Window.h"
#include "plugin/scene/MtlRollouts.h"

namespace {

class TestMtlParams final : public IMtlParams {
public:
    // Hands out a pointer to a member, so a dialog has to be deleted before this object goes out
    // of scope.
    RollupWindow* GetIRollup() override { return &rollups; }
    RollupWindow rollups;
};

TEST(MtlRollouts, OrvoMtlCombosDriveTheirParameters) {
    auto m = newOrvoMtl();
    // Set before the dialog exists, so the combo must pick up the current value when it is
    // created: index 2, the last of its 3 entries.
    m->pblock()->SetValue(kMtlBRDFType, 0, 2);
    TestMtlParams imp;
    IAutoMParamDlg* dlg = m->CreateParamDlg(&imp);
    ASSERT_NE(dlg, nullptr);
    ASSERT_EQ(dlg->NumMaps(), 1);
    HWND h = dlg->GetMap(0)->GetHWnd();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(SendDlgItemMessage(h, kBRDFCombo, CB_GETCOUNT, 0, 0), 3);
    EXPECT_EQ(SendDlgItemMessage(h, kBRDFCombo, CB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(SendDlgItemMessage(h, kPreservationCombo, CB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(SendDlgItemMessage(h, kPreservationCombo, CB_GETCURSEL, 0, 0), 0);
    // Bound controls show their parameters; the hidden ones exist but are not visible.
    EXPECT_NE(GetDlgItem(h, 703), nullptr);
    ASSERT_NE(GetDlgItem(h, 725), nullptr);
    // Hidden controls are recognised by position: they are created at x = 220 or further right.
    EXPECT_GE(WindowFromHandle(GetDlgItem(h, 725))->rect.x, 220);

    // A user's choice in the combo sets the parameter.
    SendDlgItemMessage(h, kPreservationCombo, CB_SETCURSEL, 1, 0);
    NotifyParent(*WindowFromHandle(GetDlgItem(h, kPreservationCombo)), CBN_SELCHANGE);
    EXPECT_EQ(m->pblock()->GetInt(kMtlPreservationMode), 1);
    // A change of brdf_type by other means shows in the combo.
    m->pblock()->SetValue(kMtlBRDFType, 0, 1);
    // The opposite direction: setting the parameter alone must move the combo from 2 to 1, with no
    // refresh call.
    EXPECT_EQ(SendDlgItemMessage(h, kBRDFCombo, CB_GETCURSEL, 0, 0), 1);
    // Deleted while the material and `imp`, which owns the rollup window, are still alive.
    dlg->DeleteThis();
}

TEST(MtlRollouts, WrapperMatteControlsFollowMatteSurface) {
    auto w = newWrapper();
    TestMtlParams imp;
    IAutoMParamDlg* dlg = w->CreateParamDlg(&imp);
    ASSERT_NE(dlg, nullptr);
    ASSERT_EQ(dlg->NumMaps(), 1);
    HWND h = dlg->GetMap(0)->GetHWnd();
    ASSERT_NE(h, nullptr);
    auto enabled = [&](int id) { return IsWindowEnabled(GetDlgItem(h, id)) != 0; };
    // Off at first: parameters 10-16 and the labels 833-837 are disabled, alpha is not.
    for (int id : {819, 820, 821, 822, 824, 826, 828, 833, 834, 835, 836, 837})
        EXPECT_FALSE(enabled(id)) << id;
    // The alpha control stays outside the matte group, so it is usable while matte surface is off.
    EXPECT_TRUE(enabled(816));
    // Changed with the dialog open; the controls have to follow the parameter without the dialog
    // being rebuilt.
    w->pblock()->SetValue(kWrapMatteSurface, 0, 1);
    for (int id : {819, 820, 821, 822, 824, 826, 828, 833, 834, 835, 836, 837})
        EXPECT_TRUE(enabled(id)) << id;
    dlg->DeleteThis();
}

} // namespace
