// The GI manager's hooks and map services, the GI light as host materials see it, and the
// lighting integrator's direct light.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/geometry/ObjectProperties.h"
#include "core/gi/BRDF.h"
#include "core/gi/GlobIllumMap.h"
#include "core/scene/ORenderLight.h"
#include "core/render/RenderApi.h"
#include "host/core/Interface.h"
#include "platform/Processors.h"
#include "tests/core/scene/SceneFixture.h"
#include "tests/platform/TestSupport.h"

namespace {

// A map store that writes what is done to it into a shared log, as "<name> <operation>".
class RecordingStore final : public GIMapStore {
public:
    // The log is held by reference and shared by all four maps, so it also shows the order of
    // operations between different maps.
    RecordingStore(std::string name, std::vector<std::string>& log)
        : name_(std::move(name)), log_(log) {}
    void clear() override { log_.push_back(name_ + " clear"); }
    // A null file name is logged as an empty one, because building a string from a null pointer is
    // undefined.
    void load(const char* file) override { log_.push_back(name_ + " load " + (file ? file : "")); }
    void save(const char* file) override { log_.push_back(name_ + " save " + (file ? file : "")); }
    // The count and the size differ so that swapped outputs would be noticed.
    int count() const override { return 7; }
    unsigned bytes() const override { return 99; }

private:
    std::string name_;
    std::vector<std::string>& log_;
};

// The same for a photon map.
class RecordingPhotonMap final : public PhotonMap {
public:
    RecordingPhotonMap(std::string name, std::vector<std::string>& log)
        : name_(std::move(name)), log_(log) {}
    void clear() override { log_.push_back(name_ + " clear"); }
    void load(const char* file) override { log_.push_back(name_ + " load " + (file ? file : "")); }
    void save(const char* file) override { log_.push_back(name_ + " save " + (file ? file : "")); }

private:
    std::string name_;
    std::vector<std::string>& log_;
};

// Builds a core whose GI manager owns four recording maps. Input and autosave names differ for
// each map, so a log line shows which setting supplied the file.
struct Recorded {
    Recorded() {
        auto gi = std::make_unique<GlobIllumMap>(std::make_unique<RecordingStore>("main", log),
                                                 std::make_unique<RecordingStore>("second", log),
                                                 std::make_unique<RecordingPhotonMap>("caustic", log),
                                                 std::make_unique<RecordingPhotonMap>("global", log));
        manager = gi.get();
        core.setGIManager(std::move(gi));
        sd.irradianceMapFile = "in.ovmap";
        sd.causticsMapFile = "in-c.ovpmap";
        sd.globalPhotonMapFile = "in-g.ovpmap";
        sd.params.gi_irradmap_autosaveFileName = "auto.ovmap";
        sd.params.caustics_autosaveFileName = "auto-c.ovpmap";
        sd.params.photonMap_autosaveFileName = "auto-g.ovpmap";
    }
    // The log lines of the maps whose names start with one of the prefixes.
    std::vector<std::string> of(std::initializer_list<const char*> prefixes) const {
        // rfind with position 0 is a prefix test. Lines come out in log order, whatever the order
        // of the prefixes.
        std::vector<std::string> out;
        for (const std::string& l : log)
            for (const char* p : prefixes)
                if (l.rfind(p, 0) == 0)
                    out.push_back(l);
        return out;
    }

    // Declared before core and therefore destroyed after it: the maps that core's manager owns
    // refer to this log until they are gone.
    std::vector<std::string> log;
    GlobIllumMap* manager = nullptr;
    Orvo core;
    SequenceData sd;
};

// One irradiance map mode with its autosave and keep flags, and the log lines expected from a
// whole sequence.
struct IrradianceModeCase {
    const char* name;
    int mode, autoSave, dontDelete;
    std::vector<std::string> expected;
};

class IrradianceModes : public ::testing::TestWithParam<IrradianceModeCase> {};

TEST_P(IrradianceModes, DecideLoadKeepSaveAndFree) {
    const IrradianceModeCase& c = GetParam();
    Recorded r;
    r.sd.params.gi_irradmap_mode = c.mode;
    r.sd.params.gi_irradmap_autoSave = c.autoSave;
    r.sd.params.gi_irradmap_dontDelete = c.dontDelete;
    r.core.beginSequence(&r.sd);
    // The marker splits the log into what beginning the sequence did and what ending it did. It
    // starts with "main" so that it passes the filter below.
    r.log.push_back("main --");
    r.core.endSequence();
    EXPECT_EQ(r.of({"main", "second"}), c.expected);
}

// At the start, mode 2 loads, modes 3 and 4 keep the map as it is, and 0, 5 and the unknown 9
// clear it. At the end, autosave takes effect in modes 0 and 3 but not in 2 or 5, and the save
// comes before the clear, which would otherwise empty the file. A dontDelete of 1 spares only the
// main map; the second is cleared in every case. The names become test names, so they must stay
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Modes, IrradianceModes,
    ::testing::Values(
        IrradianceModeCase{
            "SingleFrame",
            0,
            1,
            0,
            {"main clear", "main --", "main save auto.ovmap", "main clear", "second clear"}},
        IrradianceModeCase{"FromFileNeverSaves",
                           2,
                           1,
                           0,
                           {"main load in.ovmap", "main --", "main clear", "second clear"}},
        IrradianceModeCase{
            "AddToCurrentKept", 3, 1, 1, {"main --", "main save auto.ovmap", "second clear"}},
        IrradianceModeCase{"IncrementalFreedWithoutDontDelete",
                           4,
                           0,
                           0,
                           {"main --", "main clear", "second clear"}},
        IrradianceModeCase{"BucketModeNeverSaves",
                           5,
                           1,
                           0,
                           {"main clear", "main --", "main clear", "second clear"}},
        IrradianceModeCase{
            "UnknownModeClears", 9, 0, 1, {"main clear", "main --", "second clear"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PhotonModes, NewMapsAreSavedAndFreedFileMapsNeverSaved) {
    Recorded r;
    OrvoParams& p = r.sd.params;
    // The two maps take opposite paths in one sequence: caustics start new, are saved and then
    // freed, while the global map is loaded, not saved despite its autosave flag, and kept because
    // of dontDelete.
    p.caustics_mode = 0;
    p.casutics_autoSave = 1;
    p.photonMap_mode = 1;
    p.photonMap_autoSave = 1;
    p.photonMap_dontDelete = 1;
    r.core.beginSequence(&r.sd);
    r.log.push_back("caustic --");
    r.core.endSequence();
    EXPECT_EQ(r.of({"caustic", "global"}),
              (std::vector<std::string>{"caustic clear", "global load in-g.ovpmap", "caustic --",
                                        "caustic save auto-c.ovpmap", "caustic clear"}));
}

TEST(GIManager, RenderEndWithoutABeginDoesNothing) {
    Recorded r;
    // Without a begun sequence, ending must neither save nor clear, although the maps are present.
    r.manager->renderEnd();
    EXPECT_TRUE(r.log.empty());
}

TEST(GIManager, ServicesActOnTheirMaps) {
    Recorded r;
    int count = 0;
    unsigned bytes = 0;
    r.manager->getIrradianceMapInfo(count, bytes);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(bytes, 99u);
    r.manager->resetIrradianceMap();
    r.manager->resetPhotonMaps();
    r.manager->savePhotonMap("g.ovpmap", PhotonMapKind::Global);
    // The whole log is compared, unfiltered. It shows that resetting the irradiance map leaves the
    // second store alone, and that the kind passed to savePhotonMap picks the global map over the
    // caustic one.
    EXPECT_EQ(r.log, (std::vector<std::string>{"main clear", "caustic clear", "global clear",
                                               "global save g.ovpmap"}));
}

TEST(GIManager, NoEngineLogsThatItsMapIsMissing) {
    struct Case {
        int giOn, first, second, causticsOn;
    };
    // Each row selects an engine whose map the default manager starts without: first and second
    // are the engines of the two bounces, and the last row combines the irradiance map, secondary
    // photons and caustics.
    const Case cases[] = {
        {1, 0, 2, 0}, // irradiance map
        {1, 1, 2, 0}, // global photon map on the first bounce
        {1, 2, 1, 0}, // secondary photon map
        {0, 0, 2, 1}, // caustics alone
        {1, 0, 1, 1},
    };
    for (const Case& c : cases) {
        // A fresh console and core for each row keep one row's messages out of the next.
        RecordingConsole console;
        Orvo core;
        core.setGIManager(std::make_unique<GlobIllumMap>());
        SequenceData sd;
        sd.console = &console;
        sd.params.gi_on = c.giOn;
        sd.params.gi_firstDiffuse_type = c.first;
        sd.params.gi_secondDiffuse_type = c.second;
        sd.params.caustics_on = c.causticsOn;
        core.beginSequence(&sd);
        core.endSequence();
        for (const std::string& l : console.lines)
            EXPECT_EQ(l.find("not computed"), std::string::npos)
                << l << c.giOn << c.first << c.second << c.causticsOn;
    }
}

TEST(GIManager, BeginFrameTakesOneThreadUnlessTheHostRendersMultithreaded) {
    RecordingConsole console;
    GlobIllumMap gi;
    // A count of 3 makes the multithreaded case distinguishable from the single thread even on a
    // machine with one processor.
    ASSERT_TRUE(platform::setProcessorCountOverride(3));
    for (BOOL multi : {FALSE, TRUE}) {
        // Must precede beginFrame, which settles the thread count from this flag.
        GetCOREInterface()->SetRendMultiThread(multi);
        gi.beginFrame(&console);
        EXPECT_EQ(gi.threadCount(), multi ? 3 : 1);
    }
    // The flag and the processor override are global to the process, so they are put back for the
    // tests that follow.
    GetCOREInterface()->SetRendMultiThread(FALSE);
    platform::setProcessorCountOverride(0);
    // A frame may begin without a console. The message checked next comes from the earlier calls.
    gi.beginFrame(nullptr);
    EXPECT_TRUE(console.logged("Irradiance sample size is 148 bytes\r\n"));
}

std::string fileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Stream buffer iterators read raw bytes and skip no whitespace. A file that cannot be opened
    // yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MapExports, AnswerEmptyMapsAndSaveEmptyFilesOfTheirFormats) {
    // The exported functions take no core argument and work on the process-wide one, so that is
    // the core that needs the manager.
    orvoCore().setGIManager(std::make_unique<GlobIllumMap>());
    ::testing::internal::CaptureStdout();
    // Starting values other than 0 prove that the calls write their outputs.
    int count = -1;
    unsigned bytes = 1;
    getIrradianceMapInfo(count, bytes);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(bytes, 0u);
    getPhotonMapInfo(count, bytes);
    EXPECT_EQ(count, 0);
    getGlobalPhotonMapInfo(count, bytes);
    EXPECT_EQ(bytes, 0u);

    platform::test::TempDir dir;
    const auto irr = dir.path() / "a.ovmap";
    const auto caustic = dir.path() / "c.ovpmap";
    const auto global = dir.path() / "g.ovpmap";
    saveIrradianceMap(irr.c_str());
    savePhotonMap(caustic.c_str());
    saveGlobalPhotonMap(global.c_str());
    // Saving with a null name has to return normally; its console output, if any, is captured with
    // the rest.
    saveIrradianceMap(nullptr);
    resetIrradianceMap();
    resetPhotonMaps();
    ::testing::internal::GetCapturedStdout();

    // The explicit length 8 is needed because the data begins with zero bytes, at which a plain C
    // string would end. An empty map saves as the header alone, and the third byte differs between
    // the two formats.
    EXPECT_EQ(fileBytes(irr), std::string("\x00\x00\x06\x00\x00\x00\x00\x00", 8));
    EXPECT_EQ(fileBytes(caustic), std::string("\x00\x00\x01\x00\x00\x00\x00\x00", 8));
    EXPECT_EQ(fileBytes(global), fileBytes(caustic));
}

TEST(IrradianceStore, WarnsOnceForADamagedFileOrAFailedSaveAndKeepsTheOldFile) {
    platform::test::TempDir dir;
    IrradianceMap map;
    IrradianceMapStore store(map);
    RecordingConsole console;
    store.setConsole(&console);
    // Two samples that differ only in position, enough to give the file a known size.
    IrradianceSample s;
    s.normal[2] = 1;
    map.addSample(s);
    s.position[0] = 1;
    map.addSample(s);
    const auto good = dir.path() / "good.ovmap";
    store.save(good.c_str());
    EXPECT_TRUE(console.lines.empty());

    // The header announces 5 samples; the file holds 2 and half of a third.
    std::string bytes = fileBytes(good);
    // The count begins at byte 4 of the 8-byte header. Changing it to 5 leaves the two real
    // samples in place.
    bytes[4] = 5;
    // Appends 70 bytes copied from the first sample, less than the 148 a whole one takes, so the
    // third read runs into the end of the file.
    bytes += bytes.substr(8, 70);
    const auto cut = dir.path() / "cut.ovmap";
    std::ofstream(cut, std::ios::binary) << bytes;
    store.load(cut.c_str());
    // The map held two samples before the load, so 2 rather than 4 shows that loading replaces the
    // contents. The complete samples are kept and the partial one is dropped.
    EXPECT_EQ(store.count(), 2);
    // An assertion, not an expectation, since the next line indexes the first entry.
    ASSERT_EQ(console.lines.size(), 1u);
    EXPECT_NE(console.lines[0].find("2 of 5 samples read"), std::string::npos) << console.lines[0];

    // A folder in the way of the save: the map is not written, and that is said once.
    store.save(dir.path().c_str());
    // One line from the load plus one from the failed save.
    EXPECT_EQ(console.lines.size(), 2u);
    EXPECT_NE(console.lines[1].find("not saved"), std::string::npos);
    // The 8-byte header and two samples of 148 bytes make 304: the file saved earlier is still
    // whole.
    EXPECT_EQ(fileBytes(good).size(), 8u + 2u * 148u);
}

// ---------------------------------------------------------------------------------------------
// The GI light

TEST(GILight, StandardMaterialSeesItLitBlackAlongTheNormalWithoutSpecular) {
    SceneFixture f;
    // Without default lights the GI light is the only one in the context, so nLights is 1 and
    // whatever the material shows comes from it.
    f.sd.params.options_defaultLights = 0;
    StdMat* shiny = makeLambert();
    // A strong highlight would make the pixel brighter than black if the GI light contributed
    // specular.
    shiny->SetShinStr(5.0f, 0);
    f.add(makeQuad(5.0f), "floor", shiny);
    f.begin();
    const SampleResult s = f.sample(32.0f, 32.0f);
    EXPECT_EQ(f.context->nLights, 1);
    EXPECT_EQ(s.unclamped, Color(0, 0, 0));

    GlobalIllumLightDesc& gi = f.steps.gi->giLight();
    EXPECT_EQ(f.core.renderLights[0]->desc(), &gi);
    EXPECT_TRUE(gi.affectDiffuse);
    EXPECT_FALSE(gi.affectSpecular);
    // Length 2 on purpose: the direction returned must be the unit vector (0, 0, 1), not a copy of
    // the normal.
    Point3 n(0, 0, 2);
    // White at first, so the black result proves that Illuminate writes the colour.
    Color colour(1, 1, 1);
    Point3 dir;
    float dotNL = 0, diffuseCoef = 0;
    EXPECT_TRUE(gi.Illuminate(*f.context, n, colour, dir, dotNL, diffuseCoef));
    EXPECT_EQ(colour, Color(0, 0, 0));
    // Compared by bits because the value lies so close under 1 that an ordinary tolerance would
    // accept 1.0 as well.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(dotNL), 0x3f7fffefu);
    EXPECT_EQ(diffuseCoef, 1.0f);
    EXPECT_TRUE(near(dir, Point3(0, 0, 1)));

    // In shadow mode the light declines, as it does for a plain ShadeContext that does not come
    // from the renderer.
    f.context->mode = SCMODE_SHADOW;
    EXPECT_FALSE(gi.Illuminate(*f.context, n, colour, dir, dotNL, diffuseCoef));
    ShadeContext foreign;
    EXPECT_FALSE(gi.Illuminate(foreign, n, colour, dir, dotNL, diffuseCoef));
}

TEST(GILight, PassesItsGIOnOnlyThroughAMaterialThatIsNotFullyTransparent) {
    // 0 is the only opacity that blocks the light here; even 0.002 lets it through, so the limit
    // is not a rounded-off "nearly transparent".
    for (float opacity : {0.0f, 0.002f}) {
        SceneFixture f;
        StdMat* glass = makeLambert();
        glass->SetTransparencyType(TRANSP_SUBTRACTIVE);
        glass->SetOpacity(opacity, 0);
        f.add(makeQuad(5.0f), "glass", glass);
        f.begin();
        // Shading the pixel leaves f.context at the hit on the glass, the state in which
        // Illuminate is then asked.
        f.sample(32.0f, 32.0f);
        Point3 n(0, 0, 1), dir;
        Color colour;
        float dotNL = 0, diffuseCoef = 0;
        EXPECT_EQ(f.steps.gi->giLight().Illuminate(*f.context, n, colour, dir, dotNL, diffuseCoef),
                  opacity > 0.0f ? TRUE : FALSE)
            << opacity;
    }
}

// Lambert reflectance about a fixed world normal.
class LambertBRDF final : public BRDF {
public:
    explicit LambertBRDF(const Point3& n) : n_(n) {}
    Color& getDiffuse(Color& out) override { return out = Color(1, 1, 1); }
    Color& eval(Color& out, const Point3& l, bool diffuse, bool) override {
        // The % operator is the dot product. Directions below the surface clamp to 0, and a call
        // that does not ask for diffuse gets black: l = (0, 0, -1) against n = (0, 0, 1) gives -1,
        // hence 0.
        const float c = diffuse ? std::max(0.0f, n_ % l) : 0.0f;
        return out = Color(c, c, c);
    }
    bool useIrradianceMap() override { return true; }

private:
    Point3 n_;
};

TEST(LightingIntegrator, SumsTheDirectLightOfEveryLightButTheGILight) {
    // Both settings must agree with a BRDF whose normal stays in world space, so light directions
    // have to reach eval in world space even when shading works in camera space.
    for (int cameraSpace : {1, 0}) {
        SceneFixture f;
        f.sd.params.WorkInCameraSpace = cameraSpace;
        f.add(makeQuad(5.0f), "floor", makeLambert());
        f.addLight(OMNI_LIGHT, Point3(1, 0, 3), "a");
        INode* b = f.addLight(OMNI_LIGHT, Point3(-2, 1, 2), "b");
        // Half intensity on the second light makes the two contributions unequal, so neither can
        // stand in for the other.
        static_cast<GenLight*>(b->GetObjectRef())->SetIntensity(0, 0.5f);
        f.begin();
        const SampleResult s = f.sample(36.5f, 30.5f);
        // The two omni lights and the GI light, which evalLighting has to leave out of the direct
        // sum.
        ASSERT_EQ(f.context->nLights, 3);

        LambertBRDF brdf(Point3(0, 0, 1));
        Color lit;
        f.core.gi().evalLighting(lit, *f.context, &brdf);
        // The reference is the unclamped colour that the host's own Lambert material gave at the
        // same hit.
        EXPECT_NEAR(lit.r, s.unclamped.r, 1e-5f) << cameraSpace;
        // Guards against the comparison passing because both sides are black.
        EXPECT_GT(lit.r, 0.1f);
        // Without a BRDF the output is overwritten with black, not left at the previous result.
        f.core.gi().evalLighting(lit, *f.context, nullptr);
        EXPECT_EQ(lit, Color(0, 0, 0));
    }
}

} // namespace

namespace {

TEST(LightingIntegrator, SamplesTheHemisphereForDirectComputation) {
    SceneFixture f;
    // No direct light remains, so everything evalLighting returns comes from the hemisphere.
    f.sd.params.options_defaultLights = 0;
    f.sd.params.gi_on = 1;
    f.sd.params.gi_firstDiffuse_type = 2;
    f.sd.params.gi_direct_subdivs = 8;
    f.sd.params.gi_primaryMultiplier = 0.5f;
    f.fd.giEnvColor = Color(1, 1, 1);
    f.add(makeQuad(5.0f), "floor", makeLambert());
    f.begin();
    f.sample(32.0f, 32.0f);
    // The context must be on the floor; a pixel that missed would have no surface to integrate
    // over.
    ASSERT_NE(f.context->hit.instance, nullptr);

    // A white sky over the whole hemisphere, seen through the multiplier.
    LambertBRDF brdf(Point3(0, 0, 1));
    Color gi;
    f.core.gi().evalLighting(gi, *f.context, &brdf);
    // Sky 1 x white reflectance x multiplier 0.5 = 0.5. The tolerance is wider than for the direct
    // light sums because this value is estimated from samples.
    EXPECT_NEAR(gi.r, 0.5f, 1e-3f);
    EXPECT_NEAR(gi.b, 0.5f, 1e-3f);

    // A surface that receives no GI gets none.
    ObjectProperties none;
    none.giReceive = 0.0f;
    // The context keeps a pointer, so the properties must live until the call below. gi still
    // holds about 0.5, which shows that black is really written.
    f.context->objectProperties = &none;
    f.core.gi().evalLighting(gi, *f.context, &brdf);
    EXPECT_EQ(gi, Color(0, 0, 0));
}

} // namespace
