/*
 * Drives one Orvo core through beginSequence, beginFrame, renderRegion, endFrame and endSequence,
 * then checks the order of its steps, its answer to throws and aborts, and what it leaves in
 * region buffers, the bitmap and the render context. The test doubles for samplers, geometry, GI
 * and effect write into one shared StepLog, so work done by separate objects forms a single
 * ordered list, and any logged step can be made to throw. The RenderSequenceTest fixture owns the
 * log, the console and the sequence and frame records. Tests that skip installLoggingSteps() run
 * on the core's own parts, and the last test uses the exported functions on the library-wide core.
 */
#include "core/render/Orvo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/records/OVRegionData.h"
#include "core/render/GIManager.h"
#include "core/scene/GeometryCompiler.h"
#include "core/render/RenderApi.h"
#include "core/sampling/SamplerFactory.h"
#include "host/core/Notify.h"
#include "host/render/Bitmap.h"
#include "host/render/Effect.h"
#include "host/scene/INode.h"
#include "tests/core/render/CoreTestSupport.h"

namespace {

// What the steps of a render were asked to do, in order. A step whose name is `failAt`
// throws right after it is recorded.
struct StepLog {
    std::vector<std::string> calls;
    // Compared with the whole step name and not reset after a throw, so a step that occurs again
    // in a later frame throws again until a test changes this.
    std::string failAt;
    // Read by LoggingGeometry after its step is logged, so a compileGeometry that is also `failAt`
    // throws before the abort is set.
    RecordingConsole* abortAfterCompile = nullptr; // sets this console's abort in compileGeometry

    // Because the name is stored before the throw, a failing step still appears in `calls`, and
    // the failure test can compare every case with the same full list.
    void step(const std::string& name) {
        calls.push_back(name);
        if (name == failAt)
            throw std::runtime_error("step failed: " + name);
    }
};

// Paints every pixel of a region with a recognisable value.
class PaintingImageSampler final : public ImageSampler {
public:
    explicit PaintingImageSampler(StepLog& log) : log_(log) {}
    void init(Orvo&, FilterKernel*) override { log_.step("ImageSampler::init"); }
    // The step is logged before any pixel is written, so when it is told to fail, the buffers hold
    // only what the core put there and expectEmptyPixels() can check that.
    void renderRegion(OVRegionData& r) override {
        log_.step("ImageSampler::renderRegion");
        const int n = r.width * r.height;
        // Colour and transparency are written without a test, so the core must have allocated them
        // before calling; the other channels may be null when they were not requested. The value 7
        // differs from every empty-pixel value, which makes leftovers of an earlier region
        // visible.
        for (int i = 0; i < n; i++) {
            r.color[i] = Color(7, 7, 7);
            r.transparency[i] = Color(0, 0, 0);
            if (r.z) {
                r.z[i] = 7.0f;
            }
            if (r.nodeId) {
                r.nodeId[i] = 7;
            }
            if (r.normal) {
                r.normal[i] = Point3(7, 7, 7);
            }
            if (r.velocity) {
                r.velocity[i] = Point2(7, 7);
            }
        }
    }
    void clear() override { log_.step("ImageSampler::clear"); }

private:
    StepLog& log_;
};

class LoggingCameraSampler final : public CameraSampler {
public:
    explicit LoggingCameraSampler(StepLog& log) : log_(log) {}
    void init(Orvo&) override { log_.step("CameraSampler::init"); }
    void clear() override { log_.step("CameraSampler::clear"); }
    // Produces no ray; PaintingImageSampler fills its pixels without asking for any.
    bool generateRay(float, float, float, float, Ray&, RayDifferentials*) const override {
        return false;
    }

private:
    StepLog& log_;
};

// Supplies samplers that write to the same log, and remembers which camera kinds the core asked
// for. Creating a sampler logs no step; only its init() and clear() do.
class LoggingSamplers final : public SamplerFactory {
public:
    explicit LoggingSamplers(StepLog& log) : log_(log) {}
    std::unique_ptr<ImageSampler> createImageSampler(int) override {
        return std::make_unique<PaintingImageSampler>(log_);
    }
    std::unique_ptr<CameraSampler> createCameraSampler(CameraKind kind) override {
        kinds.push_back(kind);
        return std::make_unique<LoggingCameraSampler>(log_);
    }
    std::vector<CameraKind> kinds;

private:
    StepLog& log_;
};

class LoggingGeometry final : public GeometryCompiler {
public:
    explicit LoggingGeometry(StepLog& log) : log_(log) {}
    // Setting the abort from inside this step puts it in the middle of beginFrame(), where a test
    // could not otherwise reach.
    void compileGeometry(Orvo&) override {
        log_.step("compileGeometry");
        if (log_.abortAfterCompile)
            log_.abortAfterCompile->setAbort(1);
    }
    void clearGeometry(Orvo&) override { log_.step("clearGeometry"); }

private:
    StepLog& log_;
};

class LoggingGI final : public GIManager {
public:
    explicit LoggingGI(StepLog& log) : log_(log) {}
    void renderBegin(Orvo&) override { log_.step("GI::renderBegin"); }
    void beginFrame(ConsoleRef) override { log_.step("GI::beginFrame"); }
    void renderEnd() override { log_.step("GI::renderEnd"); }

private:
    StepLog& log_;
};

class LoggingEffect final : public Effect {
public:
    explicit LoggingEffect(StepLog& log) : log_(log) {}
    // The two pointers are stored before the step is logged, so they are kept even when the step
    // is the one that throws.
    void Apply(TimeValue, Bitmap*, RenderGlobalContext* gc, CheckAbortCallback* abort) override {
        context = gc;
        abortCallback = abort;
        log_.step("Effect::Apply");
    }
    RenderGlobalContext* context = nullptr;
    CheckAbortCallback* abortCallback = nullptr;

private:
    StepLog& log_;
};

// Records every render notification with its parameter; fails the one named in the log.
struct NotificationLog {
    // Null until installLoggingSteps() sets it; until then notifications go only into `codes` and
    // `params`, and never throw.
    StepLog* steps = nullptr;
    std::vector<int> codes;
    std::vector<void*> params;
};

// Registered with a NotificationLog as its parameter. The code and parameter are stored before the
// step, which may throw out through the broadcast into the core. Step names are built from the
// numeric code, hence names such as "NOTIFY 20" in the tests below.
void onNotify(void* param, NotifyInfo* info) {
    auto* log = static_cast<NotificationLog*>(param);
    log->codes.push_back(info->intcode);
    log->params.push_back(info->callParam);
    if (log->steps)
        log->steps->step("NOTIFY " + std::to_string(info->intcode));
}

class RenderSequenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Registrations outlive a single test, so any left over are removed before this fixture
        // adds its own; otherwise a notification could be recorded twice or reach a log that no
        // longer exists.
        ClearNotifications();
        for (int code : {NOTIFY_PRE_RENDER, NOTIFY_POST_RENDER, NOTIFY_PRE_RENDERFRAME,
                         NOTIFY_POST_RENDERFRAME})
            RegisterNotification(onNotify, &notes, code);
        sd.console = &console;
        sd.params.regionChannelFlags = kChannelAll;
        // An 8x6 frame; the regions used by the fixture's tests lie inside it.
        fd.imageWidth = fd.bitmapWidth = 8;
        fd.imageHeight = fd.bitmapHeight = 6;
        fd.fov = 1.0f;
        fd.pixelAspect = 1.0f;
    }
    // The registrations point at `notes`, a member of this fixture, so they must go before the
    // fixture is destroyed.
    void TearDown() override { ClearNotifications(); }

    // Installs the logging steps, so that every step of a render shows in `steps`.
    void installLoggingSteps() {
        // The raw pointer is taken before the move because the core owns the factory afterwards.
        // `samplers` is therefore valid only as long as the core keeps this factory.
        auto factory = std::make_unique<LoggingSamplers>(steps);
        samplers = factory.get();
        core.setSamplerFactory(std::move(factory));
        core.setGeometryCompiler(std::make_unique<LoggingGeometry>(steps));
        core.setGIManager(std::make_unique<LoggingGI>(steps));
        notes.steps = &steps;
    }

    // Renders one frame with a single region. The caller must already have begun the sequence, and
    // ends it afterwards.
    void runFrame(OVRegionData& region) {
        core.beginFrame(&fd);
        core.renderRegion(&region);
        core.endFrame();
    }

    // Points a record at another region, as a caller reusing its record does.
    static void setCorners(OVRegionData& r, int x0, int y0, int x1, int y1) {
        // x1 and y1 are exclusive, so (2,3)-(6,5) is 4 wide and 2 high. Buffers and capacity are
        // left as they are, which is what lets the reuse tests see whether the core keeps them.
        r.x0 = x0;
        r.y0 = y0;
        r.x1 = x1;
        r.y1 = y1;
        r.width = x1 - x0;
        r.height = y1 - y0;
    }
    static OVRegionData regionOf(int x0, int y0, int x1, int y1) {
        OVRegionData r;
        setCorners(r, x0, y0, x1, y1);
        return r;
    }

    RecordingConsole console;
    SequenceData sd;
    FrameData fd;
    StepLog steps;
    NotificationLog notes;
    LoggingSamplers* samplers = nullptr;
    // Declared last so that it is destroyed first, while the console, step log and records that it
    // and its parts refer to still exist.
    Orvo core;
};

// Every pixel of the region's buffers holds the empty pixel: black, fully transparent, no
// surface.
void expectEmptyPixels(const OVRegionData& r) {
    // Colour and transparency must be present; the other channels are checked only when the region
    // has them. Buffers may be larger than the region, so only the first width * height entries
    // are looked at.
    const int n = r.width * r.height;
    for (int i = 0; i < n; i++) {
        SCOPED_TRACE("pixel " + std::to_string(i));
        EXPECT_EQ(r.color[i], Color(0, 0, 0));
        EXPECT_EQ(r.transparency[i], Color(1, 1, 1));
        if (r.z) {
            EXPECT_EQ(r.z[i], -1e32f);
        }
        if (r.nodeId) {
            EXPECT_EQ(r.nodeId[i], 0);
        }
        if (r.normal) {
            EXPECT_EQ(r.normal[i], Point3(-1, -1, -1));
        }
        if (r.velocity) {
            EXPECT_EQ(r.velocity[i], Point2(0, 0));
        }
        if (r.mtlTransparency) {
            EXPECT_EQ(r.mtlTransparency[i], Color(1, 1, 1));
        }
    }
}

// Runs two frames in each sequence, which shows that the frame notifications repeat per frame
// while the sequence ones are sent once, and not at all when inMtlEdit is set.
TEST_F(RenderSequenceTest, NotificationsAreBroadcastInOrderExceptTheSequenceOnesOfAMaterialEditor) {
    struct Case {
        int inMtlEdit;
        std::vector<int> codes;
    };
    const Case cases[] = {
        {0,
         {NOTIFY_PRE_RENDER, NOTIFY_PRE_RENDERFRAME, NOTIFY_POST_RENDERFRAME,
          NOTIFY_PRE_RENDERFRAME, NOTIFY_POST_RENDERFRAME, NOTIFY_POST_RENDER}},
        {1,
         {NOTIFY_PRE_RENDERFRAME, NOTIFY_POST_RENDERFRAME, NOTIFY_PRE_RENDERFRAME,
          NOTIFY_POST_RENDERFRAME}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("inMtlEdit " + std::to_string(c.inMtlEdit));
        notes.codes.clear();
        notes.params.clear();
        sd.inMtlEdit = c.inMtlEdit;
        // A recognisable width: finding 321 behind a different address proves that the parameters
        // were copied and not merely left at their defaults.
        sd.rendParams.width = 321;
        core.beginSequence(&sd);
        OVRegionData region = regionOf(0, 0, 2, 2);
        runFrame(region);
        runFrame(region);
        core.endSequence();
        EXPECT_EQ(notes.codes, c.codes);
        // The parameters are read after endSequence(), so the core's copy of the render parameters
        // has to stay alive beyond the end of the sequence.
        for (std::size_t i = 0; i < notes.codes.size(); i++) {
            const int code = notes.codes[i];
            if (code == NOTIFY_PRE_RENDER) {
                // The core's own copy of the render parameters.
                auto* rp = static_cast<RendParams*>(notes.params[i]);
                EXPECT_NE(rp, &sd.rendParams);
                EXPECT_EQ(rp->width, 321);
            } else if (code == NOTIFY_POST_RENDER) {
                EXPECT_EQ(notes.params[i], nullptr);
            } else {
                EXPECT_EQ(notes.params[i], static_cast<RenderGlobalContext*>(&core));
            }
        }
    }
}

TEST_F(RenderSequenceTest, SequenceAndFrameFillTheRenderGlobalContext) {
    // Only supplies distinct addresses to compare. There are no real objects behind them, so this
    // test depends on the core passing the pointers on without using them.
    int dummy[4];
    sd.renderer = reinterpret_cast<Renderer*>(&dummy[0]);
    sd.envMap = reinterpret_cast<Texmap*>(&dummy[1]);
    sd.atmosphere = reinterpret_cast<Atmospheric*>(&dummy[2]);
    sd.params.moblur_duration = 0.5f;
    sd.params.forceTwoSided = 1;
    sd.inMtlEdit = 1;
    // These fields are first set to values other than the expected ones, so the checks show that
    // beginSequence() resets them and does not just find them at their defaults.
    core.wireMode = true;
    core.wire_thick = 3.0f;
    core.objMotBlur = true;
    core.nBlurFrames = 4;
    core.beginSequence(&sd);
    EXPECT_EQ(core.renderer, sd.renderer);
    EXPECT_TRUE(core.antialias);
    EXPECT_EQ(core.frameDur, 0.5f);
    EXPECT_EQ(core.envMap, sd.envMap);
    EXPECT_EQ(core.atmos, sd.atmosphere);
    EXPECT_FALSE(core.wireMode);
    EXPECT_EQ(core.wire_thick, 1.0f);
    EXPECT_TRUE(core.force2Side);
    EXPECT_TRUE(core.inMtlEdit);
    EXPECT_FALSE(core.objMotBlur);
    EXPECT_EQ(core.nBlurFrames, 0);

    fd.imageWidth = 200;
    fd.imageHeight = 100;
    fd.fov = 2.0f * std::atan(1.0f); // tan(fov / 2) = 1
    fd.pixelAspect = 2.0f;
    fd.worldToCamera = TransMatrix(Point3(1, 2, 3));
    fd.cameraToWorld = TransMatrix(Point3(-1, -2, -3));
    fd.nearRange = 4.0f;
    fd.farRange = 40.0f;
    fd.globalLight = Color(0.5f, 0.25f, 1.0f);
    fd.time = 320;
    fd.fieldMask = 1;
    fd.firstField = 0;
    fd.fieldOrder = 1;
    core.beginFrame(&fd);
    EXPECT_EQ(core.projType, PROJ_PERSPECTIVE);
    EXPECT_EQ(core.devWidth, 200);
    EXPECT_EQ(core.devHeight, 100);
    EXPECT_EQ(core.xc, 100.0f);
    EXPECT_EQ(core.yc, 50.0f);
    // With tan(fov / 2) = 1 the horizontal scale is half the width, 200 / 2 = 100, with a negative
    // sign; the vertical one is 100 times the pixel aspect of 2, which gives 200.
    EXPECT_NEAR(core.xscale, -100.0f, 1e-3f);
    EXPECT_NEAR(core.yscale, 200.0f, 1e-3f);
    EXPECT_EQ(core.camToWorld, fd.cameraToWorld);
    EXPECT_EQ(core.worldToCam, fd.worldToCamera);
    EXPECT_EQ(core.nearRange, 4.0f);
    EXPECT_EQ(core.farRange, 40.0f);
    EXPECT_EQ(core.devAspect, 2.0f);
    EXPECT_EQ(core.frameDur, 0.5f);
    EXPECT_EQ(core.globalLightLevel, fd.globalLight);
    EXPECT_EQ(core.time, 320);
    // A mask of 1 selects a single field, so field rendering is on; the second frame below uses 3,
    // both bits, and expects it off.
    EXPECT_TRUE(core.fieldRender);
    EXPECT_FALSE(core.first_field);
    EXPECT_TRUE(core.field_order);
    EXPECT_EQ(core.GetViewParams(), &core.frame().viewParams);
    core.endFrame();

    // Changed between frames of the same sequence, to show that projection and field state are
    // taken anew by each beginFrame().
    fd.ortho = 1;
    fd.fieldMask = 3;
    core.beginFrame(&fd);
    EXPECT_EQ(core.projType, PROJ_PARALLEL);
    EXPECT_FALSE(core.fieldRender);
    core.endFrame();
    core.endSequence();
}

// Makes one step fail per pass through a whole render. Each pass must report exactly that step,
// still run all the others in order and leave the console's indentation balanced.
TEST_F(RenderSequenceTest, AThrowingStepReportsItsTextAndTheRenderGoesOn) {
    struct Case {
        const char* step;
        const char* text;
    };
    // Every logged step has a case except GI::renderBegin and GI::renderEnd. The texts are
    // compared exactly, and the region text carries the corners of the region rendered in the
    // loop.
    const Case cases[] = {
        {"ImageSampler::init", "Initializing image sampler"},
        {"NOTIFY 20", "Broadcasting NOTIFY_PRE_RENDER"},
        {"compileGeometry", "Building accelerator"},
        {"CameraSampler::init", "Initializing camera sampler"},
        {"NOTIFY 22", "Broadcasting NOTIFY_PRE_RENDERFRAME"},
        {"GI::beginFrame", "Building global illumination map"},
        {"ImageSampler::renderRegion", "Rendering region (2,3)-(6,5)"},
        {"Effect::Apply", "Applying render effects."},
        {"CameraSampler::clear", "Clearing camera sampler"},
        {"frameEnd", "Calling frameEnd on render instances"},
        {"clearGeometry", "Clearing accelerator"},
        {"NOTIFY 23", "Broadcasting NOTIFY_POST_RENDERFRAME"},
        {"ImageSampler::clear", "Clearing image sampler"},
        {"NOTIFY 21", "Broadcasting NOTIFY_POST_RENDER"},
    };
    // Every step of the render, in order; a failing step still runs everything after it.
    const std::vector<std::string> allSteps = {"ImageSampler::init",
                                               "NOTIFY 20",
                                               "GI::renderBegin",
                                               "compileGeometry",
                                               "CameraSampler::init",
                                               "NOTIFY 22",
                                               "GI::beginFrame",
                                               "ImageSampler::renderRegion",
                                               "Effect::Apply",
                                               "CameraSampler::clear",
                                               "frameEnd",
                                               "clearGeometry",
                                               "NOTIFY 23",
                                               "ImageSampler::clear",
                                               "GI::renderEnd",
                                               "NOTIFY 21"};

    LoggingEffect effect(steps);
    FakeInstance instance;
    // FakeInstance knows nothing of the step log, so its frameEnd joins the list through this
    // hook, and can throw from there like any other step.
    instance.onFrameEnd = [&] { steps.step("frameEnd"); };
    Bitmap bitmap(8, 6);
    // The effect runs only if it is set for the sequence and the frame has an output bitmap;
    // without both, Effect::Apply would be absent from the list.
    sd.renderEffect = &effect;
    fd.outputBitmap = &bitmap;
    installLoggingSteps();
    core.renderInstances = {&instance};

    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        steps.calls.clear();
        steps.failAt = c.step;
        console.unhandled.clear();
        console.lines.clear();

        core.beginSequence(&sd);
        OVRegionData region = regionOf(2, 3, 6, 5);
        runFrame(region);
        core.endSequence();

        // Comparing the whole vector also catches a second report, for instance from a later step
        // upset by the failed one.
        EXPECT_EQ(console.unhandled, std::vector<std::string>{c.text});
        EXPECT_EQ(steps.calls, allSteps);
        EXPECT_TRUE(console.logged("endSequence() finished.\n"));
        // A throw must not skip the step that takes back the indentation, or the log of every
        // later render would drift to the right.
        EXPECT_EQ(console.indentLevel(), 0);
        // The painter threw before writing anything, so the empty pixels here come from the core
        // itself.
        if (std::string(c.step) == "ImageSampler::renderRegion") {
            expectEmptyPixels(region);
        }
    }
    EXPECT_EQ(effect.context, static_cast<RenderGlobalContext*>(&core));
    EXPECT_EQ(effect.abortCallback, static_cast<CheckAbortCallback*>(&core));
}

// A null console must neither stop the render nor break error handling: compileGeometry throws
// with nobody to report to, yet the region is rendered and the last notification goes out. Check()
// then answers false, as there is no console to hold an abort.
TEST_F(RenderSequenceTest, WithoutAConsoleEveryStepStillRuns) {
    sd.console = nullptr;
    installLoggingSteps();
    steps.failAt = "compileGeometry";
    core.beginSequence(&sd);
    OVRegionData region = regionOf(0, 0, 3, 3);
    runFrame(region);
    core.endSequence();
    EXPECT_EQ(steps.calls.back(), "NOTIFY 21");
    EXPECT_EQ(std::count(steps.calls.begin(), steps.calls.end(), "ImageSampler::renderRegion"), 1);
    EXPECT_FALSE(core.Check());
}

TEST_F(RenderSequenceTest, RegionAfterAnAbortHoldsEmptyPixelsNotTheEarlierRegion) {
    installLoggingSteps();
    core.beginSequence(&sd);
    core.beginFrame(&fd);
    OVRegionData region = regionOf(0, 0, 4, 3);
    core.renderRegion(&region);
    ASSERT_EQ(region.color[0], Color(7, 7, 7));

    console.setAbort(1);
    // The new region needs 2 * 2 = 4 pixels and the buffers hold 4 * 3 = 12, all painted with 7,
    // so the core has to overwrite them even though it does not render.
    setCorners(region, 1, 1, 3, 3); // fits: the buffers of the first region are reused
    Color* reused = region.color.get();
    core.renderRegion(&region);
    EXPECT_EQ(region.color.get(), reused);
    // Still one call, from the first region: the abort keeps the sampler from being run at all.
    EXPECT_EQ(std::count(steps.calls.begin(), steps.calls.end(), "ImageSampler::renderRegion"), 1);
    expectEmptyPixels(region);
    // An abort is a normal way to end and must not be reported as an exception.
    EXPECT_TRUE(console.unhandled.empty());
    core.endFrame();
    core.endSequence();
}

TEST_F(RenderSequenceTest, RegionWithoutAnImageSamplerHoldsEmptyPixels) {
    core.beginSequence(&sd); // the core's own factory makes no sampler
    core.beginFrame(&fd);
    OVRegionData region = regionOf(0, 0, 5, 4);
    core.renderRegion(&region);
    // Stops here if nothing was allocated, since expectEmptyPixels() reads the colour buffer
    // without a null test.
    ASSERT_NE(region.color, nullptr);
    expectEmptyPixels(region);
    core.endFrame();
    core.endSequence();
}

TEST_F(RenderSequenceTest, RegionBuffersAreReusedWhileTheyFitAndRegrownForExactlyTheSetChannels) {
    installLoggingSteps();
    sd.params.regionChannelFlags = kChannelZ | kChannelVelocity;
    core.beginSequence(&sd);
    core.beginFrame(&fd);

    OVRegionData region = regionOf(0, 0, 4, 4);
    core.renderRegion(&region);
    // 4 * 4 pixels. The basic channels are allocated although the flags asked only for Z and
    // velocity.
    EXPECT_EQ(region.capacity, 16);
    EXPECT_EQ(region.channelFlags, kChannelBasic | kChannelZ | kChannelVelocity);
    float* z = region.z.get();

    struct Step {
        int x0, y0, x1, y1;
        int capacity;
        bool sameBuffers;
    };
    // Capacity counts pixels and ignores shape: 2x2 needs 4 and keeps the 16, 8x2 needs exactly 16
    // and still fits, while 5x5 needs 25 and makes the buffers grow to just that size.
    const Step sizes[] = {{4, 0, 6, 2, 16, true}, {0, 4, 8, 6, 16, true}, {0, 0, 5, 5, 25, false}};
    for (const Step& s : sizes) {
        SCOPED_TRACE(std::to_string(s.x1 - s.x0) + "x" + std::to_string(s.y1 - s.y0));
        setCorners(region, s.x0, s.y0, s.x1, s.y1);
        core.renderRegion(&region);
        EXPECT_EQ(region.capacity, s.capacity);
        if (s.sameBuffers) {
            EXPECT_EQ(region.z.get(), z);
        }
        // The painter wrote every pixel of the region; a short buffer would not hold them.
        EXPECT_EQ(region.z[s.capacity - 1], 7.0f);
        // Channels that were not requested must stay null, including after the buffers have been
        // regrown in the last step.
        EXPECT_EQ(region.nodeId, nullptr);
        EXPECT_EQ(region.normal, nullptr);
        EXPECT_EQ(region.mtlColor, nullptr);
    }
    core.endFrame();
    core.endSequence();
}

TEST_F(RenderSequenceTest, RegionWhoseSizeContradictsItsCornersIsReportedNotRendered) {
    installLoggingSteps();
    core.beginSequence(&sd);
    core.beginFrame(&fd);
    OVRegionData region = regionOf(0, 0, 4, 4);
    // The corners say 4 while the width says 40. Trusting the width would mean 40 * 4 = 160 pixels
    // for a region of 16, so the core reports the record before the sampler is reached.
    region.width = 40;
    core.renderRegion(&region);
    EXPECT_EQ(console.unhandled, std::vector<std::string>{"Rendering region (0,0)-(4,4)"});
    EXPECT_EQ(std::count(steps.calls.begin(), steps.calls.end(), "ImageSampler::renderRegion"), 0);
    core.endFrame();
    core.endSequence();
}

// The abort arrives during compileGeometry, so the camera sampler, NOTIFY 22 and GI::beginFrame
// are skipped. The clean-up still runs, which means NOTIFY 23 is sent for a frame whose opening
// notification never was. There is no camera sampler to clear.
TEST_F(RenderSequenceTest, AnAbortedFrameSkipsTheRestOfItsSetUpAndStillCleansUp) {
    installLoggingSteps();
    steps.abortAfterCompile = &console;
    core.beginSequence(&sd);
    core.beginFrame(&fd);
    EXPECT_EQ(core.cameraSampler(), nullptr);
    // The closing line of beginFrame() belongs to a completed set-up only, so it must not be
    // logged here.
    EXPECT_FALSE(console.logged("beginFrame() done.\n"));
    core.endFrame();
    core.endSequence();
    const std::vector<std::string> expected = {
        "ImageSampler::init",  "NOTIFY 20",     "GI::renderBegin",
        "compileGeometry",     "clearGeometry", "NOTIFY 23",
        "ImageSampler::clear", "GI::renderEnd", "NOTIFY 21"};
    EXPECT_EQ(steps.calls, expected);
    EXPECT_EQ(console.indentLevel(), 0);
}

TEST_F(RenderSequenceTest, CameraSamplerFollowsTheProjectionAndTheCameraType) {
    installLoggingSteps();
    struct Case {
        int ortho, cameraType;
        CameraKind kind;
    };
    // An unknown type, 9, falls back to the standard camera, and an orthographic frame wins over
    // the camera type, as the last case shows with type 1.
    const Case cases[] = {{0, 0, CameraKind::Standard},
                          {0, 1, CameraKind::Spherical},
                          {0, 2, CameraKind::CylindricalPoint},
                          {0, 3, CameraKind::CylindricalOrtho},
                          {0, 4, CameraKind::Box},
                          {0, 5, CameraKind::FishEye},
                          {0, 9, CameraKind::Standard},
                          {1, 1, CameraKind::Orthographic}};
    for (const Case& c : cases) {
        // The camera type belongs to the sequence and is set before beginSequence(); the
        // projection belongs to the frame and is set before beginFrame().
        sd.params.camera_type = c.cameraType;
        core.beginSequence(&sd);
        fd.ortho = c.ortho;
        core.beginFrame(&fd);
        EXPECT_NE(core.cameraSampler(), nullptr);
        core.endFrame();
        // The sampler lasts for one frame only, so a pointer obtained from cameraSampler() must
        // not be kept past endFrame().
        EXPECT_EQ(core.cameraSampler(), nullptr);
        EXPECT_EQ(samplers->kinds.back(), c.kind)
            << "ortho " << c.ortho << " type " << c.cameraType;
        core.endSequence();
    }
}

TEST_F(RenderSequenceTest, EndFrameWritesRenderInformationAndTheNodeTable) {
    Bitmap bitmap(8, 6);
    // The node table is read from the bitmap's G-buffer at the end, so the bitmap is given a
    // channel first.
    bitmap.CreateChannels(GB_CHAN_Z);
    std::unique_ptr<INode, INodeDeleter> nodeA(new INode("a")), nodeB(new INode("b"));
    // The two multipliers differ so that the table shows which node was written to which slot.
    nodeA->ImageBlurMultiplierTrack().SetKey(0, 0.25f);
    nodeB->ImageBlurMultiplierTrack().SetKey(0, 2.0f);
    FakeInstance first, second, stray;
    // The IDs run against the order of the instances, so a table filled by position instead of by
    // nodeID would fail.
    first.nodeID = 1;
    first.node = nodeA.get();
    second.nodeID = 0;
    second.node = nodeB.get();
    stray.nodeID = 7; // outside the table: left out
    stray.node = nodeA.get();
    core.renderInstances = {&first, &second, &stray};

    fd.outputBitmap = &bitmap;
    fd.fov = 2.0f * std::atan(1.0f);
    fd.time = 160;
    fd.worldToCamera = TransMatrix(Point3(0, 0, -5));
    fd.cameraToWorld = TransMatrix(Point3(0, 0, 5));
    // Selects the second field alone, so the frame's time and matrices are expected in slot 1 of
    // the render information.
    fd.fieldMask = 2;
    core.beginSequence(&sd);
    core.beginFrame(&fd);
    core.endFrame();
    core.endSequence();

    RenderInfo* ri = bitmap.Storage()->GetRenderInfo();
    ASSERT_NE(ri, nullptr);
    EXPECT_EQ(ri->projType, PROJ_PERSPECTIVE);
    EXPECT_EQ(ri->xc, 4.0f);
    EXPECT_EQ(ri->yc, 6.0f); // doubled for a field
    // Half the width of 8 with tan(fov / 2) = 1 gives -4. The vertical scale would be 4 at an
    // aspect of 1 and is doubled to 8 for the field, just as the centre goes from 3 to 6.
    EXPECT_NEAR(ri->kx, -4.0f, 1e-4f);
    EXPECT_NEAR(ri->ky, 8.0f, 1e-4f);
    EXPECT_TRUE(ri->fieldRender);
    EXPECT_FALSE(ri->fieldOdd);
    EXPECT_EQ(ri->renderTime[0], 0); // the first slot belongs to the other field
    EXPECT_EQ(ri->renderTime[1], 160);
    EXPECT_EQ(ri->worldToCam[1], fd.worldToCamera);
    EXPECT_EQ(ri->camToWorld[1], fd.cameraToWorld);
    // The region's right and bottom edges are inclusive here, so an 8x6 bitmap ends at 7 and 5,
    // unlike the exclusive corners of OVRegionData.
    EXPECT_EQ(ri->region, Box2(0, 0, 7, 5));

    Tab<float>& table = bitmap.Storage()->GetGBuffer()->NodeTable();
    // One entry per render instance. IDs 0 and 1 fill their slots, and slot 2 stays 0 because no
    // instance has that ID.
    ASSERT_EQ(table.Count(), 3);
    EXPECT_EQ(table[0], 2.0f);
    EXPECT_EQ(table[1], 0.25f);
    EXPECT_EQ(table[2], 0.0f);
    EXPECT_EQ(first.frameEnds, 1);
}

TEST_F(RenderSequenceTest, RenderEffectNeedsACompleteFrameAndAnOutputBitmap) {
    LoggingEffect effect(steps);
    Bitmap bitmap(8, 6);
    sd.renderEffect = &effect;
    struct Case {
        int frameComplete;
        Bitmap* output;
        bool applied;
    };
    // The first case meets both conditions; each of the others takes away just one, so either is
    // shown to be enough to hold the effect back.
    const Case cases[] = {{1, &bitmap, true}, {0, &bitmap, false}, {1, nullptr, false}};
    for (const Case& c : cases) {
        steps.calls.clear();
        fd.frameComplete = c.frameComplete;
        fd.outputBitmap = c.output;
        core.beginSequence(&sd);
        core.beginFrame(&fd);
        core.endFrame();
        core.endSequence();
        // The logging steps are not installed in this test, so the effect is the only writer to
        // `steps` and the size alone tells whether it was applied.
        EXPECT_EQ(steps.calls.size(), c.applied ? 1u : 0u)
            << "complete " << c.frameComplete << " bitmap " << (c.output != nullptr);
    }
}

TEST_F(RenderSequenceTest, AbortCallbackOfEffectsForwardsToTheConsole) {
    core.beginSequence(&sd);
    // Called through the base class, as an effect would do with the pointer that Apply() receives.
    CheckAbortCallback& cb = core;
    // The amount done comes first and the total second. False means carry on; once the console's
    // abort is set, Check() answers true.
    EXPECT_FALSE(cb.Progress(3, 10));
    EXPECT_EQ(console.getTotal(), 10);
    EXPECT_EQ(console.getProgress(), 3);
    cb.SetTitle("Glow");
    EXPECT_EQ(console.titles.back(), "Glow");
    console.setAbort(1);
    EXPECT_TRUE(cb.Check());
    core.endSequence();
}

// Goes through the exported functions, which work on the one core returned by orvoCore() and not
// on a fixture's own. The sequence is therefore begun and ended here, and the console only has to
// live until endSequence().
TEST(RenderApiTest, ExportsRunASequenceOnTheLibraryCore) {
    ClearNotifications();
    RecordingConsole console;
    SequenceData sd;
    sd.console = &console;
    sd.params.fixedRate_subdivs = 1;
    FrameData fd;
    fd.imageWidth = fd.bitmapWidth = 4;
    fd.imageHeight = fd.bitmapHeight = 4;
    fd.fov = 1.0f;
    fd.pixelAspect = 1.0f;
    OVRegionData region;
    // Only the far corner and the size are set, giving a 4x2 region that agrees with its corners
    // provided x0 and y0 start at 0.
    region.x1 = region.width = 4;
    region.y1 = region.height = 2;

    EXPECT_EQ(getRenderGlobalContext(), static_cast<RenderGlobalContext*>(&orvoCore()));
    beginSequence(&sd);
    beginFrame(&fd);
    renderRegion(&region);
    endFrame();
    endSequence();
    // The library core samples with its own image sampler; without a scene every sample sees
    // the black background.
    expectEmptyPixels(region);

    // Its scene setup is the host scene's, which starts with the GI light.
    const std::vector<std::string> expected = {
        "ORVO  : Entering beginSequence().\n",   "ORVO  :   Setting RenderGlobalContext.\n",
        "ORVO  :   Setting up image sampler.\n", "ORVO  :   Broadcasting NOTIFY_PRE_RENDER.\n",
        "ORVO  :   Calling renderBegin().\n",    "ORVO  :     Adding global illumination light\n"};
    // Guards the range taken on the next line, which would run past the end if fewer than six
    // lines had been logged. Lines after the sixth are not compared in order, so the rest of the
    // log may vary.
    ASSERT_GE(console.lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(console.lines.begin(), console.lines.begin() + 6), expected);
    // logged() compares the end of a line exactly, line ending included, so the "\r\n" here
    // matters.
    EXPECT_TRUE(console.logged("beginSequence() done.\r\n"));
    EXPECT_EQ(console.lines.back(), "ORVO  : endSequence() finished.\n");
    EXPECT_TRUE(console.unhandled.empty());
    EXPECT_EQ(console.indentLevel(), 0);

    // Bad calls are refused without touching anything.
    beginSequence(nullptr);
    beginFrame(nullptr);
    renderRegion(nullptr);
    saveIrradianceMap(nullptr);
    savePhotonMap("");
    // Both start at values other than zero, so the zeros checked below must have been written by
    // the call.
    int count = -1;
    unsigned bytes = 99;
    getIrradianceMapInfo(count, bytes);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(bytes, 0u);
}

} // namespace
