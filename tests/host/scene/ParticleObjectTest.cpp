/*
 * Checks that particles are placed by start position plus velocity times time, and that they are
 * turned into one mesh of tetrahedra, which the caller must free.
 */
#include "host/scene/ParticleObject.h"

#include <gtest/gtest.h>

namespace {

TEST(ParticleObject, ParticlesMoveWithTheirVelocityAndRenderAsOwnedMeshes) {
    auto* p = new ParticleObject;
    p->AddParticle(Point3(0, 0, 0), Point3(0.5f, 0, 0), 2.0f);
    p->AddParticle(Point3(10, 0, 0), Point3(0, 0, 0), 1.0f);
    p->AddParticle(Point3(NAN, 0, 0), Point3(0, 0, 0), 1.0f);  // refused
    ASSERT_EQ(p->NumParticles(), 2);
    EXPECT_TRUE(p->IsParticleSystem());
    // Velocity is per time unit: 0.5 x 160 = 80.
    EXPECT_EQ(p->ParticlePosition(160, 0), Point3(80, 0, 0));
    EXPECT_EQ(p->ParticleVelocity(160, 0), Point3(0.5f, 0, 0));
    // Moving particles make the object valid for the asked instant alone.
    EXPECT_EQ(p->ObjectValidity(160), Interval(160, 160));

    View view;
    BOOL needDelete = FALSE;
    Mesh* m = p->GetRenderMesh(160, nullptr, view, needDelete);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(needDelete);
    // Two particles with four vertices and four faces each.
    EXPECT_EQ(m->getNumVerts(), 8);
    EXPECT_EQ(m->getNumFaces(), 8);
    EXPECT_EQ(m->validate(), "");
    Box3 first;
    // The first four vertices belong to particle 0, so their box is centred on it.
    for (int v = 0; v < 4; v++)
        first += m->verts[size_t(v)];
    EXPECT_NEAR(first.Center().x, 80.0f, 1e-4f);
    // Each tetrahedron's faces point outwards.
    for (int f = 0; f < 4; f++) {
        const Face& face = m->faces[size_t(f)];
        Point3 mid = (m->verts[face.v[0]] + m->verts[face.v[1]] + m->verts[face.v[2]]) / 3.0f;
        EXPECT_GT(m->getFaceNormal(f) % (mid - first.Center()), 0.0f);
    }
    // needDelete came back TRUE, so this mesh is the caller's to release.
    m->DeleteThis();
    p->DeleteThis();
}

}  // namespace
