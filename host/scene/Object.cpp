#include "host/scene/Object.h"

#include <cmath>

Point2 View::ViewToScreen(Point3 p) {
    float cx = screenW * 0.5f, cy = screenH * 0.5f;
    if (projType == PROJ_PARALLEL) {
        float s = pixelSize != 0.0f ? 1.0f / pixelSize : 1.0f;
        return {cx + p.x * s, cy - p.y * s};
    }
    // Points on or behind the eye plane are pushed just in front of it.
    float depth = -p.z > 1e-6f ? -p.z : 1e-6f;
    float t = std::tan(fov * 0.5f);
    float scale = t > 0.0f ? cx / t : cx;
    return {cx + p.x * scale / depth, cy - p.y * scale / depth};
}

Interval ObjectState::Validity(TimeValue t) const {
    return obj ? obj->ObjectValidity(t) : NEVER;
}
