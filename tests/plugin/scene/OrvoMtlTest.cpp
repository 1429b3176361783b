// OrvoMtl as a host class: its block, references and slots, bookkeeping, the update call and
// the shading switches that do not need a scene.

#include "plugin/scene/OrvoMtl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/CrashMarker.h"
#include "common/records/OrvoParams.h"
#include "host/core/ChunkIO.h"
#include "host/mtl/Texmap.h"
#include "plugin/renderer/PluginClassList.h"
#include "plugin/scene/OrvoBRDF.h"
#include "MtlFixture.h"

namespace {

// A map of one colour and mono value that counts its updates.
class ConstMap final : public Texmap {
public:
    // Colour and mono value are independent, so a test can tell which of the two evaluations was
    // used. The requirement bits are passed on unchanged by LocalRequirements.
    explicit ConstMap(AColor c, float mono = 0.0f, ULONG req = 0) : c_(c), mono_(mono), req_(req) {
        SetAutoDelete(true); // owned by the material that references it
    }
    AColor EvalColor(ShadeContext&) override { return c_; }
    float EvalMono(ShadeContext&) override { return mono_; }
    ULONG LocalRequirements(int) override { return req_; }
    // The validity interval is left alone, so any narrowing seen in a test comes from the
    // material's own parameters.
    void Update(TimeValue, Interval&) override { updates++; }
    // Cloning the material has to produce a map of this same type, so the three values are passed
    // on and BaseClone copies the host's part. The update counter of the copy starts at 0.
    RefTargetHandle Clone(RemapDir& remap) override {
        auto* m = new ConstMap(c_, mono_, req_);
        BaseClone(this, m, remap);
        return m;
    }
    int updates = 0;

private:
    AColor c_;
    float mono_;
    ULONG req_;
};

// What the block must hold, in its order.
struct Expected {
    ParamID id;
    const char* name;
    ParamType2 type;
};

TEST(OrvoMtlClass, DescriptorAndIdentity) {
    OrvoMtlClassDesc& d = GetOrvoMtlDesc();
    EXPECT_EQ(pluginClassDesc(kClassOrvoMtl), &d);
    EXPECT_STREQ(d.ClassName(), "OrvoMtl");
    EXPECT_STREQ(d.InternalName(), "OrvoMtl");
    EXPECT_STREQ(d.Category(), "");
    EXPECT_EQ(d.SuperClassID(), MATERIAL_CLASS_ID);
    EXPECT_EQ(d.ClassID(), Class_ID(0x37bf3f2f, 0x7034695c));
    EXPECT_EQ(d.IsPublic(), 1);
    const ParamBlockDesc2& b = GetOrvoMtlParamBlockDesc();
    // The message after << is evaluated only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(b.errors().empty()) << b.errors().front();
    EXPECT_EQ(b.InternalName(), "Params");
    EXPECT_EQ(b.DialogID(), 115);
    EXPECT_EQ(b.RefNo(), 0);
    // Automatic construction is what gives each new material its block at reference 0, which the
    // other tests use without creating one.
    EXPECT_EQ(b.Flags(), P_AUTO_CONSTRUCT | P_AUTO_UI);
    EXPECT_EQ(b.Title(), LocalName(5));
}

TEST(OrvoMtlClass, BlockOrderTypesAndDefaults) {
    // Position matters as well as id: id 8 follows 4, and 20 comes before 5. Moving a row changes
    // its index in the block even if every id stays the same.
    const Expected order[] = {
        {1, "diffuse", TYPE_RGBA},
        {2, "reflection", TYPE_RGBA},
        {3, "reflection_glossiness", TYPE_FLOAT},
        {4, "reflection_subdivs", TYPE_INT},
        {8, "reflection_fresnel", TYPE_BOOL},
        {20, "reflection_maxDepth", TYPE_INT},
        {5, "refraction", TYPE_RGBA},
        {6, "refraction_glossiness", TYPE_FLOAT},
        {7, "refraction_subdivs", TYPE_INT},
        {9, "refraction_ior", TYPE_FLOAT},
        {23, "refraction_fogColor", TYPE_RGBA},
        {24, "refraction_fogMult", TYPE_FLOAT},
        {32, "refraction_affectShadows", TYPE_BOOL},
        {21, "refraction_maxDepth", TYPE_INT},
        {10, "brdf_type", TYPE_INT},
        {15, "option_traceDiffuse", TYPE_BOOL},
        {11, "option_traceReflection", TYPE_BOOL},
        {12, "option_traceRefraction", TYPE_BOOL},
        {13, "option_doubleSided", TYPE_BOOL},
        {14, "option_reflectOnBack", TYPE_BOOL},
        {17, "option_useIrradMap", TYPE_BOOL},
        {18, "option_traceDiffuseAndGlossy", TYPE_BOOL},
        {22, "option_cutOff", TYPE_FLOAT},
        {33, "useInterpolation", TYPE_BOOL},
        {34, "interpSamples", TYPE_INT},
        {35, "colorThreshold", TYPE_FLOAT},
        {36, "preservationMode", TYPE_INT},
        {25, "translucency_on", TYPE_BOOL},
        {26, "translucency_thickness", TYPE_FLOAT},
        {29, "translucency_scatterCoeff", TYPE_FLOAT},
        {30, "translucency_fbCoeff", TYPE_FLOAT},
        {31, "translucency_multiplier", TYPE_FLOAT},
        {37, "translucency_color", TYPE_RGBA},
    };
    const ParamBlockDesc2& b = GetOrvoMtlParamBlockDesc();
    const int n = int(std::size(order));
    for (int i = 0; i < n; i++) {
        SCOPED_TRACE(order[i].name);
        const ParamDef& d = b.ParamByIndex(i);
        EXPECT_EQ(d.id, order[i].id);
        EXPECT_EQ(d.internalName, order[i].name);
        EXPECT_EQ(d.type, order[i].type);
    }
    // The texmap triples of slots 0-6, slot 8, then slot 7 without multiplier.
    std::vector<ParamID> ids;
    // Each slot s has a map at 100 + s, a switch at 150 + s and a multiplier at 200 + s; bump,
    // slot 3, uses 103, 153 and 203.
    for (int s : {0, 1, 2, 3, 4, 5, 6, 8})
        for (int base : {100, 150, 200})
            ids.push_back(ParamID(base + s));
    // The environment slot has a map and a switch only, which is why id 207 must not exist further
    // down.
    ids.push_back(107);
    ids.push_back(157);
    for (ParamID id : {0, 27, 28, 19, 16})
        ids.push_back(id);
    // That makes 33 named parameters, 24 from the eight full slots, 2 for the environment and 5
    // unused ones, 64 in all. The check stops the test before the loop could read past the end.
    ASSERT_EQ(b.Count(), n + int(ids.size()));
    for (size_t i = 0; i < ids.size(); i++)
        EXPECT_EQ(b.ParamByIndex(n + int(i)).id, ids[i]) << "index " << n + int(i);
    // The retired ids stay declared at the end of the block and share one name, so they must be
    // found by id and not by name.
    for (ParamID id : {0, 27, 28, 19, 16})
        EXPECT_EQ(b.GetParamDef(id)->internalName, "notUsed");

    const ParamDef* bump = b.GetParamDef(203);
    EXPECT_EQ(bump->internalName, "texmap_bump_multiplier");
    EXPECT_EQ(bump->type, TYPE_PCNT_FRAC);
    EXPECT_TRUE(bump->flags & P_ANIMATABLE);
    EXPECT_EQ(bump->defaultValue.f, 30.0f);
    EXPECT_EQ(bump->rangeMin, -1000.0);
    EXPECT_EQ(b.GetParamDef(156)->internalName, "texmap_displacement_on");
    EXPECT_EQ(b.GetParamDef(206)->internalName, "texmap_displacement_multiplier");
    EXPECT_EQ(b.GetParamDef(207), nullptr);
    // A slot's reference index is the slot plus one, because reference 0 is the block: id 100
    // belongs to reference 1 and id 108 to reference 9.
    EXPECT_EQ(b.GetParamDef(100)->ownersRefIndex, 1);
    EXPECT_EQ(b.GetParamDef(108)->ownersRefIndex, 9);
    EXPECT_EQ(b.GetParamDef(24)->localName, LocalName(std::string("refraction_fogMultiplier")));
    // The fog multiplier has no limits, so negative values are possible, and the update has to
    // cope with powers that come out above 1.
    EXPECT_FALSE(b.GetParamDef(24)->hasRange);
    EXPECT_EQ(b.GetParamDef(37)->localName, LocalName(std::string("translucent_color")));
    EXPECT_EQ(b.GetParamDef(9)->rangeMin, 0.000001);
    // The upper limit stays below 1 because the update divides by a power of 1 - coefficient,
    // which would be zero at 1.
    EXPECT_EQ(b.GetParamDef(29)->rangeMax, 0.99999);
    EXPECT_EQ(b.GetParamDef(4)->defaultValue.i, 50);
    EXPECT_EQ(b.GetParamDef(1)->defaultValue.p, Point3(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(b.GetParamDef(13)->defaultValue.i, 1);
    EXPECT_EQ(b.GetParamDef(22)->defaultValue.f, 0.01f);
    EXPECT_EQ(b.GetParamDef(3)->uiDesc.controls, (std::vector<int>{333, 335}));
    EXPECT_EQ(b.GetParamDef(10)->uiDesc.kind, ParamUIKind::None); // the combo's procedure
    EXPECT_EQ(kOrvoMtlCombos[0].id, 643);
    EXPECT_STREQ(kOrvoMtlCombos[0].items[2], "Ward");
    EXPECT_EQ(kOrvoMtlCombos[1].id, 898);
    EXPECT_STREQ(kOrvoMtlCombos[1].items[1], "Monochrome");
}

TEST(OrvoMtlClass, ReferencesSubAnimsAndSlots) {
    auto m = newOrvoMtl();
    ASSERT_NE(m->pblock(), nullptr);
    // Ten references are the block plus the nine map slots, and the sub-animations use the same
    // numbering.
    EXPECT_EQ(m->NumRefs(), 10);
    EXPECT_EQ(m->NumSubs(), 10);
    EXPECT_EQ(m->NumSubTexmaps(), 9);
    EXPECT_EQ(m->GetReference(0), m->pblock());
    EXPECT_EQ(m->SubAnimName(0), "Params");
    EXPECT_EQ(m->SubAnimName(1), "Diffuse map");
    EXPECT_EQ(m->SubAnimName(8), "Environment");
    EXPECT_EQ(m->SubAnimName(9), "Translucency");
    // An index outside 0 to 9, on either side, answers a fixed text instead of reading beyond the
    // names.
    EXPECT_EQ(m->SubAnimName(10), "<?}");
    EXPECT_EQ(m->SubAnimName(-1), "<?}");
    EXPECT_EQ(m->GetSubTexmapSlotName(3), "Bump map");
    EXPECT_EQ(m->GetParamBlockByID(0), m->pblock());
    EXPECT_EQ(m->GetParamBlockByID(1), nullptr);

    auto* map = new ConstMap(AColor(1, 0, 0, 1));
    // The count is taken first because setting a map must also invalidate the descriptor, so that
    // an open editor shows the new map.
    const int before = GetOrvoMtlDesc().InvalidateCount();
    m->SetSubTexmap(kSlotBump, map);
    EXPECT_EQ(m->GetSubTexmap(kSlotBump), map);
    // One map is seen under three numbers: slot 3, reference 4 and parameter 103. All must agree,
    // as there is only one stored reference.
    EXPECT_EQ(m->GetReference(4), map);
    EXPECT_EQ(m->pblock()->GetTexmap(103), map); // the block's texmap is the owner's reference
    EXPECT_GT(GetOrvoMtlDesc().InvalidateCount(), before);
    EXPECT_EQ(m->GetInterface(ReflRefrMaterial::kInterfaceID),
              static_cast<ReflRefrMaterial*>(m.get()));
}

TEST(OrvoMtlClass, AccessorsAnswerTheBlockOrFixedValues) {
    auto m = newOrvoMtl();
    m->pblock()->SetValue(kMtlDiffuse, 0, Color(0.2f, 0.4f, 0.6f));
    m->pblock()->SetValue(kMtlReflection, 0, Color(0.3f, 0.6f, 0.9f));
    m->pblock()->SetValue(kMtlReflectionGlossiness, 0, 0.7f);
    EXPECT_EQ(m->GetDiffuse(), Color(0.2f, 0.4f, 0.6f));
    EXPECT_EQ(m->GetAmbient(), Color(0, 0, 0));
    EXPECT_EQ(m->GetSpecular(), Color(1, 1, 1));
    EXPECT_FLOAT_EQ(m->GetShininess(), 0.7f);
    // The reflection colour (0.3, 0.6, 0.9) is reduced to a single strength, 0.6, while shininess
    // is the reflection glossiness as it stands.
    EXPECT_FLOAT_EQ(m->GetShinStr(), 0.6f);
    EXPECT_EQ(m->GetXParency(), 0.0f);
    EXPECT_EQ(m->GetSelfIllum(), 0.0f);
    EXPECT_EQ(m->WireSize(), 1.0f);
    // The host's setter is accepted but has no effect; the diffuse colour changes only through the
    // block.
    m->SetDiffuse(Color(1, 1, 1), 0);
    EXPECT_EQ(m->GetDiffuse(), Color(0.2f, 0.4f, 0.6f));
}

TEST(OrvoMtlClass, RequirementsAlwaysTransparentDisplacementOnlyWhenActive) {
    struct Case {
        const char* name;
        bool map;
        int on;
        float mult;
        ULONG expected;
    };
    // The face-map bit comes from the map itself and stays even when displacement is off. The
    // displacement bit needs a map, its switch and a multiplier other than zero, and -50 counts as
    // active.
    const Case cases[] = {
        {"no map", false, 1, 100, MTLREQ_TRANSP},
        {"active displacement", true, 1, 100, MTLREQ_TRANSP | MTLREQ_DISPLACEMAP | MTLREQ_FACEMAP},
        {"switched off", true, 0, 100, MTLREQ_TRANSP | MTLREQ_FACEMAP},
        {"zero multiplier", true, 1, 0, MTLREQ_TRANSP | MTLREQ_FACEMAP},
        {"negative multiplier", true, 1, -50,
         MTLREQ_TRANSP | MTLREQ_DISPLACEMAP | MTLREQ_FACEMAP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = newOrvoMtl();
        if (c.map)
            m->SetSubTexmap(kSlotDisplacement, new ConstMap(AColor(1, 1, 1, 1), 1, MTLREQ_FACEMAP));
        m->pblock()->SetValue(156, 0, c.on);
        m->pblock()->SetValue(206, 0, c.mult);
        // The settings are brought up to date before Requirements is asked, the same order the
        // other tests use after changing the block.
        updateMtl(*m);
        EXPECT_EQ(m->Requirements(0), c.expected);
    }
}

TEST(OrvoMtlClass, CloneSharesNothing) {
    auto m = newOrvoMtl();
    m->SetName("gold");
    auto* map = new ConstMap(AColor(1, 0.5f, 0, 1));
    m->SetSubTexmap(kSlotDiffuse, map);
    m->pblock()->SetValue(kMtlRefractionIOR, 0, 1.33f);
    RemapDir remap;
    HostPtr<OrvoMtl> copy(static_cast<OrvoMtl*>(m->Clone(remap)));
    ASSERT_NE(copy->pblock(), nullptr);
    EXPECT_NE(copy->pblock(), m->pblock());
    // The copied block must name the copy as its owner; left with the original, its changes would
    // be reported to the wrong material.
    EXPECT_EQ(copy->pblock()->GetOwner(), copy.get());
    EXPECT_FLOAT_EQ(copy->pblock()->GetFloat(kMtlRefractionIOR), 1.33f);
    ASSERT_NE(copy->GetSubTexmap(kSlotDiffuse), nullptr);
    // The map is cloned as well, unlike in the displacement modifier, whose copy keeps the same
    // map. Empty slots stay empty.
    EXPECT_NE(copy->GetSubTexmap(kSlotDiffuse), map);
    EXPECT_EQ(copy->GetSubTexmap(kSlotBump), nullptr);
    EXPECT_EQ(copy->GetName(), "gold");
    // Writing to the copy and reading the original proves that the two blocks share no storage.
    copy->pblock()->SetValue(kMtlRefractionIOR, 0, 2.0f);
    EXPECT_FLOAT_EQ(m->pblock()->GetFloat(kMtlRefractionIOR), 1.33f);
}

TEST(OrvoMtlClass, UpdateCachesFogScatterAndUpdatesActiveMaps) {
    struct FogCase {
        const char* name;
        Color colour;
        float mult;
        bool active;
        Color fog;
    };
    const FogCase fogs[] = {
        {"white stays inactive", {1, 1, 1}, 5, false, {1, 1, 1}},
        {"grey squared", {0.5f, 0.5f, 0.5f}, 2, true, {0.25f, 0.25f, 0.25f}},
        {"one channel off white", {1, 1, 0.5f}, 1, true, {1, 1, 0.5f}},
        {"clamped above one", {0.5f, 0.5f, 0.5f}, -1, true, {1, 1, 1}},
    };
    for (const FogCase& f : fogs) {
        SCOPED_TRACE(f.name);
        auto m = newOrvoMtl();
        m->pblock()->SetValue(kMtlFogColor, 0, f.colour);
        m->pblock()->SetValue(kMtlFogMult, 0, f.mult);
        updateMtl(*m);
        // Fog is each channel raised to the multiplier: 0.5^2 = 0.25, and 0.5^-1 = 2 is clamped to
        // 1. White stays 1 under any power, so it counts as no fog, but a single channel below 1
        // is enough to switch it on.
        EXPECT_EQ(m->values().fogActive, f.active);
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(m->values().fogColor[c], f.fog[c], 1e-6f);
    }

    for (float s : {0.0f, 0.5f, 0.99999f}) {
        auto m = newOrvoMtl();
        m->pblock()->SetValue(kMtlScatterCoeff, 0, s);
        updateMtl(*m);
        // The coefficient 0 gives 0, 0.5 gives 2^3.5 - 1, about 10.3, and 0.99999 gives about
        // 3e17. Hence the tolerance below is relative once the value exceeds 1.
        const double expected = 1.0 / std::pow(1.0 - double(std::min(s, 0.99999f)), 3.5) - 1.0;
        EXPECT_NEAR(m->values().scatter, expected, 1e-3 * std::max(1.0, expected)) << s;
    }

    // Maps with a zero multiplier are not updated; the environment map has none.
    auto m = newOrvoMtl();
    auto* diffuse = new ConstMap(AColor(1, 1, 1, 1));
    auto* reflect = new ConstMap(AColor(1, 1, 1, 1));
    auto* env = new ConstMap(AColor(1, 1, 1, 1));
    auto* off = new ConstMap(AColor(1, 1, 1, 1));
    m->SetSubTexmap(kSlotDiffuse, diffuse);
    m->SetSubTexmap(kSlotReflection, reflect);
    m->SetSubTexmap(kSlotEnvironment, env);
    m->SetSubTexmap(kSlotTranslucency, off);
    // The multiplier of the reflection slot is tiny but not zero, so the test for an active map
    // has to use a threshold. Parameter 158 below is the switch of the translucency slot.
    m->pblock()->SetValue(201, 0, 0.0000005f);
    m->pblock()->SetValue(158, 0, 0);
    updateMtl(*m);
    EXPECT_EQ(diffuse->updates, 1);
    EXPECT_EQ(reflect->updates, 0);
    EXPECT_EQ(env->updates, 1);
    EXPECT_EQ(off->updates, 0);
    // Update refreshes values and maps only; the interpolation caches are prepared at another
    // time.
    EXPECT_FALSE(m->cachesPrepared());
}

TEST(OrvoMtlClass, UpdateNarrowsTheValidityByAnimatedParameters) {
    auto m = newOrvoMtl();
    // While animation is on, SetValue creates keys, so the diffuse colour runs from black at 0 to
    // white at 160. The mode is global and has to be switched off before the test goes on.
    AnimateOn();
    m->pblock()->SetValue(kMtlDiffuse, 0, Color(0, 0, 0));
    m->pblock()->SetValue(kMtlDiffuse, 160, Color(1, 1, 1));
    AnimateOff();
    Interval valid = FOREVER;
    m->Update(80, valid);
    // An animated colour holds only around the asked time, so Update must shrink the endless
    // interval it was given, and Validity must answer the same one.
    EXPECT_FALSE(valid == FOREVER);
    EXPECT_TRUE(m->Validity(80) == valid);
    // Time 80 is halfway, so about 0.5 is expected; the wide tolerance leaves room for the shape
    // of the key curve.
    EXPECT_NEAR(m->values().diffuse.r, 0.5f, 0.1f);
}

TEST(OrvoMtlClass, SavesOnlyTheMaterialBase) {
    auto m = newOrvoMtl();
    m->SetName("glass");
    m->SetGBufID(3);
    MemorySave save;
    // Save writes into a chunk that the caller has already opened, so the test wraps it in one,
    // and must open that same chunk again before calling Load.
    save.BeginChunk(0x100);
    ASSERT_EQ(m->Save(&save), IO_OK);
    ASSERT_EQ(save.EndChunk(), IO_OK);
    auto n = newOrvoMtl();
    MemoryLoad load(save.Bytes());
    ASSERT_EQ(load.OpenChunk(), IO_OK);
    ASSERT_EQ(n->Load(&load), IO_OK);
    // The name and the G-buffer id come back because they belong to the material base. The block
    // is a separate object behind reference 0, so its values are not part of this check.
    EXPECT_EQ(n->GetName(), "glass");
    EXPECT_EQ(n->GetGBufID(), 3);
}

TEST(OrvoMtlClass, InterpolationCachesTakeTheRendererSettingsOrTheirDefaults) {
    auto m = newOrvoMtl();
    m->pblock()->SetValue(kMtlColorThreshold, 0, 0.3f);
    m->pblock()->SetValue(kMtlInterpSamples, 0, 12);
    // The threshold 0.3 and the 12 samples are set in the block, and the update comes before
    // cacheSettings is asked for them.
    updateMtl(*m);
    OrvoParams rp;
    rp.gi_irradmap_normalThreshold = 0.2f;
    rp.gi_irradmap_calcInterpSamples = 9;
    rp.gi_irradmap_useCurrentPassSamples = 0;
    rp.gi_irradmap_simpleLookup = 0;
    rp.gi_irradmap_interpolationType = 2;

    IrradianceMap cache;
    const IrradianceMapSettings orvo = m->cacheSettings(rp, true);
    cache.applySettings(orvo);
    // 0.3 is stored as (0.3^1.7)^2 = 0.3^3.4.
    EXPECT_NEAR(cache.colorThreshold(), std::pow(0.3, 3.4), 1e-6);
    // The renderer's threshold 0.2 is stored as 1 - 0.2 = 0.8, so a larger setting gives a smaller
    // stored number.
    EXPECT_FLOAT_EQ(cache.normalThreshold(), 0.8f);
    EXPECT_EQ(cache.distThreshold(), 0.0f);
    // Two sample counts meet here: 12 comes from the material and 9 from the renderer, and they
    // must not be swapped.
    EXPECT_EQ(orvo.interpSamples, 12);
    EXPECT_EQ(orvo.calcInterpSamples, 9);
    EXPECT_EQ(orvo.insertImmediately, 0);
    EXPECT_EQ(orvo.multithreaded, 1);
    EXPECT_EQ(orvo.screenSpace, 1);
    EXPECT_EQ(orvo.lookupMode, 1);
    EXPECT_EQ(orvo.interpolationType, 2);
    EXPECT_EQ(orvo.addWhileRendering, 1);
    // Depth of field and motion blur are switched on one at a time, so either must be enough,
    // together with simple lookup 2, to bring both settings to 0.
    for (auto [dof, moblur] : {std::pair{1, 0}, std::pair{0, 1}}) {
        rp.dof_on = dof;
        rp.moblur_on = moblur;
        rp.gi_irradmap_simpleLookup = 2;
        EXPECT_EQ(m->cacheSettings(rp, true).screenSpace, 0);
        EXPECT_EQ(m->cacheSettings(rp, true).lookupMode, 0);
    }

    // Under another renderer the material's and the renderer's values are not read.
    const IrradianceMapSettings other = m->cacheSettings(rp, false);
    cache.applySettings(other);
    // The default colour threshold is also 0.3, so this value matches the earlier one. The normal
    // and distance thresholds differ, which shows that applying new settings replaces the old ones
    // in the same cache.
    EXPECT_NEAR(cache.colorThreshold(), std::pow(0.3, 3.4), 1e-6);
    EXPECT_FLOAT_EQ(cache.normalThreshold(), 0.7f);
    EXPECT_FLOAT_EQ(cache.distThreshold(), float(std::pow(0.1, double(0.09f))));
    EXPECT_EQ(other.interpSamples, 20);
    EXPECT_EQ(other.calcInterpSamples, 15);
    EXPECT_EQ(other.insertImmediately, 1);
    EXPECT_EQ(other.screenSpace, 1);
    EXPECT_EQ(other.lookupMode, 0);
    EXPECT_EQ(other.interpolationType, 1);
}

} // namespace
