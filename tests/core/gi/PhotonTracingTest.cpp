// Photon tracing in small host scenes: which lights emit, the emission grid, where photons are
// stored, the density merge, the builds with their logs and modes, the prefilter, the photon
// lookups at a shading point and the energy the global map carries.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/gi/BRDF.h"
#include "core/gi/photon/PhotonTracing.h"
#include "core/geometry/ObjectProperties.h"
#include "core/scene/ORenderLight.h"
#include "host/core/Interface.h"
#include "host/mtl/Mtl.h"
#include "tests/core/scene/HemisphereScene.h"
#include "tests/core/scene/SceneFixture.h"
#include "tests/platform/TestSupport.h"

namespace {

constexpr float kPi = 3.1415927f;

// Returns a fixed colour times the cosine, with no division by pi, so expected values in the tests
// carry rho alone. Both boolean arguments of eval are ignored.
class DiffuseBRDF final : public BRDF {
public:
    // The normal is kept as given, and eval normalizes only the light direction, so n must already
    // have unit length.
    DiffuseBRDF(const Color& d, const Point3& n) : d_(d), n_(n) {}
    Color& getDiffuse(Color& out) override { return out = d_; }
    Color& eval(Color& out, const Point3& toLight, bool, bool) override {
        // A light behind the surface gives a negative cosine; clamping it to zero yields black
        // instead of negative light.
        return out = d_ * std::max(0.0f, n_ % toLight.Normalize());
    }
    bool useIrradianceMap() override { return true; }

private:
    Color d_;
    Point3 n_;
};

// A diffuse surface lit through the lighting integrator, as the renderer's own materials are.
class IntegratorMtl final : public Mtl {
public:
    explicit IntegratorMtl(const Color& d) : d_(d) { SetAutoDelete(true); }
    void Shade(ShadeContext& sc) override {
        sc.out.t = Color(0, 0, 0);
        sc.out.c = Color(0, 0, 0);
        // The cast below is valid only for a RayContext. For other contexts the material stays
        // black and opaque, which is why both outputs are set before this check.
        if (sc.ClassID() != RayContext::kClassID)
            return;
        auto& rc = static_cast<RayContext&>(sc);
        DiffuseBRDF brdf(d_, rc.hit.normal);
        rc.evalLighting(sc.out.c, &brdf);
    }
    RefTargetHandle Clone(RemapDir& remap) override {
        auto* m = new IntegratorMtl(d_);
        BaseClone(this, m, remap);
        return m;
    }

private:
    Color d_;
};

// A perfect mirror: traces the reflected ray.
class MirrorMtl final : public Mtl {
public:
    MirrorMtl() { SetAutoDelete(true); }
    void Shade(ShadeContext& sc) override {
        sc.out.t = Color(0, 0, 0);
        sc.out.c = Color(0, 0, 0);
        // Same guard as in IntegratorMtl: without a RayContext there is no ray to continue, so the
        // result stays black.
        if (sc.ClassID() != RayContext::kClassID)
            return;
        auto& rc = static_cast<RayContext&>(sc);
        // The white weight passes the full path weight on to the reflected ray, so the mirror
        // absorbs nothing. Photons take this path too, which is how the caustic test gets light
        // from the mirror to the floor.
        rc.traceChildRay(sc.out.c, rc.ReflectVector(), Color(1, 1, 1), kRayReflection, 0.0f,
                         1e18f);
    }
    RefTargetHandle Clone(RemapDir& remap) override {
        auto* m = new MirrorMtl();
        BaseClone(this, m, remap);
        return m;
    }
};

// A square of side 2 * half at height z facing -Z.
TriObject* makeCeiling(float half, float z) {
    TriObject* obj = makeQuad(half, z);
    Mesh& m = obj->GetMesh();
    // Orders 0,2,1 and 0,3,2 run round the square the opposite way from 0,1,2 and 0,2,3, and the
    // winding decides which way the face normal points.
    m.faces[0].setVerts(0, 2, 1);
    m.faces[1].setVerts(0, 3, 2);
    return obj;
}

// World-space scene with the GI manager's settings for photon tests.
struct PhotonScene {
    // Tests change these defaults between construction and f.begin(), because begin() runs the
    // builds and reads the parameters then.
    PhotonScene() {
        OrvoParams& p = f.sd.params;
        p.WorkInCameraSpace = 0;
        p.options_defaultLights = 0;
        p.gi_on = 1;
        // Value 1 selects the engine that needs a global photon map. With 0 or 2 in both engine
        // fields no global map is built.
        p.gi_firstDiffuse_type = 1;
        p.gi_secondDiffuse_type = 0;
        p.gi_primaryMultiplier = 1.0f;
        p.gi_secondaryMultiplier = 1.0f;
        // With no bounces, a test that wants photons on the first surface must switch on
        // storeDirectLight, and one that wants indirect photons must raise this.
        p.photonMap_bounces = 0;
        p.photonMap_maxPhotons = 50;
        p.photonMap_searchDist = 0.5f;
        p.photonMap_multiplier = 1.0f;
        p.photonMap_interpSamples = 10;
        p.caustics_searchDist = 0.5f;
        p.caustics_multiplier = 1.0f;
        p.caustics_maxPhoton = 0;
        p.qmc_adaptive_threshold = 0.0f;
    }
    GlobIllumMap& gi() { return *f.steps.gi; }
    // An omni light at pos with the given user properties.
    INode* omni(const Point3& pos, float intensity = 1.0f) {
        INode* n = f.addLight(OMNI_LIGHT, pos);
        static_cast<GenLight*>(n->GetObjectRef())->SetIntensity(0, intensity);
        return n;
    }
    // A diffuse floor of half-size half at z = 0 lit through the integrator.
    void floor(float half = 50.0f, const Color& d = Color(0.5f, 0.5f, 0.5f)) {
        f.add(makeQuad(half), "floor", new IntegratorMtl(d));
    }
    // Copies the records in storage order, so the result stays usable after the map changes. The
    // order is the same before and after an in-place change such as the prefilter, which lets
    // tests compare by index. The iterator ends with a null pointer.
    std::vector<Photon> photons(PhotonMap& map) {
        std::vector<Photon> out;
        for (BlockIterator<Photon> it = map.recordsBegin(); const Photon* p = it.next();)
            out.push_back(*p);
        return out;
    }

    SceneFixture f;
};

int tracingTitles(const RecordingConsole& console) {
    int n = 0;
    // Searching backwards from position 0 can match only at the start of the title, so this is a
    // prefix test; each match adds 1.
    for (const std::string& t : console.titles)
        n += t.rfind("Tracing photons for ", 0) == 0;
    return n;
}

TEST(PhotonEmission, OnlySceneLightsThatAreOnEmitTheirGrids) {
    struct Case {
        const char* name;
        bool sceneLight, switchedOn, caustics;
        int total; // photons of the last traced grid, 0 when none was traced
    };
    // Without an Orvo_Diffuse_Subdivs property the grid is 150 x 150, which makes a total of 22500
    // photons. Asking for caustics does not change the total, as the light itself does not
    // generate them.
    const Case cases[] = {
        {"scene light with the defaults", true, true, false, 150 * 150},
        {"scene light, caustics asked", true, true, true, 150 * 150},
        {"switched off", true, false, false, 0},
        {"default light only", false, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhotonScene s;
        s.f.sd.params.caustics_on = c.caustics ? 1 : 0;
        if (c.sceneLight) {
            INode* n = s.omni(Point3(0, 0, 2));
            // The switch has to be set before begin(), where the light's state is read and the
            // photons are traced.
            static_cast<GenLight*>(n->GetObjectRef())->SetUseLight(c.switchedOn);
        } else {
            // The default light illuminates a scene that has no lights of its own, yet it must not
            // emit photons.
            s.f.sd.params.options_defaultLights = 1;
        }
        s.f.begin();
        const auto traced = std::count(s.f.console.titles.begin(), s.f.console.titles.end(),
                                       std::string("Tracing photons for light"));
        // Without Orvo_Caustics_Generate the light emits for the global map only.
        EXPECT_EQ(traced, c.total ? 1 : 0);
        // The total is compared only when a grid was traced; otherwise it could belong to some
        // other progress bar.
        if (c.total) {
            EXPECT_EQ(s.f.console.getTotal(), c.total);
        }
    }
}

TEST(PhotonEmission, CellsAreJitteredAndDrawTheSameNumbersAnywhere) {
    for (int row = 0; row < 2; row++)
        for (int col = 0; col < 2; col++) {
            // The two generator states differ on purpose: the cell must depend on row, column and
            // grid size alone, so that any thread can draw it at any moment with the same result.
            std::uint64_t a = 99, b = 12345;
            const PhotonCell x = drawPhotonCell(a, row, col, 2);
            const PhotonCell y = drawPhotonCell(b, row, col, 2);
            EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0);
            // Jitter keeps each sample inside its own cell: in a 2 x 2 grid, row 1 gives u from
            // 0.5 up to but not including 1.
            EXPECT_GE(x.u, row * 0.5f);
            EXPECT_LT(x.u, (row + 1) * 0.5f);
            EXPECT_GE(x.v, col * 0.5f);
            EXPECT_LT(x.v, (col + 1) * 0.5f);
            EXPECT_GE(x.qmcOffset, 0);
            EXPECT_LT(x.qmcOffset, 65536);
        }
}

TEST(PhotonEmission, EachPhotonCarriesItsShareOfTheLight) {
    // Subdivs 2: four photons of 4 pi / 4 x intensity x colour; the two rows going down reach
    // the floor and are stored there (storeDirectLight) with the direct bit.
    PhotonScene s;
    // The floor is the first surface the photons meet, and the global map skips first-surface hits
    // unless this is set.
    s.f.sd.params.storeDirectLight = 1;
    s.floor();
    INode* n = s.omni(Point3(0, 0, 2), 3.0f);
    n->SetUserPropInt("Orvo_Diffuse_Subdivs", 2);
    // The multiplier scales the photon power, not the number of photons, so it appears as the
    // factor 0.5 in the expected power below.
    n->SetUserPropFloat("Orvo_Diffuse_Multipier", 0.5f);
    s.f.begin();
    const std::vector<Photon> ph = s.photons(s.gi().globalMap());
    ASSERT_GE(ph.size(), 1u); // a grazing one may pass the floor's edge
    ASSERT_LE(ph.size(), 2u);
    for (const Photon& p : ph) {
        // Worked out: 0.5 x 3 x 4 pi / 4 = 1.5 pi, about 4.712. The distance of 2 to the floor
        // plays no part, since fall-off shows up as photon density and not as power.
        EXPECT_NEAR(p.power[0], 0.5f * 3.0f * 4.0f * kPi / 4.0f, 1e-4f);
        // The low bits hold the ray level, 0 here, so only the direct bit remains.
        EXPECT_EQ(p.levelFlags, Photon::kDirect);
        EXPECT_NEAR(p.position[2], 0.0f, 1e-5f);
        EXPECT_NEAR(p.normal[2], 1.0f, 1e-6f);
        // The stored direction is the way the photon travels, down into the floor, and not the way
        // back to the light.
        EXPECT_LT(p.direction[2], 0.0f);
    }
}

TEST(PhotonEmission, OneAndFourThreadsStoreTheSamePhotons) {
    // begin() has already built the map once; the thread count is set after it, so it governs the
    // explicit second build whose photons are returned.
    auto trace = [](int threads) {
        PhotonScene s;
        s.f.sd.params.storeDirectLight = 1;
        s.f.sd.params.photonMap_bounces = 3;
        s.floor(3.0f);
        // The ceiling faces the floor, so with three bounces photons travel between the two and
        // the comparison covers continued paths as well as first hits.
        s.f.add(makeCeiling(3.0f, 3.0f), "ceiling", new IntegratorMtl(Color(0.8f, 0.8f, 0.8f)));
        s.omni(Point3(0, 0, 1))->SetUserPropInt("Orvo_Diffuse_Subdivs", 20);
        s.f.begin();
        s.gi().setThreadCount(threads);
        s.gi().buildGlobalMap(nullptr);
        std::vector<Photon> ph = s.photons(s.gi().globalMap());
        // Threads append in an order that depends on scheduling. Sorting by raw bytes puts both
        // sets in one common order, and photons with equal bytes are interchangeable.
        std::sort(ph.begin(), ph.end(), [](const Photon& a, const Photon& b) {
            return std::memcmp(&a, &b, sizeof a) < 0;
        });
        return ph;
    };
    const std::vector<Photon> one = trace(1);
    const std::vector<Photon> four = trace(4);
    // Guards against a hollow pass: two empty maps would also compare equal.
    ASSERT_GT(one.size(), 50u);
    ASSERT_EQ(one.size(), four.size());
    EXPECT_EQ(std::memcmp(one.data(), four.data(), one.size() * sizeof(Photon)), 0);
}

TEST(PhotonEmission, HugeSubdivsAreClampedWithOneWarning) {
    PhotonScene s;
    s.f.sd.params.gi_on = 0;
    INode* n = s.omni(Point3(0, 0, 2));
    // Subdivs are squared to get the photon count, and 2000000000 squared is 4e18, far beyond a
    // 32-bit integer.
    n->SetUserPropInt("Orvo_Diffuse_Subdivs", 2000000000);
    n->SetUserPropInt("Orvo_Caustics_Subdivs", 2000000000);
    s.f.begin();
    const ORenderLight& light = *s.f.core.renderLights[1];
    EXPECT_EQ(light.diffuseSubdivs, ORenderLight::kMaxPhotonSubdivs);
    EXPECT_EQ(light.causticSubdivs, ORenderLight::kMaxPhotonSubdivs);
    int warnings = 0;
    for (const std::string& l : s.f.console.lines)
        warnings += l.find("Photon subdivs") != std::string::npos;
    // Both the diffuse and the caustic value are clamped on this light, yet the user sees a single
    // message.
    EXPECT_EQ(warnings, 1);
}

// --- storage -----------------------------------------------------------------------------------

TEST(PhotonStorage, TheIntegratorStoresByPassLevelAndDepth) {
    struct Case {
        const char* name;
        int flags, rayLevel, giDepth, storeDirect;
        int caustic, global;
        std::uint32_t flagsStored;
    };
    const int caustic = kRayPhoton, global = kRayPhoton | kRayGlobalPhoton;
    // The rules behind the rows: a caustic photon needs at least one earlier surface and no
    // diffuse bounce, whatever storeDirect says. A global photon needs an earlier surface of any
    // kind, or storeDirect on the first one. No photon flag means nothing is stored.
    const Case cases[] = {
        {"global, first surface", global, 0, 0, 0, 0, 0, 0},
        {"global, first surface, direct stored", global, 0, 0, 1, 0, 1, Photon::kDirect | 0},
        {"global, after a mirror", global, 1, 0, 0, 0, 1, 1},
        {"global, after a diffuse bounce", global, 1, 1, 0, 0, 1, 1},
        {"caustic, after a mirror", caustic, 2, 0, 0, 1, 0, Photon::kDirect | 2},
        {"caustic, first surface", caustic, 0, 0, 1, 0, 0, 0},
        {"caustic, after a diffuse bounce", caustic, 1, 1, 0, 0, 0, 0},
        {"not a photon", 0, 1, 0, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhotonScene s;
        // An engine other than the photon map keeps begin() from tracing, so both maps start empty
        // and the counts below come from the single eval call.
        s.f.sd.params.gi_firstDiffuse_type = 2;
        s.f.sd.params.storeDirectLight = c.storeDirect;
        s.floor();
        s.f.begin();
        // Rendering one pixel fills the context with a real hit on the floor. The lines below then
        // turn that camera ray into a photon by overwriting its flags, level, depth and energy.
        s.f.sample(32.0f, 32.0f);
        RayContext& rc = *s.f.context;
        ASSERT_NE(rc.hit.instance, nullptr);
        rc.ray.rayFlags = c.flags;
        rc.rayLevel = c.rayLevel;
        rc.ray.diffuseDepth = c.giDepth;
        rc.ray.photonEnergy = 2.0f;
        // Three different channel weights make a mix-up visible: the stored green must be 2 x 0.5
        // = 1.
        rc.ray.qmc.pathWeight = Color(1, 0.5f, 0.25f);
        rc.ray.qmc.qmcSampleCount = 1;
        DiffuseBRDF brdf(Color(0, 0, 0), Point3(0, 0, 1)); // black: no continuation
        Color out;
        s.gi().giLight().eval(out, rc, &brdf);
        PhotonMap& map = c.caustic ? s.gi().causticMap() : s.gi().globalMap();
        EXPECT_EQ(s.gi().causticMap().count(), c.caustic);
        EXPECT_EQ(s.gi().globalMap().count(), c.global);
        if (c.caustic + c.global) {
            const Photon p = s.photons(map)[0];
            EXPECT_EQ(p.levelFlags, c.flagsStored);
            EXPECT_EQ(p.power[1], 1.0f);
            // A freshly stored photon has radius zero; the prefilter is what fills this field in.
            EXPECT_EQ(p.radiusSq, 0.0f);
        }
    }
}

TEST(PhotonStorage, HostMaterialsStoreOnlyCausticPhotonsThroughTheGILight) {
    // Illuminate returns false in both passes, so the host material adds no light from it; storing
    // the photon is a side effect of the call.
    for (int global : {0, 1}) {
        SCOPED_TRACE(global);
        PhotonScene s;
        s.f.add(makeQuad(50.0f), "floor", makeLambert());
        s.f.begin();
        s.f.sample(32.0f, 32.0f);
        RayContext& rc = *s.f.context;
        rc.ray.rayFlags = kRayPhoton | (global ? kRayGlobalPhoton : 0);
        // Level 1 stands for one earlier surface, without which a caustic photon would be ignored.
        rc.rayLevel = 1;
        rc.ray.photonEnergy = 1.0f;
        Point3 n(0, 0, 1), dir;
        Color colour;
        float dot = 0, coef = 0;
        EXPECT_FALSE(s.gi().giLight().Illuminate(rc, n, colour, dir, dot, coef));
        EXPECT_EQ(s.gi().causticMap().count(), global ? 0 : 1);
        EXPECT_EQ(s.gi().globalMap().count(), 0);
    }
}

TEST(PhotonStorage, NonFinitePhotonsAreNotStored) {
    PhotonScene s;
    s.f.sd.params.gi_firstDiffuse_type = 2;
    s.floor();
    s.f.begin();
    s.f.sample(32.0f, 32.0f);
    RayContext& rc = *s.f.context;
    rc.ray.rayFlags = kRayPhoton | kRayGlobalPhoton;
    rc.rayLevel = 1;
    rc.ray.photonEnergy = 1.0f;
    // Only red is NaN while the other channels are finite, so one bad channel is enough to reject
    // the whole photon.
    rc.ray.qmc.pathWeight = Color(std::nanf(""), 0, 0);
    // Calling the deposit directly bypasses the integrator's level and depth rules, so the
    // finiteness check alone decides.
    s.gi().depositPhoton(rc, s.gi().globalMap(), 0);
    EXPECT_EQ(s.gi().globalMap().count(), 0);
}

TEST(PhotonStorage, DensityModeMergesInTheTangentPlaneOnly) {
    // Builds a photon on a floor facing +Z with power w in every channel; the tangent plane is
    // therefore XY, and z is the offset along the normal.
    auto at = [](float x, float z, float w) {
        Photon p{};
        p.position[0] = x, p.position[2] = z;
        p.normal[2] = 1.0f;
        p.power[0] = p.power[1] = p.power[2] = w;
        p.direction[2] = -1.0f;
        return p;
    };
    {
        PhotonMap map;
        storePhoton(map, at(0, 0, 1), 1.0f);
        // The photons lie 0.5 apart in the plane, inside the limit of 1.0, so the second adds its
        // power to the first: 1 + 2 = 3. The root is already set here, as this mode keeps the tree
        // current while storing.
        storePhoton(map, at(0.5f, 0, 2), 1.0f);
        ASSERT_EQ(map.count(), 1);
        EXPECT_EQ(static_cast<const Photon*>(map.root())->power[0], 3.0f);
    }
    {
        PhotonMap map;
        storePhoton(map, at(0, 0, 1), 1.0f);
        // The same offset of 0.5 along the normal counts double, and 1.0 is not below the limit.
        // This keeps photons on nearby parallel surfaces apart.
        storePhoton(map, at(0, 0.5f, 2), 1.0f); // flattened distance 1.0
        EXPECT_EQ(map.count(), 2);
    }
    {
        PhotonMap map;
        // A density of zero switches merging off, so even two photons at the same place stay
        // separate, and the tree is left unbuilt until a rebuild.
        storePhoton(map, at(0, 0, 1), 0.0f);
        storePhoton(map, at(0, 0, 1), 0.0f);
        EXPECT_EQ(map.count(), 2); // append mode: every photon
        EXPECT_EQ(map.root(), nullptr);
    }
}

TEST(PhotonStorage, DensityBuildsGateTheirReadersBeforeTracing) {
    PhotonScene s;
    s.f.sd.params.photonMap_maxDensity = 0.05f;
    s.f.sd.params.caustics_on = 1;
    s.f.sd.params.storeDirectLight = 1;
    s.floor(3.0f);
    INode* n = s.omni(Point3(0, 0, 1));
    n->SetUserPropInt("Orvo_Diffuse_Subdivs", 20);
    s.f.begin();
    // Merging reads the map while other threads add to it, so reads must take the lock. Both maps
    // need this, including the caustic map, although this light does not generate caustics.
    EXPECT_EQ(s.gi().globalMap().lockReads(), 1);
    EXPECT_EQ(s.gi().causticMap().lockReads(), 1);
    EXPECT_GT(s.gi().globalMap().count(), 0);
    // The grid emits 20 x 20 = 400 photons, of which about half go down towards the floor, so the
    // stored count has to stay under 200.
    EXPECT_LT(s.gi().globalMap().count(), 200);
}

// --- builds --------------------------------------------------------------------------------

TEST(PhotonBuilds, CausticsThroughAMirrorAreLoggedAndFound) {
    PhotonScene s;
    OrvoParams& p = s.f.sd.params;
    p.gi_on = 0;
    p.caustics_on = 1;
    s.floor(3.0f);
    // Light takes the path from height 2 up to the mirror at 4 and down to the floor, 2 + 4 = 6
    // units in all.
    s.f.add(makeCeiling(3.0f, 4.0f), "mirror", new MirrorMtl());
    INode* n = s.omni(Point3(0, 0, 2), 2.0f);
    n->SetUserPropBool("Orvo_Caustics_Generate", true);
    n->SetUserPropInt("Orvo_Caustics_Subdivs", 400);
    s.f.begin();
    PhotonMap& map = s.gi().causticMap();
    EXPECT_GT(map.count(), 1000);
    EXPECT_TRUE(s.f.console.logged("Building caustic photon map.\n"));
    EXPECT_TRUE(s.f.console.logged("Number of caustic photons stored: " +
                                   std::to_string(map.count()) + "\r\n"));
    // Memory is counted in whole blocks, so this figure is the same as for the map of four photons
    // in the file test. 1920040 / 1048576 is about 1.83, printed as 1.8.
    EXPECT_TRUE(s.f.console.logged("Caustic photon map takes 1920040 bytes (1.8 MBytes)\r\n"));
    for (const Photon& ph : s.photons(map)) {
        // One mirror hit gives ray level 1, and the direct bit marks a path without a diffuse
        // bounce.
        EXPECT_EQ(ph.levelFlags, Photon::kDirect | 1);
        EXPECT_NEAR(ph.position[2], 0.0f, 1e-4f);
    }
    // The mirror images the light at height 6: the floor under it receives 2 / 36, and the
    // gathering cube's cross-section of 1 against the disc's pi / 4 adds 4 / pi.
    s.f.pool.core = &s.f.core;
    ContextLease rc(s.f.pool);
    rc->hit.point = Point3(0, 0, 0);
    rc->hit.normal = Point3(0, 0, 1);
    rc->objectProperties = nullptr;
    DiffuseBRDF brdf(Color(1, 1, 1), Point3(0, 0, 1));
    Color c;
    s.gi().computeCaustics(c, *rc, &brdf);
    // The value is about 0.0556 x 1.273 = 0.0707, and the 10 percent margin leaves room for the
    // noise of the photon estimate.
    const float expected = 2.0f / 36.0f * 4.0f / kPi;
    EXPECT_NEAR(c.r, expected, 0.1f * expected);
}

TEST(PhotonBuilds, FromFileTracesNothingButStillLogsAndMeasures) {
    platform::test::TempDir dir;
    const auto file = dir.path() / "g.ovpmap";
    {
        PhotonMap map;
        // Four photons in a row at x = 0, 1, 2 and 3, so the spacing that the automatic distance
        // has to find is exactly 1.
        for (int i = 0; i < 4; i++) {
            Photon* p = map.newRecord();
            *p = Photon{};
            p->position[0] = static_cast<float>(i);
            p->normal[2] = 1.0f;
            p->direction[2] = -1.0f;
            p->power[0] = 1.0f;
        }
        map.save(file.c_str());
    }
    PhotonScene s;
    OrvoParams& p = s.f.sd.params;
    // Mode 1 takes the map from the file. The light and the floor are still in the scene, so
    // tracing would be possible and its absence is meaningful.
    p.photonMap_mode = 1;
    p.photonMap_autoDist = 1;
    // Two neighbours include the photon itself at distance 0; the second is the next one in the
    // row, at distance 1, for each of the four.
    p.photonMap_maxPhotons = 2;
    p.photonMap_prefilter = 1;
    const std::string name = file.string();
    s.f.sd.globalPhotonMapFile = name.c_str();
    s.floor();
    s.omni(Point3(0, 0, 2));
    s.f.begin();
    EXPECT_EQ(tracingTitles(s.f.console), 0);
    EXPECT_EQ(s.gi().globalMap().count(), 4);
    EXPECT_EQ(s.photons(s.gi().globalMap())[2].power[0], 1.0f); // not prefiltered
    EXPECT_TRUE(s.f.console.logged("Building global photon map.\n"));
    EXPECT_TRUE(s.f.console.logged("Number of global photons stored: 4\r\n"));
    EXPECT_TRUE(s.f.console.logged("Global photon map takes 1920040 bytes (1.8 MBytes)\r\n"));
    EXPECT_FLOAT_EQ(s.gi().globalSearchDist(), 1.0f); // the farther of two neighbours
}

TEST(PhotonBuilds, GlobalBuildOnlyForAPhotonEngine) {
    for (int engine : {0, 2}) {
        PhotonScene s;
        s.f.sd.params.gi_firstDiffuse_type = engine;
        s.f.sd.params.gi_secondDiffuse_type = engine;
        s.omni(Point3(0, 0, 2));
        s.f.begin();
        EXPECT_FALSE(s.f.console.logged("Building global photon map.\n"));
        EXPECT_EQ(tracingTitles(s.f.console), 0);
    }
    PhotonScene s;
    s.f.sd.params.photonMap_autoDist = 1;
    // The automatic distance replaces this value. With no photons to measure it becomes 0 and does
    // not fall back to 5.
    s.f.sd.params.photonMap_searchDist = 5.0f;
    s.f.begin(); // no light: an empty map
    EXPECT_EQ(s.gi().globalSearchDist(), 0.0f);
    EXPECT_TRUE(s.f.console.logged("Global photon map takes 0 bytes (0.0 MBytes)\r\n"));
}

// A floor of side 3 under an omni light at height 1 with subdivs x subdivs global photons,
// traced without the prefilter (search distance 1), the manager on 3 threads.
void traceFloorForPrefilter(PhotonScene& s, int subdivs) {
    OrvoParams& p = s.f.sd.params;
    p.storeDirectLight = 1;
    p.photonMap_searchDist = 1.0f;
    s.floor(3.0f);
    s.omni(Point3(0, 0, 1))->SetUserPropInt("Orvo_Diffuse_Subdivs", subdivs);
    // The prefilter stays off during begin() so that callers receive the traced powers and can run
    // it themselves. The thread count set afterwards therefore applies to their call.
    p.photonMap_prefilter = 0;
    s.f.begin();
    s.gi().setThreadCount(3);
}

TEST(PhotonBuilds, PrefilterReplacesPowersUnlessAborted) {
    for (int abort : {0, 1}) {
        SCOPED_TRACE(abort);
        PhotonScene s;
        traceFloorForPrefilter(s, 10);
        // Clears the titles left by begin(), so that the count below sees only what the prefilter
        // reports.
        s.f.console.titles.clear();
        s.f.console.setAbort(abort);
        s.gi().prefilterGlobalMap(&s.f.console);
        const std::vector<Photon> ph = s.photons(s.gi().globalMap());
        ASSERT_FALSE(ph.empty());
        // A grid of 10 x 10 shares the light's 4 pi among 100 photons, about 0.1257 each. An
        // aborted prefilter must leave these powers untouched and not a mixture of powers and
        // estimates.
        const float traced = 4.0f * kPi / 100.0f;
        bool anyRadius = false;
        for (const Photon& x : ph) {
            if (abort) {
                EXPECT_NEAR(x.power[0], traced, 1e-5f);
            }
            anyRadius |= x.radiusSq > 0.0f;
        }
        EXPECT_EQ(anyRadius, !abort);
        EXPECT_EQ(std::count(s.f.console.titles.begin(), s.f.console.titles.end(),
                             std::string("Converting photon map to irradiance map")),
                  abort ? 0 : 1);
    }
}

// Each photon gets the estimate at its own place in the traced map, whatever order the threads
// take the photons in.
TEST(PhotonBuilds, PrefilterGivesEachPhotonItsOwnEstimate) {
    PhotonScene s;
    OrvoParams& p = s.f.sd.params;
    p.photonMap_maxPhotons = 8;
    traceFloorForPrefilter(s, 20);
    PhotonMap& map = s.gi().globalMap();
    std::vector<Color> expected;
    std::vector<float> radii;
    // The expected values must be taken before the prefilter runs, because it overwrites the
    // powers these estimates are summed from.
    for (const Photon& x : s.photons(map)) {
        float r2 = 0.0f;
        expected.push_back(map.estimateIrradiance(
            p, Point3(x.position[0], x.position[1], x.position[2]),
            Point3(x.normal[0], x.normal[1], x.normal[2]), 1.0f, r2));
        radii.push_back(r2);
    }
    ASSERT_GT(expected.size(), 100u);
    s.gi().prefilterGlobalMap(&s.f.console);
    const std::vector<Photon> ph = s.photons(map);
    ASSERT_EQ(ph.size(), expected.size());
    bool varies = false;
    for (std::size_t i = 0; i < ph.size(); i++) {
        SCOPED_TRACE(i);
        // Exact equality is intended: the same estimate over the same traced map gives the same
        // bits. A thread that read a power already replaced by another would produce a different
        // sum.
        EXPECT_EQ(Color(ph[i].power[0], ph[i].power[1], ph[i].power[2]), expected[i]);
        EXPECT_EQ(ph[i].radiusSq, radii[i]);
        varies |= !(expected[i] == expected[0]);
    }
    EXPECT_TRUE(varies); // the check can tell photons apart

    // The lookups see the estimates: the nearest photon at each photon's place, itself, comes
    // from the search index with its estimate and radius (the index holds no stale copy).
    ASSERT_TRUE(map.searchIndex().matches(map));
    NearestEntry<Photon> nearest;
    for (const Photon& x : ph) {
        // The limit of one photon matches the single entry in nearest, and the tiny search range
        // leaves only the photon at this very place.
        NearestQuery<Photon> q = photonQuery(x.position, x.normal, 1, 1e-8f, &nearest);
        map.findNearestPhotons(q);
        ASSERT_EQ(q.count, 1);
        EXPECT_EQ(std::vector<float>(nearest.record->power, nearest.record->power + 3),
                  std::vector<float>(x.power, x.power + 3));
        EXPECT_EQ(nearest.record->radiusSq, x.radiusSq);
    }
}

// --- lookups -------------------------------------------------------------------------------

TEST(PhotonLookups, CausticsNeedSixFacingPhotons) {
    for (int n : {5, 6}) {
        SCOPED_TRACE(n);
        PhotonScene s;
        s.f.sd.params.caustics_maxPhoton = 20;
        HemisphereScene h(s.f);
        PhotonMap& map = s.gi().causticMap();
        for (int i = 0; i < n; i++) {
            Photon* p = map.newRecord();
            *p = Photon{};
            p->position[0] = 0.05f * static_cast<float>(i + 1);
            p->normal[2] = 1.0f;
            p->power[0] = p->power[1] = p->power[2] = 1.0f;
        }
        // It lies well within the search distance but faces down. With n = 5 the search thus finds
        // six photons, and only the five facing ones count, so the result must still be black.
        Photon* away = map.newRecord(); // found, not counted
        *away = Photon{};
        away->position[1] = 0.05f;
        away->normal[2] = -1.0f;
        // New records are only appended; the lookup needs the tree, which this call builds.
        map.rebuild(false);
        DiffuseBRDF brdf(Color(0.5f, 0.5f, 0.5f), Point3(0, 0, 1));
        // The odd starting value shows that the lookup writes its result, including black when it
        // has too few photons.
        Color c(9, 9, 9);
        s.gi().computeCaustics(c, *h.parent, &brdf);
        const float maxd = 0.05f * static_cast<float>(n);
        // For six photons the farthest lies at 0.3, so the result is 0.5 x 6 / (pi x 0.09), about
        // 10.61. For five the answer is 0.
        EXPECT_NEAR(c.r, n == 5 ? 0.0f : 0.5f * 6.0f / (kPi * maxd * maxd), 1e-3f);
    }
}

TEST(PhotonLookups, GlobalMapDeclinesDeepNearAndInCorners) {
    struct Case {
        const char* name;
        int giDepth;
        float hitDistance;   // of the ray that reached the point (its direction is unit)
        float retraceCorners;
        int expected;
    };
    // Corner distance is retraceCorners times the search distance, 1 x 0.5 here: a hit after 0.2
    // is refused and one after 0.6 is answered. The 0.0009 row is refused even with corner
    // retracing off.
    const Case cases[] = {
        {"answers", 1, 10.0f, 0.0f, 1},
        {"giDepth 2", 2, 10.0f, 0.0f, 0},
        {"at the ray's start", 0, 0.0009f, 0.0f, 0},
        {"in a corner", 0, 0.2f, 1.0f, 0},
        {"out of the corner", 0, 0.6f, 1.0f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhotonScene s;
        s.f.sd.params.photonMap_maxPhotons = 0; // gathering: R = r^2
        s.f.sd.params.photonMap_retraceCorners = c.retraceCorners;
        s.f.sd.params.photonMap_searchDist = 0.5f;
        s.f.sd.params.photonMap_mode = 1; // the build keeps the map filled below
        HemisphereScene h(s.f);
        PhotonMap& map = s.gi().globalMap();
        Photon* p = map.newRecord();
        *p = Photon{};
        p->normal[2] = 1.0f;
        p->power[0] = p->power[1] = p->power[2] = 1.0f;
        map.rebuild(false);
        RayContext& rc = *h.parent;
        rc.ray.diffuseDepth = c.giDepth;
        // The ray starts straight above the origin and goes down by hitDistance, so it lands on
        // the one photon in the map.
        rc.ray.rayStart = Point3(0, 0, c.hitDistance);
        rc.ray.direction = Point3(0, 0, -1);
        rc.hit.distance = c.hitDistance;
        DiffuseBRDF brdf(Color(1, 1, 1), Point3(0, 0, 1));
        Color out;
        int direct = 5;
        EXPECT_EQ(s.gi().lookupGlobalPhotons(rc, out, direct, &brdf), c.expected);
    }
}

// --- energy --------------------------------------------------------------------------------

TEST(PhotonEnergy, PrimaryPhotonMapMatchesTheDirectLight) {
    // A floor at distance h under an omni light with inverse-square fall-off: the direct light
    // is rho I / h^2, and so is the density of the photons stored on their first surface.
    auto render = [](bool photons) {
        PhotonScene s;
        OrvoParams& p = s.f.sd.params;
        p.gi_on = photons ? 1 : 0;
        p.storeDirectLight = 1;
        // An estimate from about 200 photons has a relative noise near 1 / sqrt(200), or 7
        // percent, which is why the single-pixel margin is 15 percent.
        p.photonMap_maxPhotons = 200;
        p.photonMap_searchDist = 1.0f;
        s.floor(20.0f);
        INode* n = s.omni(Point3(0, 0, 2), 4.0f);
        auto* light = static_cast<GenLight*>(n->GetObjectRef());
        // With a decay radius of 1 the light falls off as 1 / d squared, matching the way photon
        // density thins out with distance.
        light->SetDecayType(DECAY_INVSQ);
        light->SetDecayRadius(0, 1.0f);
        n->SetUserPropInt("Orvo_Diffuse_Subdivs", 1000);
        // A million photons are traced, so threads are used for this build. The interface is
        // shared by all tests, hence the reset right after begin().
        GetCOREInterface()->SetRendMultiThread(TRUE);
        s.f.begin();
        GetCOREInterface()->SetRendMultiThread(FALSE);
        // The pixels within about 0.4 of the point under the light.
        std::vector<float> out;
        for (int y = 30; y <= 34; y++)
            for (int x = 30; x <= 34; x++)
                out.push_back(s.f.sample(static_cast<float>(x), static_cast<float>(y)).unclamped.r);
        return out;
    };
    const std::vector<float> direct = render(false);
    const std::vector<float> mapped = render(true);
    // Index 12 is the centre of the 5 x 5 block, pixel (32, 32), straight under the light: 0.5 x 4
    // / 2 squared = 0.5.
    EXPECT_NEAR(direct[12], 0.5f * 4.0f / 4.0f, 1e-3f);
    float d = 0, m = 0;
    for (std::size_t i = 0; i < direct.size(); i++) {
        d += direct[i];
        m += mapped[i];
        EXPECT_NEAR(mapped[i], direct[i], 0.15f * direct[i]) << i; // one estimate's noise
    }
    // The sum over 25 pixels evens out part of the noise, so a tighter margin can reveal an energy
    // error that the single-pixel margin would hide.
    EXPECT_NEAR(m, d, 0.05f * d);
}

} // namespace
