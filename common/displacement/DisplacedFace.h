#pragma once
// The records of render-time displacement that the core and the displacement modifier share:
// the prepared triangle (DisplacedFace), the query and result of a ray test against it
// (DisplacedRay, DisplacedHit), a point of a ray inside a face's prism (PrismPoint) and the
// path that names the face and its render object to the modifier's evaluator.
//
// Spaces: a face is in world (render) space, or in object space when it feeds an object's own
// tree; its ray test and surface points are in that same space.
//
// Grid coordinates: in 2-D mapping a face point is placed by its map coordinates in texel
// units (u·R, v·R); in 3-D mapping by u = n·b1, v = n·b2, w = n − u − v over the face's
// barycentric grid of n × n micro-triangles.

#include <cstdint>

#include "host/core/Point.h"

class RenderObject;
struct DisplacementTreeNode;

// One triangle that is displaced at render time. Filled by the render instance's face storing,
// then bounded by DisplacementGrid::computeFaceBounds; read-only while rays are traced.
struct DisplacedFace {
    Point3 p[3];    // vertex positions
    Point3 n[3];    // displacement directions (the vertex normals, not renormalised)
    Point3 uv[3];   // 2-D mapping: map u·R, v·R, 0 (texel units)
    Point3 dpdu[3]; // 2-D mapping: bump vectors along u per texel
    Point3 dpdv[3]; // 2-D mapping: bump vectors along v per texel
    float hMin = 0.0f;
    float hMax = 0.0f;
    // 3-D mapping: the face's slot in the tessellation caches.
    std::int32_t cacheIndex = -1;
    // 2-D mapping: the smallest tree node holding the whole face and its rectangle in a tile.
    const DisplacementTreeNode* node = nullptr;
    std::int16_t rect[4] = {0, 0, 0, 0}; // x0, y0, x1, y1
};

// Which displaced face a query or hit belongs to, for the modifier's evaluator: the render
// object (a render instance) that owns the face, the face's index in its mesh and the depth of
// the primitive path that reached it (1 for a face in the scene's tree, 2 for a face reached
// through an instanced object, whose points are then in object space).
struct DisplacementFacePath {
    RenderObject* object = nullptr;
    std::int32_t faceIndex = 0;
    std::int32_t depth = 1;
};

// The element a displaced-face hit names, as one word that fits the trees' element field: bit
// 0 set (so it never equals a face record, whose address is aligned), bits 1-44 the texel cell
// with its tile or the micro-triangle, bits 45-63 the face's key. A ray that leaves a cell of
// one face thus never passes through the same cell position of another face or tile (faces
// whose keys agree in their low 19 bits aside). 0 names nothing.
using DisplacedElementId = std::uint64_t;

inline DisplacedElementId displacedElementId(std::uint32_t faceKey, std::uint64_t local) {
    return 1u | ((local & ((std::uint64_t(1) << 44) - 1)) << 1) |
           (static_cast<std::uint64_t>(faceKey & 0x7FFFFu) << 45);
}

// The result of a ray test, owned by the caller.
struct DisplacedHit {
    // On entry the distance beyond which hits are of no interest; on a hit the hit's ray
    // parameter.
    float t = 0.0f;
    float b[3] = {0.0f, 0.0f, 0.0f}; // barycentric coordinates on the face
    // 2-D: the position in the cell triangle (x', y', 0) or (1 − x', 1 − y', 0);
    // 3-D: the micro-triangle (I, J, K).
    float local[3] = {0.0f, 0.0f, 0.0f};
    // 2-D: the cell's texel corner x, y with the tile offset and the triangle (0 lower, 1 upper).
    float cell[3] = {0.0f, 0.0f, 0.0f};
    // On entry the element to skip (the one the ray leaves from); on a hit the hit element.
    DisplacedElementId element = 0;
};

// The query of one ray against one displaced face, built by the caller for each test.
struct DisplacedRay {
    Point3 origin;
    Point3 dir; // any length
    float time = 0.0f;
    const DisplacedFace* face = nullptr;
    // The face's part of the element identifiers of its hits (see DisplacedElementId).
    std::uint32_t faceKey = 0;
    float tMin = 0.0f;
    float tMax = 0.0f; // the ray's own interval, not lowered by hits
    DisplacedHit* hit = nullptr;
    const DisplacementFacePath* path = nullptr;
    // Scratch of the ray test.
    std::int32_t tileX = 0;
    std::int32_t tileY = 0;
    float* faceBuffer = nullptr;
    float* nodePairs = nullptr;
};

// A point of the ray inside a face's prism: map-plane coordinates (texel units in 2-D, grid
// coordinates in 3-D), height along the interpolated direction and ray parameter.
struct PrismPoint {
    float u = 0.0f;
    float v = 0.0f;
    float h = 0.0f;
    float t = 0.0f;
};
