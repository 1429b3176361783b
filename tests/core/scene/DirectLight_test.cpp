// Direct light through the scene steps: a Lambert quad under host lights, traced as camera
// samples, against the analytic irradiance at each hit point.

#include <gtest/gtest.h>

#include <cmath>

#include "tests/core/scene/SceneFixture.h"

namespace {

struct DecayCase {
    const char* name;
    int decay;
    int cameraSpace;
};

class OmniDecay : public ::testing::TestWithParam<DecayCase> {};

// What a white Lambert point p with normal +Z receives from an omni light of intensity i at l
// with the host's decay starting at radius r0.
float lambertOmni(const Point3& p, const Point3& l, float i, int decay, float r0) {
    const Point3 d = l - p;
    const float r = d.Length();
    const float cosine = d.z / r;
    float atten = 1.0f;
    if (r > r0) {
        if (decay == DECAY_INV)
            atten = r0 / r;
        else if (decay == DECAY_INVSQ)
            atten = (r0 / r) * (r0 / r);
    }
    return i * atten * cosine;
}

TEST_P(OmniDecay, LambertQuadMatchesCosineOverDecay) {
    const DecayCase& c = GetParam();
    SceneFixture f;
    f.sd.params.WorkInCameraSpace = c.cameraSpace;
    f.add(makeQuad(5.0f), "floor", makeLambert());
    const Point3 lightPos(1.0f, -0.5f, 2.0f);
    INode* ln = f.addLight(OMNI_LIGHT, lightPos);
    auto* light = static_cast<GenLight*>(ln->GetObjectRef());
    light->SetIntensity(0, 3.0f);
    light->SetDecayType(c.decay);
    light->SetDecayRadius(0, 0.5f);
    f.begin();

    int checked = 0;
    for (int y = 4; y < SceneFixture::kSize; y += 12) {
        for (int x = 4; x < SceneFixture::kSize; x += 12) {
            const SampleResult s = f.sample(x + 0.5f, y + 0.5f);
            ASSERT_NE(s.hitObject, nullptr) << x << "," << y;
            const Point3 p = f.context->hit.point;
            const float expected = lambertOmni(p, lightPos, 3.0f, c.decay, 0.5f);
            EXPECT_NEAR(s.unclamped.r, expected, 0.01f * expected) << "at " << str(p);
            EXPECT_FLOAT_EQ(s.unclamped.g, s.unclamped.r);
            checked++;
        }
    }
    EXPECT_EQ(checked, 25);
}

INSTANTIATE_TEST_SUITE_P(
    Decay, OmniDecay,
    ::testing::Values(DecayCase{"NoneCameraSpace", DECAY_NONE, 1},
                      DecayCase{"InverseCameraSpace", DECAY_INV, 1},
                      DecayCase{"InverseSquareCameraSpace", DECAY_INVSQ, 1},
                      DecayCase{"NoneWorldSpace", DECAY_NONE, 0},
                      DecayCase{"InverseSquareWorldSpace", DECAY_INVSQ, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
