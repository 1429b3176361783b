// Motion blur through `orvo`: a self-illuminated white quad 10 units wide slides 40 units to the
// right over the frame's shutter, over a black background, under an orthographic camera that
// shows one unit per pixel. Every pixel then shows the fraction of the shutter during which
// the quad covers its centre: a plateau of 10 / 40 with linear ramps 10 pixels wide, and a row
// that sums to the quad's width in pixels. The analytic kind computes that fraction exactly; the
// sampled kind estimates it from time samples.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "OrvoRun.h"

namespace {

using namespace orvotest;

constexpr int kWidth = 64, kHeight = 4;
constexpr double kQuadWidth = 10.0, kSlide = 40.0, kStart = -20.0;

// The quad at `quadKeys`, the camera at `cameraKeys` (both position values).
std::string slideScene(const std::string& quadPosition, const std::string& cameraPosition) {
    return R"({"orvoScene": 1,
  "materials": [{"name": "glow", "class": "Standard", "diffuse": [1, 1, 1], "ambient": [1, 1, 1],
                 "specular": [0, 0, 0], "specularLevel": 0, "selfIllum": 1}],
  "nodes": [
    {"name": "quad", "material": "glow",
     "object": {"type": "mesh", "vertices": [[-5, -20, 0], [5, -20, 0], [5, 20, 0], [-5, 20, 0]],
                "faces": [[0, 1, 2], [0, 2, 3]]},
     "position": )" + quadPosition + R"(},
    {"name": "cam", "object": {"type": "camera", "ortho": true, "fov": 90, "targetDistance": 32},
     "position": )" + cameraPosition + R"(}],
  "render": {"camera": "cam", "width": 64, "height": 4, "frames": [0, 0],
             "background": [0, 0, 0]}})";
}

const std::string kSlidingQuad = R"({"keys": [{"frame": 0, "value": [-20, 0, 0]},
                                              {"frame": 1, "value": [20, 0, 0]}]})";
const std::string kStillCamera = "[0, 0, 100]";

// The share of the shutter [s0, s1] (in frames) during which the quad covers the centre of
// pixel column x.
double coverage(int x, double s0 = 0.0, double s1 = 1.0) {
    const double c = x + 0.5 - kWidth / 2.0;
    // Centre at kStart + kSlide t; covered while |c - centre| <= kQuadWidth / 2.
    const double a = (c - kQuadWidth / 2 - kStart) / kSlide;
    const double b = (c + kQuadWidth / 2 - kStart) / kSlide;
    return std::max(0.0, std::min(b, s1) - std::max(a, s0)) / (s1 - s0);
}

class MotionBlur : public OrvoRun {
protected:
    Image renderSlide(const std::string& name, const std::vector<std::string>& settings,
                      const std::string& quad = kSlidingQuad,
                      const std::string& camera = kStillCamera) {
        std::vector<std::string> args = {writeScene(name + ".json", slideScene(quad, camera)),
                                         "--set", "moblur_on=1", "--set", "imageSampler_type=0",
                                         "--set", "fixedRate_subdivs=1"};
        for (const std::string& s : settings)
            args.insert(args.end(), {"--set", s});
        return render(name, args, std::to_string(kWidth) + "x" + std::to_string(kHeight));
    }

    // Every pixel against the coverage of its column; the rows sum to the covered width.
    void expectCoverage(const Image& img, double tolerance, double s0 = 0.0, double s1 = 1.0) {
        ASSERT_EQ(img.width, kWidth);
        ASSERT_EQ(img.height, kHeight);
        for (int y = 0; y < kHeight; y++) {
            double sum = 0.0, expectedSum = 0.0;
            for (int x = 0; x < kWidth; x++) {
                const double expected = coverage(x, s0, s1);
                EXPECT_NEAR(img.at({x, y}, "R"), expected, tolerance) << x << "," << y;
                sum += img.at({x, y}, "R");
                expectedSum += expected;
            }
            EXPECT_NEAR(sum, expectedSum, kWidth * tolerance) << "row " << y;
        }
    }
};

TEST_F(MotionBlur, AnalyticKindGivesEachPixelItsShareOfTheShutter) {
    const Image img = renderSlide("analytic", {"moblur_type=1"});
    expectCoverage(img, 0.005);
    EXPECT_NEAR(img.at({32, 1}, "R"), kQuadWidth / kSlide, 0.005); // the plateau
}

TEST_F(MotionBlur, SampledKindEstimatesItAndRendersAlikeOnAnyThreadCount) {
    const std::vector<std::string> settings = {"moblur_type=0", "moblur_qmc_minSamples=100",
                                               "moblur_qmc_maxSamples=100"};
    const Image a = renderSlide("sampled1", settings);
    expectCoverage(a, 0.03);
    std::vector<std::string> args = {writeScene("s15.json", slideScene(kSlidingQuad, kStillCamera)),
                                     "--threads", "15", "--set", "moblur_on=1", "--set",
                                     "imageSampler_type=0", "--set", "fixedRate_subdivs=1"};
    for (const std::string& s : settings)
        args.insert(args.end(), {"--set", s});
    const std::vector<std::string> oneThread = [&] {
        std::vector<std::string> v = args;
        v[2] = "1";
        return v;
    }();
    const Image b = render("threads15", args, "64x4");
    const Image c = render("threads1", oneThread, "64x4");
    ASSERT_EQ(b.values.size(), c.values.size());
    EXPECT_TRUE(b.values == c.values);
}

TEST_F(MotionBlur, HalfTheShutterSeesHalfTheSlide) {
    const Image img = renderSlide("half", {"moblur_type=1", "moblur_duration=0.5"});
    // Centred on the frame's middle: the shutter is open from 0.25 to 0.75.
    expectCoverage(img, 0.005, 0.25, 0.75);
    EXPECT_NEAR(img.at({32, 1}, "R"), 2 * kQuadWidth / kSlide, 0.005);
}

TEST_F(MotionBlur, CameraMovingTheOtherWayGivesTheSameImage) {
    const std::string stillQuad = "[-20, 0, 0]";
    const std::string movingCamera = R"({"keys": [{"frame": 0, "value": [0, 0, 100]},
                                                  {"frame": 1, "value": [-40, 0, 100]}]})";
    for (const char* type : {"moblur_type=1", "moblur_type=0"}) {
        SCOPED_TRACE(type);
        const Image img = renderSlide(std::string("camera") + type[12],
                                      {type, "moblur_qmc_minSamples=100",
                                       "moblur_qmc_maxSamples=100"},
                                      stillQuad, movingCamera);
        expectCoverage(img, type[12] == '1' ? 0.005 : 0.03);
    }
}

TEST_F(MotionBlur, WithoutMotionBlurTheQuadStaysWhereTheFrameStarts) {
    const Image img = render("still",
                             {writeScene("still.json", slideScene(kSlidingQuad, kStillCamera)),
                              "--set", "imageSampler_type=0"},
                             "64x4");
    ASSERT_EQ(img.width, kWidth);
    for (int x = 0; x < kWidth; x++) {
        const double c = x + 0.5 - kWidth / 2.0;
        EXPECT_EQ(img.at({x, 1}, "R"), std::fabs(c - kStart) <= kQuadWidth / 2 ? 1.0f : 0.0f) << x;
    }
    const std::string log = readText(dir_ / "orvo" / "OrvoLog.txt");
    EXPECT_EQ(log.find("MBTree takes"), std::string::npos);
}

} // namespace
