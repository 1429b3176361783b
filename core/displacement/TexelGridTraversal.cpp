// The ray test of 2-D mapping: a straight piece of the ray in (u, v, h, t) is cut at tile
// boundaries, walks the min/max tree front to back over each tile and meets the two planar
// triangles of every texel cell it reaches. The first hit along the piece is the answer.

#include <algorithm>

#include "common/displacement/DisplacementGrid.h"

namespace {

// Interpolates all four components, ray parameter t included, so a cut point keeps its own t and
// later tests against tMin and tMax need no lookup in the uncut piece.
inline PrismPoint lerp(const PrismPoint& a, const PrismPoint& b, float s) {
    return {a.u + s * (b.u - a.u), a.v + s * (b.v - a.v), a.h + s * (b.h - a.h),
            a.t + s * (b.t - a.t)};
}

// The tree is at most about 2·log2(16384) + 1 = 29 levels deep; the stack needs one entry per
// level below the start node.
constexpr int kMaxTreeStack = 64;

// The far half of a piece that straddles a split, kept until the near half has been searched. It
// holds its own rect because the descent goes on narrowing the current one.
struct TreeStackEntry {
    const DisplacementTreeNode* node;
    PrismPoint a;
    PrismPoint b;
    std::int16_t rect[4];
};

// Cuts the piece (a, b) where it crosses tile boundaries on one map axis (0 u, 1 v) and hands
// each part with its tile index to fn, nearest first; stops at the first part fn reports a hit
// in. Parts are measured from a, so that their ends lie on the piece exactly.
template <class Fn>
int splitAtTiles(std::int32_t gridSize, const PrismPoint& a, const PrismPoint& b, int axis,
                 const Fn& fn) {
    const float R = static_cast<float>(gridSize);
    const float invR = 1.0f / R;
    const float ca = axis == 0 ? a.u : a.v, cb = axis == 0 ? b.u : b.v;
    // Example with gridSize 4, ca 3 and cb 9: the tiles run from 0 to 2 and the boundaries are 4
    // and 8, giving cuts at s = 1/6 and 5/6. The next boundary, 12, gives 1.5, which is clamped to
    // 1 and ends the loop.
    std::int32_t tile = floorPrime(ca * invR);
    const std::int32_t tileB = floorPrime(cb * invR);
    const float delta = cb - ca;
    // A piece that hardly moves on this axis goes whole to its start tile, which also keeps the
    // division below away from a delta near zero.
    if (tile == tileB || (delta < 1e-6f && delta > -1e-6f))
        return fn(a, b, tile);
    const float inv = 1.0f / delta;
    PrismPoint cur = a;
    // One part per boundary crossed, plus the last.
    for (std::int32_t guard = std::abs(tileB - tile) + 2; guard > 0; guard--) {
        // Going up, a tile is left through its high edge, going down through its low edge. A piece
        // that starts on that low edge gets s = 0, so its first part has zero length.
        const float boundary = delta > 0.0f ? R * static_cast<float>(tile + 1)
                                            : R * static_cast<float>(tile);
        const float s = std::min((boundary - ca) * inv, 1.0f);
        const PrismPoint m = lerp(a, b, s);
        if (fn(cur, m, tile))
            return 1;
        if (s >= 1.0f)
            return 0;
        tile += delta > 0.0f ? 1 : -1;
        cur = m;
    }
    return 0;
}

} // namespace

// Columns are cut first and each column part is then cut into rows, both nearest first. A 1 from
// the tree search passes up through both cutters and ends them.
int DisplacementGrid::traceTileColumns(DisplacedRay& q, const PrismPoint& a,
                                       const PrismPoint& b) const {
    return splitAtTiles(gridSize, a, b, 0,
                        [&](const PrismPoint& p0, const PrismPoint& p1, std::int32_t col) {
                            return traceTileRows(q, p0, p1, col);
                        });
}

int DisplacementGrid::traceTileRows(DisplacedRay& q, const PrismPoint& a, const PrismPoint& b,
                                    std::int32_t col) const {
    return splitAtTiles(
        gridSize, a, b, 1, [&](const PrismPoint& p0, const PrismPoint& p1, std::int32_t row) {
            // The offsets must be set before the tree search, which reads them from q for cell ids
            // and barycentrics. The piece itself is shifted into tile coordinates: with gridSize 4
            // and column 2, u = 9 becomes 1. Heights and t stay as they are.
            q.tileX = col * gridSize;
            q.tileY = row * gridSize;
            const float ox = static_cast<float>(q.tileX), oy = static_cast<float>(q.tileY);
            return traceTreeSegment(q, q.face->node, {p0.u - ox, p0.v - oy, p0.h, p0.t},
                                    {p1.u - ox, p1.v - oy, p1.h, p1.t});
        });
}

// Descends with a loop and a stack instead of recursion. The near child is followed at once and
// the far one pushed, so leaves are met in order along the piece and the first accepted hit can be
// returned. Expects a.t <= b.t, since the interval tests treat a as the near end.
int DisplacementGrid::traceTreeSegment(DisplacedRay& q, const DisplacementTreeNode* node,
                                       PrismPoint a, PrismPoint b) const {
    TreeStackEntry stack[kMaxTreeStack];
    int depth = 0;
    // The node's rectangle (low u, low v, high u, high v) is worked out on the way down by halving
    // this copy; the face's own rect stays unchanged.
    std::int16_t rect[4] = {q.face->rect[0], q.face->rect[1], q.face->rect[2], q.face->rect[3]};
    DisplacedHit& hit = *q.hit;
    for (;;) {
        // Height is linear along the piece, so two ends below min, or two above max, put all of it
        // outside the node's range. Ends on opposite sides keep the node. A null child is dropped
        // here too.
        const bool drop = !node || (a.h < node->min && b.h < node->min) ||
                          (a.h > node->max && b.h > node->max) || b.t < q.tMin || hit.t < a.t;
        if (!drop) {
            if (node->leaf) {
                // The tile offsets are whole multiples of R.
                const DisplacedElementId id = displacedElementId(
                    q.faceKey,
                    cellCode(rect[0], rect[1], q.tileX / gridSize, q.tileY / gridSize));
                // The cell already recorded in hit.element is passed over whole, both triangles
                // included. The tile indices are part of the code, so the same texel in another
                // tile is tested separately.
                if (id != hit.element) {
                    const float o[3] = {a.u, a.v, a.h};
                    const float d[3] = {b.u - a.u, b.v - a.v, b.h - a.h};
                    // Only the part of the piece inside the ray's interval: a cell whose one
                    // triangle is crossed before tMin may still be hit by its other one.
                    float c0 = 0.0f, c1 = 1.0f;
                    const float dt = b.t - a.t;
                    if (dt > 1e-30f || dt < -1e-30f) {
                        // Example: a.t = 2, b.t = 6, tMin = 3 and tMax = 10 give 0.25 and 2, so
                        // the cell is searched over s from 0.25 to 1. Without overlap c0 exceeds
                        // c1 and the cell is skipped.
                        const float sMin = (q.tMin - a.t) / dt, sMax = (q.tMax - a.t) / dt;
                        c0 = std::max(c0, std::min(sMin, sMax));
                        c1 = std::min(c1, std::max(sMin, sMax));
                    }
                    float s, local[3], cell[3];
                    if (c0 <= c1 && traceCell(rect[0], rect[1], o, d, c0, c1, q.tileX, q.tileY,
                                              s, local, cell)) {
                        const float t = a.t + s * (b.t - a.t);
                        // Still needed after the clipping: rounding can move t slightly outside,
                        // and a piece with almost constant t was not clipped at all.
                        if (t >= q.tMin && t <= q.tMax) {
                            hit.t = t;
                            // The tile offset is added back because the barycentrics belong to the
                            // face, not to one tile.
                            const Point3 bc = gridBarycentrics(
                                *q.face, static_cast<float>(q.tileX) + a.u + s * (b.u - a.u),
                                static_cast<float>(q.tileY) + a.v + s * (b.v - a.v));
                            hit.b[0] = bc.x;
                            hit.b[1] = bc.y;
                            hit.b[2] = bc.z;
                            std::copy(local, local + 3, hit.local);
                            std::copy(cell, cell + 3, hit.cell);
                            hit.element = id;
                            return 1;
                        }
                    }
                }
            } else {
                const int axis = node->axis;
                const std::int16_t mid = static_cast<std::int16_t>((rect[axis] + rect[axis + 2]) / 2);
                const float m = static_cast<float>(mid);
                const float av = axis == 0 ? a.u : a.v;
                const float bv = axis == 0 ? b.u : b.v;
                // A piece lying exactly on the split line goes to the lower child only.
                if (av <= m && bv <= m) {
                    rect[axis + 2] = mid;
                    node = node->lower;
                    continue;
                }
                if (av >= m && bv >= m && (av > m || bv > m)) {
                    rect[axis] = mid;
                    node = node->upper;
                    continue;
                }
                // Here the ends lie strictly on opposite sides of the line, so the divisor is not
                // zero. Example: av = 1, bv = 5, m = 2 gives s = 0.25.
                const float s = (m - av) * (1.0f / (bv - av));
                const PrismPoint mp = lerp(a, b, s);
                if (depth < kMaxTreeStack) {
                    TreeStackEntry& e = stack[depth++];
                    e.a = mp;
                    e.b = b;
                    // Copied before either half is narrowed. With rect 0,0,4,4 split on u and av =
                    // 3, bv = 1, the saved lower half becomes 0,0,2,4 and the current upper half
                    // 2,0,4,4.
                    std::copy(rect, rect + 4, e.rect);
                    if (av >= m) {
                        e.node = node->lower;
                        e.rect[axis + 2] = mid;
                        rect[axis] = mid;
                        node = node->upper;
                    } else {
                        e.node = node->upper;
                        e.rect[axis] = mid;
                        rect[axis + 2] = mid;
                        node = node->lower;
                    }
                    // Shortened only now, after the saved entry has taken the old far end.
                    b = mp;
                    continue;
                }
            }
        }
        if (depth == 0)
            return 0;
        const TreeStackEntry& e = stack[--depth];
        node = e.node;
        a = e.a;
        b = e.b;
        std::copy(e.rect, e.rect + 4, rect);
    }
}

// Intersects the piece with the planes of both triangles and keeps the smaller parameter within
// [c, dEnd]. The outputs are written only when the result is true.
bool DisplacementGrid::traceCell(std::int32_t x, std::int32_t y, const float o[3],
                                 const float d[3], float c, float dEnd, std::int32_t tileX,
                                 std::int32_t tileY, float& s, float local[3],
                                 float cell[3]) const {
    const float h00 = sample(x, y), h10 = sample(x + 1, y);
    const float h01 = sample(x, y + 1), h11 = sample(x + 1, y + 1);
    if (waterLevelOn && 0.25f * (h00 + h10 + h01 + h11) < waterLevel)
        return false;
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    const float cx = static_cast<float>(x + tileX), cy = static_cast<float>(y + tileY);
    bool lower = false;
    float t0 = 0.0f;
    // Lower triangle (0,0), (1,0), (0,1).
    {
        const float gx = h10 - h00, gy = h01 - h00;
        // The rate at which the ray's height changes relative to the plane. Near zero the two are
        // parallel and the triangle is skipped. Example: a flat cell at 0.5, with o[2] = 1 and d =
        // (0, 0, -1), gives den = -1 and t0 = 0.5.
        const float den = d[2] - d[0] * gx - d[1] * gy;
        if (den < -1e-12f || den > 1e-12f) {
            t0 = (1.0f / den) * ((o[0] - fx) * gx + (o[1] - fy) * gy + h00 - o[2]);
            if (t0 >= c && t0 <= dEnd) {
                const float xl = (o[0] - fx) + d[0] * t0, yl = (o[1] - fy) + d[1] * t0;
                // Only the diagonal is tested. The outer edges rely on the caller having cut the
                // piece to this cell.
                if (xl + yl <= 1.0f) {
                    // Not returned yet, as the upper triangle may be met earlier.
                    lower = true;
                    local[0] = xl;
                    local[1] = yl;
                    local[2] = 0.0f;
                }
            }
        }
    }
    // Upper triangle (1,0), (0,1), (1,1).
    {
        const float gx = h11 - h01, gy = h11 - h10;
        const float den = d[2] - d[0] * gx - d[1] * gy;
        if (den < -1e-12f || den > 1e-12f) {
            const float t1 =
                (1.0f / den) * ((o[0] - fx - 1.0f) * gx + (o[1] - fy - 1.0f) * gy + h11 - o[2]);
            // On a tie the lower triangle wins, as when the piece passes through the shared
            // diagonal, which both triangles include.
            if (!(lower && t0 <= t1) && t1 >= c && t1 <= dEnd) {
                const float xl = (o[0] - fx) + d[0] * t1, yl = (o[1] - fy) + d[1] * t1;
                if (xl + yl >= 1.0f) {
                    s = t1;
                    // Measured back from the (1,1) corner: xl = 0.8 and yl = 0.7 are stored as 0.2
                    // and 0.3.
                    local[0] = 1.0f - xl;
                    local[1] = 1.0f - yl;
                    local[2] = 0.0f;
                    cell[0] = cx;
                    cell[1] = cy;
                    cell[2] = 1.0f;
                    return true;
                }
            }
        }
    }
    if (!lower)
        return false;
    s = t0;
    cell[0] = cx;
    cell[1] = cy;
    // The third value tells the triangles apart: 0 for lower, 1 for upper.
    cell[2] = 0.0f;
    return true;
}
