#pragma once
// How a bitmap was rendered: the projection and, per field, the time and camera
// transforms, and the region that holds rendered pixels. Filled by the renderer at the end
// of a frame; read by render effects and image writers. Plain data.

#include "host/core/Box.h"
#include "host/core/Matrix3.h"
#include "host/core/Point.h"
#include "host/core/Time.h"

class RenderInfo {
public:
    int projType = 0;         // PROJ_PERSPECTIVE or PROJ_PARALLEL
    float kx = 1.0f, ky = 1.0f;  // camera-space to screen scale
    float xc = 0.0f, yc = 0.0f;  // screen centre
    bool fieldRender = false;
    bool fieldOdd = false;
    // Slot 0 the first field (or the whole frame), slot 1 the second field.
    TimeValue renderTime[2] = {0, 0};
    Matrix3 worldToCam[2];
    Matrix3 camToWorld[2];
    Box2 region;              // rendered area: left, top, right, bottom
};
