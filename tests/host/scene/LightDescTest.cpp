/*
 * Checks how a light description made from a GenLight on a scene node illuminates single points.
 * LightRig builds the scene, its update() creates and updates a description, and a test then calls
 * Illuminate with a PointContext and compares the colour, direction and cosine it gets back.
 * Settings must be on the light and node before update(), because the description is created and
 * brought up to date there. The shadow tests plug in a fake shadow type whose generator records
 * its calls. The last tests check the limits on the cone angles and the view default light,
 * without a rig.
 */
#include "host/scene/StdLightDesc.h"

#include <gtest/gtest.h>

#include "tests/host/scene/ExpectNear.h"

#include <cmath>
#include <functional>
#include <memory>

#include "host/render/ShadeContext.h"
#include "host/scene/DefaultLight.h"
#include "host/scene/INode.h"
#include "host/scene/Scene.h"
#include "host/scene/ShadowType.h"

namespace {

// A shade context that only knows its point.
class PointContext : public ShadeContext {
public:
    Point3 p;
    Point3 P() override { return p; }
};

// Descriptions are released through DeleteThis(), not delete, so the smart pointer needs its own
// deleter.
struct DescDeleter {
    void operator()(ObjLightDesc* d) const { d->DeleteThis(); }
};
using DescPtr = std::unique_ptr<ObjLightDesc, DescDeleter>;

// Shadow generator that lets a fixed fraction through and remembers its update.
class FractionGen : public ShadowGenerator {
public:
    explicit FractionGen(float f) : fraction(f) {}
    int Update(TimeValue, const RendContext&, RenderGlobalContext*, Matrix3& lightToWorld,
               float, float, float) override {
        // Keeps the matrix and counts the call, so a test can tell a generator that is updated
        // again from one that is created anew.
        updatedWith = lightToWorld;
        updates++;
        return 1;
    }
    // Returns the same fraction for whatever point is asked, so the expected colour is the
    // unshadowed colour times this value. The Color argument is left as it came in.
    float Sample(ShadeContext&, Point3, Color&) override { return fraction; }
    float fraction;
    Matrix3 updatedWith;
    int updates = 0;
};

// Hands out FractionGen objects and keeps a plain pointer to the newest one. While last is null,
// no generator has been asked for. The pointer may be used only while the generator is alive,
// which in these tests means while the description is held.
class FractionShadow : public ShadowType {
public:
    ShadowGenerator* CreateShadowGenerator(LightObject*, ObjLightDesc*, ULONG f) override {
        flags = f;
        last = new FractionGen(0.25f);
        return last;
    }
    FractionGen* last = nullptr;
    // Starts at a value other than the expected SHAD_PARALLEL, so the comparison proves that the
    // creating call really passed the flag.
    ULONG flags = 0xFFFF;
};

// A light of the given kind 10 units above the origin, shining down (-z), colour
// (1, 0.5, 0.25) at intensity 2.
struct LightRig {
    // Sets colour, intensity and position as constants, leaving the rotation alone. A test changes
    // light or node afterwards and then calls update().
    explicit LightRig(int kind) {
        light = new GenLight(kind);
        light->SetRGBColor(0, Color(1, 0.5f, 0.25f));
        light->SetIntensity(0, 2.0f);
        node = scene.CreateNode(light, "Light");
        node->PositionTrack().SetConstant(Point3(0, 0, 10));
    }
    // Creates a description for the node and updates it at time 0. The caller owns the result, and
    // each call makes a new one.
    DescPtr update() {
        DescPtr d(light->CreateLightDesc(node));
        RendContext rc;
        d->Update(0, rc, nullptr, TRUE, TRUE);
        return d;
    }
    Scene scene;
    GenLight* light;
    INode* node;
};

// One point to light, with position, normal and expected direction in world space. The direction
// runs from the point towards the light. When lit is false the test stops after the return value,
// so scale and dir are not read.
struct IllumCase {
    const char* name;
    int kind;
    std::function<void(GenLight&)> setup;
    Point3 p, n;
    bool lit;
    float scale;  // of the light's colour x intensity
    Point3 dir;
};

const Point3 kUp(0, 0, 1);
const float kCos25 = 0.906307787f;
// 10 x tan(25 degrees) = 4.663. The distance from such a point to the light is 10 / cos(25
// degrees) = 11.0338, the divisor that normalises the expected directions below.
const float kSpotEdge = 4.66307658f;  // 25 degrees off the axis at depth 10

class IlluminateCases : public ::testing::TestWithParam<IllumCase> {};

TEST_P(IlluminateCases, WorldSpaceAndCameraSpaceAgree) {
    const IllumCase& c = GetParam();
    LightRig rig(c.kind);
    if (c.setup)
        c.setup(*rig.light);
    DescPtr desc = rig.update();

    PointContext sc;
    sc.p = c.p;
    Point3 n = c.n, dir;
    Color col;
    // No cosine can be -2, so an output that Illuminate fails to write is caught by the
    // comparisons below.
    float dot = -2, diff = -2;
    ASSERT_EQ(desc->Illuminate(sc, n, col, dir, dot, diff), c.lit ? TRUE : FALSE);
    if (!c.lit)
        return;
    const Color base = Color(1, 0.5f, 0.25f) * 2.0f;
    expectColor(col, base * c.scale);
    expectPoint(dir, c.dir);
    // The % operator is the dot product. For these unit vectors it is the cosine of the angle
    // between normal and light direction, and the diffuse value is expected to equal it.
    EXPECT_NEAR(dot, c.n % c.dir, 1e-5f);
    EXPECT_NEAR(diff, dot, 1e-6f);

    // The same point seen from a camera: everything in camera space, same answer.
    Matrix3 worldToCam = RotateZMatrix(0.3f) * RotateXMatrix(1.1f) * TransMatrix({3, -4, 5});
    // From this call on the description works in camera space, so the point and normal must be
    // passed in that space too. Before it, the same description answered in world space.
    desc->UpdateViewDepParams(worldToCam);
    sc.p = worldToCam.PointTransform(c.p);
    // The normal is turned but not moved. The plain matrix is enough here because it holds only
    // rotations and a translation, so lengths and angles are kept.
    Point3 camN = worldToCam.VectorTransform(c.n);
    ASSERT_TRUE(desc->Illuminate(sc, camN, col, dir, dot, diff));
    expectColor(col, base * c.scale, 1e-4f);
    expectPoint(dir, worldToCam.VectorTransform(c.dir), 1e-4f);
    EXPECT_NEAR(dot, c.n % c.dir, 1e-4f);
    // The light sits at (0, 0, 10) in the world, so its reported position must be that point
    // carried into camera space.
    expectPoint(desc->LightPosition(), worldToCam.PointTransform({0, 0, 10}), 1e-4f);
}

const float kInvSqrt2 = 0.707106781f;

// The light is 10 above the origin. Inverse decay from radius 5 at distance 14.142 gives 5 /
// 14.142 = 0.3536, and inverse square at distance 10 gives (5 / 10)^2 = 0.25. Attenuation from 5
// to 15 is halfway at 10. Spot sizes are full angles: 40 and 60 mean 20 and 30 degrees off the
// axis. At 25 degrees the blend runs on cosines, t = (0.9063 - 0.8660) / (0.9397 - 0.8660) =
// 0.547, and t * t * (3 - 2t) = 0.570. A size of 50.2 reaches 25.1 degrees, just past the point.
INSTANTIATE_TEST_SUITE_P(
    Lights, IlluminateCases,
    ::testing::Values(
        IllumCase{"OmniOverhead", OMNI_LIGHT, nullptr, {0, 0, 0}, kUp, true, 1.0f, kUp},
        IllumCase{"OmniFacingAway", OMNI_LIGHT, nullptr, {0, 0, 0}, -kUp, false, 0, {}},
        IllumCase{"OmniInverseDecayAt45Degrees", OMNI_LIGHT,
                  [](GenLight& l) { l.SetDecayType(DECAY_INV); l.SetDecayRadius(0, 5); },
                  {10, 0, 0}, kUp, true, 0.353553391f, {-kInvSqrt2, 0, kInvSqrt2}},
        IllumCase{"OmniInverseSquareDecay", OMNI_LIGHT,
                  [](GenLight& l) { l.SetDecayType(DECAY_INVSQ); l.SetDecayRadius(0, 5); },
                  {0, 0, 0}, kUp, true, 0.25f, kUp},
        IllumCase{"OmniInsideDecayRadius", OMNI_LIGHT,
                  [](GenLight& l) { l.SetDecayType(DECAY_INVSQ); l.SetDecayRadius(0, 20); },
                  {0, 0, 0}, kUp, true, 1.0f, kUp},
        IllumCase{"OmniFarAttenuationHalfway", OMNI_LIGHT,
                  [](GenLight& l) { l.SetUseAtten(TRUE); l.SetAtten(0, 2, 5); l.SetAtten(0, 3, 15); },
                  {0, 0, 0}, kUp, true, 0.5f, kUp},
        IllumCase{"OmniBeyondFarAttenuation", OMNI_LIGHT,
                  [](GenLight& l) { l.SetUseAtten(TRUE); l.SetAtten(0, 2, 2); l.SetAtten(0, 3, 8); },
                  {0, 0, 0}, kUp, false, 0, {}},
        IllumCase{"OmniNearAttenuationHalfway", OMNI_LIGHT,
                  [](GenLight& l) { l.SetUseAttenNear(TRUE); l.SetAtten(0, 0, 5); l.SetAtten(0, 1, 15); },
                  {0, 0, 0}, kUp, true, 0.5f, kUp},
        IllumCase{"OmniBeforeNearAttenuation", OMNI_LIGHT,
                  [](GenLight& l) { l.SetUseAttenNear(TRUE); l.SetAtten(0, 0, 12); l.SetAtten(0, 1, 20); },
                  {0, 0, 0}, kUp, false, 0, {}},
        IllumCase{"SpotOnAxis", FSPOT_LIGHT,
                  [](GenLight& l) { l.SetFallsize(0, 60); l.SetHotspot(0, 40); },
                  {0, 0, 0}, kUp, true, 1.0f, kUp},
        IllumCase{"SpotBetweenHotspotAndFalloff", FSPOT_LIGHT,
                  [](GenLight& l) { l.SetFallsize(0, 60); l.SetHotspot(0, 40); },
                  {kSpotEdge, 0, 0}, kUp, true, 0.570018184f,
                  {-kSpotEdge / 11.0338088f, 0, 10 / 11.0338088f}},
        IllumCase{"SpotOutsideFalloff", FSPOT_LIGHT,
                  [](GenLight& l) { l.SetFallsize(0, 40); l.SetHotspot(0, 30); },
                  {kSpotEdge, 0, 0}, kUp, false, 0, {}},
        IllumCase{"SpotOvershootOutsideFalloff", FSPOT_LIGHT,
                  [](GenLight& l) { l.SetFallsize(0, 40); l.SetHotspot(0, 30); l.SetOvershoot(TRUE); },
                  {kSpotEdge, 0, 0}, kUp, true, 1.0f,
                  {-kSpotEdge / 11.0338088f, 0, 10 / 11.0338088f}},
        IllumCase{"SpotHotspotEqualsFalloffIsAHardEdge", FSPOT_LIGHT,
                  [](GenLight& l) { l.SetFallsize(0, 50.2f); l.SetHotspot(0, 50.2f); },
                  {kSpotEdge, 0, 0}, kUp, true, 1.0f,
                  {-kSpotEdge / 11.0338088f, 0, 10 / 11.0338088f}},
        IllumCase{"DirectionalInsideHotspotDoesNotDecay", DIR_LIGHT,
                  [](GenLight& l) {
                      // For a directional light these sizes act as radii around the axis. The
                      // point (3, 4) is 5 from the axis, inside the hotspot of 10. The next cases
                      // use (9, 12), which is 15 away and halfway to 20, and (25, 0), which is
                      // outside.
                      l.SetFallsize(0, 20); l.SetHotspot(0, 10);
                      // Inverse square decay from radius 1 would leave (1 / 10)^2 = 0.01 of the
                      // light at this depth. The expected scale of 1 shows that a directional
                      // light ignores it.
                      l.SetDecayType(DECAY_INVSQ); l.SetDecayRadius(0, 1);
                  },
                  {3, 4, 0}, kUp, true, 1.0f, kUp},
        IllumCase{"DirectionalBetweenHotspotAndFalloff", DIR_LIGHT,
                  [](GenLight& l) { l.SetFallsize(0, 20); l.SetHotspot(0, 10); },
                  {9, 12, -30}, {0, kInvSqrt2, kInvSqrt2}, true, 0.5f, kUp},
        IllumCase{"DirectionalOutsideBeam", DIR_LIGHT,
                  [](GenLight& l) { l.SetFallsize(0, 20); l.SetHotspot(0, 10); },
                  {25, 0, 0}, kUp, false, 0, {}},
        IllumCase{"SwitchedOff", OMNI_LIGHT, [](GenLight& l) { l.SetUseLight(FALSE); },
                  {0, 0, 0}, kUp, false, 0, {}},
        IllumCase{"PointAtTheLight", OMNI_LIGHT, nullptr, {0, 0, 10}, kUp, false, 0, {}}),
    [](const ::testing::TestParamInfo<IllumCase>& i) { return std::string(i.param.name); });

TEST(StdLightDesc, SpotConeFollowsTheNodeRotation) {
    // Turned 90 degrees about x, the spot shines along +y instead of -z.
    LightRig rig(FSPOT_LIGHT);
    rig.light->SetFallsize(0, 30);
    rig.light->SetHotspot(0, 20);
    rig.node->RotationTrack().SetConstant(Point3(1.57079633f, 0, 0));
    DescPtr desc = rig.update();
    PointContext sc;
    Point3 n(0, -1, 0), dir;
    Color col;
    float dot, diff;
    // Ten units along +y at the height of the light, so on the turned axis. The normal -y points
    // straight back at the light.
    sc.p = Point3(0, 10, 10);
    ASSERT_TRUE(desc->Illuminate(sc, n, col, dir, dot, diff));
    expectPoint(dir, Point3(0, -1, 0));
    sc.p = Point3(0, 0, 0);  // straight below the light: outside the turned cone
    // The normal is turned up to face the light, so the cone alone can be what rejects this point.
    n = kUp;
    EXPECT_FALSE(desc->Illuminate(sc, n, col, dir, dot, diff));
}

TEST(StdLightDesc, ShadowGeneratorScalesTheLightWhenTheContextAsksForShadows) {
    LightRig rig(DIR_LIGHT);
    // The shaded point lies on the beam's axis, so the falloff does not dim it and the shadow
    // fraction is the one factor left to see.
    rig.light->SetFallsize(0, 100);
    auto* shadow = new FractionShadow;
    rig.light->SetShadowGenerator(shadow);
    rig.light->SetShadow(TRUE);
    DescPtr desc = rig.update();
    ASSERT_NE(shadow->last, nullptr);
    // A directional light must ask for a generator made for parallel rays.
    EXPECT_EQ(shadow->flags, SHAD_PARALLEL);
    EXPECT_EQ(shadow->last->updates, 1);
    // The generator receives the placement of the node, so its translation is the position of the
    // light.
    expectPoint(shadow->last->updatedWith.GetTrans(), Point3(0, 0, 10));

    PointContext sc;
    Point3 n = kUp, dir;
    Color col;
    float dot, diff;
    sc.shadow = true;
    ASSERT_TRUE(desc->Illuminate(sc, n, col, dir, dot, diff));
    // A quarter of (2, 1, 0.5), which is (0.5, 0.25, 0.125).
    expectColor(col, Color(1, 0.5f, 0.25f) * 2.0f * 0.25f);
    // The same description, with its generator still in place, must give the full colour once the
    // context stops asking for shadows.
    sc.shadow = false;
    ASSERT_TRUE(desc->Illuminate(sc, n, col, dir, dot, diff));
    expectColor(col, Color(1, 0.5f, 0.25f) * 2.0f);

    // The generator is made once and updated per frame.
    FractionGen* first = shadow->last;
    RendContext rc;
    desc->Update(160, rc, nullptr, TRUE, FALSE);
    EXPECT_EQ(shadow->last, first);
    EXPECT_EQ(first->updates, 2);
}

TEST(StdLightDesc, NoShadowGeneratorWhenTheLightCastsNone) {
    LightRig rig(OMNI_LIGHT);
    auto* shadow = new FractionShadow;
    rig.light->SetShadowGenerator(shadow);
    DescPtr desc = rig.update();  // shadow flag off
    // A null pointer here means that CreateShadowGenerator was not called at all, although a
    // shadow type is set on the light.
    EXPECT_EQ(shadow->last, nullptr);
    EXPECT_EQ(static_cast<StdLightDesc*>(desc.get())->GetShadowGenerator(), nullptr);
}

TEST(StdLightDesc, UpdateDropsTheNodeScaleAndReportsTheAffectFlags) {
    LightRig rig(OMNI_LIGHT);
    // Left in place, this scale would give matrix rows of length 3. The rows must come out with
    // length 1, so that distances measured in light space equal world distances.
    rig.node->ScaleTrack().SetConstant(Point3(3, 3, 3));
    rig.light->SetAffectSpecular(FALSE);
    DescPtr desc = rig.update();
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(desc->lightToWorld.GetRow(i).Length(), 1.0f, 1e-6f);
    EXPECT_TRUE(desc->affectDiffuse);
    EXPECT_FALSE(desc->affectSpecular);
    // The addresses are compared: the description points at the light's own exclusion list and
    // holds no copy, so that list must outlive its use here.
    EXPECT_EQ(desc->GetExclList(), &rig.light->GetExclusionList());
}

// Each setter keeps hotspot <= falloff. A hotspot of 60 is cut to the falloff of 45, and lowering
// the falloff to 30 pulls the hotspot down with it. The falloff itself stops at 179.5.
TEST(GenLight, HotspotStaysWithinFalloff) {
    GenLight* l = new GenLight(FSPOT_LIGHT);
    l->SetFallsize(0, 45);
    l->SetHotspot(0, 60);
    EXPECT_FLOAT_EQ(l->GetHotspot(0), 45);
    l->SetFallsize(0, 30);
    EXPECT_FLOAT_EQ(l->GetHotspot(0), 30);
    l->SetFallsize(0, 400);
    EXPECT_FLOAT_EQ(l->GetFallsize(0), 179.5f);
    // NaN is refused and the old value stays. The 30 read back also shows that widening the
    // falloff did not widen the hotspot again.
    l->SetHotspot(0, NAN);
    EXPECT_FLOAT_EQ(l->GetHotspot(0), 30);
    l->DeleteThis();
}

TEST(DefaultLight, ViewLightHasTheAllZeroTransform) {
    DefaultLight l = MakeViewDefaultLight();
    // This is not the identity: all four rows are zero, the axes as well as the translation, so
    // code that inverts or normalises this matrix must treat it separately.
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(l.tm.GetRow(i), Point3(0, 0, 0));
    EXPECT_EQ(l.ls.color, Color(1, 1, 1));
    EXPECT_TRUE(l.ls.on);
}

}  // namespace
