#pragma once
// HitRecord: the hit block of a shading context: where the ray hit, the face and its
// triangle, the normals, the facing flags and the point differentials. World space. Filled by
// RayContext::loadHit from an accelerator hit; the hit object's shade completes it (instance,
// map-coordinate source, flipped normal). Copied whole between contexts. A value type.

#include <cstdint>

#include "host/core/Point.h"

class RenderObject;
class ShadedInstance;
class UVWSource;

struct HitRecord {
    float distance = 1e18f; // ray parameter of the hit; 1e18 when nothing was hit
    Point3 barycentrics;    // (1 - u - v, u, v)
    RenderObject* hitObject = nullptr;
    ShadedInstance* instance = nullptr; // set by the hit object's shade; none for lights
    UVWSource* uvwSource = nullptr;
    std::int32_t faceIndex = 0;
    Point3 facePoint; // first vertex of the face
    Point3 faceEdge1, faceEdge2;
    Point3 point;
    Point3 geometricNormal; // unit face normal, turned to the front by the object's parity
    Point3 initialNormal;   // unit shading normal as loaded; SetNormal leaves it
    Point3 normal;          // current unit shading normal
    int backFacing = 0;     // view and geometric normal point the same way
    int normalFlipped = 0;  // the shade turned the shading normal towards the viewer
    Point3 dPdx, dPdy;      // point differentials
    const void* faceRecord = nullptr; // the accelerator's face record; children skip it
    const void* faceCopy = nullptr;   // the instanced copy the face was hit in, if any
};
