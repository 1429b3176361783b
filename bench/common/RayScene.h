#pragma once
// The scene of the ray benchmarks: a bumpy sphere of 1000000 triangles (a 708 x 707
// latitude-longitude grid, two triangles per cell), optionally with a second time step where it
// has moved by (0.2, 0.1, 0) and turned by 0.05 radians about y; 1048576 coherent rays (a
// 1024 x 1024 pinhole camera looking at the sphere) and 1048576 incoherent ones (random origins
// in [-1.5, 1.5]^3, random directions), optionally each at a random time in [0, 1]. With Embree,
// the same triangles as an Embree scene and the same rays as Embree rays.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <random>
#include <vector>

#include "host/core/Point.h"

#if ORVO_BENCH_EMBREE
#include <embree3/rtcore.h>
#endif

namespace bench {

constexpr int kRings = 708;
constexpr int kSegments = 707;
constexpr int kImageSize = 1024;
constexpr int kRandomRays = kImageSize * kImageSize;

struct Mesh {
    std::vector<Point3> vertices;  // at time 0
    std::vector<Point3> moved;     // at time 1; empty for a still mesh
    std::vector<unsigned> indices; // three per triangle
    std::size_t triangles() const { return indices.size() / 3; }
    const Point3& vertex(std::size_t face, int corner, bool atEnd = false) const {
        return (atEnd ? moved : vertices)[indices[3 * face + static_cast<std::size_t>(corner)]];
    }
};

struct Rays {
    std::vector<Point3> origins, directions;
    std::vector<float> times; // empty for rays of no particular time
    std::size_t size() const { return origins.size(); }
};

// Prints how many of the rays hit and on how many the two libraries' answers (1 for a hit)
// disagree.
inline void printHitCheck(const char* kind, const std::vector<char>& orvo,
                          const std::vector<char>& embree) {
    std::size_t differ = 0, hits = 0;
    for (std::size_t i = 0; i < orvo.size() && i < embree.size(); i++) {
        differ += orvo[i] != embree[i];
        hits += orvo[i] != 0;
    }
    std::printf("check: %s: %zu hits, %zu rays where the libraries disagree on a hit\n", kind,
                hits, differ);
}

inline Mesh bumpySphere(bool moving) {
    Mesh m;
    const double pi = 3.14159265358979323846;
    const double turn = 0.05, c = std::cos(turn), s = std::sin(turn);
    for (int i = 0; i <= kRings; i++) {
        const double theta = pi * i / kRings;
        for (int j = 0; j < kSegments; j++) {
            const double phi = 2 * pi * j / kSegments;
            const double r = 1.0 + 0.05 * std::sin(9 * theta) * std::cos(11 * phi) +
                             0.02 * std::sin(37 * theta + 23 * phi);
            const double x = r * std::sin(theta) * std::cos(phi), y = r * std::cos(theta),
                         z = r * std::sin(theta) * std::sin(phi);
            m.vertices.emplace_back(float(x), float(y), float(z));
            if (moving)
                m.moved.emplace_back(float(c * x + s * z + 0.2), float(y + 0.1),
                                     float(-s * x + c * z));
        }
    }
    auto at = [](int i, int j) { return unsigned(i * kSegments + (j % kSegments)); };
    for (int i = 0; i < kRings; i++)
        for (int j = 0; j < kSegments; j++) {
            m.indices.insert(m.indices.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            m.indices.insert(m.indices.end(), {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    return m;
}

// With a generator, each ray gets a random time from it.
inline Rays cameraRays(std::mt19937* timed = nullptr) {
    Rays r;
    std::uniform_real_distribution<float> time(0.0f, 1.0f);
    const Point3 eye(0.3f, 0.4f, -3.0f);
    for (int y = 0; y < kImageSize; y++)
        for (int x = 0; x < kImageSize; x++) {
            const float sx = (x + 0.5f) / kImageSize * 2 - 1, sy = (y + 0.5f) / kImageSize * 2 - 1;
            r.origins.push_back(eye);
            r.directions.push_back(Normalize(Point3(sx * 0.45f, sy * 0.45f, 1.0f)));
            if (timed)
                r.times.push_back(time(*timed));
        }
    return r;
}

inline Rays randomRays(std::mt19937& rng, bool timed) {
    Rays r;
    std::uniform_real_distribution<float> pos(-1.5f, 1.5f), dir(-1.0f, 1.0f), time(0.0f, 1.0f);
    for (int i = 0; i < kRandomRays; i++) {
        r.origins.emplace_back(pos(rng), pos(rng), pos(rng));
        Point3 d;
        do
            d = Point3(dir(rng), dir(rng), dir(rng));
        while (d.LengthSquared() < 1e-4f || d.LengthSquared() > 1.0f);
        r.directions.push_back(Normalize(d));
        if (timed)
            r.times.push_back(time(rng));
    }
    return r;
}

#if ORVO_BENCH_EMBREE
// The mesh as an Embree scene, with two time steps where it moves.
inline RTCScene embreeScene(RTCDevice device, const Mesh& mesh) {
    RTCScene scene = rtcNewScene(device);
    RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    const unsigned steps = mesh.moved.empty() ? 1 : 2;
    if (steps > 1)
        rtcSetGeometryTimeStepCount(geom, steps);
    for (unsigned step = 0; step < steps; step++) {
        const std::vector<Point3>& src = step == 0 ? mesh.vertices : mesh.moved;
        auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(
            geom, RTC_BUFFER_TYPE_VERTEX, step, RTC_FORMAT_FLOAT3, 3 * sizeof(float), src.size()));
        for (std::size_t i = 0; i < src.size(); i++) {
            v[3 * i] = src[i].x;
            v[3 * i + 1] = src[i].y;
            v[3 * i + 2] = src[i].z;
        }
    }
    auto* idx = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
        geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), mesh.triangles()));
    std::copy(mesh.indices.begin(), mesh.indices.end(), idx);
    rtcCommitGeometry(geom);
    rtcAttachGeometry(scene, geom);
    rtcReleaseGeometry(geom);
    rtcCommitScene(scene);
    return scene;
}

// Traces ray i of the set with Embree; true on a hit.
inline bool embreeHit(RTCScene scene, const Rays& rays, std::size_t i) {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit rh;
    rh.ray.org_x = rays.origins[i].x;
    rh.ray.org_y = rays.origins[i].y;
    rh.ray.org_z = rays.origins[i].z;
    rh.ray.dir_x = rays.directions[i].x;
    rh.ray.dir_y = rays.directions[i].y;
    rh.ray.dir_z = rays.directions[i].z;
    rh.ray.tnear = 0.0f;
    rh.ray.tfar = 1e18f;
    rh.ray.mask = 0xFFFFFFFFu;
    rh.ray.flags = 0;
    rh.ray.time = rays.times.empty() ? 0.0f : rays.times[i];
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene, &context, &rh);
    return rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
}
#endif

} // namespace bench
