/*
 * Estimates irradiance at a query point from nearby stored samples in three ways: a weighted
 * average, a least-squares plane fit, and a barycentric blend over a triangle of samples around
 * the point. A further function uses the same plane sums to measure how fast irradiance changes
 * there. Colours that are blended are first turned to the shading normal by correctedColour, and
 * the average and both fits weigh samples with sampleWeight. The fits and the triangle search work
 * in tangent-plane coordinates with the query at the origin. Working buffers are per thread and
 * reused, and the three interpolators need at least one entry.
 */
#include "common/gi/Interpolation.h"

#include <cmath>
#include <vector>

#include "common/gi/Hull2D.h"
#include "common/gi/TangentFrame.h"

namespace {

Point3 vec(const float* v) {
    return {v[0], v[1], v[2]};
}

// Weight of entry i: the neighbour weight times n . n_i, raised to 0 when negative.
float sampleWeight(const SampleQuery& q, const SampleEntry& e, bool useSampleRadius) {
    // Distance and radius both enter neighbourWeight squared, so the weight falls linearly in
    // squared distance: a sample at half the radius has ratio 0.25 and weighs about 0.75, not 0.5.
    const float M = useSampleRadius ? e.record->radiusSq : q.radiusSq;
    float w = neighbourWeight(e.distSq, M) * (vec(q.normal) % vec(e.record->normal));
    return w > 0.0f ? w : 0.0f;
}

struct Planar {
    float x, y;
};

// Drops the offset along the frame normal. Subtracting the query position puts the query at (0,
// 0), which is why the plane fit needs only its constant term and the triangle search looks for
// the origin.
Planar planar(const TangentFrame& f, const SampleQuery& q, const IrradianceSample& s) {
    const Point3 d = vec(s.position) - vec(q.position);
    return {d % f.tangent, d % f.bitangent};
}

// The buffers are separate because several are in use at once: the triangle search grows uses
// while it still reads its caller's delone and skip. Old contents survive between calls, so each
// user fills its first n elements before reading them.
struct InterpolationScratch {
    std::vector<PlanarPoint> points;
    std::vector<std::int32_t> hull;
    std::vector<float> weights;
    std::vector<float> delone;
    std::vector<std::uint8_t> skip;
    std::vector<int> uses;
};

InterpolationScratch& scratch() {
    thread_local InterpolationScratch s;
    return s;
}

// Never shrinks the vector. Growing may move the storage, so a pointer taken earlier from the same
// vector must not be used after another call on it.
template <class T> T* grown(std::vector<T>& v, size_t n) {
    if (v.size() < n)
        v.resize(n);
    return v.data();
}

float channel(const Color& c, int j) {
    return j == 0 ? c.r : (j == 1 ? c.g : c.b);
}

Color storedIrradiance(const IrradianceSample& s) {
    return {s.irradiance[0], s.irradiance[1], s.irradiance[2]};
}

// The gradient correction can push a dark channel below zero: 0.1 corrected by -0.3 comes out as
// 0, not -0.2.
Color nonNegative(Color c) {
    c.r = c.r < 0 ? 0 : c.r;
    c.g = c.g < 0 ? 0 : c.g;
    c.b = c.b < 0 ? 0 : c.b;
    return c;
}

// The weighted sums of the plane fit a + b x + c y.
struct PlaneSums {
    // These form the symmetric matrix with rows (sxx sxy sx), (sxy syy sy), (sx sy sw); X, Y and C
    // are its right-hand sides for each colour channel. A sample must go into addPoint and
    // addValue with the same weight and position, or the system no longer describes one fit.
    float sxx = 0, sxy = 0, syy = 0, sx = 0, sy = 0, sw = 0;
    float X[3] = {}, Y[3] = {}, C[3] = {};
    // Zero when the weighted points lie on one line, so callers test it before dividing. Points
    // (-1, 0) and (1, 0) with weight 1 give sxx = 2, sw = 2 and the rest 0, hence 0.
    float determinant() const {
        return sxx * (syy * sw - sy * sy) + sxy * (sy * sx - sw * sxy) + sx * (sxy * sy - syy * sx);
    }
    void addPoint(float w, float x, float y) {
        sxx += w * x * x;
        sxy += w * x * y;
        syy += w * y * y;
        sx += w * x;
        sy += w * y;
        sw += w;
    }
    void addValue(int j, float w, float v, float x, float y) {
        X[j] += w * v * x;
        Y[j] += w * v * y;
        C[j] += w * v;
    }
    // The plane's constant term by Cramer's rule.
    float constant(int j, float det) const {
        // The constant term is the plane's height at the query. Points (1, 0), (0, 1), (-1, -1)
        // with values 1, 2, 3 and weight 1 give det = 9 and a numerator of 24 - 6 = 18, so the
        // result is 2.
        return (sxx * (syy * C[j] - sy * Y[j]) + sxy * (sy * X[j] - sxy * C[j]) +
                sx * (sxy * Y[j] - syy * X[j])) /
               det;
    }
};

} // namespace

float neighbourWeight(float dist, float R) {
    const float a = std::fabs(dist);
    // Beyond the radius the weight carries on from 0.001 and fades, so distant samples still count
    // when nothing nearer does: R = 4 and dist = 8 give 0.0005.
    if (R < a)
        return 0.001f * R / a;
    if (!(R > 0.0f))
        return 0.0f; // R = 0 with dist = 0: undefined, no weight
    // A negative distance marks a sample that may contribute only marginally: with R = 4, dist =
    // -1 gives 0.00075 where dist = 1 gives about 0.75.
    if (dist < 0.0f)
        return 0.001f * (1.0f + dist / R);
    // Runs from 1 at the point to 0.001 at the radius, where it meets the value of the outer
    // branch.
    return 1.0f - 0.999f * dist / R;
}

Color correctedColour(const IrradianceSample& s, const Point3& shadingNormal, bool second) {
    const float* irr = second ? s.irradiance2 : s.irradiance;
    const float(*g)[3] = second ? s.gradient2 : s.gradient;
    // Equal normals make this cross product zero and leave the stored colour unchanged. The
    // operand order fixes the sign of the correction, so it has to agree with the way the
    // gradients were stored.
    const Point3 turn = vec(s.normal) ^ shadingNormal;
    return {irr[0] + vec(g[0]) % turn, irr[1] + vec(g[1]) % turn, irr[2] + vec(g[2]) % turn};
}

void interpolateWeightedAverage(Color& result, const SampleQuery& q, const Point3& s,
                                bool useSampleRadius, Color* result2) {
    double sw = 0, c1[3] = {0, 0, 0}, c2[3] = {0, 0, 0};
    // Lower than any weight sampleWeight returns, so a best entry exists even when all weights are
    // 0; the strict comparison then keeps the first.
    float best = -1e18f;
    int bestIndex = 0;
    for (int i = 0; i < q.count; i++) {
        const SampleEntry& e = q.entries[i];
        const float w = sampleWeight(q, e, useSampleRadius);
        if (w > best) {
            best = w;
            bestIndex = i;
        }
        if (w > 0) {
            const Color a = correctedColour(*e.record, s, false);
            const Color b = correctedColour(*e.record, s, true);
            sw += w;
            for (int j = 0; j < 3; j++) {
                c1[j] += double(w) * channel(a, j);
                c2[j] += double(w) * channel(b, j);
            }
        }
    }
    if (sw >= 1e-12) {
        result = nonNegative(Color(float(c1[0] / sw), float(c1[1] / sw), float(c1[2] / sw)));
        if (result2)
            *result2 = nonNegative(Color(float(c2[0] / sw), float(c2[1] / sw), float(c2[2] / sw)));
    } else {
        // The weights vanish when, for example, the sample normals all face away from the query
        // normal. Dividing by their sum would be meaningless, so one stored colour is used without
        // correction.
        result = storedIrradiance(*q.entries[bestIndex].record);
    }
}

// Fits a weighted plane to each colour channel over the tangent plane and reads it at the query.
// When the samples can't fix a plane it falls back to the weighted mean, and when the weights are
// unusable too, to the first entry.
void interpolateLeastSquares(Color& result, const SampleQuery& q, const Point3& s,
                             const Point3& frameNormal, bool useSampleRadius,
                             bool useVoronoiWeights, Color* result2) {
    const TangentFrame f = tangentFrame(frameNormal);
    const size_t n = static_cast<size_t>(q.count);
    InterpolationScratch& sc = scratch();
    PlanarPoint* pts = grown(sc.points, n);
    float* w = grown(sc.weights, n);
    for (size_t i = 0; i < n; i++) {
        const Planar p = planar(f, q, *q.entries[i].record);
        pts[i] = {p.x, p.y, 0.0f};
        w[i] = sampleWeight(q, q.entries[i], useSampleRadius);
    }
    // Scaling by cell area keeps a dense cluster from outvoting sparse samples. A lone sample has
    // a cell of area 0, so its weight becomes 0 and the code ends in the first-entry fallback.
    if (useVoronoiWeights) {
        std::int32_t* hull = grown(sc.hull, n + 2);
        int hullCount = 0;
        convexHull2D(pts, q.count, hull, hullCount);
        for (size_t i = 0; i < n; i++)
            w[i] *= static_cast<float>(
                voronoiCell2D(static_cast<int>(i), pts, q.count, hull, hullCount));
    }
    // The range of the stored, uncorrected colours, used below to limit the fitted result.
    float lo[3] = {1e18f, 1e18f, 1e18f}, hi[3] = {0, 0, 0};
    PlaneSums a, b;
    for (size_t i = 0; i < n; i++) {
        const IrradianceSample& r = *q.entries[i].record;
        for (int j = 0; j < 3; j++) {
            lo[j] = std::fmin(lo[j], r.irradiance[j]);
            hi[j] = std::fmax(hi[j], r.irradiance[j]);
        }
        const Color c1 = correctedColour(r, s, false);
        a.addPoint(w[i], pts[i].x, pts[i].y);
        for (int j = 0; j < 3; j++)
            a.addValue(j, w[i], channel(c1, j), pts[i].x, pts[i].y);
        if (result2) {
            const Color c2 = correctedColour(r, s, true);
            for (int j = 0; j < 3; j++)
                b.addValue(j, w[i], channel(c2, j), pts[i].x, pts[i].y);
        }
    }
    const float det = a.determinant();
    float r1[3], r2[3];
    // A smaller determinant means the weighted samples are nearly collinear or carry too little
    // weight, and the division would blow up rounding errors.
    if (std::fabs(det) >= 1e-6f) {
        // b shares a's point sums.
        b.sxx = a.sxx, b.sxy = a.sxy, b.syy = a.syy, b.sx = a.sx, b.sy = a.sy, b.sw = a.sw;
        for (int j = 0; j < 3; j++) {
            r1[j] = a.constant(j, det);
            r2[j] = b.constant(j, det);
        }
    } else if (a.sw >= 1e-6f && a.sw <= 100000.0f) {
        // The mean treats the surface as flat: values 1 and 3 with equal weights give 2 wherever
        // the two samples lie.
        for (int j = 0; j < 3; j++) {
            r1[j] = a.C[j] / a.sw;
            r2[j] = b.C[j] / a.sw;
        }
    } else {
        result = storedIrradiance(*q.entries[0].record);
        return;
    }
    // A plane can overshoot when the query lies outside the samples, so the first colour is held
    // within the stored range.
    for (int j = 0; j < 3; j++) {
        if (r1[j] > hi[j])
            r1[j] = hi[j];
        if (r1[j] < lo[j])
            r1[j] = lo[j];
    }
    result = Color(r1[0], r1[1], r1[2]);
    if (result2)
        *result2 = nonNegative(Color(r2[0], r2[1], r2[2]));
}

// Starts from points 0, 1 and 2 and swaps in one point at a time while the triangle keeps
// containing (qx, qy), moving towards a triangle whose circumcircle holds no other point. The
// first three points must form a proper triangle around the query. The weights are written only
// when a point is accepted, so the caller sets them beforehand.
void findDeloneTriangle(const float (*P)[2], const std::uint8_t* skip, int n, float qx, float qy,
                        int tri[3], float weights[3]) {
    InterpolationScratch& sc = scratch();
    int* uses = grown(sc.uses, static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        uses[i] = 0;
    int T[3] = {0, 1, 2};
    struct Circle {
        double cx, cy, r2, det;
    };
    // Walks from the midpoint of the first edge along its perpendicular to the circumcentre.
    // Corners (0, 0), (2, 0), (0, 2) give det = 4, t2 = 0.5, centre (1, 1) and r2 = 2. Collinear
    // corners make det 0 and the centre unusable, hence the det test before a new circle is
    // adopted.
    auto circle = [&](const int* t) {
        const double ux = double(P[t[1]][0]) - P[t[0]][0], uy = double(P[t[1]][1]) - P[t[0]][1];
        const double vx = double(P[t[2]][0]) - P[t[0]][0], vy = double(P[t[2]][1]) - P[t[0]][1];
        const double det = ux * vy - uy * vx;
        const double t2 = -(vx * (ux - vx) + vy * (uy - vy)) / (2 * det);
        const double cx = P[t[0]][0] + ux / 2 + t2 * -uy, cy = P[t[0]][1] + uy / 2 + t2 * ux;
        const double dx = cx - P[t[0]][0], dy = cy - P[t[0]][1];
        return Circle{cx, cy, dx * dx + dy * dy, det};
    };
    Circle c = circle(T);
    for (int w = 0; w < n; w++) {
        if (skip[w] || w == T[0] || w == T[1] || w == T[2])
            continue;
        const double px = P[w][0], py = P[w][1];
        // A point practically at the query takes the whole weight, which avoids building sliver
        // triangles around it. The three starting corners are exempt.
        if (w >= 3 && (px - qx) * (px - qx) + (py - qy) * (py - qy) < 1e-6) {
            tri[0] = tri[1] = tri[2] = w;
            weights[0] = 1;
            weights[1] = weights[2] = 0;
            return;
        }
        // Points outside the circumcircle can't improve the triangle; the small tolerance lets
        // points on the circle through.
        if ((px - c.cx) * (px - c.cx) + (py - c.cy) * (py - c.cy) - c.r2 > 1e-12)
            continue;
        bool worked = false;
        for (int k = 0; k < 3 && !worked; k++) {
            // A failed attempt gives its count back, so uses holds the accepted swaps of a point.
            // Capping it at n bounds the restarts and guarantees an end when points on a common
            // circle keep replacing one another.
            if (uses[w] >= n)
                break;
            uses[w]++;
            int t[3] = {T[0], T[1], T[2]};
            t[k] = w;
            const double ax = P[t[0]][0], ay = P[t[0]][1];
            const double bx = double(P[t[1]][0]) - ax, by = double(P[t[1]][1]) - ay;
            const double cx = double(P[t[2]][0]) - ax, cy = double(P[t[2]][1]) - ay;
            const double d = bx * cy - by * cx;
            if (std::fabs(d) >= 1e-12) {
                const double qx0 = qx - ax, qy0 = qy - ay;
                // Barycentric coordinates of the query relative to the second and third corners;
                // the swap is kept only if the query stays inside or on the edge.
                const double bB = (qx0 * cy - qy0 * cx) / d;
                const double bC = (bx * qy0 - by * qx0) / d;
                if (bB >= 0 && bB <= 1 && bC >= 0 && bB + bC <= 1) {
                    T[0] = t[0], T[1] = t[1], T[2] = t[2];
                    weights[0] = float(1 - bB - bC);
                    weights[1] = float(bB);
                    weights[2] = float(bC);
                    worked = true;
                }
            }
            if (!worked)
                uses[w]--;
        }
        if (worked) {
            const Circle nc = circle(T);
            // Points passed over earlier may lie inside the new circle, so the scan starts again.
            // A degenerate or practically unchanged circle does not trigger this.
            if (std::fabs(nc.det) >= 1e-12 && nc.r2 > 0 && std::fabs(nc.r2 - c.r2) > 1e-6) {
                c = nc;
                w = -1; // restart the scan
            }
        }
    }
    tri[0] = T[0], tri[1] = T[1], tri[2] = T[2];
}

// Builds the point list for the search and returns entry indices, where a negative index means an
// auxiliary outer corner. The query radius must be positive because positions are divided by it.
void deloneTriangleAtQuery(const SampleQuery& q, const Point3& frameNormal, int tri[3],
                           float weights[3]) {
    const float R = std::sqrt(q.radiusSq);
    const TangentFrame f = tangentFrame(frameNormal);
    const int n = q.count + 3;
    InterpolationScratch& sc = scratch();
    auto* pts = reinterpret_cast<float(*)[2]>(grown(sc.delone, 2 * static_cast<size_t>(n)));
    std::uint8_t* skip = grown(sc.skip, static_cast<size_t>(n));
    // This large triangle encloses the origin, so the search has a valid start even if the samples
    // surround the query on one side only. Its circumcircle has centre (0, -25) and radius 125 in
    // units of the query radius.
    const float outer[3][2] = {{-100, -100}, {100, -100}, {0, 100}};
    for (int i = 0; i < 3; i++) {
        pts[i][0] = outer[i][0];
        pts[i][1] = outer[i][1];
        skip[i] = 0;
    }
    for (int i = 0; i < q.count; i++) {
        const Planar p = planar(f, q, *q.entries[i].record);
        pts[i + 3][0] = p.x / R;
        pts[i + 3][1] = p.y / R;
        skip[i + 3] = q.entries[i].distSq < 0 ? 1 : 0;
    }
    // If no sample is accepted these zeros remain, which tells interpolateDelone that the triangle
    // gave nothing.
    weights[0] = weights[1] = weights[2] = 0;
    findDeloneTriangle(pts, skip, n, 0.0f, 0.0f, tri, weights);
    // Undoes the offset of the three outer corners: list position 3 becomes entry 0, and positions
    // 0 to 2 become -3 to -1.
    for (int k = 0; k < 3; k++)
        tri[k] -= 3;
}

void interpolateDelone(Color& result, const SampleQuery& q, const Point3& s,
                       const Point3& frameNormal, Color* result2) {
    if (result2)
        *result2 = Color(0, 0, 0);
    if (!(q.radiusSq > 0.0f)) {
        // No radius to scale by: the single valid sample on the point (or the nearest).
        int best = 0;
        for (int i = 1; i < q.count; i++)
            if (q.entries[i].distSq < q.entries[best].distSq)
                best = i;
        for (int i = 0; i < q.count; i++)
            if (q.entries[i].distSq >= 0) {
                best = i;
                break;
            }
        result = correctedColour(*q.entries[best].record, s, false);
        return;
    }
    int tri[3];
    float b[3];
    deloneTriangleAtQuery(q, frameNormal, tri, b);
    Color sum(0, 0, 0);
    float sw = 0;
    for (int k = 0; k < 3; k++) {
        // Outer corners carry no colour. Their share is dropped and the rest rescaled by sw: with
        // 0.2 on an outer corner and 0.3 and 0.5 on samples, the sum is divided by 0.8.
        if (tri[k] < 0)
            continue;
        sum += correctedColour(*q.entries[tri[k]].record, s, false) * b[k];
        sw += b[k];
    }
    if (sw > 0) {
        result = sum / sw;
        return;
    }
    int best = 0;
    for (int i = 1; i < q.count; i++)
        if (q.entries[i].distSq < q.entries[best].distSq)
            best = i;
    result = correctedColour(*q.entries[best].record, s, false);
}

// Returns the slope of the fitted plane averaged over the three channels, after scale is applied
// to the colours. Slopes of 3 and 4 along the two tangent axes give a channel length of 5.
float estimateIrradianceGradient(const SampleQuery& q, const Point3& s, const Point3& frameNormal,
                                 const float scale[3]) {
    // Two samples can't determine a plane, so no change is reported.
    if (q.count <= 2)
        return 0.0f;
    const TangentFrame f = tangentFrame(frameNormal);
    float lo[3] = {1e18f, 1e18f, 1e18f}, hi[3] = {0, 0, 0};
    PlaneSums a;
    for (int i = 0; i < q.count; i++) {
        const IrradianceSample& r = *q.entries[i].record;
        const Planar p = planar(f, q, r);
        const float w = sampleWeight(q, q.entries[i], false);
        for (int j = 0; j < 3; j++) {
            lo[j] = std::fmin(lo[j], r.irradiance[j]);
            hi[j] = std::fmax(hi[j], r.irradiance[j]);
        }
        const Color c = correctedColour(r, s, false);
        a.addPoint(w, p.x, p.y);
        for (int j = 0; j < 3; j++)
            a.addValue(j, w, channel(c, j) * scale[j], p.x, p.y);
    }
    const float det = a.determinant();
    if (std::fabs(det) >= 1e-12f) {
        float sum = 0;
        for (int j = 0; j < 3; j++) {
            // Cramer's rule for the x slope, with cj below for the y slope; the constant term
            // isn't needed here.
            const float bj = (a.X[j] * (a.syy * a.sw - a.sy * a.sy) +
                              a.Y[j] * (a.sx * a.sy - a.sxy * a.sw) +
                              a.C[j] * (a.sxy * a.sy - a.sx * a.syy)) /
                             det;
            const float cj = (a.sxx * (a.Y[j] * a.sw - a.sy * a.C[j]) +
                              a.sxy * (a.C[j] * a.sx - a.sw * a.X[j]) +
                              a.sx * (a.sy * a.X[j] - a.Y[j] * a.sx)) /
                             det;
            sum += std::sqrt(bj * bj + cj * cj);
        }
        return sum / 3.0f;
    }
    // Without a usable plane, the spread of the stored colours over an area proportional to the
    // squared radius stands in for the slope.
    const float area = 9.424778f * q.radiusSq;
    if (!(area > 0.0f))
        return 1e18f; // a sample sits on the point
    return ((hi[0] - lo[0]) + (hi[1] - lo[1]) + (hi[2] - lo[2])) / area;
}
