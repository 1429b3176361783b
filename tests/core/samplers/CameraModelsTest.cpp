/*
 * Checks the camera models against rays worked out by hand. Each test fills a frame with
 * cameraFrame, changes the fields it needs and passes it to made, which creates and initialises
 * the camera before a ray is asked for. Two parameter tables cover ray origins and directions and
 * the analytic differentials; single tests cover projection, lens focus, the orthographic viewport
 * position, the fish-eye and panoramic rules, clipping and the bitmap-to-image mapping. Expected
 * rays are written in the camera's own axes, so they hold only for the pose that cameraFrame sets.
 */
#include "core/sampling/CameraModels.h"

#include <cmath>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

#include "common/records/FrameData.h"
#include "common/records/OrvoParams.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// A camera at (1, 2, 3) whose x, y, z axes are world y, z and x: it looks along world -x, its
// image right is world +y and its image up world +z. Not aligned with the world, so that a
// mixed-up axis shows.
FrameData cameraFrame(int w, int h, float fov) {
    FrameData f;
    // Rows 0 to 2 are the camera's x, y and z axes in world space and row 3 is its position. The
    // camera looks down its negative z axis, so a z row of world +x gives a view along -x.
    f.cameraToWorld.SetRow(0, Point3(0, 1, 0));
    f.cameraToWorld.SetRow(1, Point3(0, 0, 1));
    f.cameraToWorld.SetRow(2, Point3(1, 0, 0));
    f.cameraToWorld.SetRow(3, Point3(1, 2, 3));
    f.imageWidth = f.bitmapWidth = w;
    f.imageHeight = f.bitmapHeight = h;
    f.fov = fov;
    f.pixelAspect = 1;
    // The lens test repeats these two values as literals: 10 for the focus depth and 0.5 for the
    // lens radius.
    f.dofFocus = 10;
    f.dofAperture = 0.5f;
    f.orthoScale = 1;
    return f;
}

// These must stay in step with the matrix in cameraFrame: kRight and kUp equal its first two rows,
// but kView is the negated third row.
const Point3 kPos(1, 2, 3);
const Point3 kRight(0, 1, 0), kUp(0, 0, 1), kView(-1, 0, 0);

std::unique_ptr<CameraSampler> made(CameraKind kind, const FrameData& f, bool dof = false,
                                    const Box& box = Box{}) {
    // The parameters end with this call, and so does a defaulted box with the caller's expression,
    // so the tests rely on initFrom keeping no pointer to either.
    OrvoParams p;
    p.dof_on = dof;
    auto cam = makeCameraSampler(kind);
    cam->initFrom(f, p, box);
    return cam;
}

// The tolerance is absolute and applies to each component separately, so a tolerance of 0 demands
// equality. A NaN fails too, because its difference is never within the tolerance.
void expectNear(const Point3& got, const Point3& want, float tol, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, tol) << what;
    EXPECT_NEAR(got.y, want.y, tol) << what;
    EXPECT_NEAR(got.z, want.z, tol) << what;
}

// Where hasRay is false the test stops before it looks at origin and dir, so those rows leave both
// empty.
struct RayCase {
    const char* name;
    CameraKind kind;
    int w, h;
    float fov;
    float x, y;
    bool hasRay;
    Point3 origin, dir; // dir before normalisation
};

class CameraRays : public testing::TestWithParam<RayCase> {};

TEST_P(CameraRays, ImagePositionGivesTheRay) {
    const RayCase& c = GetParam();
    FrameData f = cameraFrame(c.w, c.h, c.fov);
    // Set for every case, though few expected values depend on them: half the cylinder height of 4
    // is the 2 * Y in the CylOrthoTop origin.
    f.cylHeight = 4;
    f.fishDist = 2;
    f.fishCurve = 1;
    auto cam = made(c.kind, f);
    Ray r;
    ASSERT_EQ(cam->generateRay(c.x, c.y, 0, 0, r, nullptr), c.hasRay);
    if (!c.hasRay)
        return;
    expectNear(r.p, c.origin, 1e-5f, "origin");
    expectNear(r.dir, Normalize(c.dir), 1e-5f, "direction");
}

const Point3 X = kRight, Y = kUp, Z = kView;

// With a field of view of pi / 2 the left edge has slope tan(45 degrees) = 1, and the top edge, 16
// rows up against 32 columns, has slope 0.5. The spherical camera spreads a full turn over 64
// columns, so column 48 is 16 / 64 of a turn to the right. The 60 x 80 box image is a cross of
// 20-pixel faces: up, front, down and back in the middle column, left and right beside the front.
// Row 40 still belongs to the side faces, while row 41 has no ray.
INSTANTIATE_TEST_SUITE_P(
    Models, CameraRays,
    testing::Values(
        RayCase{"StandardCentre", CameraKind::Standard, 64, 32, kPi / 2, 32, 16, true, kPos, Z},
        RayCase{"StandardLeftEdge", CameraKind::Standard, 64, 32, kPi / 2, 0, 16, true, kPos,
                Z - X},
        RayCase{"StandardTopEdge", CameraKind::Standard, 64, 32, kPi / 2, 32, 0, true, kPos,
                Z + 0.5f * Y},
        RayCase{"OrthoTopLeft", CameraKind::Orthographic, 64, 32, kPi / 2, 0, 0, true,
                kPos - 10 * X + 5 * Y, Z},
        RayCase{"SphericalCentre", CameraKind::Spherical, 64, 32, 2 * kPi, 32, 16, true, kPos, Z},
        RayCase{"SphericalBehind", CameraKind::Spherical, 64, 32, 2 * kPi, 0, 16, true, kPos, -Z},
        RayCase{"SphericalRight", CameraKind::Spherical, 64, 32, 2 * kPi, 48, 16, true, kPos, X},
        RayCase{"CylPointCentre", CameraKind::CylindricalPoint, 64, 32, kPi / 2, 32, 16, true, kPos,
                Z},
        RayCase{"CylPointRightEdge", CameraKind::CylindricalPoint, 64, 32, kPi / 2, 64, 16, true,
                kPos, Z + X},
        RayCase{"CylPointTop", CameraKind::CylindricalPoint, 64, 32, kPi / 2, 32, 0, true, kPos,
                Z + 0.5f * Y},
        RayCase{"CylOrthoTop", CameraKind::CylindricalOrtho, 64, 32, kPi / 2, 32, 0, true,
                kPos + 2 * Y, Z},
        RayCase{"BoxFront", CameraKind::Box, 60, 80, 1, 30, 30, true, kPos, Z},
        RayCase{"BoxUp", CameraKind::Box, 60, 80, 1, 30, 10, true, kPos, Y},
        RayCase{"BoxDown", CameraKind::Box, 60, 80, 1, 30, 50, true, kPos, -Y},
        RayCase{"BoxBack", CameraKind::Box, 60, 80, 1, 30, 70, true, kPos, -Z},
        RayCase{"BoxLeft", CameraKind::Box, 60, 80, 1, 10, 30, true, kPos, -X},
        RayCase{"BoxRight", CameraKind::Box, 60, 80, 1, 50, 30, true, kPos, X},
        RayCase{"BoxMiddleColumnEdge", CameraKind::Box, 60, 80, 1, 20, 30, true, kPos, Z - X},
        RayCase{"BoxSideAtRowTwo", CameraKind::Box, 60, 80, 1, 10, 40, true, kPos,
                -0.5f * X - 0.5f * Y},
        RayCase{"BoxTopLeftCorner", CameraKind::Box, 60, 80, 1, 10, 10, false, {}, {}},
        RayCase{"BoxBottomRightCorner", CameraKind::Box, 60, 80, 1, 50, 70, false, {}, {}},
        RayCase{"BoxSideBelowRowTwo", CameraKind::Box, 60, 80, 1, 50, 41, false, {}, {}},
        // The centre lens ray meets the sphere one unit ahead and is mirrored back forward.
        RayCase{"FishEyeCentre", CameraKind::FishEye, 64, 32, kPi / 4, 32, 16, true, kPos + Z, Z},
        RayCase{"FishEyeOutsideCircle", CameraKind::FishEye, 64, 32, kPi / 4, 0, 0, false, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Central differences of the ray over the image position against the analytic differentials.
struct DiffCase {
    const char* name;
    CameraKind kind;
    float fov;
    bool dof;
    float x, y;
};

class CameraDifferentials : public testing::TestWithParam<DiffCase> {};

TEST_P(CameraDifferentials, MatchCentralDifferences) {
    const DiffCase& c = GetParam();
    FrameData f = cameraFrame(48, 40, c.fov);
    // Pixels that are not square give x and y different scales, so a scale used for the wrong axis
    // changes the result.
    f.pixelAspect = 1.25f;
    f.cylHeight = 3;
    f.fishDist = 2;
    f.fishCurve = 1.3f;
    auto cam = made(c.kind, f, c.dof);
    // The lens values stay the same for all five rays, so the differences measure the image
    // position alone. The step must not be too small: a rounding error of 1e-7 is divided by 2 * h
    // = 0.04 and grows to 2.5e-6, still far below the tolerance.
    const float lu = 0.3f, lv = 0.7f, h = 0.02f;
    Ray r;
    RayDifferentials d;
    ASSERT_TRUE(cam->generateRay(c.x, c.y, lu, lv, r, &d));
    Ray xp, xm, yp, ym;
    ASSERT_TRUE(cam->generateRay(c.x + h, c.y, lu, lv, xp, nullptr));
    ASSERT_TRUE(cam->generateRay(c.x - h, c.y, lu, lv, xm, nullptr));
    ASSERT_TRUE(cam->generateRay(c.x, c.y + h, lu, lv, yp, nullptr));
    ASSERT_TRUE(cam->generateRay(c.x, c.y - h, lu, lv, ym, nullptr));
    const float tol = 3e-4f;
    expectNear(d.dOdx, (xp.p - xm.p) / (2 * h), tol, "dO/dx");
    expectNear(d.dOdy, (yp.p - ym.p) / (2 * h), tol, "dO/dy");
    expectNear(d.dDdx, (xp.dir - xm.dir) / (2 * h), tol, "dD/dx");
    expectNear(d.dDdy, (yp.dir - ym.dir) / (2 * h), tol, "dD/dy");
}

// Each position must lie more than the step away from a box face edge, or the difference would mix
// two faces. Faces of the 48 x 40 image are 16 x 10 pixels, so (20.3, 4.1) is well inside columns
// 16 to 32 and rows 0 to 10.
INSTANTIATE_TEST_SUITE_P(
    Models, CameraDifferentials,
    testing::Values(
        DiffCase{"Standard", CameraKind::Standard, 1.2f, false, 7.3f, 30.1f},
        DiffCase{"StandardLens", CameraKind::Standard, 1.2f, true, 40.2f, 3.7f},
        DiffCase{"Orthographic", CameraKind::Orthographic, 1.2f, false, 5, 9},
        DiffCase{"Spherical", CameraKind::Spherical, 5.0f, false, 11.5f, 8.2f},
        DiffCase{"CylindricalPoint", CameraKind::CylindricalPoint, 2.0f, false, 3.1f, 35.3f},
        DiffCase{"CylindricalOrtho", CameraKind::CylindricalOrtho, 2.0f, false, 30.6f, 12.2f},
        DiffCase{"BoxUpFace", CameraKind::Box, 1, false, 20.3f, 4.1f},
        DiffCase{"BoxDownFace", CameraKind::Box, 1, false, 25.1f, 24.2f},
        DiffCase{"BoxLeftFace", CameraKind::Box, 1, false, 8.2f, 13.9f},
        DiffCase{"BoxRightFace", CameraKind::Box, 1, false, 40.7f, 17.3f},
        DiffCase{"FishEye", CameraKind::FishEye, 0.6f, false, 20.4f, 25.6f},
        DiffCase{"FishEyeLens", CameraKind::FishEye, 0.6f, true, 28.8f, 14.1f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StandardCamera, ProjectionInvertsItsRays) {
    auto cam = made(CameraKind::Standard, cameraFrame(64, 48, 1.0f));
    for (auto [x, y] : {std::pair{32.0f, 24.0f}, {0.5f, 47.5f}, {63.0f, 2.25f}, {17.7f, 30.1f}}) {
        Ray r;
        ASSERT_TRUE(cam->generateRay(x, y, 0, 0, r, nullptr));
        // The distance along the ray must not matter: each point on it has to map back to the same
        // image position.
        for (float t : {0.5f, 3.0f, 40.0f}) {
            float sx, sy;
            cam->mapToScreen(r.p + t * r.dir, sx, sy);
            EXPECT_NEAR(sx, x, 1e-3f);
            EXPECT_NEAR(sy, y, 1e-3f);
            const Point3 pr = cam->project(r.p + t * r.dir);
            // The projected z is the reciprocal of the depth along the view axis, not of the
            // distance along the ray. On the centre ray the two agree, so t = 40 gives 0.025.
            EXPECT_NEAR(pr.z, 1.0f / cam->depthAlongAxis(r.p + t * r.dir), 1e-5f);
        }
    }
    // Every other model cannot project.
    float sx = 1, sy = 1;
    // Both outputs start at 1, so reading 0 afterwards proves that the call writes them.
    made(CameraKind::Spherical, cameraFrame(64, 48, 1.0f))->mapToScreen(Point3(5, 5, 5), sx, sy);
    EXPECT_EQ(sx, 0);
    EXPECT_EQ(sy, 0);
}

TEST(StandardCamera, LensRaysMeetAtTheFocusDistance) {
    auto cam = made(CameraKind::Standard, cameraFrame(64, 48, 1.0f), true);
    Ray rim;
    ASSERT_TRUE(cam->generateRay(10, 12, 0, 0, rim, nullptr));
    // Lens values (0, 0) sit on the rim along +X, not at the centre.
    expectNear(rim.p, kPos + 0.5f * kRight, 1e-5f, "rim");
    // The % operator is the dot product, here the cosine between ray and view. Dividing the focus
    // depth by it gives the ray length to a flat plane 10 in front of the lens, where the other
    // lens points must arrive as well.
    const Point3 focus = rim.p + (10.0f / (rim.dir % kView)) * rim.dir;
    for (auto [u, v] : {std::pair{0.5f, 0.25f}, {0.9f, 0.6f}}) {
        Ray r;
        ASSERT_TRUE(cam->generateRay(10, 12, u, v, r, nullptr));
        expectNear(r.p + (10.0f / (r.dir % kView)) * r.dir, focus, 1e-4f, "focus");
    }
}

TEST(OrthographicCamera, ViewportCameraStandsBehindTheScene) {
    FrameData f = cameraFrame(64, 32, kPi / 2);
    f.orthoViewport = 1;
    Box box;
    // The two corners already enclose the camera at (1, 2, 3), so growing the box by it leaves the
    // spans unchanged.
    box.addPoint(Point3(-2, 2, 3));
    box.addPoint(Point3(1, 5, 7));
    auto cam = made(CameraKind::Orthographic, f, false, box);
    // The box grown by the camera (1, 2, 3) spans (3, 3, 4): diagonal sqrt(34), along the
    // camera's z axis (world +x), away from the view.
    expectNear(cam->position, kPos + std::sqrt(34.0f) * Point3(1, 0, 0), 1e-5f, "position");
}

TEST(FishEyeCamera, FrameIsTurnedAndDistanceRules) {
    FrameData f = cameraFrame(64, 32, 0.5f);
    f.fishDist = 0.3f;
    auto cam = made(CameraKind::FishEye, f);
    // The cast is unchecked and relies on the kind passed to made; the reference is valid only
    // while cam lives.
    auto& fish = static_cast<FishEyeCamera&>(*cam);
    EXPECT_EQ(fish.sphereCentre.y, 1.0f); // a distance of 1 or less is 1
    // Turning both X and Z round is a half turn about the camera's up axis, which keeps the
    // frame's handedness.
    expectNear(fish.axisZ, -kView, 0, "Z");
    expectNear(fish.axisX, -kRight, 0, "X");
    // Points in front of the camera lie at negative depth.
    EXPECT_LT(fish.depthAlongAxis(kPos + 5 * kView), 0);

    // The automatic distance replaces fishDist, still 0.3 here. At 1 / sin(fov / 2), about 4.04,
    // the edge of the view cone just touches a unit sphere. The pixel aspect of 2 does not enter
    // into it.
    f.fishAuto = 1;
    f.pixelAspect = 2;
    auto autoCam = made(CameraKind::FishEye, f);
    EXPECT_FLOAT_EQ(static_cast<FishEyeCamera&>(*autoCam).sphereCentre.y, 1 / std::sin(0.25f));

    // Curve 2 passes the lens rays unbent.
    f.fishAuto = 0;
    f.fishDist = 3;
    f.fishCurve = 2;
    auto straight = made(CameraKind::FishEye, f);
    Ray r;
    ASSERT_TRUE(straight->generateRay(20, 10, 0, 0, r, nullptr));
    const auto& s = static_cast<FishEyeCamera&>(*straight);
    // Local y runs along axisZ and local z along axisY, hence the crossed pairing below. Column 20
    // is 12 left of the centre and row 10 is 6 above it, giving (12 * slopeX, 1, 6 * slopeY).
    const Point3 local(-(20 - 32) * s.slopeX, 1, -(10 - 16) * s.slopeY);
    expectNear(r.dir, Normalize(local.x * s.axisX + local.y * s.axisZ + local.z * s.axisY), 1e-5f,
               "unbent");
}

TEST(PanoramicCameras, VerticalRules) {
    // With a half turn down the image the top row looks straight up, and a row above the
    // image (a filter border) wraps round by 2 to look down.
    FrameData f = cameraFrame(16, 64, 6.0f);
    auto sph = made(CameraKind::Spherical, f);
    Ray top, above;
    ASSERT_TRUE(sph->generateRay(8, 0, 0, 0, top, nullptr));
    EXPECT_NEAR(top.dir % kUp, 1.0f, 1e-6f);
    ASSERT_TRUE(sph->generateRay(8, -4, 0, 0, above, nullptr));
    // Row -4 is 36 rows above the centre row 32, or 36 / 32 = 1.125 half images. Less 2 that is
    // -0.875, which times pi / 2 is the elevation.
    EXPECT_NEAR(above.dir % kUp, std::sin(-0.875f * kPi / 2), 1e-5f);

    // A vertical angle over the limit is cut to it.
    auto cyl = made(CameraKind::CylindricalPoint, cameraFrame(64, 32, 3.5f));
    // The limit lies just below pi. Half of 3.5 is past a quarter turn, where the tangent is
    // negative and would turn the image over; at the limit the extent is large, about 1146, but
    // positive. The last factor is the height over the width, 32 / 64.
    EXPECT_FLOAT_EQ(static_cast<CylindricalCamera&>(*cyl).verticalExtent,
                    2 * std::tan(0.5f * 3.139847f) * 0.5f);

    // Ortho cylinder rays are horizontal; their origins climb with the height.
    FrameData tall = cameraFrame(64, 32, 2.0f);
    tall.cylHeight = 3;
    auto ortho = made(CameraKind::CylindricalOrtho, tall);
    Ray a, b;
    ASSERT_TRUE(ortho->generateRay(5, 2, 0, 0, a, nullptr));
    ASSERT_TRUE(ortho->generateRay(5, 30, 0, 0, b, nullptr));
    EXPECT_NEAR(a.dir % kUp, 0, 1e-6f);
    // Both rays come from column 5, and the row may change only the origin, so the directions must
    // match exactly.
    EXPECT_EQ(a.dir, b.dir);
    EXPECT_GT(a.p % kUp, b.p % kUp);
}

TEST(CameraSampler, ClippingInterval) {
    FrameData f = cameraFrame(64, 32, 1.0f);
    auto cam = made(CameraKind::Standard, f);
    Ray r{kPos, kView};
    float t0, t1;
    cam->clipInterval(r, t0, t1);
    EXPECT_EQ(t0, 0);
    EXPECT_EQ(t1, 1e18f);

    f.manualClip = 1;
    // Both limits are depths along the view axis, so a slanted ray reaches them later, at depth /
    // cos: 2 becomes 2 * sqrt(2).
    f.hither = 2;
    f.yon = 8;
    cam = made(CameraKind::Standard, f);
    r.dir = Normalize(kView + kRight); // cos 45 degrees to the axis
    cam->clipInterval(r, t0, t1);
    EXPECT_NEAR(t0, 2 * std::sqrt(2.0f), 1e-5f);
    EXPECT_NEAR(t1, 8 * std::sqrt(2.0f), 1e-5f);

    // From depth 5 the near plane is at 2 - 5 = -3, which is raised to 0, and the far plane is 8 -
    // 5 = 3 ahead.
    r.p = kPos + 5 * kView; // the near plane lies behind the origin
    cam->clipInterval(r, t0, t1);
    EXPECT_EQ(t0, 0);
    EXPECT_NEAR(t1, 3 * std::sqrt(2.0f), 1e-5f);

    // The cosine is 0 here, so no division can give the distances. The interval comes back empty,
    // even though the origin at depth 5 lies between the two planes.
    r.dir = kRight; // parallel to the image plane
    cam->clipInterval(r, t0, t1);
    EXPECT_EQ(t0, 0);
    EXPECT_EQ(t1, 0);
}

TEST(CameraSampler, ScreenPositionFieldsAndWindow) {
    FrameData f = cameraFrame(64, 32, 1.0f);
    f.windowX = 0;
    f.windowWidth = 64;
    f.windowY = 0;
    f.windowHeight = 32;
    struct Case {
        int fieldMask;
        float wantY;
    };
    // Mask 3 leaves the row alone, while 1 and 2 move it a quarter pixel up or down. Quarters are
    // exact in binary, so the comparison can be exact.
    for (Case c : {Case{3, 10.0f}, Case{1, 9.75f}, Case{2, 10.25f}}) {
        f.fieldMask = c.fieldMask;
        const Point2 p = screenPosition(f, 7, 10);
        EXPECT_EQ(p.x, 7) << c.fieldMask;
        EXPECT_EQ(p.y, c.wantY) << c.fieldMask;
    }
    // A blow-up of the window (16, 8) + (32 x 16) over the whole 64 x 32 bitmap.
    f.fieldMask = 3;
    f.windowX = 16;
    f.windowWidth = 32;
    f.windowY = 8;
    f.windowHeight = 16;
    // The scale is 32 / 64 = 0.5, so x = 16 + 32 * 0.5 = 32 and y = 8 + 16 * 0.5 = 16. The window
    // is centred in the bitmap, which is why this point stays where it is.
    const Point2 p = screenPosition(f, 32, 16);
    EXPECT_EQ(p.x, 32);
    EXPECT_EQ(p.y, 16);
    // The bottom left corner does move: x = 16 + 0 and y = 8 + 32 * 0.5 = 24, the window's own
    // corner.
    const Point2 q = screenPosition(f, 0, 32);
    EXPECT_EQ(q.x, 16);
    EXPECT_EQ(q.y, 24);
}

} // namespace
