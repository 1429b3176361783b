#pragma once
// SampleResult: everything one camera sample yields for the image: its colours, alpha
// transparency and every G-buffer value of the nearest hit. Filled by the core's screen-ray
// tracer (or a frame's screen-ray hook) for every image sample; the image samplers also use
// it as a running accumulator, with the distance slot holding the squared distance of the
// sample whose G-buffer values are kept. A value type.

#include <cstdint>

#include "host/core/Color.h"
#include "host/core/Point.h"

class RenderObject;

struct SampleResult {
    float distance = 1e18f; // only for an empty sample, or the accumulator's nearest distance
    float x = 0, y = 0;     // image position where the sample was taken
    Color colour;
    Color transparency;
    Color mtlColour;
    Color mtlTransparency;
    Color unclamped;
    float z = -1e32f;
    std::int32_t nodeID = 0;
    std::int32_t renderID = 0;
    std::int32_t mtlID = 0;
    RenderObject* hitObject = nullptr;
    Point3 normal{-1, -1, -1}; // camera space
    Point2 velocity;           // pixels over the motion-blur interval

    // The sample of a position with no ray, and the start of every accumulator: black, fully
    // clear, no hit.
    static SampleResult empty() { return SampleResult{}; }

    // Takes the values that a filter does not average: depth, ids, material values, normal,
    // hit object and motion.
    void takeNearestValues(const SampleResult& s) {
        z = s.z;
        nodeID = s.nodeID;
        renderID = s.renderID;
        mtlID = s.mtlID;
        mtlColour = s.mtlColour;
        mtlTransparency = s.mtlTransparency;
        normal = s.normal;
        hitObject = s.hitObject;
        velocity = s.velocity;
    }
};
