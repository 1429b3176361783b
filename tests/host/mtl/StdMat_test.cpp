/*
 * Tests the standard material's shading, map slots, cloning and registration against values worked
 * out by hand. Most shading tests set up a material, a TestLight and a TestShadeContext, call
 * Shade, and compare the colour and transparency left in the context's output. Specular strength
 * is often set to 0 and the light placed along the normal, so that N·L is 1 and only the term
 * under test remains. The later tests query the material directly about displacement, map states,
 * mapping channels and its entry in the class directory.
 */
#include "host/mtl/StdMat.h"

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "host/core/ClassDirectory.h"
#include "host/mtl/BitmapTex.h"
#include "host/mtl/BuiltinMtls.h"
#include "host/mtl/Checker.h"
#include "host/mtl/MultiMtl.h"
#include "tests/host/mtl/MtlTestSupport.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kEps = 1e-5f;

// Compares the three channels within kEps; what is printed on failure and tells apart several
// checks in one test.
void expectColor(const Color& c, const Color& want, const char* what = "") {
    EXPECT_NEAR(c.r, want.r, kEps) << what;
    EXPECT_NEAR(c.g, want.g, kEps) << what;
    EXPECT_NEAR(c.b, want.b, kEps) << what;
}

// A material with distinct channels in every colour, glossiness 0.3 (Blinn exponent
// 2^3 = 8) and specular level 2.
Owned<StdMat> makeTestMaterial() {
    auto m = make<StdMat>();
    m->SetAmbient(Color(0.2f, 0.3f, 0.4f), 0);
    m->SetDiffuse(Color(0.5f, 0.25f, 0.1f), 0);
    m->SetSpecular(Color(1.0f, 0.5f, 0.25f), 0);
    m->SetShininess(0.3f, 0);
    m->SetShinStr(2.0f, 0);
    return m;
}

const Color kAmbientLight(0.1f, 0.1f, 0.1f);
const Color kLightColor(0.8f, 0.8f, 0.8f);

}  // namespace

// The surface faces +z, the eye looks straight down onto it and the light comes from 45
// degrees: N·L = cos 45°, and the half vector lies 22.5° off the normal.
TEST(StdMatShade, BlinnDiffuseAndSpecularUnderOneLight) {
    auto m = makeTestMaterial();
    TestLight light(kLightColor, Point3(1, 0, 1));
    TestShadeContext sc;
    sc.ambientLight = kAmbientLight;
    sc.setLights({&light});

    m->Shade(sc);

    float nl = std::cos(kPi / 4);
    // cos 22.5° to the 8th power is about 0.531, and level 2 makes it about 1.062. The highlight
    // is not multiplied by N·L, and the red sum comes to about 1.15, so the result must not be
    // clamped to 1.
    float highlight = 2.0f * std::pow(std::cos(kPi / 8), 8.0f);
    Color want = Color(0.2f, 0.3f, 0.4f) * kAmbientLight +
                 Color(0.5f, 0.25f, 0.1f) * kLightColor * nl +
                 Color(1.0f, 0.5f, 0.25f) * kLightColor * highlight;
    expectColor(sc.out.c, want);
    expectColor(sc.out.t, Color(0, 0, 0), "opaque");
    // No index was set on the material, so this is its default.
    EXPECT_FLOAT_EQ(sc.out.ior, 1.5f);
}

TEST(StdMatShade, LightAnswersAreUsedAsTheLightReportsThem) {
    const Color ambient = Color(0.2f, 0.3f, 0.4f) * kAmbientLight;
    const Color diffuse(0.5f, 0.25f, 0.1f), specular(1.0f, 0.5f, 0.25f);
    struct Case {
        const char* name;
        // Adjusts a light that starts at 45 degrees. Cases that leave the direction alone keep N·L
        // at about 0.707, so mixing it up with the diffuse coefficient would change the result.
        std::function<void(TestLight&)> setUp;
        Color want;
    };
    // Each expected colour is built from the terms that should survive. An ambient-only light
    // joins the ambient light, so red is 0.2 · (0.1 + 0.8) = 0.18. At the peak the highlight is 2
    // · 1^8 = 2.
    const Case cases[] = {
        // The renderer's GI light: N·L 0.999999, coefficient 1, no specular.
        {"gi-like light uses its diffuse coefficient",
         [](TestLight& l) {
             // N·L and the coefficient are answered separately; the expected diffuse term uses the
             // coefficient alone.
             l.fixedDotNL = 0.999999f;
             l.fixedDiffCoef = 1.0f;
             l.affectSpecular = FALSE;
         },
         ambient + diffuse * kLightColor},
        {"coefficient differs from N·L",
         [](TestLight& l) { l.fixedDiffCoef = 0.25f; l.affectSpecular = FALSE; },
         ambient + diffuse * kLightColor * 0.25f},
        {"light that does not reach", [](TestLight& l) { l.reaches = false; }, ambient},
        {"light below the horizon", [](TestLight& l) { l.dir = Point3(0, 0, -1); }, ambient},
        {"ambient-only light",
         [](TestLight& l) { l.ambientOnly = TRUE; },
         Color(0.2f, 0.3f, 0.4f) * (kAmbientLight + kLightColor)},
        // Light along the normal: the half vector is the normal, the highlight is level.
        {"specular only, highlight at its peak",
         [](TestLight& l) { l.dir = Point3(0, 0, 1); l.affectDiffuse = FALSE; },
         ambient + specular * kLightColor * 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = makeTestMaterial();
        TestLight light(kLightColor, Point3(1, 0, 1));
        c.setUp(light);
        TestShadeContext sc;
        sc.ambientLight = kAmbientLight;
        sc.setLights({&light});
        m->Shade(sc);
        expectColor(sc.out.c, c.want);
    }
}

TEST(StdMatShade, OpacityByTransparencyType) {
    struct Case {
        int type;
        Color wantT;
        ULONG wantReq;
    };
    // Opacity 0.25 leaves 0.75 of the light passing. Only the filter type tints it, 0.75 · (1,
    // 0.5, 0) = (0.75, 0.375, 0); the other two ignore the filter colour. Additive transparency
    // also raises a flag of its own.
    const Case cases[] = {
        {TRANSP_FILTER, Color(0.75f, 0.375f, 0.0f), MTLREQ_TRANSP},
        {TRANSP_SUBTRACTIVE, Color(0.75f, 0.75f, 0.75f), MTLREQ_TRANSP},
        {TRANSP_ADDITIVE, Color(0.75f, 0.75f, 0.75f), MTLREQ_TRANSP | MTLREQ_ADDITIVE_TRANSP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto m = makeTestMaterial();
        m->SetShinStr(0.0f, 0);
        m->SetOpacity(0.25f, 0);
        m->SetFilter(Color(1.0f, 0.5f, 0.0f), 0);
        m->SetTransparencyType(c.type);
        TestLight light(kLightColor, Point3(0, 0, 1));
        TestShadeContext sc;
        sc.setLights({&light});
        m->Shade(sc);
        expectColor(sc.out.t, c.wantT);
        // The surface colour is weighted by opacity for all three types; in red that is 0.5 · 0.8
        // · 0.25 = 0.1.
        expectColor(sc.out.c, Color(0.5f, 0.25f, 0.1f) * kLightColor * 0.25f);
        EXPECT_EQ(m->Requirements(0), c.wantReq);

        // A shadow ray only learns the transparency.
        TestShadeContext shadow;
        // The light is still present, so a black colour shows that the shadow path skips lighting.
        shadow.mode = SCMODE_SHADOW;
        shadow.setLights({&light});
        m->Shade(shadow);
        expectColor(shadow.out.t, c.wantT, "shadow mode");
        expectColor(shadow.out.c, Color(0, 0, 0), "shadow mode");
    }
    auto opaque = makeTestMaterial();
    // With full opacity and no maps the material asks nothing special of the renderer.
    EXPECT_EQ(opaque->Requirements(0), 0u);
}

TEST(StdMatShade, SelfIlluminationReplacesLightByDiffuse) {
    auto m = makeTestMaterial();
    m->SetShinStr(0.0f, 0);
    TestLight light(kLightColor, Point3(0, 0, 1));
    const Color diffuse(0.5f, 0.25f, 0.1f);

    m->SetSelfIllum(1.0f, 0);
    TestShadeContext dark;
    // Ambient light is present, yet the result is the plain diffuse colour: at full
    // self-illumination the ambient term drops out as well.
    dark.ambientLight = kAmbientLight;
    m->Shade(dark);
    expectColor(dark.out.c, diffuse, "fully self-illuminated, no lights");

    m->SetSelfIllum(0.5f, 0);
    TestShadeContext lit;
    lit.setLights({&light});
    m->Shade(lit);
    // Half of the lit diffuse plus half of the unlit one; in red 0.5 · 0.8 · 0.5 + 0.5 · 0.5 =
    // 0.45.
    expectColor(lit.out.c, diffuse * kLightColor * 0.5f + diffuse * 0.5f, "half");
}

TEST(StdMatShade, MapSlotsMixWithTheirAmount) {
    const Color base(0.5f, 0.25f, 0.1f);
    const AColor mapColor(0.1f, 0.9f, 0.3f, 1.0f);
    struct Case {
        const char* name;
        float amount;
        bool on;
        bool doMaps;
        Color wantDiffuse;
    };
    // The amount blends from the material's colour to the map's. At 0.5 the channels are 0.25 +
    // 0.05 = 0.3, 0.125 + 0.45 = 0.575 and 0.05 + 0.15 = 0.2. Either switch, on the slot or in the
    // context, brings back the plain colour.
    const Case cases[] = {
        {"full amount", 1.0f, true, true, Color(0.1f, 0.9f, 0.3f)},
        {"half amount", 0.5f, true, true, Color(0.3f, 0.575f, 0.2f)},
        {"no amount", 0.0f, true, true, base},
        {"map switched off", 1.0f, false, true, base},
        {"maps off in the context", 1.0f, true, false, base},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = makeTestMaterial();
        m->SetShinStr(0.0f, 0);
        auto map = make<ConstMap>(mapColor);
        m->SetSubTexmap(ID_DI, map.get());
        m->SetTexmapAmt(ID_DI, c.amount, 0);
        m->EnableMap(ID_DI, c.on);
        TestLight light(kLightColor, Point3(0, 0, 1));
        TestShadeContext sc;
        sc.doMaps = c.doMaps;
        sc.setLights({&light});
        m->Shade(sc);
        expectColor(sc.out.c, c.wantDiffuse * kLightColor);
    }
}

TEST(StdMatShade, OpacityMapMakesTheMaterialTransparent) {
    auto m = makeTestMaterial();
    auto grey = make<ConstMap>(AColor(0.4f, 0.4f, 0.4f, 1.0f));
    m->SetTransparencyType(TRANSP_SUBTRACTIVE);
    m->SetSubTexmap(ID_OP, grey.get());
    m->SetTexmapAmt(ID_OP, 0.5f, 0);  // opacity 0.5 · 1 + 0.5 · 0.4 = 0.7
    // The opacity value itself is still 1; the map in the slot is enough to make the material
    // count as transparent.
    EXPECT_TRUE(m->Requirements(0) & MTLREQ_TRANSP);
    TestShadeContext sc;
    m->Shade(sc);
    expectColor(sc.out.t, Color(0.3f, 0.3f, 0.3f));
}

TEST(StdMatShade, ReflectionAndRefractionAreMapsWhoseColourIsAdded) {
    auto m = makeTestMaterial();
    m->SetShinStr(0.0f, 0);
    m->SetSubTexmap(ID_DI, nullptr);
    // With diffuse and ambient black and no lights, whatever reaches the output colour comes from
    // the two maps.
    m->SetDiffuse(Color(0, 0, 0), 0);
    m->SetAmbient(Color(0, 0, 0), 0);
    m->SetIOR(1.33f, 0);
    m->SetOpacity(0.0f, 0);
    m->SetTransparencyType(TRANSP_SUBTRACTIVE);
    auto refl = make<ConstMap>(AColor(0.2f, 0.1f, 0.0f, 1.0f));
    auto refr = make<ConstMap>(AColor(0.0f, 0.0f, 0.4f, 1.0f));
    m->SetSubTexmap(ID_RL, refl.get());
    m->SetTexmapAmt(ID_RL, 0.5f, 0);
    m->SetSubTexmap(ID_RR, refr.get());
    m->SetTexmapAmt(ID_RR, 0.75f, 0);

    TestShadeContext sc;
    m->Shade(sc);
    // Each map is scaled by its amount: reflection gives 0.5 · (0.2, 0.1, 0) and refraction 0.75 ·
    // (0, 0, 0.4), which add up to (0.1, 0.05, 0.3). Opacity 0 does not dim them.
    expectColor(sc.out.c, Color(0.1f, 0.05f, 0.3f));
    // What the refraction map shows is no longer seen through the surface as well.
    expectColor(sc.out.t, Color(0.25f, 0.25f, 0.25f));
    // The refraction map must find the material's index in the context while it is being
    // evaluated.
    EXPECT_FLOAT_EQ(refr->seenIOR, 1.33f);
    EXPECT_FLOAT_EQ(sc.out.ior, 1.33f);
    EXPECT_EQ(m->MapState(ID_RR), MAPSTATE_ON);
}

// A raytracing map traces along the view: the reflection map sees the mirrored view, the
// refraction map the view bent by the material's index, and the view is put back after each.
TEST(StdMatShade, ReflectionAndRefractionMapsSeeTheirDirectionsAsTheView) {
    auto m = makeTestMaterial();
    m->SetIOR(1.5f, 0);
    auto refl = make<ConstMap>(AColor(0, 0, 0, 1));
    auto refr = make<ConstMap>(AColor(0, 0, 0, 1));
    m->SetSubTexmap(ID_RL, refl.get());
    m->SetSubTexmap(ID_RR, refr.get());

    TestShadeContext sc;
    // A unit vector going down at 36.87 degrees to the normal. Mirroring at a surface facing +z
    // only flips z, so the reflection map sees (0.6, 0, 0.8).
    sc.view = Point3(0.6f, 0.0f, -0.8f);
    // Computed before Shade, while the context still holds the original view, as a reference for
    // the bent direction.
    Point3 refracted = sc.RefractVector(1.5f);
    m->Shade(sc);
    EXPECT_NEAR(refl->seenView.x, 0.6f, kEps);
    EXPECT_NEAR(refl->seenView.z, 0.8f, kEps);
    // sin 36.87° / 1.5 = 0.4 across, going on downwards.
    EXPECT_NEAR(refr->seenView.x, 0.4f, kEps);
    EXPECT_NEAR(refr->seenView.x, refracted.x, kEps);
    EXPECT_NEAR(refr->seenView.z, refracted.z, kEps);
    EXPECT_LT(refr->seenView.z, 0.0f);
    // Compared exactly, because the view must be put back as it was and not recomputed.
    EXPECT_EQ(sc.view, Point3(0.6f, 0.0f, -0.8f));
}

TEST(StdMatShade, BumpPerturbsTheNormalForTheCallOnly) {
    auto m = makeTestMaterial();
    // The perturbation (1, 0, 0) at full amount is added to the normal (0, 0, 1); normalising (1,
    // 0, 1) gives 1/√2 in x and z.
    auto bump = make<ConstMap>(AColor(0, 0, 0, 1), Point3(1, 0, 0));
    m->SetSubTexmap(ID_BU, bump.get());
    m->SetTexmapAmt(ID_BU, 1.0f, 0);
    TestLight light(kLightColor, Point3(0, 0, 1));
    TestShadeContext sc;
    sc.setLights({&light});
    m->Shade(sc);

    float s = 1.0f / std::sqrt(2.0f);
    // TestLight records the normal it was asked with, so this shows that lighting ran with the
    // bumped one.
    EXPECT_NEAR(light.lastNormal.x, s, kEps);
    EXPECT_NEAR(light.lastNormal.z, s, kEps);
    // The context is shared with the caller, so the original normal has to be back once Shade
    // returns.
    EXPECT_EQ(sc.normal, Point3(0, 0, 1));
}

TEST(StdMat, DisplacementComesFromItsSlot) {
    auto m = make<StdMat>();
    TestShadeContext sc;
    // An empty slot means no displacement, and the requirement flag stays off so that the renderer
    // need not ask.
    EXPECT_EQ(m->EvalDisplacement(sc), 0.0f);
    EXPECT_FALSE(m->Requirements(0) & MTLREQ_DISPLACEMAP);

    auto height = make<ConstMap>(AColor(0.6f, 0.6f, 0.6f, 1.0f));
    m->SetSubTexmap(ID_DP, height.get());
    m->SetTexmapAmt(ID_DP, 0.5f, 0);
    // The map's value times the amount: 0.6 · 0.5 = 0.3.
    EXPECT_NEAR(m->EvalDisplacement(sc), 0.3f, kEps);
    EXPECT_TRUE(m->Requirements(0) & MTLREQ_DISPLACEMAP);

    m->EnableMap(ID_DP, false);
    EXPECT_EQ(m->EvalDisplacement(sc), 0.0f);
}

TEST(StdMat, MapStatesFollowTheSlotsReferences) {
    auto m = make<StdMat>();
    EXPECT_EQ(m->MapState(ID_RR), MAPSTATE_NONE);
    // Indices just outside both ends of the slot range answer as empty slots instead of reading
    // past the table.
    EXPECT_EQ(m->MapState(-1), MAPSTATE_NONE);
    EXPECT_EQ(m->MapState(STD_NUM_MAPS), MAPSTATE_NONE);

    auto map = make<ConstMap>(AColor(1, 1, 1, 1));
    m->SetSubTexmap(ID_RR, map.get());
    EXPECT_EQ(m->MapState(ID_RR), MAPSTATE_ON);
    // For this slot the reference index equals the map slot index, so renumbering the references
    // would break callers that rely on it.
    EXPECT_EQ(m->GetReference(ID_RR), map.get());
    // Switching off keeps the map in its slot, so the state is off and not none.
    m->EnableMap(ID_RR, false);
    EXPECT_EQ(m->MapState(ID_RR), MAPSTATE_OFF);
    EXPECT_EQ(m->SubTexmapOn(ID_RR), 0);

    // A map that goes away leaves its slot empty.
    map.reset();
    EXPECT_EQ(m->GetSubTexmap(ID_RR), nullptr);
    EXPECT_EQ(m->MapState(ID_RR), MAPSTATE_NONE);
    // The slot name does not depend on a map being present; this slot was never filled.
    EXPECT_EQ(m->GetSubTexmapSlotName(ID_RL), "Reflection");
}

TEST(StdMat, CloneCopiesValuesAndClonesMaps) {
    auto m = makeTestMaterial();
    m->SetName("Glass");
    auto checker = make<Checker>();
    m->SetSubTexmap(ID_DI, checker.get());
    m->SetTexmapAmt(ID_DI, 0.4f, 0);
    m->EnableMap(ID_DI, false);

    RemapDir remap;
    Owned<StdMat> copy(static_cast<StdMat*>(m->Clone(remap)));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetName(), "Glass");
    EXPECT_EQ(copy->GetDiffuse(), m->GetDiffuse());
    EXPECT_FLOAT_EQ(copy->GetShinStr(), 2.0f);
    EXPECT_FLOAT_EQ(copy->GetTexmapAmt(ID_DI, 0), 0.4f);
    EXPECT_EQ(copy->MapState(ID_DI), MAPSTATE_OFF);
    // The clone made its own map, and nothing else in the test releases it, so it is owned here.
    Owned<Texmap> copiedMap(copy->GetSubTexmap(ID_DI));
    ASSERT_NE(copiedMap, nullptr);
    EXPECT_NE(copiedMap.get(), checker.get());
    EXPECT_EQ(copiedMap->ClassID(), CHECKER_CLASS_ID);
    // Releases the material before its map; at scope end the order would be the reverse, since
    // copiedMap is declared later.
    copy.reset();
}

TEST(StdMat, MappingRequirementsCountEnabledMaps) {
    auto m = make<StdMat>();
    auto onChannel3 = make<Checker>();
    onChannel3->GetTheUVGen()->SetMapChannel(3);
    auto bumpOn2 = make<Checker>();
    bumpOn2->GetTheUVGen()->SetMapChannel(2);
    auto offOn5 = make<Checker>();
    offOn5->GetTheUVGen()->SetMapChannel(5);
    m->SetSubTexmap(ID_DI, onChannel3.get());
    m->SetSubTexmap(ID_BU, bumpOn2.get());
    // This map sits in a slot that is then disabled, so its channel 5 must not be requested.
    m->SetSubTexmap(ID_SP, offOn5.get());
    m->EnableMap(ID_SP, false);

    // A bump map's channel belongs in both sets: mapreq ends up with channels 2 and 3, bumpreq
    // with 2 alone. The counts rule out any extra channel.
    BitArray mapreq, bumpreq;
    m->MappingsRequired(0, mapreq, bumpreq);
    EXPECT_TRUE(mapreq[3]);
    EXPECT_TRUE(mapreq[2]);
    EXPECT_FALSE(mapreq[5]);
    EXPECT_EQ(mapreq.NumberSet(), 2u);
    EXPECT_TRUE(bumpreq[2]);
    EXPECT_EQ(bumpreq.NumberSet(), 1u);
}

TEST(StdMat, IsABuiltinClassOfTheDirectory) {
    RegisterBuiltinMtlClasses();
    // Registering twice must be harmless, since more than one caller may ask for the built-in
    // classes.
    RegisterBuiltinMtlClasses();
    // The cast fits because the instance is requested under the material superclass.
    Owned<Mtl> m(static_cast<Mtl*>(CreateInstance(MATERIAL_CLASS_ID, DMTL_CLASS_ID)));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->ClassID(), DMTL_CLASS_ID);
    EXPECT_NE(ClassDirectory::instance().find(TEXMAP_CLASS_ID, BMTEX_CLASS_ID), nullptr);
    EXPECT_NE(ClassDirectory::instance().find(TEXMAP_CLASS_ID, CHECKER_CLASS_ID), nullptr);
    EXPECT_NE(ClassDirectory::instance().find(MATERIAL_CLASS_ID, MULTI_CLASS_ID), nullptr);
}
