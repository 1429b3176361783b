#pragma once
// The seven camera models behind CameraSampler. Each computes in initFrom everything that does
// not depend on the image position, so that generateRay needs only multiplications, the model's
// trigonometry and the square roots of normalisation. All are read-only after init.
//
// W and H below are the image width and height in pixels, fov the frame's horizontal field of
// view, asp its pixel aspect, F and A its focus distance and lens radius.

#include <memory>

#include "core/sampling/CameraSampler.h"

// The pinhole camera, with a thin lens when depth of field is on: pixel sizes pw and ph at unit
// distance (ph negative, image y grows downwards). The only model that projects back.
class StandardCamera : public CameraSampler {
public:
    int usesLens() const override { return 1; }
    void initFrom(const FrameData& frame, const OrvoParams& params, const Box& sceneBox) override;
    bool generateRay(float x, float y, float lensU, float lensV, Ray& ray,
                     RayDifferentials* differentials) const override;
    void mapToScreen(const Point3& world, float& x, float& y) const override;
    Point3 project(const Point3& world) const override;

    float fov = 0;
    float pixelWidth = 0, pixelHeight = 0;
    float lensRadius = 0, focusDistance = 1;
};

// Parallel rays along Z from a view window of viewWidth x viewHeight world units. An
// orthographic viewport camera stands behind the whole scene.
class OrthographicCamera : public CameraSampler {
public:
    void initFrom(const FrameData& frame, const OrvoParams& params, const Box& sceneBox) override;
    bool generateRay(float x, float y, float lensU, float lensV, Ray& ray,
                     RayDifferentials* differentials) const override;

    float viewWidth = 0, viewHeight = 0;
    float invWidth = 0, invHeight = 0;
};

// Longitude across the image (fov in all), latitude down it (at most half a turn).
class SphericalCamera : public CameraSampler {
public:
    void initFrom(const FrameData& frame, const OrvoParams& params, const Box& sceneBox) override;
    bool generateRay(float x, float y, float lensU, float lensV, Ray& ray,
                     RayDifferentials* differentials) const override;

    float turnsPerPixel = 0;
    float verticalScale = 0;
};

// A cylinder around Y: the angle runs across the image; down the image either the direction
// tilts (point mode) or the origin climbs (ortho mode).
class CylindricalCamera : public CameraSampler {
public:
    bool generateRay(float x, float y, float lensU, float lensV, Ray& ray,
                     RayDifferentials* differentials) const override;

    float horizontalFov = 0;
    float verticalExtent = 0;
    float cylinderHeight = 0;
    int pointMode = 1;
    float invWidth = 0, invHeight = 0;

protected:
    void initCylinder(const FrameData& frame);
};

class CylindricalPointCamera : public CylindricalCamera {
public:
    void initFrom(const FrameData& frame, const OrvoParams& params, const Box& sceneBox) override;
};

class CylindricalOrthoCamera : public CylindricalCamera {
public:
    void initFrom(const FrameData& frame, const OrvoParams& params, const Box& sceneBox) override;
};

// The six faces of a unit cube around the camera, unfolded into a cross three cells wide and
// four high: up, front, down and back down the middle column, left and right beside the front.
class BoxCamera : public CameraSampler {
public:
    void initFrom(const FrameData& frame, const OrvoParams& params, const Box& sceneBox) override;
    bool generateRay(float x, float y, float lensU, float lensV, Ray& ray,
                     RayDifferentials* differentials) const override;

    // The point of the cube (local right, forward, up) at cross coordinates (u, v), cells of
    // size 1, with its derivatives along u and v; false outside the cross.
    bool unfold(float u, float v, Point3& p, Point3& dpdu, Point3& dpdv) const;

    Point3 cubeSize{1, 1, 1};
    Point3 cubeCentre{0.5f, 0.5f, 0.5f};
    float unfoldScaleU = 0, unfoldScaleV = 0;
    float cellBounds[5] = {1, 2, 1, 2, 3}; // two column bounds, three row bounds
};

// Lens rays reflected off (curve 1) or passed through (curve 2) a unit sphere in front of the
// lens. The frame is turned half a turn about Y, so points in front have a negative depth.
class FishEyeCamera : public CameraSampler {
public:
    int usesLens() const override { return 1; }
    void initFrom(const FrameData& frame, const OrvoParams& params, const Box& sceneBox) override;
    bool generateRay(float x, float y, float lensU, float lensV, Ray& ray,
                     RayDifferentials* differentials) const override;
    void lookAt(const Point3& eye, const Point3& target, const Point3& up) override;
    void setFrame(const Point3& position, const Point3& view, const Point3& up,
                  const Point3& right) override;

    float slopeX = 0, slopeY = 0;
    float halfWidth = 0, halfHeight = 0;
    float curve = 1;
    Point3 sphereCentre{0, 1, 0}; // camera-local
    float lensRadius = 0, focusDistance = 1;
};

// A new, uninitialised model of the kind.
std::unique_ptr<CameraSampler> makeCameraSampler(CameraKind kind);
