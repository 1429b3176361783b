#pragma once
// SampleMesh: the triangle mesh of the adaptive subdivision sampler over one region (grown by
// the filter border). It starts as a grid of quads, each split into two right isosceles
// triangles, with a sample at every vertex; refinement bisects triangles across their
// hypotenuse, always together with the hypotenuse neighbour (newest-vertex bisection), so the
// mesh stays conforming: no vertex ever lies inside another triangle's edge, and every midpoint
// is sampled once for the two triangles of its diamond.
//
// Rates: a rate r < 0 spaces the starting vertices 2^-r pixels apart; r >= 0 puts r + 1 cells
// on each pixel side. A mesh with minimum rate m and maximum rate M bisects down to depth
// 2 (M - m), two bisections halving the spacing.
//
// Vertices and triangles come from block lists that keep their blocks between regions. The
// mesh belongs to one region thread.

#include <cstdint>
#include <vector>

#include "common/BlockList.h"
#include "core/sampling/SampleResult.h"

class RegionSampling;
struct EdgeTest;

struct VertexSample {
    float x = 0, y = 0;     // position in image coordinates
    std::int32_t level = 0; // 0 for starting vertices, else the bisected triangle's depth + 1
    SampleResult sample;    // its x, y: where the sample was taken (jittered)
};

struct MeshTriangle {
    MeshTriangle* child0 = nullptr; // (c, a, mid)
    MeshTriangle* child1 = nullptr; // (b, c, mid)
    MeshTriangle* nbrCA = nullptr;
    MeshTriangle* nbrBC = nullptr;
    MeshTriangle* nbrAB = nullptr; // across the hypotenuse
    VertexSample* a = nullptr;
    VertexSample* b = nullptr;
    VertexSample* c = nullptr; // the right angle
    std::int32_t depth = 0;
    float minX = 0, maxX = 0, minY = 0, maxY = 0;

    bool isBisected() const { return child0 != nullptr; }
};

// The starting grid of a mesh over [x0, x1] x [y0, y1] for rates (m, M).
struct MeshSetup {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0; // x1, y1 widened to whole cells for m < 0
    int quadsX = 0, quadsY = 0;
    int maxDepth = 0;
    float jitter = 0;

    static MeshSetup make(float x0, float y0, float x1, float y1, int m, int M, bool rand);
};

class SampleMesh {
public:
    // The mesh of a region: sampling null builds and bisects without taking samples.
    void setup(const MeshSetup& grid, RegionSampling* sampling, const EdgeTest* edgeTest,
               int multipass);
    // Empties the pools, creates (and samples) the starting vertices row by row and the
    // starting triangles quad by quad, first then second.
    void build();
    // Refinement passes over the starting triangles, then over the halves made by each pass
    // (with multipass on); abort is polled after every triangle test.
    void refine();
    // Bisects t (and, first, whatever keeps the mesh conforming).
    void bisect(MeshTriangle* t);
    // Bisects t when two of its vertices, or its right angle and the hypotenuse neighbour's,
    // differ by the edge test. Nothing at the maximum depth.
    void testTriangle(MeshTriangle* t);

    // Starting triangle (first 0, second 1) of quad (row, column).
    MeshTriangle* startTriangle(int row, int column, int which) const {
        return starts_[(static_cast<std::size_t>(row) * grid.quadsX + column) * 2 + which];
    }
    std::int64_t vertexCount() const { return vertices_.count(); }
    BlockList<MeshTriangle>& triangles() { return triangles_; }

    MeshSetup grid;

private:
    VertexSample* newVertex(float x, float y, int level);
    MeshTriangle* newTriangle(VertexSample* a, VertexSample* b, VertexSample* c, int depth);
    void sampleVertex(VertexSample& v);

    RegionSampling* sampling_ = nullptr;
    const EdgeTest* edgeTest_ = nullptr;
    int multipass_ = 0;
    BlockList<VertexSample> vertices_;
    BlockList<MeshTriangle> triangles_;
    std::vector<MeshTriangle*> starts_;
    std::vector<MeshTriangle*> current_, next_;     // refinement passes
    std::vector<MeshTriangle*>* newList_ = nullptr; // where bisect records new halves
};
