/*
 * Builds a grid of right triangles over a region, samples its corners and bisects triangles
 * wherever neighbouring samples differ. A MeshSetup fixes the grid and the depth limit; setup must
 * store it before build makes the start triangles, and refine then works from those. In each
 * triangle ab is the hypotenuse and c the apex, and a split puts a new vertex at the middle of ab.
 * Neighbour links are kept up to date on both sides, so that splits spread to the adjoining
 * triangle and leave no vertex hanging on an unsplit edge.
 */
#include "core/sampling/AdaptiveSampleMesh.h"

#include <algorithm>
#include <cmath>

#include "core/sampling/RegionSampling.h"

namespace {

// In q, the link that pointed at `from` now points at `to`.
void relink(MeshTriangle* q, const MeshTriangle* from, MeshTriangle* to) {
    if (!q)
        return;
    // At most one link is changed, and a null neighbour at the region's border is accepted.
    if (q->nbrAB == from)
        q->nbrAB = to;
    else if (q->nbrCA == from)
        q->nbrCA = to;
    else if (q->nbrBC == from)
        q->nbrBC = to;
}

float distanceSquared(const SampleResult& p, const SampleResult& q) {
    const float dx = p.x - q.x, dy = p.y - q.y;
    return dx * dx + dy * dy;
}

} // namespace

MeshSetup MeshSetup::make(float x0, float y0, float x1, float y1, int m, int M, bool rand) {
    MeshSetup s;
    s.x0 = x0;
    s.y0 = y0;
    s.x1 = x1;
    s.y1 = y1;
    if (m < 0) {
        // Whole cells of 2^-m pixels; a rest is covered by one more cell.
        const float cell = std::ldexp(1.0f, -m);
        auto quads = [cell](float lo, float& hi) {
            // At least two cells are made, and hi moves outward to fit them. With cell 4, a width
            // of 10 becomes 3 cells and 12 pixels, while a width of 3 becomes 2 cells and 8
            // pixels.
            int q = std::max(2, static_cast<int>(std::floor((hi - lo) / cell)));
            if (q * cell != hi - lo) {
                if (q * cell < hi - lo)
                    q++;
                hi = lo + q * cell;
            }
            return q;
        };
        s.quadsX = quads(s.x0, s.x1);
        s.quadsY = quads(s.y0, s.y1);
    } else {
        s.quadsX = static_cast<int>((m + 1) * (x1 - x0));
        s.quadsY = static_cast<int>((m + 1) * (y1 - y0));
    }
    // Two bisections halve a triangle's legs, hence the factor 2. For m = -2 and M = 1 the depth
    // is 6, which takes cells of 4 pixels down to 0.5.
    s.maxDepth = 2 * (M - m);
    s.jitter = rand && M >= 0 ? std::ldexp(1.0f, -M) : 0.0f;
    return s;
}

void SampleMesh::setup(const MeshSetup& g, RegionSampling* sampling, const EdgeTest* edgeTest,
                       int multipass) {
    grid = g;
    sampling_ = sampling;
    edgeTest_ = edgeTest;
    multipass_ = multipass;
}

VertexSample* SampleMesh::newVertex(float x, float y, int level) {
    VertexSample* v = vertices_.newElement();
    v->x = x;
    v->y = y;
    v->level = level;
    v->sample = SampleResult::empty();
    v->sample.x = x;
    v->sample.y = y;
    return v;
}

MeshTriangle* SampleMesh::newTriangle(VertexSample* a, VertexSample* b, VertexSample* c,
                                      int depth) {
    // Assigning a default triangle clears the pooled element, so its neighbour and child links
    // hold nothing from earlier use.
    MeshTriangle* t = triangles_.newElement();
    *t = MeshTriangle{};
    t->a = a;
    t->b = b;
    t->c = c;
    t->depth = depth;
    t->minX = std::min({a->x, b->x, c->x});
    t->maxX = std::max({a->x, b->x, c->x});
    t->minY = std::min({a->y, b->y, c->y});
    t->maxY = std::max({a->y, b->y, c->y});
    return t;
}

// Only the sample's position is jittered; the vertex stays on the grid, so midpoints and shared
// edges remain exact. With jitter 0.25 and u1 = 0.75 the sample moves by 0.0625 pixels in x.
// Without a sampling object the vertex keeps its empty sample.
void SampleMesh::sampleVertex(VertexSample& v) {
    if (!sampling_)
        return;
    sampling_->prepare(v.x, v.y, 0, 1);
    float sx = v.x, sy = v.y;
    if (grid.jitter > 0) {
        const double u1 = sampling_->nextRandom();
        const double u2 = sampling_->nextRandom();
        sx = static_cast<float>(v.x + grid.jitter * (u1 - 0.5));
        sy = static_cast<float>(v.y + grid.jitter * (u2 - 0.5));
    }
    sampling_->trace(sx, sy, v.sample);
    v.sample.x = sx;
    v.sample.y = sy;
}

void SampleMesh::build() {
    // Emptying the pools ends the use of all earlier vertices and triangles, so pointers from a
    // previous build must not be kept.
    vertices_.reset();
    triangles_.reset();
    const int nx = grid.quadsX + 1;
    const float stepX = (grid.x1 - grid.x0) / grid.quadsX;
    const float stepY = (grid.y1 - grid.y0) / grid.quadsY;
    std::vector<VertexSample*> row0(nx), row1(nx);
    // Rows of vertices, sampled as they are made; the quads of row i need rows i and i + 1.
    for (int j = 0; j < nx; j++) {
        row0[j] = newVertex(grid.x0 + j * stepX, grid.y0, 0);
        sampleVertex(*row0[j]);
    }
    starts_.assign(static_cast<std::size_t>(grid.quadsX) * grid.quadsY * 2, nullptr);
    for (int i = 0; i < grid.quadsY; i++) {
        for (int j = 0; j < nx; j++) {
            row1[j] = newVertex(grid.x0 + j * stepX, grid.y0 + (i + 1) * stepY, 0);
            sampleVertex(*row1[j]);
        }
        for (int j = 0; j < grid.quadsX; j++) {
            // Two slots per quad, row by row: with 4 quads per row, row 1 and column 2 give slots
            // 12 and 13.
            const std::size_t q = (static_cast<std::size_t>(i) * grid.quadsX + j) * 2;
            starts_[q] = newTriangle(row1[j], row0[j + 1], row0[j], 0);
            starts_[q + 1] = newTriangle(row0[j + 1], row1[j], row1[j + 1], 0);
        }
        // The lower row becomes the next upper row, so adjoining quads share vertices and each is
        // sampled once.
        std::swap(row0, row1);
    }
    // Neighbours: each quad's halves share the diagonal; the first borders the quads to the
    // left and above, the second those to the right and below.
    for (int i = 0; i < grid.quadsY; i++) {
        for (int j = 0; j < grid.quadsX; j++) {
            MeshTriangle* first = startTriangle(i, j, 0);
            MeshTriangle* second = startTriangle(i, j, 1);
            first->nbrAB = second;
            second->nbrAB = first;
            first->nbrCA = j > 0 ? startTriangle(i, j - 1, 1) : nullptr;
            first->nbrBC = i > 0 ? startTriangle(i - 1, j, 1) : nullptr;
            second->nbrCA = j + 1 < grid.quadsX ? startTriangle(i, j + 1, 0) : nullptr;
            second->nbrBC = i + 1 < grid.quadsY ? startTriangle(i + 1, j, 0) : nullptr;
        }
    }
}

// Splits t and, where there is one, its partner across the hypotenuse. The recursion into a
// coarser neighbour may already split t, which is why isBisected is checked again inside the loop.
void SampleMesh::bisect(MeshTriangle* t) {
    if (t->isBisected())
        return;
    // A hypotenuse neighbour whose own hypotenuse is another edge is coarser: split it first,
    // which hands t a neighbour that shares t's hypotenuse.
    while (t->nbrAB && t->nbrAB->nbrAB != t) {
        bisect(t->nbrAB);
        if (t->isBisected())
            return;
    }
    MeshTriangle* n = t->nbrAB;
    VertexSample* mid = nullptr;
    // The partner that was split first has already made and sampled the midpoint as its children's
    // apex; reusing it keeps both sides on one vertex.
    if (n && n->isBisected())
        mid = n->child0->c;
    else {
        mid = newVertex(0.5f * (t->a->x + t->b->x), 0.5f * (t->a->y + t->b->y), t->depth + 1);
        sampleVertex(*mid);
    }
    MeshTriangle* h0 = newTriangle(t->c, t->a, mid, t->depth + 1);
    MeshTriangle* h1 = newTriangle(t->b, t->c, mid, t->depth + 1);
    if (newList_) {
        newList_->push_back(h0);
        newList_->push_back(h1);
    }
    // Each half's hypotenuse is one of t's legs, so it inherits the neighbour across that leg, and
    // relink points that neighbour back at the half.
    h0->nbrAB = t->nbrCA;
    h1->nbrAB = t->nbrBC;
    h0->nbrCA = h1;
    h1->nbrBC = h0;
    relink(t->nbrCA, t, h0);
    relink(t->nbrBC, t, h1);
    // Has to be set before the recursion into n, which recognises t as split by its children and
    // takes the midpoint from them.
    t->child0 = h0;
    t->child1 = h1;
    if (!n)
        return;
    if (n->isBisected()) {
        // Mates share the hypotenuse in opposite directions (n's b is t's a): n's second half
        // borders h0 at t's a, its first half borders h1 at t's b.
        if (n->b == t->a) {
            h0->nbrBC = n->child1;
            n->child1->nbrCA = h0;
            h1->nbrCA = n->child0;
            n->child0->nbrBC = h1;
        } else {
            h0->nbrBC = n->child0;
            n->child0->nbrBC = h0;
            h1->nbrCA = n->child1;
            n->child1->nbrCA = h1;
        }
    } else {
        bisect(n); // the diamond splits together; n links its halves to ours
    }
}

// Compares the samples along the three edges and, inside the region, from apex to apex across the
// hypotenuse. The first differing pair splits the triangle and ends the test.
void SampleMesh::testTriangle(MeshTriangle* t) {
    if (t->isBisected() || t->depth >= grid.maxDepth || !edgeTest_)
        return;
    const VertexSample* pairs[4][2] = {{t->a, t->b}, {t->b, t->c}, {t->c, t->a}, {t->c, nullptr}};
    const int pairCount = t->nbrAB ? 4 : 3;
    if (t->nbrAB)
        pairs[3][1] = t->nbrAB->c;
    for (int i = 0; i < pairCount; i++) {
        const SampleResult& p = pairs[i][0]->sample;
        const SampleResult& q = pairs[i][1]->sample;
        if (edgeTest_->differ(p, p.colour, p.transparency, q, q.colour, q.transparency,
                              distanceSquared(p, q))) {
            bisect(t);
            return;
        }
    }
}

void SampleMesh::refine() {
    current_.assign(starts_.begin(), starts_.end());
    bool aborted = false;
    while (!current_.empty() && !aborted) {
        next_.clear();
        // New halves go to a separate list, because appending to current_ during the loop would
        // invalidate its iteration. Halves of neighbours split along the way land there too and
        // are tested in the next pass.
        newList_ = &next_;
        for (MeshTriangle* t : current_) {
            testTriangle(t);
            // Checked after a whole test, so an abort leaves the links of finished splits
            // complete.
            if (sampling_ && sampling_->console.getAbort()) {
                aborted = true;
                break;
            }
        }
        newList_ = nullptr;
        // A single pass tests only the start triangles; otherwise passes go on until one creates
        // no new halves, which the depth limit guarantees.
        if (!multipass_)
            break;
        std::swap(current_, next_);
    }
    current_.clear();
    next_.clear();
}
