#include "host/mtl/Checker.h"

#include <gtest/gtest.h>

#include "tests/host/mtl/MtlTestSupport.h"

namespace {

constexpr float kEps = 1e-5f;
const AColor kBlack(0, 0, 0, 1), kWhite(1, 1, 1, 1);

void expectAColor(const AColor& c, const AColor& want) {
    EXPECT_NEAR(c.r, want.r, kEps);
    EXPECT_NEAR(c.g, want.g, kEps);
    EXPECT_NEAR(c.b, want.b, kEps);
    EXPECT_NEAR(c.a, want.a, kEps);
}

AColor evalAt(Checker& map, Point3 uvw, Point3 duvw = {0, 0, 0}, bool filter = true) {
    TestShadeContext sc;
    sc.uvw = uvw;
    sc.duvw = duvw;
    sc.filterMaps = filter;
    return map.EvalColor(sc);
}

}  // namespace

TEST(Checker, TwoByTwoSquaresPerTile) {
    auto map = make<Checker>();
    struct Case {
        Point3 uvw;
        AColor want;
    };
    const Case cases[] = {
        {{0.25f, 0.25f, 0}, kBlack}, {{0.75f, 0.25f, 0}, kWhite},
        {{0.25f, 0.75f, 0}, kWhite}, {{0.75f, 0.75f, 0}, kBlack},
        {{1.25f, 0.25f, 0}, kBlack},  // wrapped into the next tile
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.uvw.x << ", " << c.uvw.y);
        expectAColor(evalAt(*map, c.uvw), c.want);
    }
}

TEST(Checker, FootprintAveragesTheSquaresItCovers) {
    auto map = make<Checker>();
    const AColor grey(0.5f, 0.5f, 0.5f, 1);
    // Many squares under the pixel: the mean, not an aliased sample.
    expectAColor(evalAt(*map, {0.25f, 0.25f, 0}, {4, 4, 0}), grey);
    // A pixel straddling one edge sees half of each side.
    expectAColor(evalAt(*map, {0.5f, 0.25f, 0}, {0.2f, 0, 0}), grey);
    // A footprint inside one square stays sharp.
    expectAColor(evalAt(*map, {0.25f, 0.25f, 0}, {0.1f, 0.1f, 0}), kBlack);
    // Filtering switched off by the renderer.
    expectAColor(evalAt(*map, {0.25f, 0.25f, 0}, {4, 4, 0}, false), kBlack);

    map->SetSoften(0.2f);
    expectAColor(evalAt(*map, {0.5f, 0.25f, 0}), grey);
}

TEST(Checker, SubMapReplacesItsColour) {
    auto map = make<Checker>();
    auto red = make<ConstMap>(AColor(1, 0, 0, 1));
    map->SetSubTexmap(1, red.get());
    expectAColor(evalAt(*map, {0.75f, 0.25f, 0}), AColor(1, 0, 0, 1));
    expectAColor(evalAt(*map, {0.25f, 0.25f, 0}), kBlack);
    EXPECT_EQ(red->evals, 1);  // the square of colour 1 does not ask the map

    map->EnableSubTexmap(1, false);
    expectAColor(evalAt(*map, {0.75f, 0.25f, 0}), kWhite);
}

TEST(Checker, NothingOffAMapThatDoesNotTile) {
    auto map = make<Checker>();
    map->GetTheUVGen()->SetTextureTiling(0);
    expectAColor(evalAt(*map, {1.25f, 0.25f, 0}), AColor(0, 0, 0, 0));
    expectAColor(evalAt(*map, {0.75f, 0.25f, 0}), kWhite);
    EXPECT_EQ(map->GetTextureTiling(), 0);
}

TEST(Checker, BumpTiltsAwayFromTheRisingEdge) {
    auto map = make<Checker>();
    TestShadeContext sc;
    // Just left of the edge at u = 0.5, where black (colour 1) turns white.
    sc.uvw = Point3(0.4995f, 0.25f, 0);
    Point3 p = map->EvalNormalPerturb(sc);
    EXPECT_LT(p.x, 0.0f);
    EXPECT_NEAR(p.y, 0.0f, kEps);
    // In the middle of a square the board is flat.
    sc.uvw = Point3(0.25f, 0.25f, 0);
    EXPECT_EQ(map->EvalNormalPerturb(sc), Point3(0, 0, 0));
}
