#include "core/sampling/AdaptiveSampleMesh.h"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

void collectLeaves(MeshTriangle* t, std::vector<MeshTriangle*>& out) {
    if (t->isBisected()) {
        collectLeaves(t->child0, out);
        collectLeaves(t->child1, out);
    } else {
        out.push_back(t);
    }
}

std::vector<MeshTriangle*> leaves(const SampleMesh& mesh) {
    std::vector<MeshTriangle*> out;
    for (int i = 0; i < mesh.grid.quadsY; i++)
        for (int j = 0; j < mesh.grid.quadsX; j++)
            for (int w = 0; w < 2; w++)
                collectLeaves(mesh.startTriangle(i, j, w), out);
    return out;
}

bool onBorder(const SampleMesh& m, const VertexSample* p, const VertexSample* q) {
    auto same = [](float a, float b, float v) { return a == v && b == v; };
    return same(p->x, q->x, m.grid.x0) || same(p->x, q->x, m.grid.x1) ||
           same(p->y, q->y, m.grid.y0) || same(p->y, q->y, m.grid.y1);
}

// Every leaf edge is either on the mesh border with no neighbour, or shared whole (the same two
// vertices) with one leaf that points back across it; and the leaves tile the mesh.
void expectConforming(const SampleMesh& mesh) {
    const auto all = leaves(mesh);
    double area = 0;
    for (MeshTriangle* t : all) {
        const VertexSample* a = t->a;
        const VertexSample* b = t->b;
        const VertexSample* c = t->c;
        area += 0.5 * std::fabs((b->x - a->x) * (c->y - a->y) - (b->y - a->y) * (c->x - a->x));
        struct Edge {
            MeshTriangle* nbr;
            const VertexSample* p;
            const VertexSample* q;
        };
        for (Edge e : {Edge{t->nbrAB, a, b}, Edge{t->nbrBC, b, c}, Edge{t->nbrCA, c, a}}) {
            if (!e.nbr) {
                ASSERT_TRUE(onBorder(mesh, e.p, e.q)) << "open edge inside the mesh";
                continue;
            }
            const MeshTriangle* n = e.nbr;
            ASSERT_FALSE(n->isBisected()) << "neighbour link to a bisected triangle";
            const Edge back[3] = {
                {n->nbrAB, n->a, n->b}, {n->nbrBC, n->b, n->c}, {n->nbrCA, n->c, n->a}};
            bool found = false;
            for (const Edge& f : back)
                if (f.p == e.q && f.q == e.p) {
                    ASSERT_EQ(f.nbr, t) << "neighbour does not point back";
                    found = true;
                }
            ASSERT_TRUE(found) << "neighbour does not share the whole edge (hanging vertex)";
        }
    }
    EXPECT_NEAR(area, (mesh.grid.x1 - mesh.grid.x0) * (mesh.grid.y1 - mesh.grid.y0), 1e-6);
}

TEST(SampleMesh, StaysConformingUnderRandomRefinement) {
    for (int minRate : {-1, 0, 1}) {
        SampleMesh mesh;
        mesh.setup(MeshSetup::make(0, 0, 12, 8, minRate, 4, false), nullptr, nullptr, 0);
        mesh.build();
        expectConforming(mesh);
        std::mt19937 rng(1234 + minRate);
        for (int step = 0; step < 400; step++) {
            auto all = leaves(mesh);
            MeshTriangle* t = all[rng() % all.size()];
            if (t->depth < 10)
                mesh.bisect(t);
        }
        expectConforming(mesh);
        // A midpoint is made once for both triangles of its diamond.
        const auto all = leaves(mesh);
        EXPECT_LT(mesh.vertexCount(), static_cast<std::int64_t>(all.size()));
    }
}

TEST(SampleMesh, StartingGridAndRates) {
    struct Case {
        int m, M;
        bool rand;
        float x1; // region 0 .. x1 wide
        int quads;
        float widenedX1;
        int maxDepth;
        float jitter;
    };
    const Case cases[] = {
        {-1, 2, true, 8, 4, 8, 6, 0.25f}, // cells of 2 pixels
        {-1, 2, false, 7, 4, 8, 6, 0},    // a rest is covered by one more cell
        {-2, -1, true, 16, 4, 16, 2, 0},  // no jitter with a negative maximum rate
        {2, 2, false, 3, 9, 3, 0, 0},     // thirds of a pixel; no bisection
    };
    for (const Case& c : cases) {
        const MeshSetup s = MeshSetup::make(0, 0, c.x1, c.x1, c.m, c.M, c.rand);
        EXPECT_EQ(s.quadsX, c.quads) << c.m << "," << c.M;
        EXPECT_EQ(s.x1, c.widenedX1) << c.m << "," << c.M;
        EXPECT_EQ(s.maxDepth, c.maxDepth) << c.m << "," << c.M;
        EXPECT_EQ(s.jitter, c.jitter) << c.m << "," << c.M;
    }
}

TEST(SampleMesh, BorderHalfBisectsAlone) {
    SampleMesh mesh;
    mesh.setup(MeshSetup::make(0, 0, 2, 2, 0, 3, false), nullptr, nullptr, 0);
    mesh.build();
    MeshTriangle* first = mesh.startTriangle(0, 0, 0);
    mesh.bisect(first); // splits the diamond of quad (0, 0)
    MeshTriangle* second = mesh.startTriangle(0, 0, 1);
    ASSERT_TRUE(second->isBisected());
    // The first half's hypotenuse is the quad's left edge, on the border.
    MeshTriangle* border = first->child0;
    ASSERT_EQ(border->nbrAB, nullptr);
    const auto before = mesh.vertexCount();
    mesh.bisect(border);
    EXPECT_EQ(mesh.vertexCount(), before + 1);
    EXPECT_FALSE(second->child0->isBisected());
    EXPECT_FALSE(second->child1->isBisected());
    expectConforming(mesh);
}

} // namespace

// --- the adaptive filter over a mesh ------------------------------------------------------------

#include "core/sampling/AdaptiveSubdivisionImageSampler.h"
#include "core/sampling/PixelFilter.h"

namespace {

// A smooth lopsided filter on the square of half-size 1.5: (2.25 - x^2)(2.25 - y^2) scaled by
// (1 + 0.3 x + 0.2 y). Its centroid lies at (0.135, 0.09) from the pixel centre.
class LopsidedFilter : public PixelFilter {
public:
    float support() const override { return 1.5f; }
    float weight(float x, float y) const override {
        if (std::fabs(x) > 1.5f || std::fabs(y) > 1.5f)
            return 0;
        return (2.25f - x * x) * (2.25f - y * y) * (1 + 0.3f * x + 0.2f * y);
    }
};

void paint(MeshTriangle* t) {
    for (VertexSample* v : {t->a, t->b, t->c}) {
        const float f = v->x + 3 * v->y;
        v->sample.colour = v->sample.unclamped = Color(f, 0, 0);
    }
    if (t->isBisected()) {
        paint(t->child0);
        paint(t->child1);
    }
}

// On a linear image f = x + 3y the filtered pixel is f at the filter's centroid: the vertices
// interpolate the image exactly, and the template integrals place the filter's weight where it
// lies, down to the cell size of the starting mesh (finer leaves take their integral at their
// centroid, so a refined mesh comes close rather than exact).
TEST(AdaptiveFilter, LinearImageGivesTheValueAtTheFilterCentroid) {
    LopsidedFilter filter;
    for (int minRate : {-1, 0}) {
        AdaptiveFilter af;
        af.build(filter, minRate, 1);
        const int b = af.border;
        for (bool refined : {false, true}) {
            SampleMesh mesh;
            mesh.setup(MeshSetup::make(-b, -b, 6 + b, 6 + b, minRate, 1, false), nullptr, nullptr,
                       0);
            mesh.build();
            if (refined) {
                std::mt19937 rng(99);
                for (int step = 0; step < 300; step++) {
                    auto all = leaves(mesh);
                    MeshTriangle* t = all[rng() % all.size()];
                    if (t->depth < mesh.grid.maxDepth)
                        mesh.bisect(t);
                }
            }
            for (int i = 0; i < mesh.grid.quadsY; i++)
                for (int j = 0; j < mesh.grid.quadsX; j++)
                    for (int w = 0; w < 2; w++)
                        paint(mesh.startTriangle(i, j, w));
            for (auto [px, py] : {std::pair{2, 3}, {3, 3}, {5, 0}}) {
                const SampleResult s = af.filterPixel(mesh, -b, -b, px, py);
                const float want = (px + 0.5f + 0.135f) + 3 * (py + 0.5f + 0.09f);
                EXPECT_NEAR(s.colour.r, want, refined ? 5e-2f : 5e-3f)
                    << "rate " << minRate << (refined ? " refined" : "") << " pixel " << px << ","
                    << py;
            }
        }
    }
}

// A sample taken by refinement reaches the pixels around it.
TEST(AdaptiveFilter, RefinedVerticesReachThePixel) {
    LopsidedFilter filter;
    AdaptiveFilter af;
    af.build(filter, 0, 1);
    const int b = af.border;
    SampleMesh mesh;
    mesh.setup(MeshSetup::make(-b, -b, 6 + b, 6 + b, 0, 1, false), nullptr, nullptr, 0);
    mesh.build();
    // The quad of pixel (2, 3): its diamond splits at the pixel centre.
    mesh.bisect(mesh.startTriangle(3 + b, 2 + b, 0));
    MeshTriangle* half = mesh.startTriangle(3 + b, 2 + b, 0)->child0;
    ASSERT_EQ(half->c->x, 2.5f);
    ASSERT_EQ(half->c->y, 3.5f);
    half->c->sample.colour = Color(1, 1, 1);
    const SampleResult s = af.filterPixel(mesh, -b, -b, 2, 3);
    EXPECT_GT(s.colour.r, 0.02f);
    EXPECT_LT(s.colour.r, 1.0f);
    // The refined vertex is the one nearest the centre: its G-buffer values are the pixel's.
    half->c->sample.z = -3;
    EXPECT_EQ(af.filterPixel(mesh, -b, -b, 2, 3).z, -3);
}

} // namespace
