/*
 * Checks the triangle mesh: face and render normals, the packed flag word of a face, map channels
 * and index validation. Most tests start from foldedPair, whose two faces have normals that are
 * easy to work out by hand, and then change groups, indices or channels. Render normals exist only
 * after buildRenderNormals(), so it is called after the faces are set and before any of them is
 * read.
 */
#include "host/scene/Mesh.h"

#include <gtest/gtest.h>

#include "tests/host/scene/ExpectNear.h"

namespace {

// Two triangles folded 90 degrees along the shared edge v0-v1: one lies in z = 0 facing
// +z, the other in x = 0 facing +x.
Mesh foldedPair(DWORD g0, DWORD g1) {
    Mesh m;
    m.setNumVerts(4);
    m.setVert(0, 0, 0, 0);
    m.setVert(1, 0, 1, 0);
    m.setVert(2, 1, 0, 0);
    m.setVert(3, 0, 0, 1);
    m.setNumFaces(2);
    // The order of the corners sets the facing, counterclockwise as seen from the front. Here the
    // edges are x then y, giving +z, and in the next face y then z, giving +x.
    m.faces[0].setVerts(0, 2, 1);
    m.faces[1].setVerts(0, 1, 3);
    m.faces[0].setSmGroup(g0);
    m.faces[1].setSmGroup(g1);
    return m;
}

// Two faces share a corner normal when their group masks have a bit in common, such as 3 & 2 = 2.
// The shared normal is +z plus +x, normalised to (h, 0, h). Group 0 stores no render normal, and
// the corner then falls back to the face normal.
TEST(MeshNormals, SmoothingGroupsDecideWhetherACornerIsShared) {
    const float h = 0.707106781f;
    struct Case {
        const char* name;
        DWORD g0, g1;
        int normalsAtSharedVertex;
        Point3 face0Corner0;
    } cases[] = {
        {"same group: one averaged normal", 1, 1, 1, {h, 0, h}},
        {"groups sharing a bit", 3, 2, 1, {h, 0, h}},
        {"different groups: two normals", 1, 2, 2, {0, 0, 1}},
        {"group 0 is faceted", 0, 0, 0, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh m = foldedPair(c.g0, c.g1);
        m.buildNormals();
        expectPoint(m.getFaceNormal(0), {0, 0, 1});
        expectPoint(m.getFaceNormal(1), {1, 0, 0});
        m.buildRenderNormals();
        EXPECT_EQ(m.getRVert(0).NumNormals(), c.normalsAtSharedVertex);
        expectPoint(m.getFaceVertexNormal(0, 0), c.face0Corner0);
    }
}

TEST(MeshNormals, GroupsChainedThroughAThirdFaceMergeIntoOneNormal) {
    // Three faces around vertex 0 with groups 1, 2 and 3 (= 1 | 2): all one surface,
    // whichever order the faces come in.
    for (DWORD order : {0u, 1u, 2u}) {
        SCOPED_TRACE(order);
        Mesh m;
        m.setNumVerts(4);
        m.setVert(1, 1, 0, 0);
        m.setVert(2, 0, 1, 0);
        m.setVert(3, 0, 0, 1);
        m.setNumFaces(3);
        m.faces[0].setVerts(0, 1, 2);
        m.faces[1].setVerts(0, 2, 3);
        m.faces[2].setVerts(0, 3, 1);
        DWORD groups[3] = {1, 2, 3};
        for (int f = 0; f < 3; f++)
            m.faces[size_t(f)].setSmGroup(groups[(size_t(f) + order) % 3]);
        m.buildRenderNormals();
        ASSERT_EQ(m.getRVert(0).NumNormals(), 1);
        EXPECT_EQ(m.getRVert(0).GetNormal(0).smGroup, 3u);
    }
}

TEST(MeshFaces, FlagWordHoldsEdgesHiddenAndMaterialId) {
    Face f;
    EXPECT_EQ(f.flags, EDGE_ALL);
    f.setMatID(0x1234);
    f.setEdgeVisFlags(1, 0, 1);
    f.Hide();
    // The material id fills the upper 16 bits, with the edge and hidden bits below it.
    EXPECT_EQ(f.flags, 0x12340000u | EDGE_A | EDGE_C | FACE_HIDDEN);
    EXPECT_EQ(f.getMatID(), 0x1234);
    EXPECT_FALSE(f.getEdgeVis(1));
    f.Show();
    // The old id must be cleared first: merely or-ing 7 into 0x1234 would give 0x1237.
    f.setMatID(7);
    EXPECT_EQ(f.flags, 0x00070000u | EDGE_A | EDGE_C);
}

TEST(MeshMaps, ChannelsKeepOneFacePerGeometricFace) {
    Mesh m = foldedPair(1, 1);
    EXPECT_FALSE(m.mapSupport(1));
    EXPECT_EQ(m.mapVerts(1), nullptr);
    m.setMapSupport(3);
    EXPECT_TRUE(m.mapSupport(3));
    EXPECT_FALSE(m.mapSupport(1));
    EXPECT_EQ(m.Map(3).tf.size(), 2u);
    m.setNumFaces(5);
    EXPECT_EQ(m.Map(3).tf.size(), 5u);
    m.setMapSupport(MAX_MESHMAPS);  // beyond the last channel: ignored
    // Channels are counted up to the highest one in use, so channel 3 gives 4 although channel 1
    // is still unsupported.
    EXPECT_EQ(m.getNumMaps(), 4);
}

TEST(MeshValidate, NamesTheFirstBadIndexAndNormalsSurviveIt) {
    Mesh m = foldedPair(1, 1);
    EXPECT_EQ(m.validate(), "");
    m.faces[1].v[2] = 9;
    EXPECT_EQ(m.validate(), "face 1 uses a vertex beyond the 4 vertices of the mesh");
    m.buildRenderNormals();  // the bad face is skipped, not read out of range
    expectPoint(m.getFaceNormal(1), {0, 0, 0});
    m.faces[1].v[2] = 3;
    m.setMapSupport(1);
    m.setNumMapVerts(1, 2);
    // With two map vertices the valid indices are 0 and 1, so the third corner is out of range.
    m.Map(1).tf[0] = TVFace(0, 1, 2);
    EXPECT_EQ(m.validate(), "map channel 1 face 0 uses a map vertex beyond its 2 vertices");
}

}  // namespace
