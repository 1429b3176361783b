/*
 * Places a camera and keeps the state that the models share. init hands the core's records to the
 * virtual initFrom, which stores the axes through setFrame, the planes through setClipping and the
 * image size; clipInterval later reads the first two. screenPosition needs no camera, only the
 * frame record.
 */
#include "core/sampling/CameraSampler.h"

#include <algorithm>
#include <cmath>

#include "common/records/FrameData.h"
#include "common/records/OrvoParams.h"
#include "core/render/Orvo.h"

CameraSampler::CameraSampler() {
    // During construction this virtual call runs the base lookAt, even for a model that overrides
    // it.
    lookAt(Point3(0, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1));
}

void CameraSampler::init(Orvo& core) {
    initFrom(core.frame(), core.params(), core.sceneBox);
}

void CameraSampler::initFrom(const FrameData& frame, const OrvoParams&, const Box&) {
    // The view axis is minus row 2, since the camera looks down its own negative z.
    setFrame(frame.cameraToWorld.GetRow(3), -frame.cameraToWorld.GetRow(2),
             frame.cameraToWorld.GetRow(1), frame.cameraToWorld.GetRow(0));
    if (frame.manualClip)
        setClipping(1, frame.hither, frame.yon);
    else
        setClipping(0, 0, 1e18f);
    // An empty image has no pixels to sample; one pixel keeps the models' divisions finite.
    width = static_cast<float>(std::max(frame.imageWidth, 1));
    height = static_cast<float>(std::max(frame.imageHeight, 1));
}

void CameraSampler::lookAt(const Point3& eye, const Point3& target, const Point3& up) {
    position = eye;
    axisZ = Normalize(target - eye);
    axisX = Normalize(axisZ ^ up);
    axisY = Normalize(axisX ^ axisZ);
}

void CameraSampler::setFrame(const Point3& p, const Point3& view, const Point3& up,
                             const Point3& right) {
    position = p;
    axisX = right;
    axisY = up;
    axisZ = view;
}

void CameraSampler::clipInterval(const Ray& ray, float& tNear, float& tFar) const {
    if (!clipEnabled) {
        tNear = 0;
        tFar = 1e18f;
        return;
    }
    const float c = ray.dir % axisZ;
    if (std::fabs(c) < 1e-12f) {
        tNear = tFar = 0;
        return;
    }
    const float e = depthAlongAxis(ray.p);
    // With the near plane at 10, e = 0 and c = 0.5, the ray enters at t = 20. tFar is not clamped,
    // so it can fall below tNear, which leaves an empty interval.
    tNear = std::max(0.0f, (clipNear - e) / c);
    tFar = (clipFar - e) / c;
}

Point2 screenPosition(const FrameData& frame, float x, float y) {
    if (frame.fieldMask == 1)
        y -= 0.25f;
    else if (frame.fieldMask == 2)
        y += 0.25f;
    const float bw = static_cast<float>(std::max(frame.bitmapWidth, 1));
    const float bh = static_cast<float>(std::max(frame.bitmapHeight, 1));
    // A window 640 wide at -160 over a bitmap 320 wide maps x = 160 to 160.
    return Point2(x * (frame.windowWidth / bw) + frame.windowX,
                  y * (frame.windowHeight / bh) + frame.windowY);
}
