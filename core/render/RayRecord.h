#pragma once
// RayRecord: the ray block of a shading context: the ray as the accelerators see it, its time
// window, the path's depth counters and flags, the image position that started the path, the
// ray differentials, the medium's index of refraction, the quasi-Monte-Carlo state and the
// path's weights. Copied whole between contexts (a same-ray child, a background context); a
// child of another bounce copies the parts the child-context protocol names. A value type.

#include <cstdint>

#include "common/qmc/QMCState.h"
#include "core/sampling/RayDifferentials.h"
#include "host/core/Point.h"

class Texmap;

// Bits of RayRecord::rayFlags. A child adds the bits of its kind to its parent's.
enum RayFlag : int {
    kRayCamera = 0x1,
    kRayReflection = 0x2,     // reflection child
    kRayRefraction = 0x4,     // refraction child
    kRayDiffuse = 0x10,       // diffuse child; counts in diffuseDepth
    kRayPhoton = 0x20,        // photon pass
    kRayStoredLights = 0x100, // evaluates the lights stored with an irradiance sample
    kRayNoSpecular = 0x200,   // BRDFs leave out their specular terms for this ray
    kRayGlobalPhoton = 0x400, // with kRayPhoton: photons for the global photon map
    // An irradiance sample is being computed for this context or an ancestor: irradiance
    // lookups below it integrate instead of consulting the map.
    kRayInSampleComputation = 0x800,
    kRayGI = 0x1000,          // GI child, set together with kRayDiffuse
    kRaySampled = 0x1000,     // child of a sampling loop (GI, glossy); the same bit as kRayGI
    kRayBackground = 0x2000,  // the context only evaluates an environment along its view
};

// Values of RayRecord::contextKind.
constexpr int kContextImageSampler = 2; // path started by an image sampler
constexpr int kContextGIPrepass = 3;    // path started by a GI prepass job

// Depth counters and QMC dimensions grow by one per bounce; they are added with wrap-around so
// that a runaway path cannot overflow a signed integer.
inline std::int32_t wrappingAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

struct RayRecord {
    int hasDifferentials = 0; // the ray carries ray differentials
    Point3 initialView;       // unit view direction as set up; SetView leaves it
    Point3 view;              // current unit view direction, ray start towards the hit
    Point3 origin;            // the ray as handed to the accelerators
    Point3 direction;         // not normalised: distances are in units of its length
    float tMin = 0.0f;        // also where the ray differentials are measured from
    float tMax = 1e18f;
    float timeStart = 0.0f; // motion-blur window, relative to the frame's interval
    float timeEnd = 1.0f;
    int rayFlags = 0;               // RayFlag bits
    std::int32_t depth = 0;         // bounces from the camera ray
    std::int32_t diffuseDepth = 0;  // diffuse bounces
    Point3 rayStart;                // where the ray leaves from
    const void* skipFace = nullptr; // face record the accelerators skip (the one left)
    // The copy of a shared (instanced) object that face belongs to: copies share their face
    // records, so the skip holds only inside this copy. None for a face of the scene's own.
    const void* skipCopy = nullptr;
    float screenX = 0.0f;           // image position of the camera sample, pixels
    float screenY = 0.0f;
    RayDifferentials differentials;
    std::int32_t contextKind = 0;
    std::int32_t passWord = 0; // set by GI prepass jobs, inherited by children
    float ior = 1.0f;          // index of refraction of the medium the ray travels in
    QMCState qmc;              // dimension, offset, sample index and count, weights
    float photonEnergy = 0.0f;
    Texmap* environmentOverride = nullptr; // replaces the environment for this ray's tree
};
