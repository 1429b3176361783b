// Points and normals of the displaced surface of a face, for shading a hit and for the
// instance's point queries: from the sample array in 2-D mapping, through the modifier's
// evaluator in 3-D mapping. Read-only; any number of threads at once.

#include <cmath>

#include "common/displacement/DisplacementEvaluator.h"
#include "common/displacement/DisplacementGrid.h"

namespace {

Point3 blend(const Point3 x[3], const Point3& b) { return x[0] * b.x + x[1] * b.y + x[2] * b.z; }

} // namespace

Point3 projectOntoPlaneKeepLength(const Point3& v, const Point3& n) {
    const Point3 p = v - n * (v % n);
    const float lp = p.Length();
    // A vector along the normal has no direction in the plane: it is kept as it is.
    if (!(lp > 0.0f) || !std::isfinite(lp))
        return v;
    return p * (v.Length() / lp);
}

Point3 DisplacementGrid::gridPoint2D(const DisplacedFace& face, std::int32_t x,
                                     std::int32_t y) const {
    const float s = gridSize > 0 ? sample(x, y) : 0.0f;
    const Point3 b = gridBarycentrics(face, static_cast<float>(x), static_cast<float>(y));
    return blend(face.p, b) + blend(face.n, b) * s;
}

Point3 DisplacementGrid::gridNormal2D(const DisplacedFace& face, float x, float y) const {
    const Point3 b = gridBarycentrics(face, x, y);
    const Point3 n = blend(face.n, b);
    const Point3 tu = projectOntoPlaneKeepLength(blend(face.dpdu, b), n);
    const Point3 tv = projectOntoPlaneKeepLength(blend(face.dpdv, b), n);
    float gu = 0.0f, gv = 0.0f;
    if (evaluator && gridSize > 0) {
        const float invR = 1.0f / static_cast<float>(gridSize);
        evaluator->gradient(x * invR, y * invR, 0.5f * invR, amount, gu, gv);
    }
    return (tu + n * gu) ^ (tv + n * gv);
}

Point3 DisplacementGrid::gridPoint3D(const DisplacedFace& face, const DisplacementFacePath* path,
                                     std::int32_t i, std::int32_t j, float time) const {
    const Point3 b = gridBarycentrics(face, static_cast<float>(i), static_cast<float>(j));
    const float h = evaluator ? evaluator->evalAtBary(face, path, b, time) * amount + shift : 0.0f;
    return blend(face.p, b) + blend(face.n, b) * h;
}

Point3 DisplacementGrid::gridNormal3D(const DisplacedFace& face, const DisplacementFacePath* path,
                                      const Point3& bary, float time) const {
    if (!evaluator)
        return (face.p[1] - face.p[0]) ^ (face.p[2] - face.p[0]);
    return evaluator->normalAtBary(face, path, bary,
                                   (1.0f / static_cast<float>(faceSubdivs)) * 0.5f, amount, time);
}

float DisplacementGrid::height2D(float u, float v) const {
    if (!is2D() || gridSize <= 0)
        return 0.0f;
    const std::int32_t x = floorPrime(u), y = floorPrime(v);
    const float fu = u - static_cast<float>(x), fv = v - static_cast<float>(y);
    const float h00 = sample(x, y), h10 = sample(x + 1, y);
    const float h01 = sample(x, y + 1), h11 = sample(x + 1, y + 1);
    if (fu + fv >= 1.0f)
        return (fu + fv - 1.0f) * h11 + (1.0f - fu) * h01 + (1.0f - fv) * h10;
    return (1.0f - fu - fv) * h00 + fu * h10 + fv * h01;
}
