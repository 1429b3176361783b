// The ray test of 3-D mapping: a straight piece of the ray in grid coordinates steps through
// the micro-triangles its projection crosses, in order along the piece, and meets each as the
// planar triangle through its three displaced vertices in (u, v, h) space.

#include <algorithm>
#include <cmath>

#include "common/displacement/DisplacementGrid.h"

namespace {

inline PrismPoint lerp(const PrismPoint& a, const PrismPoint& b, float s) {
    return {a.u + s * (b.u - a.u), a.v + s * (b.v - a.v), a.h + s * (b.h - a.h),
            a.t + s * (b.t - a.t)};
}

constexpr float kNoCrossing = 1.0e30f;

} // namespace

int DisplacementGrid::hitMicroTriangle(std::int32_t I, std::int32_t J, std::int32_t K,
                                       const Point3& v0, const Point3& v1, const Point3& v2,
                                       DisplacedRay& q, const PrismPoint& a,
                                       const PrismPoint& b) const {
    DisplacedHit& hit = *q.hit;
    const DisplacedElementId id = displacedElementId(q.faceKey, microTriangleCode(I, J, K));
    if (id == hit.element)
        return 0;
    if (waterLevelOn && (v0.z + v1.z + v2.z) * (1.0f / 3.0f) < waterLevel)
        return 0;
    const Point3 e1 = v1 - v0, e2 = v2 - v0;
    const Point3 nrm = e1 ^ e2;
    const Point3 dd(b.u - a.u, b.v - a.v, b.h - a.h);
    const float den = dd % nrm;
    if (std::fabs(den) < 1e-12f)
        return 0;
    const Point3 w = v0 - Point3(a.u, a.v, a.h);
    const float s = (w % nrm) / den;
    if (!(s >= 0.0f && s <= 1.0f))
        return 0;
    const float t = a.t + s * (b.t - a.t);
    if (t < q.tMin || t > q.tMax)
        return 0;
    // A piece that runs along an edge of the micro-triangle (a ray parallel to the
    // displacement direction starting on a grid line has no other micro-triangle to go to)
    // still meets it: the edges are closed by a small tolerance.
    constexpr float kEdge = 1e-5f;
    const Point3 qv = w ^ dd;
    const float b1 = (qv % e2) / den;
    if (!(b1 >= -kEdge && b1 <= 1.0f + kEdge))
        return 0;
    const float b2 = -(qv % e1) / den;
    if (!(b2 >= -kEdge && b1 + b2 <= 1.0f + kEdge))
        return 0;
    hit.t = t;
    hit.element = id;
    hit.local[0] = static_cast<float>(I);
    hit.local[1] = static_cast<float>(J);
    hit.local[2] = static_cast<float>(K);
    const float gu = v0.x + b1 * e1.x + b2 * e2.x;
    const float gv = v0.y + b1 * e1.y + b2 * e2.y;
    const Point3 bc = gridBarycentrics(*q.face, gu, gv);
    hit.b[0] = bc.x;
    hit.b[1] = bc.y;
    hit.b[2] = bc.z;
    return 1;
}

int DisplacementGrid::walkMicroTriangles(DisplacedRay& q, PrismPoint a, PrismPoint b) const {
    if (q.tMax < a.t || b.t < q.tMin)
        return 0;
    if (a.t < q.tMin)
        a = lerp(a, b, (q.tMin - a.t) * (1.0f / (b.t - a.t)));
    if (q.tMax < b.t)
        b = lerp(a, b, (q.tMax - a.t) * (1.0f / (b.t - a.t)));

    const std::int32_t n = faceSubdivs;
    const float fn = static_cast<float>(n);
    const float start[3] = {a.u, a.v, fn - a.u - a.v};
    const float delta[3] = {b.u - a.u, b.v - a.v, fn - (b.u + b.v) - start[2]};
    float inv[3];
    int step[3];
    for (int c = 0; c < 3; c++) {
        if (delta[c] > 1e-6f) {
            inv[c] = 1.0f / delta[c];
            step[c] = 1;
        } else if (delta[c] < -1e-6f) {
            inv[c] = 1.0f / delta[c];
            step[c] = -1;
        } else {
            inv[c] = 0.0f;
            step[c] = 0;
        }
    }

    // Start micro-triangle. A start on a grid vertex (or a line crossing) lies in several; the
    // one the piece moves into is found a little further along it.
    std::int32_t idx[3] = {floorPrime(start[0]), floorPrime(start[1]), floorPrime(start[2])};
    std::int32_t sum = idx[0] + idx[1] + idx[2];
    if (sum != n - 1 && sum != n - 2) {
        const float len = std::max({std::fabs(delta[0]), std::fabs(delta[1]), 1e-6f});
        const float e = std::min(1e-3f / len, 0.5f);
        const float nudged[3] = {start[0] + e * delta[0], start[1] + e * delta[1],
                                 fn - (start[0] + e * delta[0]) - (start[1] + e * delta[1])};
        for (int c = 0; c < 3; c++)
            idx[c] = floorPrime(nudged[c]);
        sum = idx[0] + idx[1] + idx[2];
        if (sum != n - 1 && sum != n - 2)
            idx[2] = n - 1 - idx[0] - idx[1]; // no movement: the upward one at the vertex
        sum = idx[0] + idx[1] + idx[2];
    }
    if (sum != n - 1)
        for (std::int32_t& i : idx)
            i += 1;
    std::int32_t& I = idx[0];
    std::int32_t& J = idx[1];
    std::int32_t& K = idx[2];

    auto vertex = [&](std::int32_t i, std::int32_t j) {
        return Point3(static_cast<float>(i), static_cast<float>(j),
                      vertexValue(i, j, *q.face, q.faceBuffer, q.path, q.time));
    };
    Point3 v0 = vertex(I, J), v1 = vertex(n - J - K, J), v2 = vertex(I, n - K - I);

    auto crossing = [&](int c) {
        return inv[c] == 0.0f ? kNoCrossing
                              : (static_cast<float>(idx[c]) - start[c]) * inv[c];
    };
    int last = 0;
    float best = kNoCrossing;
    for (int c = 0; c < 3; c++) {
        const float tc = crossing(c);
        if (tc < best) {
            best = tc;
            last = c;
        }
    }
    float s = 0.0f;
    // A piece crosses at most n + 1 lines of each family.
    for (std::int64_t guard = 3 * std::int64_t(n) + 8; guard > 0; guard--) {
        if (hitMicroTriangle(I, J, K, v0, v1, v2, q, a, b))
            return 1;
        const int a1 = (last + 1) % 3, a2 = (last + 2) % 3;
        const float t1 = crossing(a1), t2 = crossing(a2);
        int c = -1;
        float tc = 0.0f;
        if (s < t1 && t1 < 1.0f) {
            c = a1;
            tc = t1;
        }
        if (s < t2 && (c >= 0 ? t2 < tc : t2 < 1.0f)) {
            c = a2;
            tc = t2;
        }
        if (c < 0)
            return 0;
        const std::int32_t st = step[c];
        for (int k = 0; k < 3; k++)
            if (k != c)
                idx[k] -= st;
        switch (c) {
        case 0:
            std::swap(v0, v2);
            v1 = vertex(n - J - K, J);
            break;
        case 1: {
            const Point3 old0 = v0;
            v0 = v1;
            v1 = old0;
            v2 = vertex(I, n - K - I);
            break;
        }
        default: {
            const Point3 old1 = v1;
            v1 = v2;
            v2 = old1;
            v0 = vertex(I, J);
            break;
        }
        }
        s = tc;
        last = c;
        if (s >= 1.0f)
            return 0;
    }
    return 0;
}
