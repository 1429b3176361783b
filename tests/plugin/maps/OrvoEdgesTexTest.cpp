/*
 * Checks the edge texture, which returns opaque white near a triangle's edges and transparent
 * black elsewhere. Two ways of measuring are covered. With a RayContext the thickness is a
 * distance on the surface and the mesh's edge flags decide which edges count; with another shade
 * context only barycentric coordinates are available and the thickness is compared with those. The
 * fixture builds a small quad and a fake hit on it, and a test first sets the parameters, then
 * samples points. Separate tests cover the distance function and the class descriptor.
 */
#include "plugin/maps/OrvoEdgesTex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/render/Orvo.h"
#include "core/render/RayContext.h"
#include "host/core/ParamBlock2.h"
#include "host/render/ShadeContext.h"
#include "host/scene/Mesh.h"
#include "plugin/renderer/PluginClassList.h"
#include "tests/core/render/CoreTestSupport.h"

namespace {

struct MapDeleter {
    void operator()(OrvoEdgesTex* m) const { m->DeleteThis(); }
};

// A shade context of another renderer at fixed barycentric coordinates.
class BaryContext : public ShadeContext {
public:
    Point3 BarycentricCoords() override { return bary; }
    Point3 bary;
};

// A 10 x 10 quad in z = 0 made of the triangles (A, B, C) and (A, C, D), A at the origin,
// with its diagonal A-C hidden in both, hit through a RayContext of this renderer.
class OrvoEdgesTexTest : public testing::Test {
protected:
    // The context stores plain pointers to the fixture's mesh, instance and core, which live as
    // long as the test does.
    void SetUp() override {
        map.reset(new OrvoEdgesTex);
        mesh.setNumFaces(2);
        mesh.faces[0].setEdgeVisFlags(1, 1, 0); // A-B, B-C; C-A hidden
        mesh.faces[1].setEdgeVisFlags(0, 1, 1); // A-C hidden; C-D, D-A
        instance.mesh = &mesh;
        rc.globContext = &core;
        rc.hit.instance = &instance;
    }

    // Update comes after both writes so that it sees the new values, and it has to run before the
    // map is sampled.
    void set(float thickness, bool hidden) {
        map->pblock()->SetValue(kEdgesThickness, 0, thickness);
        map->pblock()->SetValue(kEdgesHiddenEdges, 0, int(hidden));
        Interval valid = FOREVER;
        map->Update(0, valid);
    }

    // The map at the quad's point (x, y).
    AColor at(float x, float y) {
        // Points on the diagonal count as face 0. The barycentrics are the weights of the
        // triangle's corners in order: (5.1, 5.0) lies in A, B, C with weights 0.49, 0.01 and 0.5,
        // which gives x = 0.1 + 5 and y = 5.
        const Point3 A(0, 0, 0), B(10, 0, 0), C(10, 10, 0), D(0, 10, 0);
        if (y <= x) {
            rc.hit.faceIndex = 0;
            rc.hit.faceEdge1 = B - A;
            rc.hit.faceEdge2 = C - A;
            rc.hit.barycentrics = Point3(1 - x / 10, (x - y) / 10, y / 10);
        } else {
            rc.hit.faceIndex = 1;
            rc.hit.faceEdge1 = C - A;
            rc.hit.faceEdge2 = D - A;
            rc.hit.barycentrics = Point3(1 - y / 10, x / 10, (y - x) / 10);
        }
        return map->EvalColor(rc);
    }

    std::unique_ptr<OrvoEdgesTex, MapDeleter> map;
    Mesh mesh;
    FakeInstance instance;
    Orvo core;
    RayContext rc;
};

TEST_F(OrvoEdgesTexTest, WhiteOnTheVisibleEdgesOfTheQuad) {
    set(0.5f, false);
    // Samples sit at cell centres, 0.025 apart, so none falls exactly on a side or on the strip's
    // border. The strip is 20 samples wide, and 400 x 400 - 360 x 360 = 30400 of 160000 are white.
    const int n = 400;
    int white = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            AColor c = at((i + 0.5f) * 10 / n, (j + 0.5f) * 10 / n);
            // There are no values in between: the edge is not softened, and alpha follows the
            // colour.
            ASSERT_TRUE((c.r == 1 && c.g == 1 && c.b == 1 && c.a == 1) ||
                        (c.r == 0 && c.g == 0 && c.b == 0 && c.a == 0));
            white += c.a == 1;
        }
    // A strip of 0.5 along the four sides: 100 - 9 x 9 = 19 of 100.
    EXPECT_NEAR(double(white) / (n * n), 0.19, 0.002);
}

TEST_F(OrvoEdgesTexTest, HiddenDiagonalShowsOnlyWithHiddenEdges) {
    set(0.5f, false);
    // The point is 0.07 from the diagonal, well within 0.5, so only the hidden flag keeps it
    // black. The next line repeats this from the other triangle.
    EXPECT_EQ(at(5.1f, 5.0f).a, 0.0f);
    EXPECT_EQ(at(5.0f, 5.1f).a, 0.0f);
    set(0.5f, true);
    EXPECT_EQ(at(5.1f, 5.0f).a, 1.0f);
    EXPECT_EQ(at(5.0f, 5.1f).a, 1.0f);
    EXPECT_EQ(at(5.0f, 6.0f).a, 0.0f); // 0.71 off the diagonal
}

TEST_F(OrvoEdgesTexTest, ThicknessZeroIsBlackEverywhere) {
    set(0.0f, true);
    // Includes points exactly on edges and corners, where the distance is 0, so a thickness of 0
    // must switch the lines off altogether.
    for (float x : {0.0f, 0.01f, 5.0f, 10.0f})
        for (float y : {0.0f, 3.0f, 10.0f}) {
            AColor c = at(x, y);
            EXPECT_EQ(c.r + c.g + c.b + c.a, 0.0f) << x << ", " << y;
        }
    BaryContext other;
    // This is a corner, where two coordinates are 0; the rule for zero thickness holds here too.
    other.bary = Point3(0, 0, 1);
    EXPECT_EQ(map->EvalColor(other).a, 0.0f);
}

TEST_F(OrvoEdgesTexTest, WithoutAMeshEveryEdgeCounts) {
    set(0.5f, false);
    // Without an instance there are no edge flags to read, so the diagonal shows even though
    // hidden edges are off.
    rc.hit.instance = nullptr;
    EXPECT_EQ(at(5.1f, 5.0f).a, 1.0f);
}

TEST(OrvoEdgesTexOther, BarycentricThicknessUnderOtherRenderers) {
    std::unique_ptr<OrvoEdgesTex, MapDeleter> map(new OrvoEdgesTex);
    // Each of the first three cases brings a different coordinate close to 0, and a 0.1 is within
    // a thickness of 0.2. The fourth has 0.3 as its smallest and stays black. From 1 upwards the
    // whole triangle is white, since the smallest of three weights cannot exceed one third.
    struct Case {
        float thickness;
        Point3 bary;
        float alpha;
    } cases[] = {
        {0.2f, {0.1f, 0.45f, 0.45f}, 1},  {0.2f, {0.45f, 0.1f, 0.45f}, 1},
        {0.2f, {0.45f, 0.45f, 0.1f}, 1},  {0.2f, {0.3f, 0.35f, 0.35f}, 0},
        {1.0f, {0.34f, 0.33f, 0.33f}, 1}, {1.0f, {0.98f, 0.01f, 0.01f}, 1},
        {5.0f, {0.34f, 0.33f, 0.33f}, 1},
    };
    for (const Case& c : cases) {
        map->pblock()->SetValue(kEdgesThickness, 0, c.thickness);
        Interval valid = FOREVER;
        map->Update(0, valid);
        BaryContext sc;
        sc.bary = c.bary;
        AColor col = map->EvalColor(sc);
        EXPECT_EQ(col.a, c.alpha) << c.thickness << " at " << c.bary.x << ", " << c.bary.y;
        EXPECT_EQ(col.r, c.alpha);
        EXPECT_NEAR(map->EvalMono(sc), c.alpha, 1e-6f);
    }
}

TEST(OrvoEdgesTexGeometry, ZeroLengthEdgeMeasuresToItsPoint) {
    // A = B: the edge A-B is the point A.
    const Point3 e1(0, 0, 0), e2(10, 0, 0);
    // The distance to the point is 0.36, inside the 0.5.
    EXPECT_TRUE(OrvoEdgesTex::nearEdge(Point3(0.3f, 0.2f, 0), e1, e2, EDGE_A, 0.5f));
    // Lies 0.2 from the line through A and C but 4 from the point A, so the collapsed edge must
    // not be treated as an endless line.
    EXPECT_FALSE(OrvoEdgesTex::nearEdge(Point3(4, 0.2f, 0), e1, e2, EDGE_A, 0.5f));
    // B-C and C-A of the same triangle are the same line.
    EXPECT_TRUE(OrvoEdgesTex::nearEdge(Point3(4, 0.2f, 0), e1, e2, EDGE_B, 0.5f));
    EXPECT_TRUE(OrvoEdgesTex::nearEdge(Point3(4, 0.2f, 0), e1, e2, EDGE_C, 0.5f));
    // A point triangle.
    EXPECT_FALSE(OrvoEdgesTex::nearEdge(Point3(1, 0, 0), e1, e1, EDGE_ALL, 0.5f));
    // All three edges collapse into one point, which still counts as near at distance 0.
    EXPECT_TRUE(OrvoEdgesTex::nearEdge(Point3(0, 0, 0), e1, e1, EDGE_ALL, 0.5f));
}

} // namespace

namespace {

TEST(OrvoEdgesTexClass, ListedThirdWithAWellFormedBlock) {
    OrvoEdgesTexClassDesc& d = GetOrvoEdgesTexDesc();
    EXPECT_EQ(pluginClassDesc(kClassOrvoEdgesTex), &d);
    EXPECT_EQ(d.ClassID(), (Class_ID{0x275b64b5, 0x10d60363}));
    EXPECT_EQ(d.SuperClassID(), TEXMAP_CLASS_ID);
    EXPECT_STREQ(d.ClassName(), "OrvoEdgesTex");
    EXPECT_STREQ(d.InternalName(), "EdgesTex");
    // Stops here on a null block description, because the next line dereferences it.
    ASSERT_NE(d.GetParamBlockDescByID(kOrvoEdgesTexBlockID), nullptr);
    EXPECT_TRUE(d.GetParamBlockDescByID(kOrvoEdgesTexBlockID)->errors().empty());
}

} // namespace
