/*
 * Computes particles in closed form: the place of one at a time follows from its stored start and
 * velocity alone, so times can be queried in any order. Mesh and box are both built on that
 * position query, and adding a particle tells dependents that geometry and topology changed.
 */
#include "host/scene/ParticleObject.h"

#include <cmath>

Interval ParticleObject::ObjectValidity(TimeValue t) {
    // One moving particle limits the result to the single instant t. With all at rest, or with no
    // particles, it holds FOREVER.
    for (const Particle& p : particles)
        if (p.velocity != Point3(0, 0, 0))
            return Interval(t, t);
    return FOREVER;
}

Point3 ParticleObject::ParticlePosition(TimeValue t, int i) const {
    const Particle& p = particles[size_t(i)];
    return p.position + p.velocity * float(t);
}

Point3 ParticleObject::ParticleVelocity(TimeValue t, int i) const {
    (void)t;
    if (i < 0 || i >= NumParticles())
        return Point3(0, 0, 0);
    return particles[size_t(i)].velocity;
}

float ParticleObject::ParticleSize(TimeValue t, int i) const {
    (void)t;
    return particles[size_t(i)].size;
}

void ParticleObject::AddParticle(const Point3& position, const Point3& velocity, float size) {
    if (!position.isFinite() || !velocity.isFinite() || !std::isfinite(size))
        return;
    particles.push_back(Particle{position, velocity, std::fabs(size)});
    NotifyDependents(FOREVER, PART_GEOM | PART_TOPO, REFMSG_CHANGE);
}

Mesh* ParticleObject::GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete) {
    (void)inode; (void)view;
    // A regular tetrahedron per particle, its corners at distance size / 2 from the centre.
    static const Point3 corners[4] = {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
    // Each row winds so that its normal points outward: (0, 1, 2) gives the cross product (4, 4,
    // -4), directly away from corner 3.
    static const DWORD tris[4][3] = {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}};
    auto* mesh = new Mesh;
    mesh->setNumVerts(4 * NumParticles());
    mesh->setNumFaces(4 * NumParticles());
    for (int i = 0; i < NumParticles(); i++) {
        Point3 c = ParticlePosition(t, i);
        // The unscaled corners lie sqrt(3) from the origin, so size 2 gives r = 0.577 and a corner
        // distance of 1.
        float r = ParticleSize(t, i) * 0.5f / std::sqrt(3.0f);
        for (int k = 0; k < 4; k++)
            mesh->verts[size_t(4 * i + k)] = c + corners[k] * r;
        for (int k = 0; k < 4; k++) {
            Face& f = mesh->faces[size_t(4 * i + k)];
            DWORD base = DWORD(4 * i);
            f.setVerts(base + tris[k][0], base + tris[k][1], base + tris[k][2]);
            f.setSmGroup(0);
            f.setMatID(static_cast<unsigned short>(i)); // the particle's number
        }
    }
    mesh->buildNormals();
    needDelete = TRUE;
    return mesh;
}

void ParticleObject::GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm) {
    box.Init();
    for (int i = 0; i < NumParticles(); i++) {
        Point3 p = ParticlePosition(t, i);
        // Points are transformed before the box grows, which keeps it tight in the space of tm.
        box += tm ? tm->PointTransform(p) : p;
    }
}

RefTargetHandle ParticleObject::Clone(RemapDir& remap) {
    auto* p = new ParticleObject;
    p->particles = particles;
    BaseClone(this, p, remap);
    return p;
}
