#pragma once
// A simple particle system: particles with a birth position, a velocity (units per tick)
// and a size. A particle's position at t is its position at time 0 plus velocity times t.
// Its render mesh is a small tetrahedron of the particle's size at each position, built
// anew for each query (the caller owns it); each face's material ID is its particle's number.
// ParticleVelocity answers (0, 0, 0) for a particle number out of range.

#include <vector>

#include "host/scene/Mesh.h"
#include "host/scene/Object.h"

inline constexpr Class_ID PARTICLE_CLASS_ID{0x0091, 0x0013};

class ParticleObject : public GeomObject {
public:
    struct Particle {
        Point3 position;  // at time 0
        Point3 velocity;  // units per tick
        float size = 1.0f;
    };

    Class_ID ClassID() override { return PARTICLE_CLASS_ID; }
    void GetClassName(std::string& s) override { s = "Particles"; }
    BOOL IsParticleSystem() override { return TRUE; }
    Interval ObjectValidity(TimeValue t) override;
    Mesh* GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete) override;
    void GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm = nullptr) override;
    RefTargetHandle Clone(RemapDir& remap) override;

    int NumParticles() const { return int(particles.size()); }
    Point3 ParticlePosition(TimeValue t, int i) const;
    Point3 ParticleVelocity(TimeValue t, int i) const;
    float ParticleSize(TimeValue t, int i) const;
    void AddParticle(const Point3& position, const Point3& velocity, float size = 1.0f);

    std::vector<Particle> particles;
};
