#include "core/render/AdaptiveSampleMesh.h"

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
            const Edge back[3] = {{n->nbrAB, n->a, n->b}, {n->nbrBC, n->b, n->c},
                                  {n->nbrCA, n->c, n->a}};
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
        {-1, 2, true, 8, 4, 8, 6, 0.25f},  // cells of 2 pixels
        {-1, 2, false, 7, 4, 8, 6, 0},     // a rest is covered by one more cell
        {-2, -1, true, 16, 4, 16, 2, 0},   // no jitter with a negative maximum rate
        {2, 2, false, 3, 9, 3, 0, 0},      // thirds of a pixel; no bisection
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
