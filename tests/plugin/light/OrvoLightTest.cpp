/*
 * Checks the light plugin from its class descriptor down to a live light object. The descriptor
 * creates the lights, its parameter block declaration is compared row by row with a table, and the
 * remaining tests write values into a light's block and watch what follows. A value set on the
 * block reaches the light through a change notification, which refreshes the cached type and sizes
 * that the bounding boxes depend on. Each test that needs a light makes its own, so no block
 * values carry over from one test to the next.
 */
#include "plugin/light/OrvoLight.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/core/HostDebug.h"
#include "host/core/ParamBlock2.h"
#include "host/scene/INode.h"
#include "host/scene/LightDesc.h"
#include "plugin/light/OrvoLightObjLightDesc.h"
#include "plugin/renderer/PluginClassList.h"
#include "plugin/renderer/PluginStrings.h"

namespace {

// Lights are released through DeleteThis, not a plain delete, so the smart pointer needs its own
// deleter. It also frees the light when a failed ASSERT leaves a test early.
struct Deleter {
    void operator()(Animatable* a) const { a->DeleteThis(); }
};
using LightPtr = std::unique_ptr<OrvoLight, Deleter>;

// Builds the light through the class descriptor, not with a direct constructor call, so every test
// also exercises Create. The casts check nothing at run time and rely on the descriptor making an
// OrvoLight. The caller owns the result.
LightPtr makeLight() {
    return LightPtr(
        static_cast<OrvoLight*>(static_cast<Animatable*>(GetOrvoLightDesc().Create(FALSE))));
}

// Compares by distance, with the limit itself included, because half-diagonals and node transforms
// leave small rounding errors.
bool near(const Point3& a, const Point3& b, float eps = 1e-4f) {
    return (a - b).Length() <= eps;
}

TEST(OrvoLightClass, IdentityAndClassListEntry) {
    OrvoLightClassDesc& cd = GetOrvoLightDesc();
    EXPECT_EQ(cd.ClassID(), Class_ID(0x3c5575a1, 0x5fd602df));
    EXPECT_EQ(cd.SuperClassID(), SClass_ID(0x30));
    EXPECT_STREQ(cd.ClassName(), "OrvoLight");
    EXPECT_STREQ(cd.InternalName(), "OrvoLight");
    EXPECT_STREQ(cd.Category(), "");
    EXPECT_EQ(cd.IsPublic(), 1);
    // Compares addresses: the class list has to hand out this very descriptor, not an equal copy.
    EXPECT_EQ(pluginClassDesc(kClassOrvoLight), &cd);

    LightPtr l = makeLight();
    EXPECT_EQ(l->ClassID(), cd.ClassID());
    EXPECT_EQ(l->SuperClassID(), LIGHT_CLASS_ID);
    std::string name;
    l->GetClassName(name);
    EXPECT_EQ(name, "OrvoLight");
    EXPECT_EQ(l->GetObjectName(), "OrvoLight");
    EXPECT_EQ(l->DefaultNodeName(), "OrvoLight");
    EXPECT_EQ(l->SubAnimName(0), "OrvoLight params");
    EXPECT_EQ(l->ObjectValidity(0), FOREVER);
    EXPECT_EQ(l->GetExclusionList().Flags(), ULONG(6));
    // No cone, no attenuation, no target.
    l->SetHotspot(0, 20.0f);
    l->SetFallsize(0, 30.0f);
    l->SetAtten(0, 2, 5.0f);
    l->SetTDist(0, 7.0f);
    l->SetConeDisplay(1);
    // The setters above passed nonzero values, so zeros here show that those calls are ignored.
    EXPECT_EQ(l->GetHotspot(0), 0.0f);
    EXPECT_EQ(l->GetFallsize(0), 0.0f);
    EXPECT_EQ(l->GetAtten(0, 2), 0.0f);
    EXPECT_EQ(l->GetTDist(0), 0.0f);
    EXPECT_FALSE(l->GetConeDisplay());
}

TEST(OrvoLightClass, BlockDeclaration) {
    ParamBlockDesc2& d = GetOrvoLightParamBlockDesc();
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty error list.
    EXPECT_TRUE(d.errors().empty()) << d.errors().front();
    EXPECT_EQ(d.ID(), 0);
    EXPECT_EQ(d.InternalName(), "params");
    EXPECT_EQ(d.RefNo(), 0);
    EXPECT_EQ(d.DialogID(), 117);
    EXPECT_EQ(d.Title(), LocalName(5));
    // Masks the flags first, so further flags may be set without failing the check.
    EXPECT_EQ(d.Flags() & (P_AUTO_CONSTRUCT | P_AUTO_UI), P_AUTO_CONSTRUCT | P_AUTO_UI);
    EXPECT_EQ(d.GetClassDesc(), &GetOrvoLightDesc());

    // One expected row of the declaration. The default is a double so that a single field can hold
    // switches, integers and floats; a colour does not fit, and its row carries a 0 that the loop
    // skips.
    struct Param {
        ParamID id;
        const char* name;
        ParamType2 type;
        bool animatable;
        double def;
        double lo, hi; // lo > hi: no range
        int localName;
        ParamUIKind control;
        std::vector<int> controls;
        bool portalTag;
    };
    using K = ParamUIKind;
    // Rows stand in declaration order and are matched by index. Matching by name would not work,
    // as rows 5 and 15 are both called "notUsed" and share local name 60.
    const Param params[] = {
        {0, "on", TYPE_BOOL, false, 1, 1, 0, 123, K::CheckBox, {415}, false},
        {1, "type", TYPE_INT, false, 0, 1, 0, 125, K::Radio, {419, 422, 425}, false},
        {2, "size0", TYPE_FLOAT, true, 10, 0, 1e9, 127, K::Spinner, {787, 795}, false},
        {3, "size1", TYPE_FLOAT, true, 10, 0, 1e9, 129, K::Spinner, {788, 796}, false},
        {4, "size2", TYPE_FLOAT, true, 10, 0, 1e9, 131, K::Spinner, {789, 797}, false},
        {5, "notUsed", TYPE_INT, false, 1, 1, 1000, 60, K::None, {}, false},
        {6, "subdivs", TYPE_INT, false, 10, 1, 1000, 133, K::Spinner, {790, 798}, false},
        {7, "color", TYPE_RGBA, true, 0, 1, 0, 135, K::ColorSwatch, {437}, true},
        {8, "multiplier", TYPE_FLOAT, true, 30, -1e9, 1e9, 137, K::Spinner, {792, 800}, true},
        {9, "doubleSided", TYPE_BOOL, false, 0, 1, 0, 139, K::CheckBox, {428}, false},
        {10, "invisible", TYPE_BOOL, false, 0, 1, 0, 141, K::CheckBox, {430}, true},
        {11, "ignoreNormals", TYPE_BOOL, false, 1, 1, 0, 143, K::CheckBox, {442}, true},
        {12, "normalizeColor", TYPE_BOOL, false, 0, 1, 0, 146, K::CheckBox, {445}, true},
        {13, "noDecay", TYPE_BOOL, false, 0, 1, 0, 148, K::CheckBox, {448}, true},
        {14, "storeWithIrradMap", TYPE_BOOL, false, 0, 1, 0, 150, K::CheckBox, {453}, false},
        {15, "notUsed", TYPE_INT, false, 10, 1, 1000, 60, K::None, {}, false},
        {16, "skylightPortal", TYPE_BOOL, false, 0, 1, 0, 167, K::CheckBox, {901}, false},
        {17, "smoothSurfaceShadows", TYPE_BOOL, false, 0, 1, 0, 257, K::CheckBox, {962}, false},
    };
    // Stops the test on a mismatch, because the loop below indexes both lists up to 18. A new
    // parameter needs a new row and a new count here and in the loop.
    ASSERT_EQ(d.Count(), 18);
    for (int i = 0; i < 18; i++) {
        const Param& p = params[i];
        SCOPED_TRACE(p.name);
        const ParamDef& def = d.ParamByIndex(i);
        EXPECT_EQ(def.id, p.id);
        EXPECT_EQ(def.internalName, p.name);
        EXPECT_EQ(def.type, p.type);
        EXPECT_EQ((def.flags & P_ANIMATABLE) != 0, p.animatable);
        // The default is read from the member that fits the type: f for floats, i for switches and
        // integers. A triple matches neither branch, so the colour's default is checked after the
        // loop.
        if (def.isFloat())
            EXPECT_FLOAT_EQ(def.defaultValue.f, float(p.def));
        else if (!def.isTriple())
            EXPECT_EQ(def.defaultValue.i, int(p.def));
        // Row "on" has 1 and 0, so no range is expected; row "subdivs" has 1 and 1000, so one is.
        EXPECT_EQ(def.hasRange, p.lo <= p.hi);
        if (p.lo <= p.hi) {
            EXPECT_EQ(def.rangeMin, p.lo);
            EXPECT_EQ(def.rangeMax, p.hi);
        }
        EXPECT_EQ(def.localName, LocalName(p.localName));
        // Each local name's text is the parameter's name.
        if (pluginModuleHandle() && GetString(p.localName))
            EXPECT_STREQ(GetString(p.localName), p.name);
        EXPECT_EQ(def.uiDesc.kind, p.control);
        EXPECT_EQ(def.uiDesc.controls, p.controls);
        // The tagged rows are color, multiplier, invisible, ignoreNormals, normalizeColor and
        // noDecay, the same six whose controls a skylight portal greys out in the rollout.
        EXPECT_EQ(def.tagArgument(kPortalDisabledTag, 0), p.portalTag ? 1 : 0);
    }
    // The three radio buttons 419, 422 and 425 need one stored value each.
    EXPECT_EQ(d.GetParamDef(kLightType)->uiDesc.values, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(d.GetParamDef(kLightSubdivs)->uiDesc.spinnerType, SpinnerType::Int);
    EXPECT_EQ(d.GetParamDef(kLightColor)->defaultValue.p, Point3(1, 1, 1));
    EXPECT_EQ(d.GetParamDef(kLightSize0)->uiDesc.scale, kSpinnerAutoScale);
}

// Sizes are half extents, so the declared defaults of 10 give a plane 20 units across.
TEST(OrvoLightClass, NewLightIsAnOnTwentyByTwentyWhitePlane) {
    // Clears records left by earlier tests, so that the count below covers only the creation of
    // this light.
    ClearAssertRecords();
    LightPtr l = makeLight();
    EXPECT_EQ(AssertCount(), 0u);
    IParamBlock2* pb = l->pblock();
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(pb->GetOwner(), l.get());
    // The parameter block is the light's one reference and its one sub-animation, and all the
    // accessors below must return the same pointer.
    EXPECT_EQ(l->NumRefs(), 1);
    EXPECT_EQ(l->GetReference(0), pb);
    EXPECT_EQ(l->NumSubs(), 1);
    EXPECT_EQ(l->SubAnim(0), pb);
    EXPECT_EQ(l->GetParamBlock(0), pb);
    EXPECT_EQ(l->GetParamBlockByID(0), pb);
    EXPECT_EQ(l->GetParamBlockByID(1), nullptr);
    EXPECT_TRUE(l->GetUseLight());

    LightState ls;
    Interval valid = FOREVER;
    EXPECT_EQ(l->EvalLightState(0, valid, &ls), REF_SUCCEED);
    // Nothing is animated yet, so evaluating the state must not narrow the interval passed in.
    EXPECT_EQ(valid, FOREVER);
    EXPECT_TRUE(ls.on);
    EXPECT_EQ(ls.type, OMNI_LGT);
    EXPECT_EQ(ls.color, Color(1, 1, 1));
    // The intensity is the multiplier's default of 30, passed on unscaled.
    EXPECT_FLOAT_EQ(ls.intens, 30.0f);
    EXPECT_EQ(ls.hotsize, 0.0f);
    EXPECT_EQ(ls.fallsize, 0.0f);
    EXPECT_FALSE(ls.useAtten);
    EXPECT_FALSE(ls.useNearAtten);
    EXPECT_EQ(ls.attenEnd, 0.0f);
    EXPECT_EQ(ls.shape, 1);
    EXPECT_TRUE(ls.shadow);
    EXPECT_TRUE(ls.affectDiffuse);
    EXPECT_TRUE(ls.affectSpecular);
    EXPECT_FALSE(ls.ambientOnly);

    // Off: black and no intensity, the rest as before.
    l->SetUseLight(FALSE);
    // The switch lives in the block: SetUseLight writes the "on" parameter, and GetUseLight agrees
    // with it.
    EXPECT_EQ(pb->GetInt(kLightOn), 0);
    EXPECT_FALSE(l->GetUseLight());
    l->EvalLightState(0, valid, &ls);
    EXPECT_FALSE(ls.on);
    EXPECT_EQ(ls.color, Color(0, 0, 0));
    EXPECT_EQ(ls.intens, 0.0f);
    EXPECT_TRUE(ls.shadow);

    // Ranges clamp.
    pb->SetValue(kLightSubdivs, 0, 0);
    // The declared range starts at 1, so 0 is raised to 1 and not rejected. The size below goes
    // from -3 to 0 in the same way.
    EXPECT_EQ(pb->GetInt(kLightSubdivs), 1);
    pb->SetValue(kLightSize0, 0, -3.0f);
    EXPECT_EQ(pb->GetFloat(kLightSize0), 0.0f);
}

TEST(OrvoLightClass, BoundingBoxesFollowTheCachedTypeAndSizes) {
    LightPtr l = makeLight();
    IParamBlock2* pb = l->pblock();
    // The cache starts empty and follows the block's change notifications.
    EXPECT_EQ(l->cachedSize(0), 0.0f);
    pb->SetValue(kLightSize0, 0, 3.0f);
    pb->SetValue(kLightSize1, 0, 4.0f);
    pb->SetValue(kLightSize2, 0, 2.0f);
    EXPECT_EQ(l->cachedSize(0), 3.0f);
    EXPECT_EQ(l->cachedSize(1), 4.0f);
    EXPECT_EQ(l->cachedSize(2), 2.0f);

    struct Case {
        const char* name;
        int type;
        Point3 lo, hi;
        bool empty;
    };
    // With sizes 3, 4 and 2 the plane's half-diagonal is 5, and the arrow is half of that, hence
    // the top at 2.5. The box uses all three sizes as half extents, the sphere only the first as
    // its radius. Type 5 can be stored because "type" declares no range, and it yields an empty
    // box.
    const Case cases[] = {
        {"plane: rectangle and the normal arrow's tip", kLightPlane, {-3, -4, 0}, {3, 4, 2.5f}, false},
        {"box", kLightBox, {-3, -4, -2}, {3, 4, 2}, false},
        {"sphere", kLightSphere, {-3, -3, -3}, {3, 3, 3}, false},
        {"unknown type", 5, {}, {}, true},
    };
    INode node("light");
    // The node is only moved, not turned or scaled, so each world box is the local box plus this
    // offset.
    node.PositionTrack().SetConstant(Point3(10, 20, 30));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pb->SetValue(kLightType, 0, c.type);
        EXPECT_EQ(l->cachedType(), c.type);
        Box3 local, world;
        l->GetLocalBoundBox(0, &node, nullptr, local);
        l->GetWorldBoundBox(0, &node, nullptr, world);
        EXPECT_EQ(local.IsEmpty(), c.empty);
        EXPECT_EQ(world.IsEmpty(), c.empty);
        if (c.empty)
            continue;
        EXPECT_TRUE(near(local.Min(), c.lo));
        EXPECT_TRUE(near(local.Max(), c.hi));
        EXPECT_TRUE(near(world.Min(), c.lo + Point3(10, 20, 30)));
        EXPECT_TRUE(near(world.Max(), c.hi + Point3(10, 20, 30)));
    }
}

TEST(OrvoLightClass, CloneHasItsOwnBlockAndAnEmptyExclusionList) {
    LightPtr l = makeLight();
    // Both values differ from a new light's, so finding them in the clone proves that they were
    // copied.
    l->pblock()->SetValue(kLightSubdivs, 0, 13);
    l->pblock()->SetValue(kLightType, 0, kLightSphere);
    INode excluded("excluded");
    l->GetExclusionList().AddNode(&excluded);
    LightPtr c(static_cast<OrvoLight*>(l->Clone(NoRemap())));
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->pblock(), nullptr);
    EXPECT_NE(c->pblock(), l->pblock());
    EXPECT_EQ(c->pblock()->GetOwner(), c.get());
    EXPECT_EQ(c->pblock()->GetInt(kLightSubdivs), 13);
    // Nothing has been set on the clone yet, so cloning itself must have filled the cached type.
    EXPECT_EQ(c->cachedType(), kLightSphere);
    EXPECT_EQ(c->GetExclusionList().Count(), 0);
    // Writing to the clone and reading the original back shows that the two blocks share no
    // storage.
    c->pblock()->SetValue(kLightSubdivs, 0, 2);
    EXPECT_EQ(l->pblock()->GetInt(kLightSubdivs), 13);
    // The node is declared after the light and so is destroyed before it. Emptying the list first
    // keeps the light from outliving a node it still lists.
    l->GetExclusionList().RemoveAllNodes();
}

TEST(OrvoLightClass, CreatesItsDescriptorForTheNode) {
    LightPtr l = makeLight();
    INode node("area");
    ObjLightDesc* d = l->CreateLightDesc(&node);
    ASSERT_NE(d, nullptr);
    auto* area = dynamic_cast<OrvoLightObjLightDesc*>(d);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->light(), l.get());
    EXPECT_EQ(area->inode, &node);
    // The descriptor is its own render object. The cast makes both sides the same base pointer,
    // whose address may differ from that of the full object.
    EXPECT_EQ(area->getRenderObject(), static_cast<RenderObject*>(area));
    // The caller owns the descriptor and releases it, while the light stays with its smart
    // pointer.
    d->DeleteThis();
}

} // namespace
