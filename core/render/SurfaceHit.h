#pragma once
// SurfaceHit: one accelerator hit as the tracer hands it to a shading context
// (RayContext::loadHit): the object hit, its map-coordinate source, the accelerator's own
// element, the distance along the ray, the point and both normals, and the triangle hit. World
// space; the normals need not be unit length. A value type filled per hit on the tracing thread.

#include "host/core/Point.h"

class RenderObject;
class UVWSource;

struct SurfaceHit {
    RenderObject* object = nullptr;
    UVWSource* uvwSource = nullptr; // none: the hit object's shade installs its own
    const void* element = nullptr;  // the accelerator's face record or primitive element
    const void* copy = nullptr;     // the instanced copy's element the face was hit in, if any
    float distance = 1e18f;         // ray parameter, in units of the direction's length
    Point3 point;
    Point3 shadingNormal;
    Point3 geometricNormal;
    int faceIndex = 0;
    Point3 barycentrics; // (1 - u - v, u, v)
    Point3 vertex0;      // first vertex of the triangle
    Point3 edge1, edge2; // second and third vertex minus the first
};
