/*
 * Maps panorama pixels to directions and evaluates a formula sky along them. renderSkyPanorama
 * walks the image row by row, asks panoramaDirection for each pixel's direction and hands it to
 * skyRadiance; a pixel without a direction keeps the zero fill. The cross works on whole-pixel
 * faces in crossDirection, while the other layouts start from fractions of the width and height.
 * Nothing is kept between calls.
 */
#include "tools/hdrsky/SkyPanorama.h"

#include <algorithm>
#include <cmath>
#include <numbers>

std::optional<PanoramaLayout> panoramaLayoutNamed(const std::string& name) {
    if (name == "angular")
        return PanoramaLayout::Angular;
    if (name == "cross")
        return PanoramaLayout::Cross;
    if (name == "spherical")
        return PanoramaLayout::Spherical;
    if (name == "ball")
        return PanoramaLayout::MirroredBall;
    return std::nullopt;
}

namespace {

constexpr double kPi = std::numbers::pi;

Point3 unit(double x, double y, double z) {
    double l = std::sqrt(x * x + y * y + z * z);
    return Point3(float(x / l), float(y / l), float(z / l));
}

// The cross's faces: column, row and the direction at face coordinates (s, t) = (2U - 1,
// 2V - 1), inverse to the map's face table.
std::optional<Point3> crossDirection(int x, int y, int width, int height) {
    int w3 = width / 3, h4 = height / 4;
    // A face needs two pixels each way, or the divisions by w3 - 1 and h4 - 1 below would break
    // down.
    if (w3 < 2 || h4 < 2)
        return std::nullopt;
    int col = x / w3, row = y / h4;
    // A face's first and last pixels land exactly on -1 and 1, so neighbouring faces repeat the
    // directions of their shared edge. With width 12, w3 is 4 and x = 5 gives column 1 and s = 2 *
    // 1 / 3 - 1 = -1/3.
    double s = 2.0 * double(x - col * w3) / double(w3 - 1) - 1.0;
    double t = 2.0 * double(y - row * h4) / double(h4 - 1) - 1.0;
    if (s > 1.0 || t > 1.0)
        return std::nullopt;
    if (row == 1 && col == 2)
        return unit(1, -s, -t); // +X
    if (row == 1 && col == 0)
        return unit(-1, s, -t); // -X
    if (col == 1) {
        switch (row) {
        case 0:
            return unit(s, t, 1); // +Z
        case 1:
            return unit(s, 1, -t); // +Y
        case 2:
            return unit(s, -t, -1); // -Z
        case 3:
            return unit(s, -1, t); // -Y
        }
    }
    // Also reached by columns left over when the width does not divide by 3: width 14 gives w3 =
    // 4, and x = 12 falls in column 3.
    return std::nullopt;
}

} // namespace

std::optional<Point3> panoramaDirection(PanoramaLayout layout, int x, int y, int width,
                                        int height) {
    double u = double(x) / width, v = double(y) / height;
    switch (layout) {
    case PanoramaLayout::Spherical: {
        double phi = (2.0 * u - 1.0) * kPi, theta = v * kPi;
        return unit(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                    std::cos(theta));
    }
    case PanoramaLayout::Angular: {
        double a = u - 0.5, b = 0.5 - v, rho = std::sqrt(a * a + b * b);
        if (rho > 0.5)
            return std::nullopt;
        if (rho < 1e-12)
            return Point3(0, 1, 0);
        // The angle from +Y grows linearly with rho: 90 degrees at 0.25, 180 at the rim. Dividing
        // by rho normalises (a, b), which is why the centre is handled apart.
        double angle = 2.0 * kPi * rho, s = std::sin(angle) / rho;
        return unit(a * s, std::cos(angle), b * s);
    }
    case PanoramaLayout::MirroredBall: {
        double nx = 2.0 * u - 1.0, nz = 1.0 - 2.0 * v, r2 = nx * nx + nz * nz;
        if (r2 > 1.0)
            return std::nullopt;
        double ny = std::sqrt(1.0 - r2); // |n.y|; n.y itself is negative
        // The centre (ny = 1) gives +Y, the rim (ny = 0) gives -Y.
        return unit(-2.0 * nx * ny, 2.0 * ny * ny - 1.0, 2.0 * nz * ny);
    }
    case PanoramaLayout::Cross:
        return crossDirection(x, y, width, height);
    }
    return std::nullopt;
}

Point3 skyRadiance(const Point3& d) {
    const Point3 sun = unit(0.5, -0.6, 0.7);
    double z = d.z;
    const Point3 horizon(0.9f, 0.95f, 1.2f);
    Point3 c;
    if (z >= 0.0) {
        double h = std::pow(1.0 - z, 3.0); // 1 at the horizon, 0 at the zenith
        c = Point3(float(0.25 + 0.65 * h), float(0.45 + 0.5 * h), float(1.0 + 0.2 * h));
    } else {
        // From the horizon's colour into the ground's.
        const Point3 ground(0.15f, 0.13f, 0.11f);
        // At z = 0 the exponential is 1, which meets the upper branch's (0.9, 0.95, 1.2) at h = 1;
        // change both together or a seam appears.
        c = ground + (horizon - ground) * float(std::exp(8.0 * z));
    }
    // The sun: a smooth disc of about 3 degrees with a wide glow.
    double cosAngle = std::clamp(double(d % sun), -1.0, 1.0);
    // Rounding can push the dot product just past 1, where acos would give NaN, hence the clamp.
    double angle = std::acos(cosAngle);
    double disc = 40.0 * std::exp(-std::pow(angle / 0.05, 2.0));
    double glow = 1.5 * std::exp(-angle / 0.25);
    c += Point3(float(disc + glow), float(0.9 * disc + 0.8 * glow), float(0.7 * disc + 0.5 * glow));
    return c;
}

std::vector<float> renderSkyPanorama(PanoramaLayout layout, int width, int height) {
    std::vector<float> rgb(size_t(width) * size_t(height) * 3, 0.0f);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (auto d = panoramaDirection(layout, x, y, width, height)) {
                Point3 c = skyRadiance(*d);
                float* p = &rgb[(size_t(y) * width + x) * 3];
                p[0] = c.x;
                p[1] = c.y;
                p[2] = c.z;
            }
    return rgb;
}
