// The quadtree form of the micro-triangle walk: the face's grid as a complete quadtree of
// lattice triangles (three corner children and a centre child per node), each node with a
// lazily computed height range in the thread's face buffer. A piece descends front to back,
// clipped to each node's triangle and culled by its range, and meets the micro-triangles at
// the leaves.

#include <algorithm>

#include "common/displacement/DisplacementGrid.h"

namespace {

// Two pushes per level at most; the levels are bounded by the 32-bit node count (L <= 14).
constexpr int kMaxQuadStack = 64;

struct QuadNode {
    std::int32_t e[3]; // line indices I, J, K
    std::int32_t r;    // remaining levels
    std::int32_t index;
    std::int32_t size; // nodes in its subtree
};

struct QuadtreeSegment {
    const DisplacementGrid* grid;
    DisplacedRay* q;
    float start[3];
    float delta[3];
    float inv[3];
    int step[3];
    PrismPoint a;
    PrismPoint b;
};

inline std::int32_t childLine(std::int32_t n, const std::int32_t e[3], int k) {
    return (n + e[k] - e[(k + 1) % 3] - e[(k + 2) % 3]) / 2;
}

// Child k (0..2 corners, 3 centre) of a node.
QuadNode child(const QuadNode& p, std::int32_t n, int k) {
    const std::int32_t m = (p.size - 1) / 4;
    QuadNode c;
    c.r = p.r - 1;
    c.size = m;
    c.index = p.index + 1 + k * m;
    if (k == 3) {
        for (int j = 0; j < 3; j++)
            c.e[j] = childLine(n, p.e, j);
    } else {
        c.e[0] = p.e[0];
        c.e[1] = p.e[1];
        c.e[2] = p.e[2];
        c.e[k] = childLine(n, p.e, k);
    }
    return c;
}

float leafHeights(const QuadtreeSegment& seg, const QuadNode& node, Point3 v[3]) {
    const DisplacementGrid& g = *seg.grid;
    const DisplacedRay& q = *seg.q;
    const std::int32_t n = g.faceSubdivs;
    const std::int32_t I = node.e[0], J = node.e[1], K = node.e[2];
    const std::int32_t pts[3][2] = {{I, J}, {n - J - K, J}, {I, n - K - I}};
    for (int k = 0; k < 3; k++)
        v[k] = Point3(static_cast<float>(pts[k][0]), static_cast<float>(pts[k][1]),
                      g.vertexValue(pts[k][0], pts[k][1], *q.face, q.faceBuffer, q.path, q.time));
    return 0.0f;
}

void computeQuadtreeBounds(const QuadtreeSegment& seg, const QuadNode& node) {
    float* pair = seg.q->nodePairs + 2 * static_cast<std::int64_t>(node.index);
    if (node.r > 0) {
        float lo = DisplacementGrid::kNoBound, hi = -DisplacementGrid::kNoBound;
        for (int k : {3, 0, 1, 2}) {
            const QuadNode c = child(node, seg.grid->faceSubdivs, k);
            computeQuadtreeBounds(seg, c);
            const float* cp = seg.q->nodePairs + 2 * static_cast<std::int64_t>(c.index);
            lo = std::min(lo, cp[0]);
            hi = std::max(hi, cp[1]);
        }
        pair[0] = lo;
        pair[1] = hi;
        return;
    }
    Point3 v[3];
    leafHeights(seg, node, v);
    pair[0] = std::min({v[0].z, v[1].z, v[2].z});
    pair[1] = std::max({v[0].z, v[1].z, v[2].z});
}

// Which child holds the grid point p: a corner when its coordinate passes the child line
// (u tested first, then v, then w), else the centre.
int childOf(const QuadNode& node, std::int32_t n, bool upward, const float p[3]) {
    int which = 3;
    for (int k = 0; k < 3; k++) {
        const float c = static_cast<float>(childLine(n, node.e, k));
        if (upward ? p[k] > c : p[k] < c)
            which = k;
    }
    return which;
}

int traceQuadtree(QuadtreeSegment& seg, QuadNode node) {
    const DisplacementGrid& g = *seg.grid;
    DisplacedRay& q = *seg.q;
    const std::int32_t n = g.faceSubdivs;
    const std::int32_t levelN = g.quadtreeLevels - g.precalcLevel;
    QuadNode stack[kMaxQuadStack];
    int depth = 0;
    for (;;) {
        // Clip the piece to the node's triangle.
        const bool upward = node.e[0] + node.e[1] + node.e[2] < n;
        float sIn = 0.0f, sOut = 1.0f;
        bool missed = false;
        for (int c = 0; c < 3 && !missed; c++) {
            const float e = static_cast<float>(node.e[c]);
            const int st = seg.step[c];
            if (st == 0) {
                missed = upward ? seg.start[c] < e : seg.start[c] > e;
            } else if ((st > 0) == upward) {
                sIn = std::max(sIn, (e - seg.start[c]) * seg.inv[c]);
            } else {
                sOut = std::min(sOut, (e - seg.start[c]) * seg.inv[c]);
            }
        }
        if (!missed && sIn < sOut) {
            if (node.r > 0) {
                float* pair = q.nodePairs + 2 * static_cast<std::int64_t>(node.index);
                if (node.r == levelN && pair[0] == DisplacementGrid::kNotComputed)
                    computeQuadtreeBounds(seg, node);
                if (node.r > levelN) {
                    float lo = DisplacementGrid::kNoBound, hi = -DisplacementGrid::kNoBound;
                    for (int k = 0; k < 4; k++) {
                        const std::int32_t m = (node.size - 1) / 4;
                        const float* cp =
                            q.nodePairs + 2 * static_cast<std::int64_t>(node.index + 1 + k * m);
                        lo = std::min(lo, cp[0]);
                        hi = std::max(hi, cp[1]);
                    }
                    pair[0] = lo;
                    pair[1] = hi;
                }
                const float hIn = seg.a.h * (1.0f - sIn) + seg.b.h * sIn;
                const float hOut = seg.a.h * (1.0f - sOut) + seg.b.h * sOut;
                if (!(std::min(hIn, hOut) > pair[1] || std::max(hIn, hOut) < pair[0])) {
                    float pIn[3], pOut[3];
                    for (int c = 0; c < 3; c++) {
                        pIn[c] = seg.start[c] + sIn * seg.delta[c];
                        pOut[c] = seg.start[c] + sOut * seg.delta[c];
                    }
                    const int f = childOf(node, n, upward, pIn);
                    const int o = childOf(node, n, upward, pOut);
                    if (f != o && depth + 2 <= kMaxQuadStack) {
                        stack[depth++] = child(node, n, o);
                        if (f != 3 && o != 3)
                            stack[depth++] = child(node, n, 3);
                    }
                    node = child(node, n, f);
                    continue;
                }
            } else {
                Point3 v[3];
                leafHeights(seg, node, v);
                if (levelN <= 0) {
                    float* pair = q.nodePairs + 2 * static_cast<std::int64_t>(node.index);
                    pair[0] = std::min({v[0].z, v[1].z, v[2].z});
                    pair[1] = std::max({v[0].z, v[1].z, v[2].z});
                }
                if (g.hitMicroTriangle(node.e[0], node.e[1], node.e[2], v[0], v[1], v[2], q,
                                       seg.a, seg.b))
                    return 1;
            }
        }
        if (depth == 0)
            return 0;
        node = stack[--depth];
    }
}

} // namespace

int DisplacementGrid::startQuadtree(DisplacedRay& q, const PrismPoint& a,
                                    const PrismPoint& b) const {
    // Without node pairs (no cache for this thread, or a face too large to cache) the plain
    // walk gives the same hits.
    if (!q.faceBuffer || quadtreeNodes <= 0)
        return walkMicroTriangles(q, a, b);
    QuadtreeSegment seg;
    seg.grid = this;
    seg.q = &q;
    const float fn = static_cast<float>(faceSubdivs);
    seg.start[0] = a.u;
    seg.start[1] = a.v;
    seg.start[2] = fn - a.u - a.v;
    seg.delta[0] = b.u - a.u;
    seg.delta[1] = b.v - a.v;
    seg.delta[2] = fn - seg.start[2] - b.u - b.v;
    for (int c = 0; c < 3; c++) {
        if (seg.delta[c] > 1e-6f) {
            seg.inv[c] = 1.0f / seg.delta[c];
            seg.step[c] = 1;
        } else if (seg.delta[c] < -1e-6f) {
            seg.inv[c] = 1.0f / seg.delta[c];
            seg.step[c] = -1;
        } else {
            seg.inv[c] = 0.0f;
            seg.step[c] = 0;
        }
    }
    seg.a = a;
    seg.b = b;
    const std::int64_t n = faceSubdivs;
    q.nodePairs = q.faceBuffer + (n + 1) * (n + 2) / 2;
    QuadNode root{{0, 0, 0}, quadtreeLevels, 0, quadtreeNodes};
    return traceQuadtree(seg, root);
}
