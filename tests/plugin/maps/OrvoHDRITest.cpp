/*
 * Checks the HDR environment map with images whose colours encode their own pixel coordinates, so
 * that a looked-up colour tells which pixel a direction reached. The fixture writes such an image
 * to disk, names it in the map's parameter block, runs Update and LoadMapFiles, and then evaluates
 * the map through a context that supplies the view direction. Changed lookup parameters go through
 * Update again, while a new file name needs another LoadMapFiles. Further tests cover failed
 * reads, file enumeration, cloning, the class descriptor and the Browse button, the last with
 * scripted dialog answers.
 */
#include "plugin/maps/OrvoHDRI.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/render/Orvo.h"
#include "core/render/RayContext.h"
#include "host/core/ParamBlock2.h"
#include "host/core/NameEnumCallback.h"
#include "host/render/ShadeContext.h"
#include "host/ui/CommonDialogs.h"
#include "host/ui/Window.h"
#include "plugin/renderer/PluginClassList.h"
#include "tools/hdrsky/RGBEWriter.h"
#include "tools/hdrsky/SkyPanorama.h"

namespace {

namespace fs = std::filesystem;
constexpr float kPi = std::numbers::pi_v<float>;

// A map is released through its own DeleteThis instead of a plain delete, so unique_ptr needs this
// deleter, also for the map that Clone returns.
struct MapDeleter {
    void operator()(OrvoHDRI* m) const { m->DeleteThis(); }
};
using MapPtr = std::unique_ptr<OrvoHDRI, MapDeleter>;

// A host shade context of another renderer, looking along `view` (world = internal space).
class ViewContext : public ShadeContext {
public:
    explicit ViewContext(Point3 v) : view(v) {}
    Point3 V() override { return view; }
    Point3 view;
};

// Keeps the reported names in order and with duplicates, so comparing the whole vector also
// notices a file that is reported twice.
class Names : public NameEnumCallback {
public:
    void RecordName(const char* name) override { names.emplace_back(name); }
    std::vector<std::string> names;
};

// An image whose pixel (x, y) is (x + 1, y + 1, 1): exact in RGBE for small sizes.
std::vector<float> indexImage(int w, int h) {
    std::vector<float> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Column and row can be read back as red - 1 and green - 1. Blue is 1 in the whole
            // image, so a blend whose weights do not add up to 1 shows there.
            float* p = &rgb[(size_t(y) * w + x) * 3];
            p[0] = float(x + 1), p[1] = float(y + 1), p[2] = 1.0f;
        }
    return rgb;
}

class OrvoHDRITest : public testing::Test {
protected:
    void SetUp() override {
        // One folder per test name keeps the tests from sharing files. It is emptied at the start
        // rather than at the end: leftovers of an earlier run cannot disturb this one (mkfifo, for
        // example, fails on an existing name), and the files of the last run stay on disk.
        dir = fs::path(ORVO_BUILD_DIR) / "tests" / "orvo_hdri_test" /
              testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
        map.reset(new OrvoHDRI);
    }

    std::string write(const std::string& name, const std::vector<float>& rgb, int w, int h) {
        std::string path = (dir / name).string();
        EXPECT_TRUE(writeRGBEFile(path, encodeRGBE(rgb.data(), w, h), nullptr));
        return path;
    }

    // Names the file, sets the type and brings the map up to date at time 0.
    void load(const std::string& path, int mapType) {
        // The name comes before LoadMapFiles because setting it is what makes the map read again.
        // When the ASSERT at the end fails it leaves only this helper, and the calling test runs
        // on.
        map->pblock()->SetValue(kHDRIMapName, 0, path);
        map->pblock()->SetValue(kHDRIMapType, 0, mapType);
        update();
        ASSERT_EQ(map->LoadMapFiles(0), 1);
    }
    // Rotations, flips and the multiplier are set on the block and then followed by this call
    // before a lookup is expected to show them. The interval is an in/out argument whose result
    // the tests do not examine.
    void update() {
        Interval valid = FOREVER;
        map->Update(0, valid);
    }
    AColor at(const Point3& d) {
        ViewContext sc(d);
        return map->EvalColor(sc);
    }

    fs::path dir;
    MapPtr map;
};

// Alpha defaults to 1, the value for a lookup in a loaded image; tests without a usable image pass
// 0.
void expectColour(const AColor& c, float r, float g, float b, float a = 1.0f, float tol = 1e-4f) {
    EXPECT_NEAR(c.r, r, tol);
    EXPECT_NEAR(c.g, g, tol);
    EXPECT_NEAR(c.b, b, tol);
    EXPECT_NEAR(c.a, a, tol);
}

TEST_F(OrvoHDRITest, SphericalZenithIsTheTopRowCentreAndNadirTheBottomRow) {
    load(write("s.hdr", indexImage(8, 4), 8, 4), kHDRISpherical);
    // u = W / 2 = 4 picks column 4 (red 5) and v = 0 picks row 0 (green 1). A whole-number
    // position falls on one pixel without blending, which is why plain pixel values can be
    // expected.
    expectColour(at(Point3(0, 0, 1)), 5, 1, 1);
    // Straight down stays at the bottom row rather than wrapping to the zenith.
    expectColour(at(Point3(0, 0, -1)), 5, 4, 1);
    // +X: u = W / 2, v = H / 2.
    expectColour(at(Point3(1, 0, 0)), 5, 3, 1);
}

TEST_F(OrvoHDRITest, HorizontalRotationTurnsPlusXToWherePlusYWas) {
    load(write("s.hdr", indexImage(16, 8), 16, 8), kHDRISpherical);
    // +Y lies at phi = 90 degrees, so u = (0.5 + 1) / 2 * 16 = 12 and red is 13, while +X at u = 8
    // has red 9. The two differ before the rotation, so a rotation without effect fails the
    // comparison below.
    AColor alongY = at(Point3(0, 1, 0));
    map->pblock()->SetValue(kHDRIHorizontalRotation, 0, kPi / 2);
    update();
    AColor c = at(Point3(1, 0, 0));
    expectColour(c, alongY.r, alongY.g, alongY.b);
    // +Y must have turned away too, which rules out a map that gives one colour for both
    // directions.
    EXPECT_NE(c.r, at(Point3(0, 1, 0)).r);
}

TEST_F(OrvoHDRITest, VerticalRotationTurnsAboutX) {
    load(write("s.hdr", indexImage(16, 8), 16, 8), kHDRISpherical);
    // The reference is taken before the rotation is set, because afterwards +Z no longer leads to
    // the top row.
    AColor zenith = at(Point3(0, 0, 1));
    map->pblock()->SetValue(kHDRIVerticalRotation, 0, kPi / 2);
    update();
    // y' = y cos v - z sin v, z' = z cos v + y sin v: +Y becomes +Z.
    AColor c = at(Point3(0, 1, 0));
    expectColour(c, zenith.r, zenith.g, zenith.b);
}

// Expected positions are in pixels. The cross has 3 by 4 faces of 200 pixels: the second column
// covers indices 200 to 399 with its centre at 299.5, the third is centred at 499.5 and the last
// row at 699.5. In the angular layout the radius grows with the angle from +Y, so +Z at 90 of 180
// degrees lies at half of 32, giving v = 32 - 16 = 16. Along -Y the whole rim would fit, and the
// table fixes its top point.
TEST_F(OrvoHDRITest, LayoutPositionsOfSpecialDirections) {
    struct Case {
        const char* name;
        int mapType, w, h;
        Point3 d;
        float u, v;
    } cases[] = {
        {"CrossPlusY", kHDRICubic, 600, 800, {0, 1, 0}, 299.5f, 299.5f},
        {"CrossPlusZ", kHDRICubic, 600, 800, {0, 0, 1}, 299.5f, 99.5f},
        {"CrossMinusY", kHDRICubic, 600, 800, {0, -1, 0}, 299.5f, 699.5f},
        {"CrossPlusX", kHDRICubic, 600, 800, {1, 0, 0}, 499.5f, 299.5f},
        {"AngularCentreAlongPlusY", kHDRIAngular, 64, 64, {0, 1, 0}, 32, 32},
        {"AngularPlusZHalfwayUp", kHDRIAngular, 64, 64, {0, 0, 1}, 32, 16},
        {"AngularMinusYFixedPoint", kHDRIAngular, 64, 64, {0, -1, 0}, 32, 0},
        {"BallCentreAlongPlusY", kHDRIMirroredBall, 64, 64, {0, 1, 0}, 32, 32},
        {"BallMinusYFixedPoint", kHDRIMirroredBall, 64, 64, {0, -1, 0}, 32, 0},
        {"SphericalZenith", kHDRISpherical, 64, 32, {0, 0, 1}, 32, 0},
        {"SphericalNadir", kHDRISpherical, 64, 32, {0, 0, -1}, 32, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate file name per case makes the shared map read again; under an unchanged name
        // it would keep the image it has.
        load(write(std::string(c.name) + ".hdr", indexImage(c.w, c.h), c.w, c.h), c.mapType);
        Point2 p = map->imagePosition(c.d);
        EXPECT_NEAR(p.x, c.u, 1e-3f);
        EXPECT_NEAR(p.y, c.v, 1e-3f);
        // Coordinates up to 800 do not all fit the 8-bit mantissas of RGBE, so exact colours are
        // not compared. The lookup is here for directions such as -Y, where the angle around the
        // axis is undefined and a division could give NaN.
        AColor col = at(c.d);
        EXPECT_TRUE(std::isfinite(col.r) && std::isfinite(col.g) && std::isfinite(col.b));
    }
}

TEST_F(OrvoHDRITest, BilinearLookupWrapsAtTheBorders) {
    // The right border of a spherical map blends the last column with the first.
    const int W = 8, H = 4;
    load(write("s.hdr", indexImage(W, H), W, H), kHDRISpherical);
    // Inverts the spherical mapping for u = 7.5, v = 1: phi = (2 * 7.5 / 8 - 1) * pi = 0.875 pi
    // and theta = pi / 4. The right-hand neighbour would be column 8, which does not exist and has
    // to become column 0.
    double phi = (2.0 * (W - 0.5) / W - 1.0) * std::numbers::pi, theta = std::numbers::pi / H;
    Point3 d(float(std::sin(theta) * std::cos(phi)), float(std::sin(theta) * std::sin(phi)),
             float(std::cos(theta)));
    // Half of column 7 (red 8) and half of column 0 (red 1), row 1 (green 2).
    expectColour(at(d), 4.5f, 2.0f, 1.0f, 1.0f, 2e-3f);
}

TEST_F(OrvoHDRITest, FlipsMultiplierAndMono) {
    load(write("s.hdr", indexImage(8, 4), 8, 4), kHDRISpherical);
    // The settings pile up from here on: each step keeps those made before it.
    map->pblock()->SetValue(kHDRIHorizontalFlip, 0, 1);
    update();
    expectColour(at(Point3(0, 0, 1)), 4, 1, 1); // column 8 - 1 - 4 = 3
    map->pblock()->SetValue(kHDRIVerticalFlip, 0, 1);
    update();
    expectColour(at(Point3(0, 0, 1)), 4, 4, 1); // row 3
    map->pblock()->SetValue(kHDRIMultiplier, 0, 2.0f);
    update();
    // Doubling (4, 4, 1) gives (8, 8, 2), with alpha still 1. The mono value below is the mean of
    // the three channels, 18 / 3 = 6.
    expectColour(at(Point3(0, 0, 1)), 8, 8, 2);
    ViewContext sc(Point3(0, 0, 1));
    EXPECT_NEAR(map->EvalMono(sc), 6.0f, 1e-4f);
}

TEST_F(OrvoHDRITest, UnderThisRendererTheContextViewInWorldSpace) {
    load(write("s.hdr", indexImage(8, 4), 8, 4), kHDRISpherical);
    Orvo core;
    RayContext rc;
    rc.globContext = &core;
    // The direction is put into the ray of the renderer's own context. Reading the same pixel (4,
    // 0) as for the zenith shows that it is used as it stands, without a camera transform.
    rc.ray.view = Point3(0, 0, 1);
    expectColour(map->EvalColor(rc), 5, 1, 1);
}

TEST_F(OrvoHDRITest, NoImageIsTransparentBlack) {
    // Alpha 0 tells "no image" from an opaque black pixel. It is expected both before a file is
    // named and after a load that failed.
    ViewContext sc(Point3(0, 0, 1));
    expectColour(map->EvalColor(sc), 0, 0, 0, 0);
    map->pblock()->SetValue(kHDRIMapName, 0, (dir / "missing.hdr").string());
    EXPECT_EQ(map->LoadMapFiles(0), 0);
    expectColour(map->EvalColor(sc), 0, 0, 0, 0);
    EXPECT_EQ(map->imageWidth(), 0);
}

TEST_F(OrvoHDRITest, EnumeratesItsFileByFlags) {
    std::string present = write("s.hdr", indexImage(8, 4), 8, 4);
    std::string missing = (dir / "missing.hdr").string();
    // FILE_ENUM_RENDER reports the name whether or not the file exists, FILE_ENUM_MISSING_ONLY
    // drops a file that is present, and flags of 0 report nothing. An empty name is not reported
    // under either flag, although no such file exists. Nothing is loaded here, so the answer rests
    // on the parameter and the disk.
    struct Case {
        std::string name;
        DWORD flags;
        std::vector<std::string> reported;
    } cases[] = {
        {present, FILE_ENUM_RENDER, {present}},
        {present, FILE_ENUM_MISSING_ONLY, {}},
        {missing, FILE_ENUM_MISSING_ONLY, {missing}},
        {missing, FILE_ENUM_RENDER, {missing}},
        {present, 0, {}},
        {"", FILE_ENUM_RENDER, {}},
        {"", FILE_ENUM_MISSING_ONLY, {}},
    };
    for (const Case& c : cases) {
        map->pblock()->SetValue(kHDRIMapName, 0, c.name);
        Names names;
        map->EnumAuxFiles(names, c.flags);
        EXPECT_EQ(names.names, c.reported) << c.name << " flags " << c.flags;
    }
}

TEST_F(OrvoHDRITest, ANewNameIsReadAtTheNextLoad) {
    std::string a = write("a.hdr", indexImage(8, 4), 8, 4);
    // The sizes differ from those of a.hdr so that width and height tell which file is in memory.
    std::string b = write("b.hdr", indexImage(16, 2), 16, 2);
    load(a, kHDRISpherical);
    EXPECT_EQ(map->imageWidth(), 8);
    // Loaded: a second load does not read again.
    fs::remove(a);
    // With the file gone a second read would fail, so a result of 1 proves that the image in
    // memory was kept.
    EXPECT_EQ(map->LoadMapFiles(0), 1);
    EXPECT_EQ(map->imageWidth(), 8);
    map->pblock()->SetValue(kHDRIMapName, 0, b);
    // Setting the name is enough to drop the loaded state, without a call to Update.
    EXPECT_FALSE(map->isLoaded());
    EXPECT_EQ(map->LoadMapFiles(0), 1);
    EXPECT_EQ(map->imageWidth(), 16);
    EXPECT_EQ(map->imageHeight(), 2);
}

TEST_F(OrvoHDRITest, AFailedReadStaysBlackAndRetriesAtTheNextLoad) {
    std::string path = (dir / "s.hdr").string();
    auto bytes = encodeRGBE(indexImage(8, 4).data(), 8, 4);
    // The header and most of the pixel data stay intact, so the failure comes in the middle of
    // reading the pixels. The lookup below shows that the part already read is not used. load()
    // cannot serve here, since it asserts success.
    std::vector<unsigned char> cut(bytes.begin(), bytes.end() - 5);
    ASSERT_TRUE(writeRGBEFile(path, cut, nullptr));
    map->pblock()->SetValue(kHDRIMapName, 0, path);
    map->pblock()->SetValue(kHDRIMapType, 0, kHDRISpherical);
    update();
    testing::internal::CaptureStderr();
    EXPECT_EQ(map->LoadMapFiles(0), 0);
    // rfind with position 0 is a starts-with test: the text after the prefix is left open.
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("RGBE read error", 0), 0u);
    expectColour(at(Point3(0, 0, 1)), 0, 0, 0, 0);

    // The name stays the same and is not set again, so a failed load must not count as loaded.
    ASSERT_TRUE(writeRGBEFile(path, bytes, nullptr));
    EXPECT_EQ(map->LoadMapFiles(0), 1);
    expectColour(at(Point3(0, 0, 1)), 5, 1, 1);
}

TEST_F(OrvoHDRITest, RefusesOversizedAndNonRegularFiles) {
    // A header that claims more pixels than the map takes: refused before allocating.
    std::string big = (dir / "big.hdr").string();
    // 100000 * 100000 is 10^10 pixels, more than a 32-bit count can hold. No pixel data follows,
    // so the expected message, which is not a read error, shows that the size is judged from the
    // header.
    std::string header = "#?RADIANCE\n\n-Y 100000 +X 100000\n";
    ASSERT_TRUE(writeRGBEFile(big, {header.begin(), header.end()}, nullptr));
    map->pblock()->SetValue(kHDRIMapName, 0, big);
    testing::internal::CaptureStderr();
    EXPECT_EQ(map->LoadMapFiles(0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "RGBE error: image too large\n");

    // A fifo without a writer is not waited on; a folder is not read.
    std::string fifo = (dir / "fifo.hdr").string();
    // Opening a fifo for plain reading blocks until a writer appears, so a map that did so would
    // hang this test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& name : {fifo, dir.string()}) {
        map->pblock()->SetValue(kHDRIMapName, 0, name);
        EXPECT_EQ(map->LoadMapFiles(0), 0) << name;
        Names names;
        map->EnumAuxFiles(names, FILE_ENUM_MISSING_ONLY);
        // A path that exists but is not a regular file counts as missing.
        EXPECT_EQ(names.names, std::vector<std::string>{name});
    }
}

TEST_F(OrvoHDRITest, CloneLoadsItsOwnImage) {
    load(write("s.hdr", indexImage(8, 4), 8, 4), kHDRISpherical);
    RemapDir remap;
    // The clone is a separate object to be released by the caller. It has a parameter block of its
    // own with the same values but no image, so it needs its own Update and LoadMapFiles before
    // the lookup.
    MapPtr copy(static_cast<OrvoHDRI*>(map->Clone(remap)));
    EXPECT_FALSE(copy->isLoaded());
    EXPECT_EQ(copy->pblock()->GetStr(kHDRIMapName), map->pblock()->GetStr(kHDRIMapName));
    EXPECT_NE(copy->pblock(), map->pblock());
    Interval valid = FOREVER;
    copy->Update(0, valid);
    EXPECT_EQ(copy->LoadMapFiles(0), 1);
    ViewContext sc(Point3(0, 0, 1));
    expectColour(copy->EvalColor(sc), 5, 1, 1);
}

// The example sky made in every layout looks the same through the map.
TEST_F(OrvoHDRITest, TheFourLayoutsOfOneSkyLookAlike) {
    struct Layout {
        PanoramaLayout layout;
        int mapType, w, h;
    } layouts[] = {
        {PanoramaLayout::Spherical, kHDRISpherical, 512, 256},
        {PanoramaLayout::Cross, kHDRICubic, 384, 512},
        {PanoramaLayout::Angular, kHDRIAngular, 512, 512},
        {PanoramaLayout::MirroredBall, kHDRIMirroredBall, 512, 512},
    };
    // Directions away from the sun's disc and from the mirrored ball's rim (-Y), where one
    // pixel spans a wide angle.
    std::vector<Point3> dirs;
    for (int i = 0; i < 12; ++i)
        for (int j = 1; j < 8; ++j) {
            // Steps of 30 degrees around and 22.5 degrees down; j runs from 1 to 7, which leaves
            // out both poles.
            float phi = 2 * kPi * float(i) / 12, theta = kPi * float(j) / 8;
            Point3 d(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                     std::cos(theta));
            // Drops 15 of the 84 directions.
            if (d.y > -0.6f)
                dirs.push_back(d);
        }
    for (const Layout& l : layouts) {
        SCOPED_TRACE(int(l.layout));
        std::string path = write("sky" + std::to_string(int(l.layout)) + ".hdr",
                                 renderSkyPanorama(l.layout, l.w, l.h), l.w, l.h);
        // A new map per layout keeps settings and image of the previous one out of the comparison.
        map.reset(new OrvoHDRI);
        load(path, l.mapType);
        for (const Point3& d : dirs) {
            // Each layout is compared with the sky function itself rather than with another
            // layout, so an error common to all four would show as well.
            Point3 want = skyRadiance(d);
            AColor got = at(d);
            // 4 percent allows for resampling and RGBE rounding; the constant 0.01 keeps the
            // tolerance from vanishing in dark channels.
            EXPECT_NEAR(got.r, want.x, 0.04f * want.x + 0.01f) << d.x << " " << d.y << " " << d.z;
            EXPECT_NEAR(got.g, want.y, 0.04f * want.y + 0.01f);
            EXPECT_NEAR(got.b, want.z, 0.04f * want.z + 0.01f);
        }
    }
}

} // namespace

namespace {

TEST(OrvoHDRIClass, ListedEighthWithAWellFormedBlock) {
    OrvoHDRIClassDesc& d = GetOrvoHDRIDesc();
    // Comparing addresses shows that the class list hands out the same descriptor object as the
    // getter, not a second one.
    EXPECT_EQ(pluginClassDesc(kClassOrvoHDRI), &d);
    EXPECT_EQ(d.ClassID(), (Class_ID{0x6769144b, 0x02c1017d}));
    EXPECT_EQ(d.SuperClassID(), TEXMAP_CLASS_ID);
    EXPECT_STREQ(d.ClassName(), "OrvoHDRI");
    EXPECT_STREQ(d.InternalName(), "OrvoHDRI");
    ASSERT_NE(d.GetParamBlockDescByID(kOrvoHDRIBlockID), nullptr);
    EXPECT_TRUE(d.GetParamBlockDescByID(kOrvoHDRIBlockID)->errors().empty());
}

} // namespace

namespace {

// Browse through the dialog procedure, answered by a scripted responder.
class OrvoHDRIBrowseTest : public testing::Test {
protected:
    void SetUp() override { previous = SetDialogResponder(&responder); }
    // The responder is a member of the fixture, so the previous one must be back in place before
    // the fixture is destroyed.
    void TearDown() override { SetDialogResponder(previous); }
    ScriptedDialogResponder responder;
    DialogResponder* previous = nullptr;
};

TEST_F(OrvoHDRIBrowseTest, BrowseAsksForAnHDRImageAndStoresNamesOfAnyLength) {
    MapPtr map(new OrvoHDRI);
    map->pblock()->SetValue(kHDRIMapName, 0, std::string("old/sky.hdr"));
    // 8 + 1500 + 8 = 1516 characters, far beyond a path buffer of the classic 260.
    std::string longName = "/images/" + std::string(1500, 'p') + "/sky.hdr";
    responder.pushFile(longName);
    // Answers are used in the order they were pushed; nullopt stands for a cancelled dialog.
    responder.pushFile(std::nullopt);
    OrvoHDRIDlgProc proc(map.get());

    EXPECT_EQ(
        proc.DlgProc(0, nullptr, nullptr, WM_COMMAND, MAKEWPARAM(kHDRIBrowseButton, BN_CLICKED), 0),
        TRUE);
    EXPECT_EQ(map->pblock()->GetStr(kHDRIMapName), longName);
    EXPECT_FALSE(map->isLoaded());
    // Cancel keeps the name.
    EXPECT_FALSE(map->browse(nullptr));
    EXPECT_EQ(map->pblock()->GetStr(kHDRIMapName), longName);
    // Other commands are not the procedure's.
    EXPECT_EQ(proc.DlgProc(0, nullptr, nullptr, WM_COMMAND, MAKEWPARAM(1, BN_CLICKED), 0), FALSE);

    // Two requests for three calls: the foreign command opened no dialog.
    auto requests = responder.fileRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].save);
    EXPECT_EQ(requests[0].title, "Choose HDR image");
    EXPECT_EQ(requests[0].initialName, "old/sky.hdr");
    EXPECT_EQ(requests[0].filter, (std::vector<std::pair<std::string, std::string>>{
                                      {"Radiance HDR image (*.hdr)", "*.hdr"}}));
    // The second dialog starts from the name stored by the first, so the current parameter value
    // is what is offered.
    EXPECT_EQ(requests[1].initialName, longName);
}

} // namespace
