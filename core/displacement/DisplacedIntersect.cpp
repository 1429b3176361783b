// The ray test of one displaced face: the ray is clipped to the face's prism, the inside is cut
// into segments between consecutive prism crossings (nearest first), each segment is split
// into straight pieces in map-plane and height coordinates, and the pieces go to the traversal
// of the mapping mode. The first piece that reports a hit ends the search.

#include <cmath>

#include "common/displacement/DisplacementGrid.h"

namespace {

// Upper tolerance for s and for barycentrics, used with a lower one of -1e-6, so that a crossing
// on an edge shared by two surfaces is not lost to rounding on both.
constexpr double kOnePlus = 1.0000009536743164; // 1 + 2^-20

struct Vec {
    double x, y, z;
};
inline Vec vec(const Point3& p) { return {p.x, p.y, p.z}; }
inline Vec operator-(const Vec& a, const Vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec operator+(const Vec& a, const Vec& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec operator*(const Vec& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec cross(const Vec& a, const Vec& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// One crossing of the ray with the prism's boundary: barycentrics of vertices 1 and 2, height
// along the interpolated normal, ray parameter. Vertex 0 has the weight 1 − b1 − b2.
struct Candidate {
    float b1, b2, h, t;
};

// The side surface S(s, h) = Pa + s·dP + h·(Na + s·dN) against the ray: up to two crossings.
// naxd and nbxd are Na × D and Nb × D (shared by the two sides at each vertex).
int intersectPrismSide(const Vec& pa, const Vec& na, const Vec& pb, const Vec& nb,
                       const Vec& naxd, const Vec& nbxd, const Vec& o, const Vec& d, float hMin,
                       float hMax, double out[2][3]) {
    // Setting S(s, h) = o + t·d and multiplying by N(s) × d, which is perpendicular to both N(s)
    // and d, removes h and t. What remains is (Na × D + s·dN × D)·(w + s·dP) = 0, the quadratic
    // a2·s² + a1·s + a0.
    const Vec dP = pb - pa, dN = nb - na, w = pa - o;
    const Vec dnxd = nbxd - naxd;
    const double a2 = dot(dnxd, dP);
    const double a1 = dot(dnxd, w) + dot(naxd, dP);
    const double a0 = dot(naxd, w);
    double roots[2];
    int count = 0;
    // With equal normals at both vertices dN is zero, the side is flat and the equation becomes
    // linear. When a1 vanishes too, the ray is parallel to the side, and the other surfaces have
    // to supply the crossings.
    if (std::fabs(a2) >= 1e-12) {
        const double disc = a1 * a1 - 4.0 * a2 * a0;
        if (disc >= 0.0) {
            const double sq = std::sqrt(disc);
            roots[count++] = -(a1 + sq) / (2.0 * a2);
            roots[count++] = (sq - a1) / (2.0 * a2);
        }
    } else if (std::fabs(a1) >= 1e-6) {
        roots[count++] = -a0 / a1;
    }
    int found = 0;
    const double dd = dot(d, d);
    for (int i = 0; i < count; i++) {
        const double s = roots[i];
        if (!(s >= -1e-6 && s <= kOnePlus))
            continue;
        const Vec nn = na + dN * s;
        const Vec qq = pa + dP * s - o;
        // At a known s, h·nn + qq = t·d is left; its dot products with d and with nn give two
        // equations for h and t. den is minus the squared length of d × nn, so it vanishes when
        // the ray runs along the normal there.
        const double dn = dot(d, nn), nq = dot(nn, qq), dq = dot(d, qq), n2 = dot(nn, nn);
        const double den = dn * dn - dd * n2;
        if (std::fabs(den) < 1e-12)
            continue;
        const double h = (dd * nq - dn * dq) / den;
        const double t = (dn * nq - n2 * dq) / den;
        if (h >= double(hMin) - 1e-6 && h <= double(hMax) + 1e-6) {
            out[found][0] = s;
            out[found][1] = h;
            out[found][2] = t;
            found++;
        }
    }
    return found;
}

bool intersectCapTriangle(const Vec& p0, const Vec& p1, const Vec& p2, const Vec& o,
                          const Vec& d, double& b1, double& b2, double& t) {
    const Vec e1 = p1 - p0, e2 = p2 - p0;
    const Vec nrm = cross(e1, e2);
    const double den = dot(nrm, d);
    if (std::fabs(den) < 1e-12)
        return false;
    const Vec w = p0 - o;
    const Vec q = cross(w, d);
    b1 = dot(q, e2) / den;
    b2 = -dot(q, e1) / den;
    t = dot(nrm, w) / den;
    return b1 >= -1e-6 && b1 <= kOnePlus && b2 >= -1e-6 && b1 + b2 <= kOnePlus;
}

} // namespace

int DisplacementGrid::intersectFace(DisplacedRay& q) {
    const DisplacedFace& f = *q.face;
    // This also stops a NaN range and the empty range 1 … −1 that computeFaceBounds gives a face
    // on a map without cells.
    if (!(f.hMin <= f.hMax))
        return 0;
    const Vec o = vec(q.origin), d = vec(q.dir);
    Vec p[3], nv[3], nxd[3];
    for (int k = 0; k < 3; k++) {
        p[k] = vec(f.p[k]);
        nv[k] = vec(f.n[k]);
        nxd[k] = cross(nv[k], d);
    }
    // Eight is the most there can be: two crossings on each of the three sides and one on each of
    // the two caps.
    Candidate cand[8];
    int count = 0;

    // Sides 0→1, 1→2, 2→0.
    for (int k = 0; k < 3; k++) {
        const int k1 = (k + 1) % 3;
        double x[2][3];
        const int found = intersectPrismSide(p[k], nv[k], p[k1], nv[k1], nxd[k], nxd[k1], o, d,
                                             f.hMin, f.hMax, x);
        for (int i = 0; i < found; i++) {
            const float s = static_cast<float>(x[i][0]);
            Candidate& c = cand[count++];
            // On side 1→2, s = 0.25 gives b1 = 0.75 and b2 = 0.25, which leaves vertex 0 no
            // weight.
            c.b1 = k == 0 ? s : k == 1 ? 1.0f - s : 0.0f;
            c.b2 = k == 0 ? 0.0f : k == 1 ? s : 1.0f - s;
            c.h = static_cast<float>(x[i][1]);
            c.t = static_cast<float>(x[i][2]);
        }
    }
    // Bottom and top caps.
    for (const float h : {f.hMin, f.hMax}) {
        double b1, b2, t;
        if (intersectCapTriangle(p[0] + nv[0] * h, p[1] + nv[1] * h, p[2] + nv[2] * h, o, d, b1,
                                 b2, t))
            cand[count++] = {static_cast<float>(b1), static_cast<float>(b2), h,
                             static_cast<float>(t)};
    }
    // A segment needs two ends. The cache is asked only after this test, so a ray that misses the
    // prism does not push another face's buffer out.
    if (count < 2)
        return 0;
    for (int i = 0; i + 1 < count; i++)
        for (int j = i + 1; j < count; j++)
            if (cand[j].t < cand[i].t)
                std::swap(cand[i], cand[j]);

    q.faceBuffer = nullptr;
    q.nodePairs = nullptr;
    if (!is2D() && (acceleration == 1 || acceleration == 2))
        if (TessellationCache* cache = threadCache())
            q.faceBuffer = cache->faceBuffer(f);

    const float fn = static_cast<float>(faceSubdivs);
    // Grid coordinates of a crossing, the inverse of gridBarycentrics: in 3-D mapping with
    // faceSubdivs = 8, b1 = 0.25 becomes u = 2.
    auto toPoint = [&](const Candidate& c) {
        PrismPoint pp;
        if (is2D()) {
            pp.u = f.uv[0].x + c.b1 * (f.uv[1].x - f.uv[0].x) + c.b2 * (f.uv[2].x - f.uv[0].x);
            pp.v = f.uv[0].y + c.b1 * (f.uv[1].y - f.uv[0].y) + c.b2 * (f.uv[2].y - f.uv[0].y);
        } else {
            pp.u = fn * c.b1;
            pp.v = fn * c.b2;
        }
        pp.h = c.h;
        pp.t = c.t;
        return pp;
    };
    for (int i = 0; i + 1 < count; i++) {
        const Candidate& c0 = cand[i];
        const Candidate& c1 = cand[i + 1];
        // A segment that overlaps the ray's interval is passed on uncut: with tMin = 2 and tMax =
        // 5, one from 4 to 7 goes on whole.
        if (!(c1.t >= q.tMin && c0.t <= q.tMax))
            continue;
        const float mb1 = (c0.b1 + c1.b1) * 0.5f, mb2 = (c0.b2 + c1.b2) * 0.5f;
        if (!(mb1 >= 0.0f && mb1 <= 1.0f && mb2 >= 0.0f && mb1 + mb2 <= 1.0f))
            continue;
        if (traceSegment(q, toPoint(c0), toPoint(c1)))
            return 1;
    }
    return 0;
}

int DisplacementGrid::tracePiece(DisplacedRay& q, const PrismPoint& a, const PrismPoint& b,
                                 bool split) {
    if (is2D())
        return gridSize > 0 ? traceTileColumns(q, a, b) : 0;
    // Only pieces of a split segment start at the quadtree; with precision below 2, or ends of
    // nearly equal height, the micro-triangles are walked even at acceleration 2.
    if (acceleration == 2 && split)
        return startQuadtree(q, a, b);
    return walkMicroTriangles(q, a, b);
}

// Where the vertex normals differ, the ray is in general a curve in (u, v, h). It is approximated
// by up to precision straight pieces at equal height steps: 4 pieces from h = 0 to 1 meet at 0.25,
// 0.5 and 0.75.
int DisplacementGrid::traceSegment(DisplacedRay& q, const PrismPoint& a, const PrismPoint& b) {
    const int pieces = precision;
    if (pieces < 2 || std::fabs(a.h - b.h) < 1e-6f)
        return tracePiece(q, a, b, false);
    const DisplacedFace& f = *q.face;
    const float fn = static_cast<float>(faceSubdivs);
    PrismPoint cur = a;
    const float inv = 1.0f / static_cast<float>(pieces);
    for (int k = 1; k < pieces; k++) {
        const float hk = a.h + (b.h - a.h) * (static_cast<float>(k) * inv);
        // The ray against the triangle at height hk; its crossing is the piece's end.
        const Point3 q0 = f.p[0] + f.n[0] * hk, q1 = f.p[1] + f.n[1] * hk,
                     q2 = f.p[2] + f.n[2] * hk;
        // The equations of intersectCapTriangle in float, with ^ as cross and % as dot product.
        // den is not tested, since the isfinite checks catch the infinities and NaNs of a zero
        // den; barycentrics outside the triangle are kept.
        const Point3 e1 = q1 - q0, e2 = q2 - q0;
        const Point3 nrm = e1 ^ e2;
        const float den = nrm % q.dir;
        const Point3 w = q0 - q.origin;
        const Point3 qq = w ^ q.dir;
        const float tk = (nrm % w) / den;
        const float b1 = (qq % e2) / den;
        const float b2 = -(qq % e1) / den;
        // A ray parallel to this level has no split point: the longer piece is traced.
        if (!std::isfinite(tk) || !std::isfinite(b1) || !std::isfinite(b2))
            continue;
        PrismPoint m;
        if (is2D()) {
            m.u = f.uv[0].x + b1 * (f.uv[1].x - f.uv[0].x) + b2 * (f.uv[2].x - f.uv[0].x);
            m.v = f.uv[0].y + b1 * (f.uv[1].y - f.uv[0].y) + b2 * (f.uv[2].y - f.uv[0].y);
        } else {
            m.u = fn * b1;
            m.v = fn * b2;
        }
        m.h = hk;
        m.t = tk;
        if (tracePiece(q, cur, m, true))
            return 1;
        cur = m;
    }
    return tracePiece(q, cur, b, true);
}
