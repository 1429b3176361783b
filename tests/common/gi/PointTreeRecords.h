#pragma once
// Records, queries and filters of the GI point-tree tests: surfaces of records with normals, and
// filters by id and by normal.

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "common/gi/PointSearchIndex.h"
#include "common/gi/PointTree.h"

namespace pointtree_test {

// A record with the layout the tree reads: position in words 0-2, normal in 3-5, the squared
// radius in word 6.
struct Rec {
    float position[3];
    float normal[3];
    float radiusSq;
    int id;
};

using Tree = PointTree<Rec>;
using Query = Tree::Query;
using Entry = Tree::Entry;

inline Rec rec(float x, float y, float z, int id = 0) {
    return Rec{{x, y, z}, {0, 0, 1}, 0.0f, id};
}

inline Query query(const float p[3], const float n[3], int k, float c, float radiusSq,
                   Entry* entries) {
    Query q{};
    std::copy(p, p + 3, q.position);
    std::copy(n, n + 3, q.normal);
    q.maxCount = k;
    q.flattenFactor = c;
    q.radiusSq = radiusSq;
    q.entries = entries;
    return q;
}

// Records on surfaces: the faces of a unit cube and a sphere inside it, with their normals.
inline std::vector<Rec> surfaceRecords(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<Rec> out;
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        Rec r{};
        r.id = i;
        if (i % 3 == 0) {
            const float z = 2 * u(rng) - 1, phi = 6.2831853f * u(rng);
            const float s = std::sqrt(std::max(0.0f, 1 - z * z));
            const float nrm[3] = {s * std::cos(phi), s * std::sin(phi), z};
            for (int a = 0; a < 3; a++) {
                r.normal[a] = nrm[a];
                r.position[a] = 0.5f + 0.3f * nrm[a];
            }
        } else {
            const int face = static_cast<int>(u(rng) * 6) % 6;
            const int axis = face / 2;
            for (int a = 0; a < 3; a++) {
                r.position[a] = u(rng);
                r.normal[a] = 0;
            }
            r.position[axis] = static_cast<float>(face % 2);
            r.normal[axis] = face % 2 ? -1.0f : 1.0f;
        }
        out.push_back(r);
    }
    return out;
}

struct OddIds {
    bool accept(const Rec& r) const { return (r.id & 1) != 0; }
};

// Filters that the search layout can partly or wholly answer from its copy of the normal.
struct FacingFilter {
    static constexpr bool kNormalDecides = true;
    float normal[3];
    bool acceptNormal(const float* n) const {
        return n[0] * normal[0] + n[1] * normal[1] + n[2] * normal[2] >= facingLimit();
    }
    bool accept(const Rec& r) const { return acceptNormal(r.normal); }
    // acceptNormal takes the normals whose dot product with this one reaches the limit.
    const float* facingNormal() const { return normal; }
    float facingLimit() const { return 0.5f; }
};
struct FacingOddIds {
    float normal[3];
    bool acceptNormal(const float* n) const {
        return n[0] * normal[0] + n[1] * normal[1] + n[2] * normal[2] >= 0.0f;
    }
    bool accept(const Rec& r) const { return acceptNormal(r.normal) && (r.id & 1) != 0; }
};

} // namespace pointtree_test
