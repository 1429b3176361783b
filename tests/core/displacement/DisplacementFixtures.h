/*
 * Builds the inputs for the displacement tests and supplies slow reference answers to compare the
 * grid's ray test with. A grid gets its heights either from fill2D, which stores samples and
 * builds the tree, or from a FunctionEvaluator asked at points of the face. The brute-force
 * functions try every small triangle, while traceFace calls the grid's own intersectFace; all of
 * them return the ray distance or -1, so their results compare directly. flatFace sets no height
 * bounds, so run computeFaceBounds on a face before tracing it.
 */
#pragma once
// Grids, faces and a brute-force reference intersector for the displacement tests.

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "common/displacement/DisplacementEvaluator.h"
#include "common/displacement/DisplacementGrid.h"

// Map values from a function of the face point (3-D) or of texture coordinates (2-D).
class FunctionEvaluator final : public DisplacementEvaluator {
public:
    std::function<float(const Point3&)> atPoint = [](const Point3&) { return 0.0f; };
    std::function<float(float, float)> atUV = [](float, float) { return 0.0f; };
    // Counts evalAtBary calls only, which lets a test tell a cached height from a new evaluation.
    // It is a plain int, so use it from one thread.
    int pointCalls = 0;

    // Wraps both coordinates into one tile: -0.25 reads at 0.75, and 1.0 reads at 0.
    float evalUV(float u, float v) override { return atUV(u - std::floor(u), v - std::floor(v)); }
    void gradient(float u, float v, float delta, float scale, float& du, float& dv) override {
        // A central difference that is not divided by its width, so scale has to account for that.
        // For the ramp 16u with delta 1/16 the difference is 2, and a scale of 0.5 makes it 1 per
        // texel.
        du = (evalUV(u + delta, v) - evalUV(u - delta, v)) * scale;
        dv = (evalUV(u, v + delta) - evalUV(u, v - delta)) * scale;
    }
    float evalAtBary(const DisplacedFace& f, const DisplacementFacePath*, const Point3& b,
                     float) override {
        pointCalls++;
        // The function sees the point on the undisplaced face, weighted from its corners.
        return atPoint(f.p[0] * b.x + f.p[1] * b.y + f.p[2] * b.z);
    }
    Point3 normalAtBary(const DisplacedFace& f, const DisplacementFacePath*, const Point3&, float,
                        float, float) override {
        // The plain face normal, not normalized: its length is twice the area of the face.
        return (f.p[1] - f.p[0]) ^ (f.p[2] - f.p[0]);
    }
};

// A flat face in the plane z = 0 with normals +z; map coordinates in texel units.
inline DisplacedFace flatFace(Point3 a, Point3 b, Point3 c, Point3 uva, Point3 uvb, Point3 uvc) {
    DisplacedFace f;
    f.p[0] = a;
    f.p[1] = b;
    f.p[2] = c;
    for (Point3& n : f.n)
        n = Point3(0, 0, 1);
    f.uv[0] = uva;
    f.uv[1] = uvb;
    f.uv[2] = uvc;
    for (int k = 0; k < 3; k++) {
        // One texel in u moves one unit along x, and one in v moves one unit along y. This fits
        // faces whose map coordinates equal their positions.
        f.dpdu[k] = Point3(1, 0, 0);
        f.dpdv[k] = Point3(0, 1, 0);
    }
    return f;
}

// A 2-D grid of R × R samples from a function of the texel corner, with its tree.
inline void fill2D(DisplacementGrid& g, int r, const std::function<float(int, int)>& height) {
    g.mapType = 0;
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on with an
    // unfilled grid.
    ASSERT_TRUE(g.allocateSamples(r));
    for (int y = 0; y < r; y++)
        for (int x = 0; x < r; x++)
            g.samples[std::size_t(y) * std::size_t(r) + std::size_t(x)] = height(x, y);
    // The tree keeps the minimum and maximum of the heights, so it has to be built after the
    // samples are written, and again if they change.
    g.buildTree(nullptr);
}

// Möller–Trumbore in double; t or -1.
inline double rayTriangle(const Point3& o, const Point3& d, const Point3& a, const Point3& b,
                          const Point3& c, double& u, double& v) {
    // Converting before the subtraction does the arithmetic in double and avoids float rounding of
    // the edges.
    const double e1[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
    const double e2[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
    const double dd[3] = {d.x, d.y, d.z};
    const double p[3] = {dd[1] * e2[2] - dd[2] * e2[1], dd[2] * e2[0] - dd[0] * e2[2],
                         dd[0] * e2[1] - dd[1] * e2[0]};
    const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
    // A determinant near zero means the ray runs along the plane or the triangle has no area. The
    // sign is not tested, so both sides can be hit.
    if (std::fabs(det) < 1e-14)
        return -1;
    const double tv[3] = {double(o.x) - a.x, double(o.y) - a.y, double(o.z) - a.z};
    u = (tv[0] * p[0] + tv[1] * p[1] + tv[2] * p[2]) / det;
    // The small slack keeps a ray along a shared edge from being missed by both neighbours.
    if (u < -1e-9 || u > 1 + 1e-9)
        return -1;
    const double qv[3] = {tv[1] * e1[2] - tv[2] * e1[1], tv[2] * e1[0] - tv[0] * e1[2],
                          tv[0] * e1[1] - tv[1] * e1[0]};
    v = (dd[0] * qv[0] + dd[1] * qv[1] + dd[2] * qv[2]) / det;
    if (v < -1e-9 || u + v > 1 + 1e-9)
        return -1;
    // The distance is in units of the length of d and may be negative for a hit behind the origin.
    // Since -1 also means a miss, callers must use a tMin above -1.
    return (e2[0] * qv[0] + e2[1] * qv[1] + e2[2] * qv[2]) / det;
}

// The nearest hit of the explicit micro-triangles (3-D) of a flat face, or -1.
inline double bruteForce3D(DisplacementGrid& g, const DisplacedFace& f, const Point3& o,
                           const Point3& d, double tMin, double tMax) {
    const int n = g.faceSubdivs;
    double best = -1;
    auto point = [&](int i, int j) {
        // The null buffer bypasses the cache, so the reference does not depend on the cached
        // heights.
        const float h = g.vertexValue(i, j, f, nullptr, nullptr, 0.0f);
        const Point3 b = g.gridBarycentrics(f, float(i), float(j));
        return f.p[0] * b.x + f.p[1] * b.y + f.p[2] * b.z + (f.n[0] * b.x + f.n[1] * b.y +
                                                              f.n[2] * b.z) * h;
    };
    // I, J and K name a triangle by its three grid lines, and each corner is where two of them
    // meet. With n = 4 and I = J = K = 1 the corners are (1, 1), (2, 1) and (1, 2).
    auto test = [&](int I, int J, int K, Point3 a, Point3 b, Point3 c) {
        const float hs[3] = {g.vertexValue(I, J, f, nullptr, nullptr, 0),
                             g.vertexValue(n - J - K, J, f, nullptr, nullptr, 0),
                             g.vertexValue(I, n - K - I, f, nullptr, nullptr, 0)};
        // The mean height of the corners decides for the whole triangle; it is never cut at the
        // water level.
        if (g.waterLevelOn && (hs[0] + hs[1] + hs[2]) / 3.0f < g.waterLevel)
            return;
        double u, v;
        const double t = rayTriangle(o, d, a, b, c, u, v);
        if (t >= tMin && t <= tMax && (best < 0 || t < best))
            best = t;
    };
    for (int J = 0; J < n; J++)
        for (int I = 0; I + J < n; I++) {
            const int K = n - 1 - I - J;
            test(I, J, K, point(I, J), point(n - J - K, J), point(I, n - K - I));
            // The second triangle of the cell needs the corner (I + 1, J + 1), which is inside the
            // face only if I + J + 2 <= n. For n = 4 this gives 10 + 6 = 16 triangles.
            if (I + J + 1 < n) {
                // The lines now add up to n + 1, which turns the triangle round: (2, 2, 1) has the
                // corners (2, 2), (1, 2) and (2, 1).
                const int Iu = I + 1, Ju = J + 1, Ku = n + 1 - Iu - Ju;
                test(Iu, Ju, Ku, point(Iu, Ju), point(n - Ju - Ku, Ju), point(Iu, n - Ku - Iu));
            }
        }
    return best;
}

// The nearest hit of the explicit cell triangles (2-D) of a flat face over its map triangle.
inline double bruteForce2D(const DisplacementGrid& g, const DisplacedFace& f, const Point3& o,
                           const Point3& d, double tMin, double tMax) {
    float u0 = 1e30f, v0 = 1e30f, u1 = -1e30f, v1 = -1e30f;
    for (const Point3& m : f.uv) {
        u0 = std::min(u0, m.x);
        v0 = std::min(v0, m.y);
        u1 = std::max(u1, m.x);
        v1 = std::max(v1, m.y);
    }
    double best = -1;
    // The search goes one cell beyond the map triangle on each side. The extra cells add no false
    // hits, as the inside test below drops points off the face.
    for (int y = int(std::floor(v0)) - 1; y <= int(std::floor(v1)) + 1; y++)
        for (int x = int(std::floor(u0)) - 1; x <= int(std::floor(u1)) + 1; x++) {
            // In 2-D the mean of four corners drops both triangles of the cell together.
            const float hs = 0.25f * (g.sample(x, y) + g.sample(x + 1, y) + g.sample(x, y + 1) +
                                      g.sample(x + 1, y + 1));
            if (g.waterLevelOn && hs < g.waterLevel)
                continue;
            const Point3 c00 = g.gridPoint2D(f, x, y), c10 = g.gridPoint2D(f, x + 1, y);
            const Point3 c01 = g.gridPoint2D(f, x, y + 1), c11 = g.gridPoint2D(f, x + 1, y + 1);
            for (int tri = 0; tri < 2; tri++) {
                double u, v;
                // Both triangles share the diagonal from (x + 1, y) to (x, y + 1), the one
                // height2D interpolates along.
                const double t = tri == 0 ? rayTriangle(o, d, c00, c10, c01, u, v)
                                          : rayTriangle(o, d, c10, c11, c01, u, v);
                // best changes only after the inside test, so a nearer hit outside the face cannot
                // hide a farther one on it.
                if (t < tMin || t > tMax || (best >= 0 && t >= best))
                    continue;
                // Inside the face's own triangle?
                const Point3 p = o + d * float(t);
                const Point3 e1 = f.p[1] - f.p[0], e2 = f.p[2] - f.p[0];
                const Point3 nn = e1 ^ e2;
                // Moves the hit along z back to the base plane, so this works only for faces of
                // constant z displaced along z.
                const Point3 w = Point3(p.x, p.y, f.p[0].z) - f.p[0];
                // b1 and b2 are the weights of corners 1 and 2, found as ratios of signed areas.
                const float b1 = ((w ^ e2) % nn) / (nn % nn);
                const float b2 = ((e1 ^ w) % nn) / (nn % nn);
                if (b1 >= -1e-5f && b2 >= -1e-5f && b1 + b2 <= 1 + 1e-5f)
                    best = t;
            }
        }
    return best;
}

// A ray test of the face with the grid; the hit's t or -1.
inline double traceFace(DisplacementGrid& g, const DisplacedFace& f, const Point3& o,
                        const Point3& d, float tMin, float tMax, DisplacedHit* out = nullptr,
                        DisplacedElementId skip = 0, std::uint32_t faceKey = 1) {
    DisplacedHit hit;
    hit.t = tMax;
    // On entry the hit record carries the element to skip; a found hit is read back from the same
    // record.
    hit.element = skip;
    DisplacedRay q;
    q.origin = o;
    q.dir = d;
    q.face = &f;
    q.faceKey = faceKey;
    q.tMin = tMin;
    q.tMax = tMax;
    q.hit = &hit;
    const int r = g.intersectFace(q);
    // The record is copied out on a miss too, so read it as a hit only if the returned value is
    // not -1.
    if (out)
        *out = hit;
    return r ? hit.t : -1.0;
}
