#pragma once
// The orthonormal frame about a unit normal that every tangent-plane and hemisphere
// computation of GI uses: tangent = n x A normalised, with the fixed A = (0.643782, 0.98432,
// 0.324632), or n x B with B = (0.432902, 0.43223, 0.908953) when |n x A|^2 < 1e-12 (without
// a second test); bitangent = n x tangent normalised. Neither A nor B is normalised first.

#include "host/core/Point.h"

struct TangentFrame {
    Point3 tangent;
    Point3 bitangent;
    Point3 normal;
};

inline TangentFrame tangentFrame(const Point3& n) {
    constexpr Point3 kA{0.6437820196151733f, 0.9843199849128723f, 0.3246319890022278f};
    constexpr Point3 kB{0.4329020082950592f, 0.43222999572753906f, 0.9089530110359192f};
    Point3 t = n ^ kA;
    if (t.LengthSquared() < 1e-12f)
        t = n ^ kB;
    TangentFrame f;
    f.tangent = t / t.Length();
    f.bitangent = (n ^ f.tangent).Normalize();
    f.normal = n;
    return f;
}
