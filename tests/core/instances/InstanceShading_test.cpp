// Shading a hit on a render instance: the default material's lighting, which rays see the
// surface, node visibility and alpha contribution with the continuation behind the surface,
// the matte composite, two-sided back faces and the overbright warning. The core traces no
// geometry here, so whatever lies behind a surface is empty (black, transparent, alpha 1).

#include "core/geometry/ORenderInstance.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/geometry/DefaultMtl.h"
#include "core/geometry/ObjectProperties.h"
#include "core/geometry/ReflRefrMaterial.h"
#include "core/render/GIManager.h"
#include "core/render/RayServer.h"
#include "tests/core/instances/InstanceFixtures.h"

namespace {

// A material answering a fixed colour and transparency.
class ConstMtl : public StdMat {
public:
    ConstMtl(const Color& c, const Color& t) : color(c), transparency(t) {}
    void Shade(ShadeContext& sc) override {
        sc.out.c = color;
        sc.out.t = transparency;
        // The count lets a test tell a surface that was shaded from one the ray passed through,
        // even where the colours alone would not settle it.
        shades++;
    }
    Color color, transparency;
    int shades = 0;
};

// A material that points the context at a matte record of its own, as a material wrapper
// does, and answers only its shadow transparency (black) in shadow mode.
class MatteWrapperMtl final : public StdMat {
public:
    // Needs a context that really is a RayContext, since the static_cast checks nothing. The light
    // grey it answers must not reach the result: the matte test expects the background or the
    // shadow colour in its place.
    void Shade(ShadeContext& sc) override {
        auto& rc = static_cast<RayContext&>(sc);
        rc.objectProperties = &props;
        modes.push_back(sc.mode);
        sc.out.c = Color(0.9f, 0.9f, 0.9f);
        sc.out.t = Color(0, 0, 0);
    }
    ObjectProperties props;
    std::vector<int> modes;
};

// A material with the renderer's material's Class_ID whose reflection and refraction are
// fixed colours times the weights.
class ReflRefrStandIn final : public StdMat, public ReflRefrMaterial {
public:
    Class_ID ClassID() override { return kOrvoMtlClassID; }
    // The cast to ReflRefrMaterial has to happen before the pointer becomes a void*: with two base
    // classes that part of the object has its own address, and the receiver cannot adjust it
    // afterwards.
    void* GetInterface(uint32_t id) override {
        return id == kInterfaceID ? static_cast<ReflRefrMaterial*>(this) : StdMat::GetInterface(id);
    }
    // Black and opaque, so whatever the matte test finds on top of the background came from
    // shadeReflRefr.
    void Shade(ShadeContext& sc) override {
        sc.out.c = Color(0, 0, 0);
        sc.out.t = Color(0, 0, 0);
    }
    // Fills out as three RGB triples: 0 to 2 scale with w[0], 3 to 5 with w[1], and 6 to 8 stay
    // zero. A first weight of 0.5 gives 0.2 * 0.5 = 0.1 per channel.
    void shadeReflRefr(ShadeContext&, const float w[3], float out[9]) override {
        for (int i = 0; i < 3; i++) {
            out[i] = 0.2f * w[0];
            out[3 + i] = 0.1f * w[1];
            out[6 + i] = 0.0f;
        }
        calls++;
    }
    int calls = 0;
};

// GI of matte surfaces fixed by the test.
class FixedMatteGI final : public GIManager {
public:
    // The pair fixes the share of light that arrives at 0.5 / 1 = 0.5, the ratio the matte GI test
    // expects.
    void shadeGI(RayContext&, Color& unoccluded, Color& gi) override {
        unoccluded = Color(1, 1, 1);
        gi = Color(0.5f, 0.5f, 0.5f);
        calls++;
    }
    int calls = 0;
};

TEST(DefaultMtlShade, PhongInTheWireColourAndOpaqueToShadows) {
    CoreFixture f;
    f.begin();
    INode node("n");
    // Red is the low byte of the wire colour: 0x99 is red, 0x66 green and 0x33 blue, which is the
    // order the expected colour below is built in.
    node.SetWireColor(0x00336699);
    std::unique_ptr<DefaultMtl, INodeDeleter> mtl(new DefaultMtl(node));
    FixedLight light({1.0f, 0.5f, 0.25f}, {0, 0, 1});
    FakeInstance lights;
    lights.lights = {&light};

    // The material is called directly here, with no instance to prepare the context, so the core,
    // the light list, the normal, the view and the light count are filled in by hand.
    RayContext rc;
    rc.core = &f.core;
    rc.hit.instance = &lights;
    rc.hit.normal = Point3(0, 0, 1);
    rc.ray.view = Point3(0, 0, -1); // reflected straight back along the light
    rc.nLights = 1;
    mtl->Shade(rc);
    const Color wire(0x99 / 255.0f, 0x66 / 255.0f, 0x33 / 255.0f);
    // The light falls straight on the surface, so the diffuse part is wire times light and the
    // highlight is at its peak of a quarter of the light. In red that is 0.6 * 1 + 0.25 = 0.85.
    expectColor(rc.out.c, wire * light.color + light.color * 0.25f);
    expectColor(rc.out.t, Color(0, 0, 0));

    // Half way round, the highlight is 0.5^25 of its peak.
    rc.ray.view = Point3(0, -std::sqrt(0.75f), -0.5f);
    mtl->Shade(rc);
    // The view mirrors to (0, -0.87, 0.5), so c is 0.5 and the highlight shrinks to about 3e-8 of
    // its peak: the diffuse part is all that remains visible.
    const float c = rc.ReflectVector() % light.dir;
    expectColor(rc.out.c, wire * light.color + light.color * (0.25f * std::pow(c, 25.0f)));

    // The context is reused, so the colour of the previous call is still in it; shadow mode has to
    // overwrite it with black.
    rc.mode = SCMODE_SHADOW;
    mtl->Shade(rc);
    expectColor(rc.out.c, Color(0, 0, 0));
    expectColor(rc.out.t, Color(0, 0, 0));
    EXPECT_EQ(mtl->GetDiffuse(0, FALSE), Color(0, 0, 0));
    EXPECT_EQ(mtl->Validity(0), FOREVER);
}

// A quad node with the given material (or none) and a hit on its first face set up in a
// context from the core's pool.
class InstanceShade : public ::testing::Test {
protected:
    // The properties go onto the node before rebuild() creates the instance from it. A test that
    // changes the node or the frame afterwards has to call rebuild() itself.
    void make(Mtl* material, const char* userProps = "") {
        f.begin();
        auto* object = new ScriptedObject(f.tally);
        object->mesh = unitQuad();
        node = f.node("quad", object, material);
        node->SetUserPropBuffer(userProps);
        pool.core = &f.core;
        rebuild();
    }
    // Replaces the instance, so lights and exclusions added to the old one are gone. The light is
    // attached again here; a shadow exclusion must be added after this call.
    void rebuild() {
        inst = f.instance(*node);
        inst->addIlluminatingLight({nullptr, &light, false});
    }
    // Sets the fields the tests depend on instead of relying on what the pool leaves in a context.
    // The values agree with each other: from z = 5 along -z, distance 5 ends at (0.75, 0.25, 0) on
    // the quad.
    RayContext& hit(int rayLevel = 0, int mode = SCMODE_NORMAL) {
        rc = pool.allocContext();
        rc->mode = mode;
        rc->rayLevel = rayLevel;
        rc->backFace = false;
        // FixedLight applies its shadowFactor only when this flag is set; without it the
        // blocked-light tests would see a lit surface.
        rc->shadow = true;
        rc->parent = nullptr;
        // The same address that rebuild() and the exclusion test register, so a shadow ray can be
        // matched to the excluded light.
        rc->sourceLight = &light;
        rc->ray = RayRecord();
        rc->ray.origin = Point3(0.75f, 0.25f, 5);
        rc->ray.direction = Point3(0, 0, -1);
        rc->ray.view = Point3(0, 0, -1);
        rc->hit = HitRecord();
        rc->hit.faceIndex = 0;
        rc->hit.barycentrics = Point3(0.5f, 0.25f, 0.25f);
        rc->hit.distance = 5;
        rc->hit.point = Point3(0.75f, 0.25f, 0);
        rc->hit.normal = rc->hit.geometricNormal = Point3(0, 0, 1);
        return *rc;
    }

    // Declared first so that it is destroyed last: the scripted object keeps a reference to its
    // tally, and the instance is set up with its core. The instance in turn goes before the node
    // it was initialised with.
    CoreFixture f;
    NodePtr node;
    std::unique_ptr<ORenderInstance> inst;
    RayServer pool;
    RayContext* rc = nullptr;
    FixedLight light{{1, 1, 1}, {0, 0, 1}};
};

TEST_F(InstanceShade, NodeWithoutMaterialIsShadedByItsDefaultMaterial) {
    make(nullptr);
    RayContext& x = hit();
    inst->shade(x);
    // A white light along the normal, seen head-on, leaves the wire colour itself plus the full
    // highlight of 0.25.
    const Color wire = colorFromRGB(node->GetWireColor());
    expectColor(x.out.c, wire + Color(0.25f, 0.25f, 0.25f));
    expectColor(x.out.t, Color(0, 0, 0));
    expectColor(x.alphaTransparency, Color(0, 0, 0));
    EXPECT_EQ(x.hit.instance, inst.get());
    // The cast picks the UVWSource part of the instance, so that pointers of the same type are
    // compared.
    EXPECT_EQ(x.hit.uvwSource, static_cast<UVWSource*>(inst.get()));
    EXPECT_EQ(x.objectProperties, &inst->objectProperties());
    EXPECT_EQ(x.nLights, 1);
}

// One ray against one set of node flags. Ray level 0 stands for a camera ray and 1 for a child
// ray; seen tells whether the material must be shaded.
struct VisibilityCase {
    const char* name;
    bool primary, secondary, castsShadows, excludeLight;
    int rayLevel, mode;
    bool seen;
};

class SurfaceVisibility : public InstanceShade,
                          public ::testing::WithParamInterface<VisibilityCase> {};

TEST_P(SurfaceVisibility, RaysThatDoNotSeeTheSurfacePassThrough) {
    const VisibilityCase& c = GetParam();
    // The node receives the material through make(); this pointer is kept to read the shade count.
    auto* material = new ConstMtl({1, 1, 1}, {0, 0, 0});
    make(material);
    node->SetPrimaryVisibility(c.primary);
    node->SetSecondaryVisibility(c.secondary);
    node->SetCastShadows(c.castsShadows);
    rebuild();
    if (c.excludeLight)
        inst->addShadowExcludedLight({nullptr, &light, false});
    RayContext& x = hit(c.rayLevel, c.mode);
    inst->shade(x);
    // A ray that does not see the surface must not run the material at all, and it returns the
    // empty scene behind: black and fully transparent.
    EXPECT_EQ(material->shades, c.seen ? 1 : 0);
    expectColor(x.out.t, c.seen ? Color(0, 0, 0) : Color(1, 1, 1));
    expectColor(x.out.c, c.seen ? Color(1, 1, 1) : Color(0, 0, 0));
}

// The same flag is tried where it matters and where it does not: primary visibility off hides the
// quad at level 0 but not at level 1. Shadow rays are let through either by the node's shadow flag
// or by the excluded light.
INSTANTIATE_TEST_SUITE_P(
    Rays, SurfaceVisibility,
    ::testing::Values(
        VisibilityCase{"CameraSeesIt", true, true, true, false, 0, SCMODE_NORMAL, true},
        VisibilityCase{"PrimaryOffHidesItFromTheCamera", false, true, true, false, 0, SCMODE_NORMAL,
                       false},
        VisibilityCase{"PrimaryOffStillReflects", false, true, true, false, 1, SCMODE_NORMAL, true},
        VisibilityCase{"SecondaryOffHidesItFromReflections", true, false, true, false, 1,
                       SCMODE_NORMAL, false},
        VisibilityCase{"ShadowRayIsBlocked", true, true, true, false, 1, SCMODE_SHADOW, true},
        VisibilityCase{"NoShadowCastingLetsShadowRaysThrough", true, true, false, false, 1,
                       SCMODE_SHADOW, false},
        VisibilityCase{"ExcludedLightLetsShadowRaysThrough", true, true, true, true, 1,
                       SCMODE_SHADOW, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The last three colours are the expected results. Alpha is kept apart from transparency because a
// surface can be opaque in colour and still leave the alpha open.
struct AlphaCase {
    const char* name;
    float visibility;
    const char* userProps;
    Color colour, transparency, alpha;
};

class AlphaAndVisibility : public InstanceShade, public ::testing::WithParamInterface<AlphaCase> {};

TEST_P(AlphaAndVisibility, ColourTransparencyAndAlpha) {
    const AlphaCase& c = GetParam();
    make(new ConstMtl({1, 1, 1}, {0, 0, 0}), c.userProps);
    // At 0.5 the white surface is mixed evenly with the empty scene behind it: colour 0.5 * 1 +
    // 0.5 * 0, transparency and alpha 0.5 * 0 + 0.5 * 1.
    node->SetVisibility(0, c.visibility);
    rebuild();
    RayContext& x = hit();
    inst->shade(x);
    expectColor(x.out.c, c.colour);
    expectColor(x.out.t, c.transparency);
    expectColor(x.alphaTransparency, c.alpha);
}

INSTANTIATE_TEST_SUITE_P(
    Surfaces, AlphaAndVisibility,
    ::testing::Values(
        AlphaCase{"Opaque", 1.0f, "", {1, 1, 1}, {0, 0, 0}, {0, 0, 0}},
        AlphaCase{
            "HalfVisible", 0.5f, "", {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}},
        AlphaCase{
            "NoAlphaContribution", 1.0f, "Orvo_Matte_Alpha = 0", {1, 1, 1}, {0, 0, 0}, {1, 1, 1}},
        AlphaCase{"NegativeAlphaCutsAHole",
                  1.0f,
                  "Orvo_Matte_Alpha = -1",
                  {1, 1, 1},
                  {0, 0, 0},
                  {1, 1, 1}},
        // A matte without shadows shows the background (black here) and covers the alpha.
        AlphaCase{"MatteShowsTheBackground",
                  1.0f,
                  "Orvo_Matte_Enable = 1",
                  {0, 0, 0},
                  {0, 0, 0},
                  {0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstanceShade, MatteTakesTheBackgroundAndItsShadowColour) {
    make(new ConstMtl({1, 1, 1}, {0, 0, 0}),
         "Orvo_Matte_Enable = 1\nOrvo_Matte_Shadows = 1\nOrvo_Matte_ShadowColor = [1,0,0]");
    f.frame.background = Color(0.2f, 0.4f, 0.6f);
    // make() has already begun a frame with the old background, so the frame is begun again for
    // the core to take the new one.
    f.core.beginFrame(&f.frame);
    rebuild();

    RayContext& lit = hit();
    inst->shade(lit);
    expectColor(lit.out.c, f.frame.background);
    expectColor(lit.out.t, Color(0, 0, 0));

    // No rebuild is needed: the instance was given the light's address, so the change shows at the
    // next shade.
    light.shadowFactor = 0.0f; // the light is fully blocked
    RayContext& shadowed = hit();
    inst->shade(shadowed);
    expectColor(shadowed.out.c, Color(1, 0, 0));
    expectColor(shadowed.alphaTransparency, Color(0, 0, 0)); // shadows do not affect alpha
}

TEST_F(InstanceShade, MatteByTheRecordTheMaterialInstalls) {
    // The node has no matte properties; its material makes the surface matte.
    auto* material = new MatteWrapperMtl;
    material->props.matteSurface = 1;
    material->props.matteShadows = 1;
    material->props.shadowColor = Color(1, 0, 0);
    make(material);
    f.frame.background = Color(0.2f, 0.4f, 0.6f);
    f.core.beginFrame(&f.frame);
    rebuild();

    RayContext& lit = hit();
    inst->shade(lit);
    EXPECT_EQ(lit.out.c, f.frame.background);
    expectColor(lit.out.t, Color(0, 0, 0));
    // The record the material put into the context during Shade is still there after the instance
    // has finished.
    EXPECT_EQ(lit.objectProperties, &material->props);

    light.shadowFactor = 0.0f;
    RayContext& shadowed = hit();
    inst->shade(shadowed);
    EXPECT_EQ(shadowed.out.c, Color(1, 0, 0));
}

TEST_F(InstanceShade, MatteAddsTheRendererMaterialsReflectionByItsAmounts) {
    auto* material = new ReflRefrStandIn;
    make(material,
         "Orvo_Matte_Enable = 1\nOrvo_Matte_ReflectionAmount = 0.5\n"
         "Orvo_Matte_RefractionAmount = 0");
    f.frame.background = Color(0.2f, 0.4f, 0.6f);
    f.core.beginFrame(&f.frame);
    rebuild();
    RayContext& x = hit();
    inst->shade(x);
    EXPECT_EQ(material->calls, 1);
    // Reflection adds 0.2 * 0.5 = 0.1 per channel and the zero refraction amount adds nothing, so
    // the result is (0.3, 0.5, 0.7).
    expectColor(x.out.c, f.frame.background + Color(0.1f, 0.1f, 0.1f));
}

TEST_F(InstanceShade, MatteShadowsTakeTheGIShareAboveItsThreshold) {
    struct Case {
        const char* name;
        const char* amount;
        float ratio; // of the background; the rest is the red shadow colour
        int giCalls;
    };
    // With GI on, half the background and half the red give (0.6, 0.2, 0.3). At the threshold the
    // GI manager is not asked, and the plain background stays although the direct light is black.
    const Case cases[] = {
        {"GI amount on", "1", 0.5f, 1},
        {"GI amount at the threshold", "0.000001", 1.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto gi = std::make_unique<FixedMatteGI>();
        // Taken before the move, which leaves gi empty; the test needs it to read the call count.
        FixedMatteGI* manager = gi.get();
        f.core.setGIManager(std::move(gi));
        make(new ConstMtl({1, 1, 1}, {0, 0, 0}),
             (std::string("Orvo_Matte_Enable = 1\nOrvo_Matte_Shadows = 1\n"
                          "Orvo_Matte_ShadowColor = [1,0,0]\nOrvo_Matte_GIAmount = ") +
              c.amount)
                 .c_str());
        f.frame.background = Color(0.2f, 0.4f, 0.6f);
        f.core.beginFrame(&f.frame);
        rebuild();
        light.color = Color(0, 0, 0); // no direct light: the ratio is the GI's
        RayContext& x = hit();
        inst->shade(x);
        EXPECT_EQ(manager->calls, c.giCalls);
        expectColor(x.out.c,
                    f.frame.background * c.ratio + Color(1, 0, 0) * (1.0f - c.ratio));
    }
}

TEST_F(InstanceShade, DiffuseChildRaysSeeTheGIGenerateMultiplier) {
    make(new ConstMtl({1, 1, 1}, {0, 0, 0}), "Orvo_GI_GenerateMultipier = 0.5");
    RayContext& gi = hit(1);
    gi.ray.rayFlags = kRayDiffuse;
    inst->shade(gi);
    expectColor(gi.out.c, Color(0.5f, 0.5f, 0.5f));
    // Same ray level but without the diffuse flag, as hit() starts from a fresh RayRecord: the
    // multiplier must leave this ray alone.
    RayContext& reflected = hit(1);
    inst->shade(reflected);
    expectColor(reflected.out.c, Color(1, 1, 1));
}

TEST_F(InstanceShade, TwoSidedBackFacesTurnTheirNormals) {
    auto* material = new ConstMtl({1, 1, 1}, {0, 0, 0});
    make(material);
    RayContext& oneSided = hit();
    oneSided.backFace = true;
    inst->shade(oneSided);
    EXPECT_EQ(oneSided.hit.normalFlipped, 0);

    f.sequence.params.forceTwoSided = 1;
    // Begins the sequence again so that the core takes the changed parameter; the instance itself
    // is kept.
    f.begin();
    RayContext& twoSided = hit();
    twoSided.backFace = true;
    inst->shade(twoSided);
    EXPECT_EQ(twoSided.hit.normalFlipped, 1);
    EXPECT_EQ(twoSided.hit.normal, Point3(0, 0, -1));
    EXPECT_EQ(twoSided.hit.geometricNormal, Point3(0, 0, -1));
}

TEST_F(InstanceShade, OverbrightColoursAreReportedOncePerFrame) {
    auto* material = new ConstMtl({10, 10, 10}, {0, 0, 0});
    make(material);
    // Counts over all console lines so far, so the numbers expected below are running totals for
    // the whole test, not per shade.
    auto warnings = [&] {
        int n = 0;
        for (const std::string& l : f.console.lines)
            n += l.find("WARNING: Material returned overbright or invalid color (object quad)") !=
                 std::string::npos;
        return n;
    };
    inst->shade(hit());
    EXPECT_EQ(warnings(), 0); // exactly 10 is not overbright

    material->color = Color(10.5f, 10.5f, 10.5f);
    inst->shade(hit());
    inst->shade(hit());
    EXPECT_EQ(warnings(), 1);
    // A NaN is also reportable, but this frame has had its warning, so the total stays at 1.
    material->color = Color(std::nanf(""), 0, 0);
    inst->shade(hit());
    EXPECT_EQ(warnings(), 1);

    inst->frameBegin(0, f.core); // a new frame rearms it
    // The colour is still the NaN, so this second warning also shows that an invalid colour is
    // reported by itself.
    inst->shade(hit());
    EXPECT_EQ(warnings(), 2);
}

} // namespace
