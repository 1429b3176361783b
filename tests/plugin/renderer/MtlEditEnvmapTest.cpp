/*
 * Checks the environment map's conversion of a view direction to map coordinates, then the path
 * that feeds it: the context's V() becomes a UV, and the wrapped map is evaluated there. The test
 * map returns its coordinates as colour, so the looked-up UV can be read straight from the result.
 */
#include "plugin/renderer/MtlEditEnvmap.h"

#include <gtest/gtest.h>

#include "host/render/ShadeContext.h"
#include "tests/plugin/renderer/RendererTestSupport.h"

namespace {

// A context looking along a fixed world direction.
class ViewContext : public ShadeContext {
public:
    explicit ViewContext(Point3 v) : v_(v) {}
    Point3 V() override { return v_; }

private:
    Point3 v_;
};

TEST(MtlEditEnvmap, DirectionsMapToSphericalCoordinates) {
    struct Case {
        Point3 dir;
        float u, v;
    };
    const Case cases[] = {
        {{0, 0, 1}, -1, 1.0f},     // straight up: any u
        {{0, 0, -1}, -1, 0.0f},    // straight down
        {{0, -1, 0}, 0.5f, 0.5f},  // the seam's opposite
        {{1, 0, 0}, 0.75f, 0.5f},
        {{-1, 0, 0}, 0.25f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dir.x << "," << c.dir.y << "," << c.dir.z);
        const Point2 uv = MtlEditEnvmap::directionUV(c.dir);
        // A negative u marks a pole, where the direction has no horizontal part and no particular
        // u is required.
        if (c.u >= 0) {
            EXPECT_NEAR(uv.x, c.u, 1e-6);
        }
        EXPECT_NEAR(uv.y, c.v, 1e-6);
    }
    // A direction a little longer than unit still gives a defined v.
    EXPECT_NEAR(MtlEditEnvmap::directionUV(Point3(0, 0, 1.0001f)).y, 1.0f, 1e-6);
}

TEST(MtlEditEnvmap, LooksTheWrappedMapUpAtScreenUV) {
    MtlEditEnvmap env;
    ViewContext sc(Point3(1, 0, 0));
    // With no map set, colour and alpha are all zero and mono is zero too.
    EXPECT_EQ(env.EvalColor(sc), AColor(0, 0, 0, 0));
    EXPECT_EQ(env.EvalMono(sc), 0.0f);

    rtest::Owned<rtest::TestMap> map(new rtest::TestMap);
    env.setEnvironment(map.get());
    const AColor c = env.EvalColor(sc);
    EXPECT_NEAR(c.r, 0.75f, 1e-6); // u
    EXPECT_NEAR(c.g, 0.5f, 1e-6);  // v
    EXPECT_EQ(c.b, 0.0f);          // map coordinates read zero
    // Mono is the plain average of the channels, here (0.75 + 0.5 + 0) / 3, about 0.4167.
    EXPECT_FLOAT_EQ(env.EvalMono(sc), (c.r + c.g + c.b) * 0.33333334f);
    EXPECT_EQ(env.EvalNormalPerturb(sc), Point3(0, 0, 0));

    std::string name;
    env.GetClassName(name);
    EXPECT_EQ(name, "MtlEditEnvmap");
    EXPECT_EQ(env.ClassID(), Class_ID(0x6fb97590, 0x2b832ff3));
    EXPECT_EQ(env.SuperClassID(), TEXMAP_CLASS_ID);
}

} // namespace
