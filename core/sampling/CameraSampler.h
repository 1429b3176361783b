#pragma once
// CameraSampler: the frame's camera model, which turns image positions (and, for depth of
// field, lens positions) into world-space camera rays with exact ray differentials, and answers
// where a world point falls on the image, how deep a point lies along the view axis and which
// stretch of a camera ray lies between the clipping planes. The core keeps one per frame:
// beginFrame creates it from the frame's projection and the setting camera_type and calls init;
// endFrame calls clear and destroys it. Between init and clear no operation writes the object,
// so every region thread may call it at once without a lock.
//
// The concrete models live in CameraModels.h.

#include "common/Box.h"
#include "core/sampling/RayDifferentials.h"
#include "host/core/Point.h"
#include "host/render/Ray.h"

class Orvo;
struct FrameData;
struct OrvoParams;

// The camera models. A frame with an orthographic projection always gets Orthographic.
enum class CameraKind {
    Standard,
    Spherical,
    CylindricalPoint,
    CylindricalOrtho,
    Box,
    FishEye,
    Orthographic,
};

// The model of a frame: Orthographic for an orthographic projection, else by camera_type
// (0 "Standard", 1 "Spherical", 2 "Cylindrical (point)", 3 "Cylindrical (ortho)", 4 "Box",
// 5 "Fish eye"; any other value Standard).
inline CameraKind cameraKindFor(int cameraType, bool orthographic) {
    if (orthographic)
        return CameraKind::Orthographic;
    switch (cameraType) {
    case 1:
        return CameraKind::Spherical;
    case 2:
        return CameraKind::CylindricalPoint;
    case 3:
        return CameraKind::CylindricalOrtho;
    case 4:
        return CameraKind::Box;
    case 5:
        return CameraKind::FishEye;
    default:
        return CameraKind::Standard;
    }
}

class CameraSampler {
public:
    // A new model carries placeholder values (at the world origin looking along +Y with +Z up,
    // an image 320 pixels wide) until init replaces them.
    CameraSampler();
    virtual ~CameraSampler() = default;

    // --- owner interface ---------------------------------------------------------------------
    // Takes the camera from the core's copy of the frame and its settings.
    virtual void init(Orvo& core);
    virtual void clear() {}
    // 1 for the models whose rays read the lens values.
    virtual int usesLens() const { return 0; }

    // The body of init, on explicit records: the frame, the settings and the scene's world box
    // (read only by an orthographic viewport camera).
    virtual void initFrom(const FrameData& frame, const OrvoParams& params, const Box& sceneBox);

    // --- camera interface --------------------------------------------------------------------
    // The camera ray through image position (x, y) in pixels ((0, 0) the top-left corner, y
    // growing downwards) and lens sample (lensU, lensV) in [0, 1), with a unit direction; the
    // differentials are filled when asked for. False when the model has no ray there.
    virtual bool generateRay(float x, float y, float lensU, float lensV, Ray& ray,
                             RayDifferentials* differentials) const = 0;
    // Image position of a world point; (0, 0) for the models that cannot project.
    virtual void mapToScreen(const Point3& world, float& x, float& y) const {
        (void)world;
        x = y = 0;
    }
    // Kept for the interface's shape; no model uses the value.
    virtual void setFieldParity(int value) { (void)value; }
    // Position and frame from an eye point, a target and an up vector.
    virtual void lookAt(const Point3& eye, const Point3& target, const Point3& up);
    // Position and frame from explicit axes.
    virtual void setFrame(const Point3& position, const Point3& view, const Point3& up,
                          const Point3& right);
    void setClipping(int enabled, float nearDistance, float farDistance) {
        clipEnabled = enabled;
        clipNear = nearDistance;
        clipFar = farDistance;
    }
    // (p - position) . Z.
    float depthAlongAxis(const Point3& p) const { return (p - position) % axisZ; }
    // Image x, image y and 1/depth for the models that project; the point itself for the others.
    virtual Point3 project(const Point3& world) const { return world; }

    // The stretch [tNear, tFar] of a camera ray (unit direction) between the clipping planes;
    // [0, 1e18] without clipping, [0, 0] for a ray that runs parallel to the image plane.
    void clipInterval(const Ray& ray, float& tNear, float& tFar) const;

    // The frame, world space. Z is the view axis for every model but the fish eye, whose X and Z
    // are turned half a turn about Y.
    Point3 position;
    Point3 axisX{1, 0, 0}, axisY{0, 1, 0}, axisZ{0, 0, 1};
    int clipEnabled = 0;
    float clipNear = 0, clipFar = 1e18f;
    float width = 320, height = 240; // image size in pixels

protected:
    // Maps camera-local (right, forward, up) coordinates to a world vector.
    Point3 localToWorld(const Point3& v) const { return v.x * axisX + v.y * axisZ + v.z * axisY; }
};

// The image-plane position that the camera is asked for, for a sample at (x, y) in bitmap pixels:
// a field render moves y by a quarter pixel (up for field mask 1, down for 2), then the blow-up
// window of the frame maps the bitmap onto its part of the image.
Point2 screenPosition(const FrameData& frame, float x, float y);

// The derivative of D/|D| given the derivative dD of D.
inline Point3 unitDerivative(const Point3& d, const Point3& dd) {
    const float len = d.Length();
    const Point3 n = d / len;
    return (dd - n * (n % dd)) / len;
}
