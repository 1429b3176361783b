/*
 * Turns image positions into world-space rays for each camera model, with optional ray
 * differentials per pixel step in x and y. Each initFrom runs the base class's version first, then
 * reduces the frame's angles and aspect to per-pixel scales that generateRay only reads; it must
 * therefore run before any ray is made. generateRay builds an unnormalised direction, keeps it for
 * the derivatives and writes the normalised one to the ray. It returns false where an image
 * position has no ray, which happens in the box and fish-eye models. makeCameraSampler picks the
 * class, leaving initialisation to its caller.
 */
#include "core/sampling/CameraModels.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/records/FrameData.h"
#include "common/records/OrvoParams.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
// The widest vertical angle the panoramic models accept: a tenth of a degree short of a half
// turn, so that the poles are never reached.
constexpr float kMaxVerticalAngle = 3.139847f;

// A frame without a usable pixel aspect is taken as square pixels.
float aspectOf(const FrameData& frame) {
    return frame.pixelAspect > 0 && std::isfinite(frame.pixelAspect) ? frame.pixelAspect : 1.0f;
}

// The upper clamp also keeps the half angle below a quarter turn, so the cylinder's tangent stays
// finite.
float verticalAngle(const FrameData& frame) {
    return std::clamp(frame.fov / aspectOf(frame), 0.0f, kMaxVerticalAngle);
}

// Without depth of field the radius is zero, so rays leave from the camera position. The focus of
// 1 then merely scales a direction that is normalised later.
void lensOf(const FrameData& frame, const OrvoParams& params, float& radius, float& focus) {
    radius = params.dof_on ? frame.dofAperture : 0.0f;
    focus = params.dof_on ? frame.dofFocus : 1.0f;
}

} // namespace

// --- StandardCamera ---------------------------------------------------------------------------

void StandardCamera::initFrom(const FrameData& frame, const OrvoParams& params, const Box& box) {
    CameraSampler::initFrom(frame, params, box);
    lensOf(frame, params, lensRadius, focusDistance);
    fov = frame.fov;
    // Size of a pixel on the plane at distance 1. A field of view of 90 degrees over 1000 pixels
    // gives 2 * 1 / 1000 = 0.002.
    pixelWidth = 2.0f * std::tan(fov * 0.5f) / width;
    // Negative because image y runs downwards while axisY points up; y = 0 thus looks towards
    // +axisY.
    pixelHeight = -pixelWidth / aspectOf(frame);
}

bool StandardCamera::generateRay(float x, float y, float lensU, float lensV, Ray& ray,
                                 RayDifferentials* differentials) const {
    // The square root spreads the samples evenly over the lens area instead of crowding them at
    // the centre. lensU must not exceed 1; 0 gives the rim and 1 the centre.
    const float r = lensRadius * std::sqrt(1.0f - lensU);
    const float angle = 2.0f * kPi * lensV;
    const float lx = r * std::cos(angle);
    const float ly = r * std::sin(angle);
    const float g = focusDistance;
    // Aims from the lens point at the pixel's point on the focal plane. Subtracting the lens
    // offset makes all rays of one image position meet at distance g along axisZ, where the
    // picture is sharp.
    const float dx = (x - 0.5f * width) * pixelWidth * g - lx;
    const float dy = (y - 0.5f * height) * pixelHeight * g - ly;
    const Point3 d = dx * axisX + dy * axisY + g * axisZ;
    ray.p = position + lx * axisX + ly * axisY;
    ray.dir = Normalize(d);
    if (differentials) {
        // The origin depends on the lens sample alone, so it stays put when the image position
        // moves.
        differentials->dOdx = differentials->dOdy = Point3(0, 0, 0);
        differentials->dDdx = unitDerivative(d, g * pixelWidth * axisX);
        differentials->dDdy = unitDerivative(d, g * pixelHeight * axisY);
    }
    return true;
}

void StandardCamera::mapToScreen(const Point3& world, float& x, float& y) const {
    const Point3 p = project(world);
    x = p.x;
    y = p.y;
}

// Inverts generateRay for a ray through the lens centre. The third component is 1 / z along the
// view axis, so it is larger for nearer points and negative for points behind the camera; z = 0
// has no finite image.
Point3 StandardCamera::project(const Point3& world) const {
    const Point3 d = world - position;
    const float z = d % axisZ;
    return Point3(0.5f * width + (d % axisX / z) / pixelWidth,
                  0.5f * height + (d % axisY / z) / pixelHeight, 1.0f / z);
}

// --- OrthographicCamera -----------------------------------------------------------------------

void OrthographicCamera::initFrom(const FrameData& frame, const OrvoParams& params,
                                  const Box& sceneBox) {
    CameraSampler::initFrom(frame, params, sceneBox);
    // The matrix rows are the camera's x, y and z axes and its position. The camera looks along
    // negative z, so pulling back means moving along this row.
    const Point3 back = frame.cameraToWorld.GetRow(2);
    Point3 p = frame.cameraToWorld.GetRow(3);
    if (frame.orthoViewport) {
        // Pull the camera back along its z axis by the diagonal of the scene and the camera,
        // so that nothing of the scene lies behind it.
        Box grown = sceneBox;
        grown.addPoint(p);
        const Point3 diagonal(grown.max[0] - grown.min[0], grown.max[1] - grown.min[1],
                              grown.max[2] - grown.min[2]);
        p = p + diagonal.Length() * back;
    }
    // Replaces the frame left by the base class, since p may have moved.
    setFrame(p, -back, frame.cameraToWorld.GetRow(1), frame.cameraToWorld.GetRow(0));
    // Half the view width: the extent a perspective camera would see at the focus distance, times
    // the scale. With h = 50, an 800 by 600 image and square pixels, the view is 100 by 75 units.
    const float h = std::tan(frame.fov * 0.5f) * frame.dofFocus * frame.orthoScale;
    viewWidth = 2.0f * h;
    viewHeight = 2.0f * (h / aspectOf(frame)) * height / width;
    invWidth = 1.0f / width;
    invHeight = 1.0f / height;
}

bool OrthographicCamera::generateRay(float x, float y, float, float, Ray& ray,
                                     RayDifferentials* differentials) const {
    ray.p = position + (x * invWidth - 0.5f) * viewWidth * axisX +
            (0.5f - y * invHeight) * viewHeight * axisY;
    ray.dir = axisZ;
    if (differentials) {
        // Rays are parallel, so a pixel step moves the origin and leaves the direction unchanged.
        // A view 100 units wide over 800 pixels moves it by 0.125.
        differentials->dOdx = viewWidth * invWidth * axisX;
        differentials->dOdy = -viewHeight * invHeight * axisY;
        differentials->dDdx = differentials->dDdy = Point3(0, 0, 0);
    }
    return true;
}

// --- SphericalCamera --------------------------------------------------------------------------

void SphericalCamera::initFrom(const FrameData& frame, const OrvoParams& params, const Box& box) {
    CameraSampler::initFrom(frame, params, box);
    turnsPerPixel = frame.fov / (2.0f * kPi * width);
    // The full vertical angle of the image, capped at a half turn so that rows inside the image
    // stay between the poles. A field of view of 2 radians at 1000 by 500 with square pixels gives
    // about 1.57, or 0.785 above and below the horizon.
    const float extent = std::min(0.5f * kPi * verticalAngle(frame) * height / width, kPi);
    verticalScale = extent / (kPi * height);
}

bool SphericalCamera::generateRay(float x, float y, float, float, Ray& ray,
                                  RayDifferentials* differentials) const {
    // The quarter turn puts the centre column at theta = pi / 2, where the horizontal direction is
    // exactly axisZ; larger x turns towards axisX.
    const float theta = 2.0f * kPi * ((x - 0.5f * width) * turnsPerPixel + 0.25f);
    float o = 2.0f * (0.5f * height - y) * verticalScale;
    // Rows inside the image keep o within -1 .. 1, but samples beyond its top or bottom edge can
    // pass a pole. They wrap to the opposite end: 1.2 becomes -0.8. One step of 2 is applied,
    // which covers overshoots of up to 2.
    if (o < -1)
        o += 2;
    if (o > 1)
        o -= 2;
    const float phi = o * 0.5f * kPi;
    const float ct = std::cos(theta), st = std::sin(theta);
    const float cp = std::cos(phi), sp = std::sin(phi);
    const Point3 horizontal = -ct * axisX + st * axisZ;
    const Point3 d = cp * horizontal + sp * axisY;
    ray.p = position;
    ray.dir = Normalize(d);
    if (differentials) {
        // Derivatives of d by each angle; below, they are scaled by the angle's change per pixel,
        // which is negative for phi because y runs down.
        const Point3 dTheta = cp * (st * axisX + ct * axisZ);
        const Point3 dPhi = -sp * horizontal + cp * axisY;
        differentials->dOdx = differentials->dOdy = Point3(0, 0, 0);
        differentials->dDdx = unitDerivative(d, 2.0f * kPi * turnsPerPixel * dTheta);
        differentials->dDdy = unitDerivative(d, -kPi * verticalScale * dPhi);
    }
    return true;
}

// --- CylindricalCamera ------------------------------------------------------------------------

void CylindricalCamera::initCylinder(const FrameData& frame) {
    horizontalFov = frame.fov;
    // Height of the image on a cylinder of radius 1. A vertical angle of 90 degrees at 800 by 400
    // gives 2 * 1 * 0.5 = 1.
    verticalExtent = 2.0f * std::tan(0.5f * verticalAngle(frame)) * height / width;
    invWidth = 1.0f / width;
    invHeight = 1.0f / height;
}

void CylindricalPointCamera::initFrom(const FrameData& frame, const OrvoParams& params,
                                      const Box& box) {
    CameraSampler::initFrom(frame, params, box);
    initCylinder(frame);
    // Rays share one origin and fan out vertically.
    pointMode = 1;
    cylinderHeight = 100.0f;
}

void CylindricalOrthoCamera::initFrom(const FrameData& frame, const OrvoParams& params,
                                      const Box& box) {
    CameraSampler::initFrom(frame, params, box);
    initCylinder(frame);
    // Rays stay level, and the origin moves along the cylinder's axis instead.
    pointMode = 0;
    cylinderHeight = frame.cylHeight;
}

bool CylindricalCamera::generateRay(float x, float y, float, float, Ray& ray,
                                    RayDifferentials* differentials) const {
    // Positive angles turn left, so x = 0 looks half the field of view towards -axisX and the
    // centre column along axisZ.
    const float theta = (0.5f - x * invWidth) * horizontalFov;
    const float t = y * invHeight;
    const float ct = std::cos(theta), st = std::sin(theta);
    const Point3 around = ct * axisZ - st * axisX;
    // The derivative by theta times theta's change per pixel, which is negative because theta
    // falls as x grows.
    const Point3 dAround = (-st * axisZ - ct * axisX) * (-horizontalFov * invWidth);
    Point3 d = around;
    ray.p = position;
    if (pointMode)
        d = around + (0.5f - t) * verticalExtent * axisY;
    else
        ray.p = position + (0.5f - t) * cylinderHeight * axisY;
    ray.dir = Normalize(d);
    if (differentials) {
        differentials->dOdx = Point3(0, 0, 0);
        // d includes the vertical slope in point mode, so the derivative is taken against the full
        // direction, not just its horizontal part.
        differentials->dDdx = unitDerivative(d, dAround);
        if (pointMode) {
            differentials->dOdy = Point3(0, 0, 0);
            differentials->dDdy = unitDerivative(d, -verticalExtent * invHeight * axisY);
        } else {
            differentials->dOdy = -cylinderHeight * invHeight * axisY;
            differentials->dDdy = Point3(0, 0, 0);
        }
    }
    return true;
}

// --- BoxCamera --------------------------------------------------------------------------------

void BoxCamera::initFrom(const FrameData& frame, const OrvoParams& params, const Box& box) {
    CameraSampler::initFrom(frame, params, box);
    cubeSize = Point3(1, 1, 1);
    cubeCentre = Point3(0.5f, 0.5f, 0.5f);
    // The unfolded cube is a cross three cells wide and four high. At a width of 300 pixels each
    // cell is 100 across, so x = 150 gives u = 1.5, the middle column.
    unfoldScaleU = 3.0f / width;
    unfoldScaleV = 4.0f / height;
}

// Maps a position on the cross to a point on the unit cube around the origin, with y forward and z
// up, and gives the constant derivatives of that face. Neighbouring faces agree at their seams: at
// v = 1 both the up and the front formula give y = 0.5, z = 0.5. The outputs are not all set when
// it returns false.
bool BoxCamera::unfold(float u, float v, Point3& p, Point3& dpdu, Point3& dpdv) const {
    const float c0 = cellBounds[0], c1 = cellBounds[1];
    const float r0 = cellBounds[2], r1 = cellBounds[3], r2 = cellBounds[4];
    if (u >= c0 && u <= c1) {
        dpdu = Point3(1, 0, 0);
        if (v < r0) { // up
            p = Point3(u - 1.5f, v - 0.5f, 0.5f);
            dpdv = Point3(0, 1, 0);
        } else if (v < r1) { // front
            p = Point3(u - 1.5f, 0.5f, 1.5f - v);
            dpdv = Point3(0, 0, -1);
        } else if (v < r2) { // down
            p = Point3(u - 1.5f, 2.5f - v, -0.5f);
            dpdv = Point3(0, -1, 0);
        } else { // back
            p = Point3(u - 1.5f, -0.5f, v - 3.5f);
            dpdv = Point3(0, 0, 1);
        }
        return true;
    }
    // The side columns hold a face only in the second row; the other cells are blank.
    if (v < r0 || v > r1)
        return false;
    dpdv = Point3(0, 0, -1);
    if (u < c0) { // left
        p = Point3(-0.5f, u - 0.5f, 1.5f - v);
        dpdu = Point3(0, 1, 0);
    } else { // right
        p = Point3(0.5f, 2.5f - u, 1.5f - v);
        dpdu = Point3(0, -1, 0);
    }
    return true;
}

bool BoxCamera::generateRay(float x, float y, float, float, Ray& ray,
                            RayDifferentials* differentials) const {
    Point3 p, dpdu, dpdv;
    if (!unfold(x * unfoldScaleU, y * unfoldScaleV, p, dpdu, dpdv))
        return false;
    const Point3 d = localToWorld(p);
    ray.p = position;
    ray.dir = Normalize(d);
    if (differentials) {
        differentials->dOdx = differentials->dOdy = Point3(0, 0, 0);
        // The chain rule turns the derivatives per cell into derivatives per pixel. They hold
        // within one face and change abruptly at a seam.
        differentials->dDdx = unitDerivative(d, localToWorld(dpdu * unfoldScaleU));
        differentials->dDdy = unitDerivative(d, localToWorld(dpdv * unfoldScaleV));
    }
    return true;
}

// --- FishEyeCamera ----------------------------------------------------------------------------

void FishEyeCamera::lookAt(const Point3& eye, const Point3& target, const Point3& up) {
    // The target is mirrored through the eye, so the camera faces away from what it is to show. It
    // looks at a reflecting sphere, which sends the rays back towards the real target.
    CameraSampler::lookAt(eye, eye + (eye - target), up);
}

void FishEyeCamera::setFrame(const Point3& p, const Point3& view, const Point3& up,
                             const Point3& right) {
    // Negating view and right together is a half turn about up, so the axes keep their handedness.
    CameraSampler::setFrame(p, -view, up, -right);
}

void FishEyeCamera::initFrom(const FrameData& frame, const OrvoParams& params, const Box& box) {
    CameraSampler::initFrom(frame, params, box);
    lensOf(frame, params, lensRadius, focusDistance);
    // Here fov acts as a half angle: at the image edge, halfWidth * slopeX is tan(fov).
    slopeX = 2.0f * std::tan(frame.fov) / width;
    slopeY = 2.0f * std::tan(frame.fov / aspectOf(frame)) / width;
    halfWidth = 0.5f * width;
    halfHeight = 0.5f * height;
    curve = frame.fishCurve;
    float dist = frame.fishDist;
    if (frame.fishAuto)
        dist = 1.0f / std::sin(std::min(frame.fov, frame.fov / aspectOf(frame)));
    // A distance of at least 1 keeps the camera position from lying inside the sphere.
    sphereCentre = Point3(0, std::max(dist, 1.0f), 0);
}

bool FishEyeCamera::generateRay(float x, float y, float lensU, float lensV, Ray& ray,
                                RayDifferentials* differentials) const {
    // Camera-local coordinates: x right, y forward, z up.
    const float r = lensRadius * std::sqrt(1.0f - lensU);
    const float angle = 2.0f * kPi * lensV;
    const Point3 lens(r * std::cos(angle), 0, r * std::sin(angle));
    const Point3 d(-(x - halfWidth) * slopeX, 1, -(y - halfHeight) * slopeY);
    const Point3 o = lens - sphereCentre;
    // Coefficients of a * t * t + 2 * b * t + c = 0 for the lens ray against a sphere of radius 1.
    const float a = d % d, b = o % d, c = o % o - 1.0f;
    if (c < 0)
        return false; // the lens lies inside the sphere
    const float disc = b * b - c * a;
    if (disc < 1e-6f)
        return false; // the lens ray passes the sphere
    // The smaller root, hence the near side of the sphere.
    const float t = -(b + std::sqrt(disc)) / a;
    const Point3 hit = lens + t * d;
    // Already unit length because the radius is 1.
    const Point3 n = hit - sphereCentre;
    const float k = curve;
    const float dn = d % n;
    // k = 1 gives the mirror reflection d - 2 (d . n) n. k = 0 leaves only the outward normal
    // direction, and k = 2 leaves the ray's direction unbent.
    const Point3 bent = k * d - 2.0f * (2.0f - k) * dn * n;
    // The sphere is moved to be centred on the camera position, so rays start on a unit sphere
    // around it and not at the distant hit point.
    ray.p = position + localToWorld(n);
    ray.dir = Normalize(localToWorld(bent));
    if (differentials) {
        // Carry each direction derivative of the lens ray to the sphere: the hit moves in the
        // sphere's tangent plane, and so does its (unit) normal.
        const Point3 dd[2] = {Point3(-slopeX, 0, 0), Point3(0, 0, -slopeY)};
        Point3* dO[2] = {&differentials->dOdx, &differentials->dOdy};
        Point3* dD[2] = {&differentials->dDdx, &differentials->dDdy};
        for (int i = 0; i < 2; i++) {
            // Chosen so that the hit's movement has no component along n. dn equals -sqrt(disc),
            // so the earlier test on disc keeps it away from zero.
            const float dt = -((t * dd[i]) % n) / dn;
            // Also the derivative of n, since the sphere's centre is fixed; that is why it serves
            // as the origin's derivative too.
            const Point3 dp = t * dd[i] + dt * d;
            const Point3 dBent =
                k * dd[i] - 2.0f * (2.0f - k) * (((dd[i] % n) + (d % dp)) * n + dn * dp);
            *dO[i] = localToWorld(dp);
            *dD[i] = localToWorld(unitDerivative(bent, dBent));
        }
    }
    return true;
}

// --- factory ----------------------------------------------------------------------------------

std::unique_ptr<CameraSampler> makeCameraSampler(CameraKind kind) {
    // A kind without its own case falls through to the standard camera, so a new model must be
    // added here or it is silently replaced.
    switch (kind) {
    case CameraKind::Spherical:
        return std::make_unique<SphericalCamera>();
    case CameraKind::CylindricalPoint:
        return std::make_unique<CylindricalPointCamera>();
    case CameraKind::CylindricalOrtho:
        return std::make_unique<CylindricalOrthoCamera>();
    case CameraKind::Box:
        return std::make_unique<BoxCamera>();
    case CameraKind::FishEye:
        return std::make_unique<FishEyeCamera>();
    case CameraKind::Orthographic:
        return std::make_unique<OrthographicCamera>();
    case CameraKind::Standard:
        break;
    }
    return std::make_unique<StandardCamera>();
}
