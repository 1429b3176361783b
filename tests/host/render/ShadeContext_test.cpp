/*
 * Exercises the shading context's base class, first alone, then with a global context attached,
 * then through a subclass that supplies only basic geometry. The base derives further answers from
 * a few virtual calls, so the tests set points, normals and views in the subclass and compare the
 * results with hand-computed numbers. Environment lookups and diffuse lighting run through small
 * stand-alone maps and lights that call back into, or are called from, the context. The last test
 * covers the output record, which blends and resets independently of any context.
 */
#include "host/render/ShadeContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/mtl/Texmap.h"
#include "host/render/RenderGlobalContext.h"
#include "host/scene/LightDesc.h"

namespace {

void expectNear(const Point3& a, const Point3& b, const char* what, float eps = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, eps) << what;
    EXPECT_NEAR(a.y, b.y, eps) << what;
    EXPECT_NEAR(a.z, b.z, eps) << what;
}

// A context that knows only a point, a normal, a view, differentials and a scaling
// conversion; everything else is the base class's answer.
class GeometryContext : public ShadeContext {
public:
    // The defaults have the view running against the normal, so a ray hits the surface head-on
    // from its front side.
    Point3 n{0, 0, 1}, v{0, 0, -1}, p, pobj, dpdx, dpdy, dpobj;
    Box3 box{Point3(-1, -1, -1), Point3(1, 1, 1)};
    std::vector<LightDesc*> lights;

    using ShadeContext::DP;
    Point3 Normal() override { return n; }
    Point3 V() override { return v; }
    Point3 P() override { return p; }
    Point3 PObj() override { return pobj; }
    Point3 DPObj() override { return dpobj; }
    Box3 ObjectBox() override { return box; }
    // Overriding this form would hide the base class's DP without arguments, which is why the
    // using declaration above brings it back into scope.
    void DP(Point3& a, Point3& b) override { a = dpdx; b = dpdy; }
    // Internal space is world space scaled by 2.
    Point3 VectorTo(const Point3& w, int) override { return w * 0.5f; }
    Point3 VectorFrom(const Point3& w, int) override { return w * 2.0f; }
    // The index is not checked, so nLights must match the size of the vector; a null entry is
    // allowed and is handed on to the caller.
    LightDesc* Light(int i) override { return lights[size_t(i)]; }
    // The environment lookup changes the view through this call, so it has to store the value that
    // V() returns.
    void SetView(const Point3& w) override { v = w; }
};

// A map whose colour is the view direction it is evaluated along.
class ViewMap : public Texmap {
public:
    AColor EvalColor(ShadeContext& sc) override {
        Point3 w = sc.V();
        return AColor(w.x, w.y, w.z, 1.0f);
    }
};

TEST(ShadeContext, NeutralAnswersWithoutRenderer) {
    ShadeContext sc;
    EXPECT_EQ(sc.ClassID(), Class_ID(0, 0));
    EXPECT_FALSE(sc.InMtlEditor());
    EXPECT_FALSE(sc.Antialias());
    EXPECT_EQ(sc.ProjType(), PROJ_PERSPECTIVE);
    EXPECT_EQ(sc.CurTime(), 0);
    EXPECT_EQ(sc.Light(0), nullptr);
    EXPECT_EQ(sc.Node(), nullptr);
    EXPECT_EQ(sc.GetEvalObject(), nullptr);
    EXPECT_EQ(sc.NodeID(), 0);
    EXPECT_EQ(sc.Curve(), 0.0f);
    EXPECT_EQ(sc.GetIOR(), 1.0f);
    EXPECT_EQ(sc.GetSampleSizeScale(), 1.0f);
    EXPECT_EQ(sc.RayConeAngle(), 0.0f);
    EXPECT_EQ(sc.UVWNormal(), Point3(0, 0, 1));
    EXPECT_EQ(sc.UVW(2), Point3(0, 0, 0));
    EXPECT_FALSE(sc.IsSuperSampleOn());
    EXPECT_FALSE(sc.IsTextureSuperSampleOn());
    EXPECT_EQ(sc.GetNSuperSample(), 0);
    Point3 basis[2];
    EXPECT_EQ(sc.BumpBasisVectors(basis, 0), 0);
    Box3 box = sc.ObjectBox();
    EXPECT_EQ(box.pmin, Point3(-1, -1, -1));
    EXPECT_EQ(box.pmax, Point3(1, 1, 1));
    EXPECT_EQ(sc.PointTo(Point3(1, 2, 3), REF_WORLD), Point3(1, 2, 3));
    EXPECT_EQ(sc.VectorFrom(Point3(1, 2, 3), REF_OBJECT), Point3(1, 2, 3));
    EXPECT_EQ(sc.EvalGlobalEnvironMap(Point3(0, 0, 1)), AColor(0, 0, 0, 1));
    // A missing map gives black with alpha 0, while the global environment above gives black with
    // alpha 1.
    EXPECT_EQ(sc.EvalEnvironMap(nullptr, Point3(0, 0, 1)), AColor(0, 0, 0, 0));
    // Nonzero starting values prove that GetBGColor writes both outputs rather than leaving them
    // alone.
    Color bg(5, 5, 5), tr(5, 5, 5);
    sc.GetBGColor(bg, tr);
    EXPECT_EQ(bg, Color(0, 0, 0));
    EXPECT_EQ(tr, Color(0, 0, 0));
    AColor cached;
    EXPECT_FALSE(sc.GetCache(nullptr, cached));
    EXPECT_EQ(sc.Execute(1, 2, 3), 0);
    EXPECT_EQ(sc.NRenderElements(), 0);
    EXPECT_EQ(sc.GetRenderElement(0), nullptr);
    EXPECT_EQ(sc.DebugFile(), nullptr);
    EXPECT_EQ(sc.CamNearRange(), 0.0f);
    EXPECT_EQ(sc.DiffuseIllum(), Color(0, 0, 0));
}

TEST(ShadeContext, AnswersFromTheRenderGlobalContext) {
    RenderGlobalContext gc;
    gc.inMtlEdit = true;
    gc.antialias = true;
    gc.projType = PROJ_PARALLEL;
    gc.time = 4800;
    gc.nearRange = 2.0f;
    gc.farRange = 90.0f;
    ShadeContext sc;
    // The context only points to the global record, which therefore has to stay alive while the
    // answers are read.
    sc.globContext = &gc;
    EXPECT_TRUE(sc.InMtlEditor());
    EXPECT_TRUE(sc.Antialias());
    EXPECT_EQ(sc.ProjType(), PROJ_PARALLEL);
    EXPECT_EQ(sc.CurTime(), 4800);
    EXPECT_EQ(sc.CamNearRange(), 2.0f);
    EXPECT_EQ(sc.CamFarRange(), 90.0f);
}

TEST(ShadeContext, DerivedAnswersFollowTheOverrides) {
    GeometryContext sc;
    sc.dpdx = Point3(1, -2, 0);
    sc.dpdy = Point3(-3, 0, 0.5f);
    // The single vector adds the absolute differentials per component: |1| + |-3| = 4, |-2| + 0 =
    // 2, 0 + 0.5 = 0.5. Its length, sqrt(20.25) = 4.5, is the ray diameter below.
    EXPECT_EQ(sc.DP(), Point3(4, 2, 0.5f));
    EXPECT_NEAR(sc.RayDiameter(), std::sqrt(16.0f + 4.0f + 0.25f), 1e-5f);
    EXPECT_EQ(sc.OrigNormal(), sc.n);
    EXPECT_EQ(sc.GNormal(), sc.n);
    EXPECT_EQ(sc.OrigView(), sc.v);

    sc.box = Box3(Point3(0, 0, 0), Point3(4, 2, 0));  // flat in z
    sc.pobj = Point3(1, 2, 7);
    sc.dpobj = Point3(1, 1, 1);
    // Positions are measured from the box centre (2, 1, 0) in half sizes (2, 1, 0): (1 - 2) / 2 =
    // -0.5 and (2 - 1) / 1 = 1. The flat axis answers 0 instead of dividing by zero.
    expectNear(sc.PObjRelBox(), Point3(-0.5f, 1.0f, 0.0f), "PObjRelBox");
    // A differential is divided by the half size without subtracting the centre: 1 / 2 = 0.5 and 1
    // / 1 = 1, with 0 again on the flat axis.
    expectNear(sc.DPObjRelBox(), Point3(0.5f, 1.0f, 0.0f), "DPObjRelBox");

    // The unscaled conversions undo the factor 2 but keep the direction.
    expectNear(sc.VectorFromNoScale(Point3(0, 3, 4), REF_WORLD), Point3(0, 3, 4), "From");
    // VectorTo halves the length from 5 to 2.5, and the unscaled form brings it back to 5. A zero
    // vector has no direction to rescale and must come back as zero.
    expectNear(sc.VectorToNoScale(Point3(0, 3, 4), REF_WORLD), Point3(0, 3, 4), "To");
    EXPECT_EQ(sc.VectorToNoScale(Point3(0, 0, 0), REF_WORLD), Point3(0, 0, 0));

    sc.SetGBufferID(17);
    EXPECT_EQ(sc.out.gbufId, 17);
}

TEST(ShadeContext, ReflectAndRefract) {
    const float s = std::sqrt(0.5f);
    struct Case {
        const char* name;
        Point3 v;
        float ior;
        Point3 refracted;
    } cases[] = {
        {"head-on passes straight", {0, 0, -1}, 1.5f, {0, 0, -1}},
        {"index 1 does not bend", {s, 0, -s}, 1.0f, {s, 0, -s}},
        // Entering glass at 45 degrees: sin t = sin i / 1.5.
        {"entering bends towards the normal", {s, 0, -s}, 1.5f,
         {s / 1.5f, 0, -std::sqrt(1.0f - 0.5f / 2.25f)}},
        // Leaving glass at 45 degrees is beyond the critical angle (41.8): reflection.
        {"leaving beyond the critical angle reflects", {s, 0, s}, 1.5f, {s, 0, -s}},
        // Leaving at 30 degrees: sin t = 1.5 * 0.5.
        {"leaving bends away from the normal", {0.5f, 0, std::sqrt(0.75f)}, 1.5f,
         {0.75f, 0, std::sqrt(1.0f - 0.5625f)}},
    };
    // The normal stays (0, 0, 1), so the sign of the view's z tells the cases apart: negative
    // enters the surface, positive leaves it. The same index 1.5 thus divides the sine on the way
    // in and multiplies it on the way out.
    for (const Case& c : cases) {
        GeometryContext sc;
        sc.v = c.v;
        expectNear(sc.RefractVector(c.ior), c.refracted, c.name);
    }
    GeometryContext sc;
    sc.v = Point3(s, 0, -s);
    // Only the part along the normal flips: v - 2 (v . n) n turns z from -s into -s + 2s = s and
    // keeps x.
    expectNear(sc.ReflectVector(), Point3(s, 0, s), "reflection");
}

TEST(ShadeContext, EvalEnvironMapLooksAlongTheGivenViewAndRestoresIt) {
    GeometryContext sc;
    sc.v = Point3(0, 0, -1);
    ViewMap map;
    // The map returns the view it sees, so the colour (0, 1, 0) proves that the requested
    // direction was in place during the evaluation. The check below shows that the old view is put
    // back afterwards.
    EXPECT_EQ(sc.EvalEnvironMap(&map, Point3(0, 1, 0)), AColor(0, 1, 0, 1));
    EXPECT_EQ(sc.V(), Point3(0, 0, -1));
}

// A light with a fixed colour, direction and diffuse factor that reports success for any point;
// only dotNL depends on the normal passed in.
class FixedLight : public LightDesc {
public:
    FixedLight(Color c, Point3 dir, float coef) : col(c), towards(dir), coef(coef) {}
    BOOL Illuminate(ShadeContext&, Point3& n, Color& c, Point3& dir, float& dotNL,
                    float& diffCoef) override {
        c = col;
        dir = towards;
        dotNL = n % towards;
        diffCoef = coef;
        return TRUE;
    }
    Color col;
    Point3 towards;
    float coef;
};

TEST(ShadeContext, DiffuseIllumSumsTheLightsFacingTheNormal) {
    FixedLight above({1, 0.5f, 0}, {0, 0, 1}, 0.5f);
    FixedLight slanted({0, 1, 0}, {0, std::sqrt(0.5f), std::sqrt(0.5f)}, 1.0f);
    FixedLight below({9, 9, 9}, {0, 0, -1}, 1.0f);
    FixedLight specularOnly({7, 7, 7}, {0, 0, 1}, 1.0f);
    specularOnly.affectDiffuse = FALSE;
    GeometryContext sc;
    // Of the five entries only the first two count: the third has a negative dotNL of -1, the
    // fourth has its diffuse part switched off, and the null must be skipped.
    sc.lights = {&above, &slanted, &below, &specularOnly, nullptr};
    sc.nLights = int(sc.lights.size());
    Color got = sc.DiffuseIllum();
    EXPECT_NEAR(got.r, 0.5f, 1e-6f);
    // Green is 0.5 * 0.5 from the first light plus 1 * 1 from the slanted one. The diffuse factor
    // alone scales the colour; multiplying by dotNL as well would give about 0.96.
    EXPECT_NEAR(got.g, 1.25f, 1e-6f);
    EXPECT_NEAR(got.b, 0.0f, 1e-6f);
}

TEST(ShadeOutput, ResetAndMixIn) {
    ShadeOutput a;
    a.c = Color(1, 1, 1);
    a.t = Color(0.5f, 0.5f, 0.5f);
    a.ior = 2.0f;
    a.gbufId = 3;
    a.flags = 0x10;
    a.nElements = 2;
    a.elementVals[1] = AColor(1, 1, 1, 1);

    ShadeOutput b;
    b.nElements = 2;
    b.elementVals[1] = AColor(0, 0, 0, 0);
    b.MixIn(a, 0.25f);
    EXPECT_EQ(b.c, Color(0.25f, 0.25f, 0.25f));
    EXPECT_EQ(b.t, Color(0.125f, 0.125f, 0.125f));
    // The blend keeps 1 - 0.25 of the old value: 0.75 * 1 + 0.25 * 2 = 1.25.
    EXPECT_FLOAT_EQ(b.ior, 1.25f);
    EXPECT_EQ(b.elementVals[1], AColor(0.25f, 0.25f, 0.25f, 0.25f));
    EXPECT_EQ(b.gbufId, 0) << "the weaker part does not take over the id";
    // With a weight of 0.75 the incoming part dominates, so its id replaces the 0 kept by the
    // first blend.
    b.MixIn(a, 0.75f);
    EXPECT_EQ(b.gbufId, 3);
    EXPECT_EQ(b.flags, 0x10u);

    a.Reset();
    EXPECT_EQ(a.c, Color(0, 0, 0));
    EXPECT_EQ(a.t, Color(0, 0, 0));
    EXPECT_EQ(a.ior, 1.0f);
    EXPECT_EQ(a.gbufId, 0);
    EXPECT_EQ(a.flags, 0u);
    // Without an argument the element count survives and only the values are cleared; a count that
    // is too large, such as 100, is cut to the array's limit.
    EXPECT_EQ(a.nElements, 2);
    EXPECT_EQ(a.elementVals[1], AColor(0, 0, 0, 0));
    a.Reset(100);
    EXPECT_EQ(a.nElements, kMaxRenderElements);
}

}  // namespace
