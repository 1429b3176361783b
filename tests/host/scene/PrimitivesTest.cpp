/*
 * Checks the meshes that the box, sphere, plane and cylinder objects generate from their
 * parameters. A table test compares vertex and face counts, facing and texture range for each
 * shape, and the tests after it look at smoothing groups, material ids, seams and rims. Parameters
 * are set first and the mesh is then fetched through meshOf; after a later change it has to be
 * fetched again to see the effect. The last tests cover the limits on parameters and the
 * conversion to a separate triangle object.
 */
#include "host/scene/Primitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace {

struct ObjDeleter {
    void operator()(SimpleObject* o) const { o->DeleteThis(); }
};
using PrimPtr = std::unique_ptr<SimpleObject, ObjDeleter>;

// Returns a reference to the mesh held by the object, at time 0, so it must not be used after the
// object is gone.
Mesh& meshOf(SimpleObject& o) { return o.GetMesh(0); }

// One shape with its expected counts. When closed is false, centre is not read and the faces are
// expected to look up.
struct CountCase {
    const char* name;
    std::function<SimpleObject*()> make;
    int verts, faces;
    Point3 centre;  // a point inside (for the outward test); plane: none
    bool closed;
};

class PrimitiveCounts : public ::testing::TestWithParam<CountCase> {};

TEST_P(PrimitiveCounts, CountsOrientationAndChannels) {
    const CountCase& c = GetParam();
    PrimPtr obj(c.make());
    Mesh& m = meshOf(*obj);
    EXPECT_EQ(m.getNumVerts(), c.verts);
    EXPECT_EQ(m.getNumFaces(), c.faces);
    EXPECT_EQ(m.validate(), "");

    // Every face points away from the inside (the plane: up).
    ASSERT_TRUE(m.hasFaceNormals());
    for (int f = 0; f < m.getNumFaces(); f++) {
        const Face& face = m.faces[size_t(f)];
        Point3 mid = (m.verts[face.v[0]] + m.verts[face.v[1]] + m.verts[face.v[2]]) / 3.0f;
        // For a convex shape, the vector from an inside point to the middle of a face lies on the
        // outer side of that face, so a positive dot product proves the winding.
        Point3 out = c.closed ? mid - c.centre : Point3(0, 0, 1);
        ASSERT_GT(m.getFaceNormal(f) % out, 0.0f) << "face " << f;
    }

    // Texture coordinates in channel 1, inside [0, 1].
    ASSERT_TRUE(m.mapSupport(1));
    for (const UVVert& uv : m.Map(1).tv) {
        EXPECT_GE(uv.x, 0.0f);
        EXPECT_LE(uv.x, 1.0f);
        EXPECT_GE(uv.y, 0.0f);
        EXPECT_LE(uv.y, 1.0f);
    }
    // Switching off texture coordinates must also remove channel 1 from a mesh that was already
    // built with it, hence the second fetch.
    obj->SetGenUVW(FALSE);
    EXPECT_FALSE(meshOf(*obj).mapSupport(1));
}

// The counts follow from the grids. The segmented box has 3 x 4 x 5 = 60 grid points less 6 inner
// ones, 54 in all, and 104 faces. A sphere of 32 segments has 15 rings and two poles, 482
// vertices; its 960 faces are two fans of 32 and 14 bands of 64. The plane has 5 x 5 points and 4
// x 4 quads. The cylinder has two rings of 18 and two cap centres.
INSTANTIATE_TEST_SUITE_P(
    Primitives, PrimitiveCounts,
    ::testing::Values(
        CountCase{"Box", [] { return new BoxObject; }, 8, 12, {0, 0, 12.5f}, true},
        CountCase{"BoxSegmented",
                  [] {
                      auto* b = new BoxObject;
                      b->SetSegments(3, 2, 4);  // length (y), width (x), height (z)
                      return b;
                  },
                  3 * 4 * 5 - 1 * 2 * 3, 2 * 2 * (2 * 3 + 2 * 4 + 3 * 4), {0, 0, 12.5f}, true},
        CountCase{"Sphere", [] { return new SphereObject; }, 2 + 15 * 32, 2 * 32 * 15,
                  {0, 0, 0}, true},
        CountCase{"SphereOctahedron",
                  [] {
                      auto* s = new SphereObject;
                      // Four segments leave one ring of 4 between the poles: 6 vertices and 8
                      // faces.
                      s->SetSegments(4);
                      return s;
                  },
                  6, 8, {0, 0, 0}, true},
        CountCase{"Plane", [] { return new PlaneObject; }, 25, 32, {}, false},
        CountCase{"Cylinder", [] { return new CylinderObject; }, 18 * 2 + 2, 18 * 2 + 18 * 2,
                  {0, 0, 12.5f}, true},
        CountCase{"CylinderSegmented",
                  [] {
                      auto* c = new CylinderObject;
                      // Six sides and three height steps give four rings of 6 plus two cap
                      // centres, 26 vertices. The sides take 36 faces and the caps 12.
                      c->SetSegments(6, 3);
                      return c;
                  },
                  6 * 4 + 2, 2 * 6 * 3 + 2 * 6, {0, 0, 12.5f}, true}),
    [](const ::testing::TestParamInfo<CountCase>& i) { return std::string(i.param.name); });

TEST(BoxObject, EachSideHasItsOwnSmoothingGroupAndMaterial) {
    BoxObject box;
    // The order is length (y), width (x), height (z), so the box reaches 5 either way in y, 10
    // either way in x, and stands on z = 0.
    box.SetSize(10, 20, 30);
    Mesh& m = meshOf(box);
    // Side by outward normal: bottom, top, front (-y), right (+x), back (+y), left (-x).
    const Point3 sideNormal[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {1, 0, 0}, {0, 1, 0},
                                  {-1, 0, 0}};
    int perSide[6] = {};
    for (int f = 0; f < m.getNumFaces(); f++) {
        const Face& face = m.faces[size_t(f)];
        int side = face.getMatID();
        // The id is used as an index into both arrays below, so the test must stop here when it is
        // out of range.
        ASSERT_LT(side, 6);
        // Each side owns the bit of its number, for example side 3 has group 8. No two sides share
        // a bit, which keeps the box edges sharp.
        EXPECT_EQ(face.getSmGroup(), 1u << side);
        EXPECT_GT(m.getFaceNormal(f) % sideNormal[side], 0.999f);
        // Quads: the diagonal is the one hidden edge.
        EXPECT_EQ(int(face.getEdgeVis(0)) + face.getEdgeVis(1) + face.getEdgeVis(2), 2);
        perSide[side]++;
    }
    for (int n : perSide)
        EXPECT_EQ(n, 2);
    Box3 bb = m.getBoundingBox();
    EXPECT_EQ(bb.Min(), Point3(-10, -5, 0));
    EXPECT_EQ(bb.Max(), Point3(10, 5, 30));

    // A corner meets three sides: three render normals, one per side.
    m.buildRenderNormals();
    for (int v = 0; v < m.getNumVerts(); v++)
        EXPECT_EQ(m.getRVert(v).NumNormals(), 3);
}

TEST(SphereObject, SmoothRenderNormalsPointAwayFromTheCentre) {
    SphereObject sphere;
    sphere.SetRadius(4);
    sphere.SetSegments(16);
    Mesh& m = meshOf(sphere);
    m.buildRenderNormals();
    for (int v = 0; v < m.getNumVerts(); v++) {
        ASSERT_EQ(m.getRVert(v).NumNormals(), 1);
        EXPECT_NEAR(m.verts[size_t(v)].Length(), 4.0f, 1e-4f);
        // The averaged normal of the flat faces around a vertex is only close to the radius, so
        // the bound is 0.99 and not 1.
        EXPECT_GT(m.getRVert(v).GetNormal(0).normal % Normalize(m.verts[size_t(v)]), 0.99f);
    }
    sphere.SetSmooth(false);
    Mesh& faceted = meshOf(sphere);
    faceted.buildRenderNormals();
    // Without smoothing the faces have group 0, which adds no shared normals to a vertex.
    EXPECT_EQ(faceted.getRVert(0).NumNormals(), 0);
    EXPECT_EQ(faceted.faces[0].getSmGroup(), 0u);
}

TEST(SphereObject, MapSeamRunsTheFullRangeOfU) {
    SphereObject sphere;
    sphere.SetSegments(8);
    Mesh& m = meshOf(sphere);
    // The faces of one band next to the seam use u = 1 where the geometry wraps to u = 0.
    bool sawOne = false;
    for (size_t f = 0; f < m.faces.size(); f++)
        for (int k = 0; k < 3; k++) {
            float u = m.Map(1).tv[m.Map(1).tf[f].t[k]].x;
            if (u == 1.0f) {
                sawOne = true;
                // That corner is a vertex at angle 0 around z (x > 0, y = 0) or a pole.
                const Point3& p = m.verts[m.faces[f].v[k]];
                // At a pole x and y are both about 0, so the two checks hold there too. The small
                // margins absorb rounding.
                EXPECT_NEAR(p.y, 0.0f, 1e-5f);
                EXPECT_GE(p.x, -1e-5f);
            }
        }
    EXPECT_TRUE(sawOne);
}

TEST(PlaneObject, TextureCoordinatesFollowThePosition) {
    PlaneObject plane;
    plane.SetSize(40, 20);  // length along y, width along x
    plane.SetSegments(2, 2);
    Mesh& m = meshOf(plane);
    for (size_t f = 0; f < m.faces.size(); f++) {
        EXPECT_EQ(m.faces[f].getSmGroup(), 1u);
        for (int k = 0; k < 3; k++) {
            const Point3& p = m.verts[m.faces[f].v[k]];
            const UVVert& uv = m.Map(1).tv[m.Map(1).tf[f].t[k]];
            // The plane is centred on the origin: x from -10 to 10 maps to u from 0 to 1, and y
            // from -20 to 20 maps to v in the same way.
            EXPECT_FLOAT_EQ(uv.x, p.x / 20 + 0.5f);
            EXPECT_FLOAT_EQ(uv.y, p.y / 40 + 0.5f);
        }
    }
}

// Material 0 is the bottom cap with group 2, 1 the top cap with group 4, and 2 the side with group
// 1. These groups share no bit, so a rim vertex gets one normal for the cap and one for the side.
// Each cap is a fan with one triangle for each of the 18 sides.
TEST(CylinderObject, RimVerticesSplitBetweenCapAndSide) {
    CylinderObject cyl;
    Mesh& m = meshOf(cyl);
    int caps[2] = {};
    for (const Face& f : m.faces) {
        if (f.getMatID() == 0) {
            EXPECT_EQ(f.getSmGroup(), 2u);
            caps[0]++;
        } else if (f.getMatID() == 1) {
            EXPECT_EQ(f.getSmGroup(), 4u);
            caps[1]++;
        } else {
            EXPECT_EQ(f.getMatID(), 2);
            EXPECT_EQ(f.getSmGroup(), 1u);
        }
    }
    EXPECT_EQ(caps[0], 18);
    EXPECT_EQ(caps[1], 18);
    m.buildRenderNormals();
    // Vertex 0 is on the bottom rim at +x: a cap normal down and a side normal outwards.
    ASSERT_EQ(m.getRVert(0).NumNormals(), 2);
    for (const RNormal& n : m.getRVert(0).normals) {
        // The order of the normals is not fixed by the test, so each one is recognised by its
        // group.
        if (n.smGroup == 2)
            EXPECT_GT(n.normal % Point3(0, 0, -1), 0.999f);
        else
            EXPECT_GT(n.normal % Point3(1, 0, 0), 0.999f);
    }
}

TEST(SimpleObject, SegmentsAndSizesAreKeptSane) {
    BoxObject box;
    // Segment counts are clamped to 1 to 200 for a box, and the sphere below has a lower limit of
    // 4.
    box.SetSegments(0, -5, 100000);
    EXPECT_EQ(box.lsegs, 1);
    EXPECT_EQ(box.wsegs, 1);
    EXPECT_EQ(box.hsegs, 200);
    // Values that are not finite are dropped one by one: length and height keep their 25, while
    // the width still becomes 5.
    box.SetSize(NAN, 5, INFINITY);
    EXPECT_EQ(box.length, 25.0f);
    EXPECT_EQ(box.width, 5.0f);
    EXPECT_EQ(box.height, 25.0f);
    SphereObject sphere;
    sphere.SetSegments(1);
    EXPECT_EQ(sphere.segments, 4);
}

TEST(SimpleObject, ConvertsToAnIndependentTriObject) {
    BoxObject box;
    Object* tri = box.ConvertToType(0, triObjectClassID);
    ASSERT_NE(tri, nullptr);
    ASSERT_NE(tri, &box);
    EXPECT_EQ(tri->ClassID(), triObjectClassID);
    View view;
    // Starts as TRUE so that the test sees GetRenderMesh write FALSE. The mesh stays with the
    // triangle object and must not be deleted here.
    BOOL needDelete = TRUE;
    Mesh* mesh = static_cast<GeomObject*>(tri)->GetRenderMesh(0, nullptr, view, needDelete);
    EXPECT_FALSE(needDelete);
    EXPECT_EQ(mesh->getNumFaces(), 12);
    // Writes into the converted mesh and then reads the box again, which shows that the two do not
    // share vertices.
    mesh->verts[0].z = 99;
    EXPECT_NE(meshOf(box).verts[0].z, 99);
    // The conversion made a new object that the caller has to release. The box is a local variable
    // and is destroyed by its scope.
    tri->DeleteThis();
    // A class the box cannot turn into gives null, so callers have to check the result.
    EXPECT_EQ(box.ConvertToType(0, Class_ID(0x77, 0x77)), nullptr);
}

}  // namespace
