#include "common/gi/Hull2D.h"

#include <cmath>
#include <vector>

namespace {

double side(const PlanarPoint& a, const PlanarPoint& b, const PlanarPoint& p) {
    return (double(b.x) - a.x) * (double(p.y) - a.y) - (double(b.y) - a.y) * (double(p.x) - a.x);
}

// cross(P - A, Q - A) for the partition tests.
double crossFrom(const PlanarPoint& a, const PlanarPoint& p, const PlanarPoint& q) {
    return (double(p.x) - a.x) * (double(q.y) - a.y) - (double(p.y) - a.y) * (double(q.x) - a.x);
}

struct Edge {
    float ax, ay, bx, by;
};

struct HullScratch {
    std::vector<std::int32_t> candidates;
    std::vector<Edge> edges;
    // Pending hull steps: the directed edge (a, b) with its candidates [begin, begin + n).
    struct Step {
        std::int32_t a, b;
        std::int32_t begin, n;
        std::int32_t appendAfter; // a vertex to append once the step's front part is done
    };
    std::vector<Step> steps;
};

HullScratch& scratch() {
    thread_local HullScratch s;
    return s;
}

// Appends the hull vertices strictly between a and b (ordered from b towards a) for the
// candidates cand[0 .. n-1], all strictly left of a -> b. The recursion of QuickHull runs on
// an explicit stack: each step handles the edge L -> b with the front part first, then
// appends L and goes on with a -> L and the back part.
void quickHullSide(std::int32_t a0, std::int32_t b0, const PlanarPoint* pts, std::int32_t* hull,
                   int& hullCount, std::int32_t* cand, std::int32_t n0) {
    using Step = HullScratch::Step;
    std::vector<Step>& steps = scratch().steps;
    steps.clear();
    steps.push_back({a0, b0, 0, n0, -1});
    while (!steps.empty()) {
        Step s = steps.back();
        steps.pop_back();
        if (s.a < 0) { // a deferred append
            hull[hullCount++] = s.appendAfter;
            continue;
        }
        std::int32_t* c = cand + s.begin;
        std::int32_t n = s.n;
        if (n <= 0)
            continue;
        const PlanarPoint& A = pts[s.a];
        const PlanarPoint& B = pts[s.b];
        int far = -1;
        double best = 0.0;
        for (int i = 0; i < n; i++) {
            const double v = side(A, B, pts[c[i]]);
            if (v > best) {
                best = v;
                far = i;
            }
        }
        if (far < 0)
            continue;
        const std::int32_t L = c[far];
        const PlanarPoint& PL = pts[L];
        // Partition in array order, skipping L: the front part is written from the start,
        // the back part is swapped to the end, and the element swapped in is examined next.
        int front = 0, end = n, i = 0;
        while (i < end) {
            if (i == far) {
                i++;
                continue;
            }
            const std::int32_t p = c[i];
            const PlanarPoint& P = pts[p];
            if (crossFrom(A, P, PL) > 0) {
                c[front++] = p;
                i++;
            } else if (crossFrom(PL, P, B) > 0) {
                end--;
                c[i] = c[end];
                c[end] = p;
                if (far == end)
                    far = i;
            } else {
                i++; // dropped
            }
        }
        const int nb = n - end;
        // Then: the edge L -> b with the front part, L itself, the edge a -> L with the back.
        steps.push_back({s.a, L, s.begin + end, nb, -1});
        steps.push_back({-1, -1, 0, 0, L});
        steps.push_back({L, s.b, s.begin, front, -1});
    }
}

} // namespace

void convexHull2D(const PlanarPoint* points, int count, std::int32_t* hullIndices,
                  int& hullCount) {
    hullCount = 0;
    if (count < 2) {
        for (int i = 0; i < count; i++)
            hullIndices[hullCount++] = i;
        return;
    }
    int lo = 0, hi = 0;
    for (int i = 0; i < count; i++) {
        if (points[i].x < points[lo].x)
            lo = i;
        if (points[i].x > points[hi].x)
            hi = i;
    }
    std::vector<std::int32_t>& cand = scratch().candidates;
    if (cand.size() < static_cast<size_t>(count))
        cand.resize(static_cast<size_t>(count));
    int n = 0;
    for (int i = 0; i < count; i++)
        if (i != lo && i != hi && side(points[lo], points[hi], points[i]) > 0)
            cand[static_cast<size_t>(n++)] = i;
    hullIndices[hullCount++] = hi;
    quickHullSide(lo, hi, points, hullIndices, hullCount, cand.data(), n);
    n = 0;
    for (int i = 0; i < count; i++)
        if (i != lo && i != hi && side(points[lo], points[hi], points[i]) < 0)
            cand[static_cast<size_t>(n++)] = i;
    hullIndices[hullCount++] = lo;
    quickHullSide(hi, lo, points, hullIndices, hullCount, cand.data(), n);
}

double polygonArea2D(const PlanarPoint* points, const std::int32_t* indices, int n) {
    if (n < 3)
        return 0.0;
    const PlanarPoint& p0 = points[indices[0]];
    double sum = 0.0;
    for (int k = 1; k + 1 < n; k++)
        sum += crossFrom(p0, points[indices[k]], points[indices[k + 1]]);
    return 0.5 * sum;
}

double voronoiCell2D(int self, const PlanarPoint* points, int count,
                     const std::int32_t* hullIndices, int hullCount) {
    std::vector<Edge>& edges = scratch().edges;
    const size_t capacity = static_cast<size_t>(count + hullCount);
    if (edges.size() < capacity)
        edges.resize(capacity);
    int ne = 0;
    for (int i = 0; i < hullCount; i++) {
        const PlanarPoint& a = points[hullIndices[i == 0 ? hullCount - 1 : i - 1]];
        const PlanarPoint& b = points[hullIndices[i]];
        edges[static_cast<size_t>(ne++)] = {a.x, a.y, b.x, b.y};
    }
    const PlanarPoint& S = points[self];
    for (int k = 0; k < count; k++) {
        if (k == self)
            continue;
        const PlanarPoint& K = points[k];
        const float mx = (S.x + K.x) * 0.5f, my = (S.y + K.y) * 0.5f;
        const float dx = S.x - K.x, dy = S.y - K.y;
        auto w = [&](float px, float py) { return (double(px) - mx) * dx + (double(py) - my) * dy; };
        float cross[2][2];
        int crossings = 0;
        for (int e = 0; e < ne;) {
            Edge& E = edges[static_cast<size_t>(e)];
            const double wa = w(E.ax, E.ay), wb = w(E.bx, E.by);
            if (wa < 0 && wb < 0) {
                E = edges[static_cast<size_t>(--ne)];
                continue;
            }
            if (!(wa >= 0 && wb >= 0)) {
                double t = -wa / (wb - wa);
                t = t < 0 ? 0 : (t > 1 ? 1 : t);
                const float ix = static_cast<float>((1 - t) * E.ax + t * E.bx);
                const float iy = static_cast<float>((1 - t) * E.ay + t * E.by);
                if (crossings < 2) {
                    cross[crossings][0] = ix;
                    cross[crossings][1] = iy;
                }
                crossings++;
                if (wa < 0) {
                    E.ax = ix;
                    E.ay = iy;
                } else {
                    E.bx = ix;
                    E.by = iy;
                }
            }
            e++;
        }
        if (crossings == 2)
            edges[static_cast<size_t>(ne++)] = {cross[0][0], cross[0][1], cross[1][0], cross[1][1]};
    }
    if (ne == 0)
        return 0.0;
    double cx = 0, cy = 0;
    for (int e = 0; e < ne; e++) {
        cx += double(edges[static_cast<size_t>(e)].ax) + edges[static_cast<size_t>(e)].bx;
        cy += double(edges[static_cast<size_t>(e)].ay) + edges[static_cast<size_t>(e)].by;
    }
    cx /= 2.0 * ne;
    cy /= 2.0 * ne;
    double area = 0;
    for (int e = 0; e < ne; e++) {
        const Edge& E = edges[static_cast<size_t>(e)];
        area += std::fabs((E.ax - cx) * (E.by - cy) - (E.ay - cy) * (E.bx - cx));
    }
    return 0.5 * area;
}
