// The render lights and instance light lists that the scene setup builds: the GI light first,
// scene lights, default lights, exclusion lists, and lights whose descriptor is missing.

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/geometry/ORenderInstance.h"
#include "core/scene/DefaultLightDesc.h"
#include "core/scene/ORenderLight.h"
#include "tests/core/scene/SceneFixture.h"

namespace {

// A light object that makes no descriptor, or fails making one.
class BrokenLight final : public LightObject {
public:
    // With throws set, making the descriptor fails with an exception; otherwise it returns null.
    // Both ways the light must stay in the scene without one.
    explicit BrokenLight(bool throws) : throws_(throws) {}
    Class_ID ClassID() override { return Class_ID(0xb40c, 0x1); }
    RefResult EvalLightState(TimeValue, Interval&, LightState* ls) override {
        // The light reports itself as on, so the missing descriptor is the one reason for leaving
        // it out.
        ls->on = TRUE;
        return REF_SUCCEED;
    }
    ObjLightDesc* CreateLightDesc(INode*, BOOL) override {
        if (throws_)
            throw std::runtime_error("no descriptor");
        return nullptr;
    }

private:
    bool throws_;
};

std::vector<const ORenderLight*> listed(const ORenderInstance& inst, bool illuminating) {
    // Keeps the order of the instance's list, so comparing the result also checks that the GI
    // light comes first.
    std::vector<const ORenderLight*> out;
    for (const InstanceLight& l :
         illuminating ? inst.illuminatingLights() : inst.shadowExcludedLights())
        out.push_back(l.light);
    return out;
}

struct DefaultLightCase {
    const char* name;
    int lightNodes;    // light nodes in the scene
    bool lightsOn;     // their lights are switched on
    int optionsLights; // options_lights
    int optionsDefault;
    int sceneLights;   // expected render lights from the scene
    int defaultLights; // expected default lights
};

class DefaultLights : public ::testing::TestWithParam<DefaultLightCase> {};

TEST_P(DefaultLights, ComeInOnlyWhenNoLightNodeWasCounted) {
    const DefaultLightCase& c = GetParam();
    SceneFixture f;
    f.add(makeQuad(5.0f), "floor", makeLambert());
    for (int i = 0; i < c.lightNodes; i++) {
        INode* n = f.addLight(OMNI_LIGHT, Point3(0, 0, 3), "light" + std::to_string(i));
        // Switching a node off removes it from the render lights but not from sceneLightCount, and
        // a count above 0 is what keeps the default lights out.
        static_cast<GenLight*>(n->GetObjectRef())->SetUseLight(c.lightsOn);
    }
    DefaultLight defaults[2] = {MakeViewDefaultLight(), MakeViewDefaultLight()};
    // Gives the second light a transform of its own, so that it is placed there and does not
    // follow the camera.
    defaults[1].tm = Matrix3();
    defaults[1].tm.SetTrans(Point3(5, 6, 7));
    f.sd.defaultLights = defaults;
    f.sd.numDefaultLights = 2;
    f.sd.params.options_lights = c.optionsLights;
    f.sd.params.options_defaultLights = c.optionsDefault;
    f.begin();

    const auto& lights = f.core.renderLights;
    ASSERT_EQ(static_cast<int>(lights.size()), 1 + c.sceneLights + c.defaultLights);
    EXPECT_TRUE(lights[0]->isGILight());
    int scene = 0, def = 0;
    // The GI light has no node and is no default light, so it adds to neither sum.
    for (const ORenderLight* l : lights) {
        scene += l->node() != nullptr;
        def += l->isDefaultLight();
    }
    EXPECT_EQ(scene, c.sceneLights);
    EXPECT_EQ(def, c.defaultLights);
    // With options_lights off the nodes are not counted at all, which is why the defaults come in
    // although two light nodes exist.
    EXPECT_EQ(f.core.sceneLightCount, c.optionsLights ? c.lightNodes : 0);
    // The logged figure takes in the GI light but not the default lights: in the first case it
    // reads 1 although there are three render lights.
    EXPECT_TRUE(f.console.logged(std::to_string(f.core.renderInstances.size()) +
                                 " render instances, " + std::to_string(1 + c.sceneLights) +
                                 " scene lights\r\n"));

    if (c.defaultLights == 2) {
        // The all-zero transform follows the camera; the other keeps its place.
        const auto* atCamera = static_cast<DefaultLightDesc*>(lights[1]->desc());
        const auto* placed = static_cast<DefaultLightDesc*>(lights[2]->desc());
        EXPECT_EQ(atCamera->followView, 1);
        EXPECT_TRUE(near(atCamera->position, Point3(0, 0, SceneFixture::kCameraHeight)));
        EXPECT_EQ(placed->followView, 0);
        EXPECT_TRUE(near(placed->position, Point3(5, 6, 7)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scan, DefaultLights,
    ::testing::Values(DefaultLightCase{"NoLightNodes", 0, true, 1, 1, 0, 2},
                      DefaultLightCase{"NoLightNodesDefaultsOff", 0, true, 1, 0, 0, 0},
                      DefaultLightCase{"LightNodesOn", 2, true, 1, 1, 2, 0},
                      DefaultLightCase{"LightNodesOffStillCount", 2, false, 1, 1, 0, 0},
                      DefaultLightCase{"OptionsLightsOff", 2, true, 0, 1, 0, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DefaultLights, LightTheSceneWithoutAttenuation) {
    SceneFixture f;
    f.add(makeQuad(5.0f), "floor", makeLambert());
    DefaultLight def = MakeViewDefaultLight();
    f.sd.defaultLights = &def;
    f.sd.numDefaultLights = 1;
    f.begin();
    // An off-centre pixel makes the angle to the light oblique, so the result differs from 1.
    // Sampling has to come before reading the hit point, which it leaves in the context.
    const SampleResult s = f.sample(40.5f, 20.5f);
    const Point3 p = f.context->hit.point;
    const Point3 toLight = (Point3(0, 0, SceneFixture::kCameraHeight) - p).Normalize();
    // On a floor facing +Z the cosine is the z of the unit vector to the light, and no distance
    // term enters.
    EXPECT_NEAR(s.unclamped.r, toLight.z, 1e-4f);
}

struct ExclusionCase {
    const char* name;
    ULONG flags;
    bool floorListed;
    bool floorLit, floorCasts;
    bool boxLit, boxCasts;
};

class Exclusion : public ::testing::TestWithParam<ExclusionCase> {};

TEST_P(Exclusion, DecidesLightingAndShadowCastingPerInstance) {
    const ExclusionCase& c = GetParam();
    SceneFixture f;
    INode* floor = f.add(makeQuad(5.0f), "floor", makeLambert());
    f.add(makeQuad(1.0f, 2.0f), "box", makeLambert());
    INode* ln = f.addLight(OMNI_LIGHT, Point3(0, 0, 4));
    auto* light = static_cast<GenLight*>(ln->GetObjectRef());
    // Without NT_INCLUDE the listed nodes lose the effects named by the flags; with it the nodes
    // not listed lose them. NT_INCLUDE | NT_AFFECT_ILLUM with the floor listed leaves the box
    // unlit, while both still cast shadows.
    ExclList& excl = light->GetExclusionList();
    excl.SetFlags(c.flags);
    if (c.floorListed)
        excl.AddNode(floor);
    f.begin();

    const auto& inst = f.steps.setup->instances();
    ASSERT_EQ(inst.size(), 2u);
    const ORenderLight* gi = f.core.renderLights[0];
    const ORenderLight* omni = f.core.renderLights[1];
    // The GI light is expected in each illuminating list whatever the flags say. The second list
    // is a negative one: it names the omni light when the instance casts no shadow from it.
    auto expectLists = [&](const ORenderInstance& i, bool lit, bool casts) {
        std::vector<const ORenderLight*> lights{gi};
        if (lit)
            lights.push_back(omni);
        EXPECT_EQ(listed(i, true), lights) << i.name();
        EXPECT_EQ(listed(i, false), casts ? std::vector<const ORenderLight*>{}
                                          : std::vector<const ORenderLight*>{omni})
            << i.name();
    };
    expectLists(*inst[0], c.floorLit, c.floorCasts);
    expectLists(*inst[1], c.boxLit, c.boxCasts);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, Exclusion,
    ::testing::Values(
        ExclusionCase{"ExcludeBoth", NT_AFFECT_ILLUM | NT_AFFECT_SHADOWCAST, true, false, false,
                      true, true},
        ExclusionCase{"ExcludeShadowOnly", NT_AFFECT_SHADOWCAST, true, true, false, true, true},
        ExclusionCase{"IncludeIlluminationOnly", NT_INCLUDE | NT_AFFECT_ILLUM, true, true, true,
                      false, true},
        ExclusionCase{"IncludeBoth", NT_INCLUDE | NT_AFFECT_ILLUM | NT_AFFECT_SHADOWCAST, true,
                      true, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Exclusion, GroupMemberIsTreatedAsItsGroup) {
    SceneFixture f;
    // The group head has no object, so it makes no render instance of its own.
    INode* group = f.add(nullptr, "group");
    group->SetGroupHead(TRUE);
    INode* member = f.add(makeQuad(5.0f), "member", makeLambert(), group);
    member->SetGroupMember(TRUE);
    INode* ln = f.addLight(OMNI_LIGHT, Point3(0, 0, 4));
    ExclList& excl = static_cast<GenLight*>(ln->GetObjectRef())->GetExclusionList();
    // Only the group is on the list, so the member has to be excluded through its head.
    excl.AddNode(group);
    f.begin();

    const auto& inst = f.steps.setup->instances();
    ASSERT_EQ(inst.size(), 1u);
    EXPECT_EQ(inst[0]->illuminatingLights().size(), 1u); // the GI light only
    EXPECT_EQ(f.sample(32, 32).unclamped, Color(0, 0, 0));
}

TEST(MissingDescriptor, LightIsKeptButNeverListedAndFreesSafely) {
    for (bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "creation throws" : "no descriptor");
        SceneFixture f;
        f.add(makeQuad(5.0f), "floor", makeLambert());
        // Added before the omni light, so it is render light 1, after the GI light at 0; a setup
        // that stopped at the failure would lose the omni light.
        f.add(new BrokenLight(throws), "broken");
        f.addLight(OMNI_LIGHT, Point3(0, 0, 4), "omni");
        f.begin();

        ASSERT_EQ(f.core.renderLights.size(), 3u);
        EXPECT_EQ(f.core.renderLights[1]->desc(), nullptr);
        // Leaving the broken light out keeps desc non-null for whoever walks the list.
        const auto& lights = f.steps.setup->instances()[0]->illuminatingLights();
        ASSERT_EQ(lights.size(), 2u);
        for (const InstanceLight& l : lights)
            EXPECT_NE(l.desc, nullptr);
        // An exception is caught and reported once with the node's name; a null descriptor is not
        // reported as unhandled.
        EXPECT_EQ(f.console.unhandled.size(), throws ? 1u : 0u);
        if (throws) {
            EXPECT_EQ(f.console.unhandled[0], "Creating ObjLightDesc for node broken");
        }
        // The host material loops over every light the context lists and gets each one.
        const SampleResult s = f.sample(32, 32);
        EXPECT_EQ(f.context->nLights, 2);
        EXPECT_NEAR(s.unclamped.r, 1.0f, 1e-4f);
        // Runs the teardown here, which has to cope with the light that never got a descriptor.
        f.end();
    }
}

} // namespace

namespace {

struct PhotonCase {
    const char* name;
    int kind;
    float u;
    Point3 origin, direction; // expected, for a light at (1, 2, 3) shining down -Z
};

TEST(LightPhotonSettings, HandEditedValuesLandInTheirRanges) {
    // A subdivision count below 1 (squared later into a photon count) and a negative
    // multiplier from hand-edited user properties are clamped as the light dialog clamps them.
    SceneFixture f;
    INode* ln = f.addLight(0, Point3(1, 2, 3));
    ln->SetUserPropBool("Orvo_Caustics_Generate", true);
    ln->SetUserPropInt("Orvo_Caustics_Subdivs", -40);
    ln->SetUserPropFloat("Orvo_Diffuse_Multipier", -2.0f);
    f.begin();
    // Index 1, because the GI light takes 0.
    const ORenderLight& light = *f.core.renderLights[1];
    EXPECT_EQ(light.causticSubdivs, 1);
    EXPECT_EQ(light.diffuseMult, 0.0f);
    // No property sets this one, so it shows the default.
    EXPECT_EQ(light.diffuseSubdivs, 150);
}

class PhotonEmission : public ::testing::TestWithParam<PhotonCase> {};

TEST_P(PhotonEmission, StartsFromTheLightsShape) {
    const PhotonCase& c = GetParam();
    SceneFixture f;
    INode* ln = f.addLight(c.kind, Point3(1, 2, 3));
    ln->SetUserPropBool("Orvo_Caustics_Generate", true);
    ln->SetUserPropInt("Orvo_Caustics_Subdivs", 10);
    ln->SetUserPropFloat("Orvo_Caustics_Multipier", 2.0f);
    // The one value 60 serves two shapes: a full cone angle for the spot, so 30 degrees to each
    // side, and a radius for the directional light, whose rim is at x = 1 + 60 = 61.
    static_cast<GenLight*>(ln->GetObjectRef())->SetFallsize(0, 60.0f);
    f.begin();

    ORenderLight& light = *f.core.renderLights[1];
    EXPECT_EQ(light.causticsOn, 1);
    EXPECT_EQ(light.causticSubdivs, 10);
    f.pool.core = &f.core;
    ContextLease rc(f.pool);
    rc->ray.rayFlags = kRayPhoton; // the caustic pass
    // Raising u from 0 to 1 turns the omni light's photon from +Z to -Z and the spot's from the
    // axis to the cone edge, but moves the directional light's start from the rim to the centre.
    // The second number stays 0, which fixes the side.
    light.emitPhoton(*rc, c.u, 0.0f);
    EXPECT_TRUE(near(rc->ray.origin, c.origin, 1e-4f)) << str(rc->ray.origin);
    EXPECT_TRUE(near(rc->ray.direction, c.direction, 1e-4f)) << str(rc->ray.direction);
    // 2 is the multiplier set above and 0.01 is 1 / (10 * 10), the subdivisions squared into a
    // photon count, so the energy is shared among the photons.
    EXPECT_NEAR(rc->ray.photonEnergy, 2.0f * light.emissionFactor * 0.01f, 1e-6f);
    EXPECT_GT(light.emissionFactor, 0.0f);
}

// Half of the 60 degree cone in radians, about 0.5236; the edge direction is then (-0.5, 0,
// -0.866).
const float kHalfCone = 30.0f * 3.14159265f / 180.0f;

INSTANTIATE_TEST_SUITE_P(
    Kinds, PhotonEmission,
    ::testing::Values(
        PhotonCase{"OmniUp", OMNI_LIGHT, 0.0f, Point3(1, 2, 3), Point3(0, 0, 1)},
        PhotonCase{"OmniDown", OMNI_LIGHT, 1.0f, Point3(1, 2, 3), Point3(0, 0, -1)},
        PhotonCase{"SpotAxis", FSPOT_LIGHT, 0.0f, Point3(1, 2, 3), Point3(0, 0, -1)},
        PhotonCase{"SpotConeEdge", FSPOT_LIGHT, 1.0f, Point3(1, 2, 3),
                   Point3(-std::sin(kHalfCone), 0, -std::cos(kHalfCone))},
        PhotonCase{"DirectionalCentre", DIR_LIGHT, 1.0f, Point3(1, 2, 3), Point3(0, 0, -1)},
        PhotonCase{"DirectionalRim", DIR_LIGHT, 0.0f, Point3(61, 2, 3), Point3(0, 0, -1)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PhotonEmission, LightsWithoutANodeNeverEmit) {
    SceneFixture f;
    DefaultLight def = MakeViewDefaultLight();
    f.sd.defaultLights = &def;
    f.sd.numDefaultLights = 1;
    f.begin();
    // The list holds the GI light and the default light. Photon settings are user properties of a
    // node, so without one the flags and subdivisions stay 0.
    for (const ORenderLight* l : f.core.renderLights) {
        EXPECT_EQ(l->causticsOn + l->diffuseOn, 0);
        EXPECT_EQ(l->causticSubdivs + l->diffuseSubdivs, 0);
    }
}

} // namespace
