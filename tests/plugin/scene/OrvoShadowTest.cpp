/*
 * Checks the shadow plug-in from the outside: its class descriptor, its parameter block, the
 * generator it hands to the renderer and its dialog. Each shadow comes from the descriptor's
 * Create, and tests that need particular settings write them into the block before acting.
 * Settings travel from the block into a generator only through Update, so the generator tests call
 * it before reading settings(). The descriptor and the block description are shared by the whole
 * program, while shadows, generators and dialogs belong to one test and are released through
 * DeleteThis.
 */
#include "plugin/scene/OrvoShadow.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/core/HostDebug.h"
#include "host/core/ParamBlock2.h"
#include "host/scene/LightDesc.h"
#include "plugin/renderer/PluginClassList.h"
#include "plugin/scene/OrvoShadowGen.h"

namespace {

// Lets a unique_ptr release the shadow through its own DeleteThis instead of a plain delete, also
// when an ASSERT leaves the test early.
struct ShadowDeleter {
    void operator()(Animatable* a) const { a->DeleteThis(); }
};
using ShadowPtr = std::unique_ptr<OrvoShadow, ShadowDeleter>;

// Goes through the class descriptor rather than a constructor, so the tests get a shadow with
// whatever set-up Create performs, including its parameter block.
ShadowPtr makeShadow() {
    return ShadowPtr(
        static_cast<OrvoShadow*>(static_cast<Animatable*>(GetOrvoShadowDesc().Create(FALSE))));
}

TEST(OrvoShadowClass, IdentityAndClassListEntry) {
    OrvoShadowClassDesc& cd = GetOrvoShadowDesc();
    EXPECT_EQ(cd.ClassID(), Class_ID(0x1daee05f, 0x74b2d60f));
    EXPECT_EQ(cd.SuperClassID(), SClass_ID(0x10d0));
    EXPECT_STREQ(cd.ClassName(), "OrvoShadow");
    EXPECT_STREQ(cd.InternalName(), "OrvoShadow");
    EXPECT_STREQ(cd.Category(), "");
    EXPECT_EQ(cd.IsPublic(), 1);
    EXPECT_EQ(pluginClassDesc(kClassOrvoShadow), &cd);

    ShadowPtr s = makeShadow();
    EXPECT_EQ(s->ClassID(), cd.ClassID());
    EXPECT_EQ(s->SuperClassID(), SHADOW_TYPE_CLASS_ID);
    // The instance reports the plural "OrvoShadows", while the descriptor above reports the
    // singular "OrvoShadow". The two strings are separate and must not be merged.
    std::string name;
    s->GetClassName(name);
    EXPECT_EQ(name, "OrvoShadows");
    EXPECT_EQ(s->SubAnimName(0), "OrvoShadows");
    // The host's shadow-map queries keep their answers.
    EXPECT_EQ(s->MapSize(0), 512);
    EXPECT_EQ(s->RayBias(0), 0.0f);
}

TEST(OrvoShadowClass, BlockDeclaration) {
    ParamBlockDesc2& d = GetOrvoShadowParamBlockDesc();
    // The streamed front() is evaluated only when the check fails, that is, when the list has an
    // entry, so an empty list is never dereferenced.
    EXPECT_TRUE(d.errors().empty()) << d.errors().front();
    EXPECT_EQ(d.ID(), 0);
    EXPECT_EQ(d.InternalName(), "params");
    EXPECT_EQ(d.RefNo(), 0);
    EXPECT_EQ(d.DialogID(), 107);
    EXPECT_EQ(d.Title(), LocalName(5));
    // Masking with both bits requires the two flags together and ignores other flags the block may
    // carry.
    EXPECT_EQ(d.Flags() & (P_AUTO_CONSTRUCT | P_AUTO_UI), P_AUTO_CONSTRUCT | P_AUTO_UI);
    EXPECT_EQ(d.GetClassDesc(), &GetOrvoShadowDesc());
    EXPECT_EQ(GetOrvoShadowDesc().GetParamBlockDescByID(0), &d);

    // One expected row per parameter. A double holds defaults and limits of float, integer and
    // boolean parameters alike; the loop below converts them to the type under test.
    struct Param {
        ParamID id;
        const char* name;
        ParamType2 type;
        bool animatable;
        double def;
        double lo, hi; // lo > hi: no range
        ParamUIKind control;
        std::vector<int> controls;
    };
    const Param params[] = {
        {0, "spin", TYPE_FLOAT, true, 0.1, 0, 1000, ParamUIKind::None, {}},
        {1, "areaShadow", TYPE_BOOL, false, 0, 1, 0, ParamUIKind::CheckBox, {305}},
        {2, "areaShadowType", TYPE_INT, false, 1, 0, 2, ParamUIKind::Radio, {422, 425}},
        {3, "usize", TYPE_FLOAT, false, 10, 0, 1e9, ParamUIKind::Spinner, {787, 795}},
        {4, "vsize", TYPE_FLOAT, false, 10, 0, 1e9, ParamUIKind::Spinner, {788, 796}},
        {5, "wsize", TYPE_FLOAT, false, 10, 0, 1e9, ParamUIKind::Spinner, {789, 797}},
        {6, "notUsed", TYPE_INT, false, 1, 1, 10000, ParamUIKind::None, {}},
        {7, "subdivs", TYPE_INT, false, 8, 1, 10000, ParamUIKind::Spinner, {791, 799}},
        {8, "transparentShadows", TYPE_BOOL, false, 1, 1, 0, ParamUIKind::CheckBox, {484}},
        {9, "bias", TYPE_FLOAT, false, 0.01, -1e6, 1e6, ParamUIKind::Spinner, {793, 801}},
        {10, "notUsed", TYPE_INT, false, 10, 1, 1000, ParamUIKind::None, {}},
        {11, "smoothShadows", TYPE_BOOL, false, 0, 1, 0, ParamUIKind::CheckBox, {963}},
    };
    // Must stop the test on a mismatch, because the loop indexes both the block and the table up
    // to 11.
    ASSERT_EQ(d.Count(), 12);
    for (int i = 0; i < 12; i++) {
        const Param& p = params[i];
        SCOPED_TRACE(p.name);
        const ParamDef& def = d.ParamByIndex(i);
        EXPECT_EQ(def.id, p.id);
        EXPECT_EQ(def.internalName, p.name);
        EXPECT_EQ(def.type, p.type);
        EXPECT_EQ((def.flags & P_ANIMATABLE) != 0, p.animatable);
        // The default sits in a different member for float and integer types, so the type decides
        // which one is read. For spin, the table's 0.1 is narrowed to float before comparing.
        if (def.isFloat())
            EXPECT_FLOAT_EQ(def.defaultValue.f, float(p.def));
        else
            EXPECT_EQ(def.defaultValue.i, int(p.def));
        // A row such as areaShadow, with limits 1 and 0, expects no range at all, and its limits
        // are then left unread.
        EXPECT_EQ(def.hasRange, p.lo <= p.hi);
        if (p.lo <= p.hi) {
            EXPECT_EQ(def.rangeMin, p.lo);
            EXPECT_EQ(def.rangeMax, p.hi);
        }
        EXPECT_EQ(def.localName, LocalName(std::string(p.name) == "notUsed" ? 60 : 6));
        EXPECT_EQ(def.uiDesc.kind, p.control);
        EXPECT_EQ(def.uiDesc.controls, p.controls);
    }
    // Two values for the two radio buttons 422 and 425. The parameter's range still reaches 2, so
    // a value without a button can be stored.
    EXPECT_EQ(d.GetParamDef(kShadowAreaShadowType)->uiDesc.values, (std::vector<int>{0, 1}));
    EXPECT_EQ(d.GetParamDef(kShadowSubdivs)->uiDesc.spinnerType, SpinnerType::Int);
    EXPECT_EQ(d.GetParamDef(kShadowBias)->uiDesc.scale, 0.01f);
    EXPECT_EQ(d.GetParamDef(kShadowUSize)->uiDesc.scale, 1.0f);
}

TEST(OrvoShadowClass, NewShadowHasItsBlockAndSetsClamp) {
    // Clears earlier records first, so the count afterwards covers just the creation of this
    // shadow.
    ClearAssertRecords();
    ShadowPtr s = makeShadow();
    EXPECT_EQ(AssertCount(), 0u);
    IParamBlock2* pb = s->pblock();
    ASSERT_NE(pb, nullptr);
    // The block is owned by the shadow and is reachable as its single reference, single
    // sub-animation and single parameter block. All these routes must give the same pointer.
    EXPECT_EQ(pb->GetOwner(), s.get());
    EXPECT_EQ(s->NumRefs(), 1);
    EXPECT_EQ(s->GetReference(0), pb);
    EXPECT_EQ(s->NumSubs(), 1);
    EXPECT_EQ(s->SubAnim(0), pb);
    EXPECT_EQ(s->NumParamBlocks(), 1);
    EXPECT_EQ(s->GetParamBlock(0), pb);
    EXPECT_EQ(s->GetParamBlockByID(0), pb);
    // Block ID 0 and index 0 are the only valid ones here; the next value up must give null.
    EXPECT_EQ(s->GetParamBlockByID(1), nullptr);
    EXPECT_EQ(s->GetParamBlock(1), nullptr);

    // Out-of-range values are pulled to the nearest limit rather than refused: 0 becomes 1 in
    // 1..10000, 7 becomes 2 in 0..2, and -3 becomes 0.
    pb->SetValue(kShadowSubdivs, 0, 0);
    EXPECT_EQ(pb->GetInt(kShadowSubdivs), 1);
    pb->SetValue(kShadowAreaShadowType, 0, 7);
    EXPECT_EQ(pb->GetInt(kShadowAreaShadowType), 2);
    pb->SetValue(kShadowUSize, 0, -3.0f);
    EXPECT_EQ(pb->GetFloat(kShadowUSize), 0.0f);
}

TEST(OrvoShadowClass, DefaultsMakeASphereOfRadiusTenWithSixtyFourSamples) {
    ShadowPtr s = makeShadow();
    // Area shadows are off by default, so this is the one setting changed; the checks below on the
    // other settings see untouched defaults.
    s->pblock()->SetValue(kShadowAreaShadow, 0, 1);
    ObjLightDesc desc(nullptr);
    // The generator is declared after the shadow and the light description, so it is destroyed
    // before both of them.
    std::unique_ptr<ShadowGenerator, void (*)(ShadowGenerator*)> g(
        s->CreateShadowGenerator(nullptr, &desc, 0), [](ShadowGenerator* x) { x->DeleteThis(); });
    Matrix3 tm;
    EXPECT_EQ(g->Update(0, RendContext(), nullptr, tm, 1.0f, 90.0f, 0.0f), 1);
    const OrvoShadowGen::Settings& st = static_cast<OrvoShadowGen&>(*g).settings();
    EXPECT_TRUE(st.areaShadow);
    EXPECT_EQ(st.areaShadowType, kAreaShadowSphere);
    EXPECT_EQ(st.size, Point3(10, 10, 10));
    EXPECT_EQ(st.subdivs, 8);
    EXPECT_TRUE(st.transparentShadows);
    EXPECT_FALSE(st.smoothShadows);
    EXPECT_FLOAT_EQ(st.bias, 0.01f);
}

TEST(OrvoShadowClass, GeneratorKnowsItsLightAndReadsTheBlockAtTheFrameTime) {
    ShadowPtr s = makeShadow();
    IParamBlock2* pb = s->pblock();
    // Every value differs from its default, so a setting that Update failed to copy would show.
    // The three sizes also differ from each other, which exposes swapped axes.
    pb->SetValue(kShadowAreaShadow, 0, 1);
    pb->SetValue(kShadowAreaShadowType, 0, kAreaShadowBox);
    pb->SetValue(kShadowUSize, 0, 1.0f);
    pb->SetValue(kShadowVSize, 0, 2.0f);
    pb->SetValue(kShadowWSize, 0, 3.0f);
    pb->SetValue(kShadowSubdivs, 0, 5);
    pb->SetValue(kShadowBias, 0, -0.25f);
    pb->SetValue(kShadowTransparentShadows, 0, 0);
    pb->SetValue(kShadowSmoothShadows, 0, 1);

    ObjLightDesc desc(nullptr);
    // The third value sets bit 0 as well: isParallel must depend on the SHAD_PARALLEL bit, not on
    // equality with the whole flag word.
    for (ULONG flags : {ULONG(0), SHAD_PARALLEL, ULONG(SHAD_PARALLEL | 1)}) {
        SCOPED_TRACE(flags);
        auto* g = static_cast<OrvoShadowGen*>(s->CreateShadowGenerator(nullptr, &desc, flags));
        EXPECT_EQ(g->isParallel(), (flags & SHAD_PARALLEL) != 0);
        EXPECT_EQ(g->lightDesc(), &desc);
        EXPECT_EQ(g->shadow(), s.get());
        Matrix3 tm = TransMatrix(Point3(1, 2, 3));
        // The values were stored at time 0 and are read at time 160, so they must hold at a later
        // time too.
        g->Update(160, RendContext(), nullptr, tm, 1.0f, 90.0f, 0.0f);
        EXPECT_EQ(g->lightToWorld().GetTrans(), Point3(1, 2, 3));
        const OrvoShadowGen::Settings& st = g->settings();
        EXPECT_TRUE(st.areaShadow);
        EXPECT_EQ(st.areaShadowType, kAreaShadowBox);
        EXPECT_EQ(st.size, Point3(1, 2, 3));
        EXPECT_EQ(st.subdivs, 5);
        EXPECT_FLOAT_EQ(st.bias, -0.25f);
        EXPECT_FALSE(st.transparentShadows);
        EXPECT_TRUE(st.smoothShadows);
        // The generator is a raw pointer here. The checks in the loop are all EXPECT, which carry
        // on after a failure, so this release is still reached.
        g->DeleteThis();
    }
}

TEST(OrvoShadowClass, CloneCopiesTheBlock) {
    ShadowPtr s = makeShadow();
    s->pblock()->SetValue(kShadowSubdivs, 0, 13);
    s->pblock()->SetValue(kShadowAreaShadow, 0, 1);
    ShadowPtr c(static_cast<OrvoShadow*>(s->Clone(NoRemap())));
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->pblock(), nullptr);
    // A clone that shared the block would pass the value checks below, so the pointers must differ
    // and the new block must name the clone as its owner.
    EXPECT_NE(c->pblock(), s->pblock());
    EXPECT_EQ(c->pblock()->GetOwner(), c.get());
    EXPECT_EQ(c->pblock()->GetInt(kShadowSubdivs), 13);
    EXPECT_EQ(c->pblock()->GetInt(kShadowAreaShadow), 1);
    // The copy is its own: changing it leaves the original.
    c->pblock()->SetValue(kShadowSubdivs, 0, 2);
    EXPECT_EQ(s->pblock()->GetInt(kShadowSubdivs), 13);
}

TEST(OrvoShadowClass, ParameterChangeRefreshesTheRollout) {
    ShadowPtr s = makeShadow();
    // The counter lives in the shared descriptor and keeps the counts of earlier tests, so only
    // the difference means anything.
    const int before = GetOrvoShadowDesc().InvalidateCount();
    s->pblock()->SetValue(kShadowBias, 0, 0.5f);
    EXPECT_EQ(GetOrvoShadowDesc().InvalidateCount(), before + 1);
    PartID part = PART_ALL;
    // Being told that the target is deleted succeeds without another refresh: the count stays at
    // the one caused by SetValue.
    EXPECT_EQ(s->NotifyRefChanged(FOREVER, s->pblock(), part, REFMSG_TARGET_DELETED), REF_SUCCEED);
    EXPECT_EQ(GetOrvoShadowDesc().InvalidateCount(), before + 1);
}

// Shadow and dialog point at each other and either may go first. Whichever is deleted must clear
// the pointer held by the survivor, or the survivor would reach into freed memory.
TEST(OrvoShadowClass, ParameterDialogAndShadowForgetEachOther) {
    {
        ShadowPtr s = makeShadow();
        ShadowParamDlg* dlg = s->CreateShadowParamDlg(nullptr);
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(s->paramDialog(), dlg);
        dlg->DeleteThis();
        EXPECT_EQ(s->paramDialog(), nullptr);
    }
    {
        ShadowPtr s = makeShadow();
        auto* dlg = static_cast<OrvoShadowParamDlg*>(s->CreateShadowParamDlg(nullptr));
        // Destroys the shadow while its dialog is still alive. The dialog must then see null and
        // still be able to delete itself.
        s.reset();
        EXPECT_EQ(dlg->shadow(), nullptr);
        dlg->DeleteThis();
    }
}

} // namespace
