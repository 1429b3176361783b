// The reflectance models: directions, Fresnel, energy split and the lobes.

#include "plugin/scene/OrvoBRDF.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/render/RayContext.h"

namespace {

// A context whose hit lies at the origin with the given normals, seen along d.
struct BRDFCase {
    // The model gets pointers to rc and p, and its init writes the split colours and flags back
    // into them. Tests therefore read results from c.p and c.rc afterwards, and the case has to
    // outlive the model.
    RayContext rc;
    BRDFParams p;

    BRDFCase(const Point3& d, const Point3& n, bool backSideHit = false) {
        rc.ray.view = d.Normalize();
        rc.hit.normal = rc.hit.initialNormal = n;
        rc.hit.geometricNormal = n;
        rc.hit.backFacing = backSideHit;
        rc.backFace = backSideHit;
        // By default the parameter normal equals the hit normal. A test for a hit from inside
        // overrides it, because the hit normal there faces the ray while p.normal stays outward.
        p.normal = n;
        p.diffuse = Color(0.5f, 0.5f, 0.5f);
        p.reflection = Color(1, 1, 1);
        p.refraction = Color(1, 1, 1);
    }
};

bool near(const Point3& a, const Point3& b, float eps = 1e-5f) { return (a - b).Length() < eps; }

TEST(OrvoBRDF, HeadOnFresnelRefractsStraight) {
    BRDFCase c(Point3(0, 0, -1), Point3(0, 0, 1));
    c.p.fresnel = true;
    c.p.ior = 1.6f;
    PhongBRDF b(&c.p, &c.rc);
    // Every test here calls setGlossiness before init and init before reading directions or
    // colours; eval depends on both.
    b.setGlossiness();
    b.init(c.rc.ray.view, c.rc.hit.normal);
    EXPECT_TRUE(near(b.refractDir, Point3(0, 0, -1)));
    EXPECT_EQ(c.rc.totalInternalReflection, 0);
    // At normal incidence the reflected share is ((1.6 - 1) / (1.6 + 1))^2 = 0.0533. Refraction
    // takes the other 0.9467, so nothing remains for the diffuse colour checked below.
    EXPECT_NEAR(c.p.reflection.r, 0.0533f, 5e-5f);
    EXPECT_NEAR(c.p.refraction.g, 1.0f - 0.0533f, 5e-5f);
    EXPECT_NEAR(c.p.diffuse.b, 0.0f, 1e-6f);
    EXPECT_TRUE(near(b.reflectDir, Point3(0, 0, 1)));
}

TEST(OrvoBRDF, TotalInternalReflectionLeavingTheMedium) {
    // Inside glass, leaving through a surface whose outward normal is +z, 60 degrees off it.
    const Point3 d(std::sin(1.0472f), 0, std::cos(1.0472f));
    // The ray travels towards +z, so the hit normal is turned to -z to face it. With index 1.6,
    // 1.6 * sin 60 = 1.39 exceeds 1, so no refracted direction exists.
    BRDFCase c(d, Point3(0, 0, -1), true);
    c.p.normal = Point3(0, 0, 1); // the outward normal
    c.p.fresnel = true;
    c.p.ior = 1.6f;
    PhongBRDF b(&c.p, &c.rc);
    b.setGlossiness();
    b.init(c.rc.ray.view, c.rc.hit.normal);
    EXPECT_EQ(c.rc.totalInternalReflection, 1);
    // The case starts with this flag set, and init has to clear it. The white energy moves wholly
    // to refraction, whose direction becomes the mirrored ray, while reflection goes black so the
    // same path is not counted twice.
    EXPECT_FALSE(c.rc.backFace);
    EXPECT_EQ(c.p.reflection, Color(0, 0, 0));
    EXPECT_EQ(c.p.refraction, Color(1, 1, 1));
    EXPECT_TRUE(near(b.refractDir, Point3(d.x, 0, -d.z)));
}

TEST(OrvoBRDF, EnteringALowerIndexBeyondTheCriticalAngleBendsToSine095) {
    const Point3 d(std::sin(1.2f), 0, -std::cos(1.2f));
    BRDFCase c(d, Point3(0, 0, 1));
    // Entering index 0.5 from outside gives a sine of 2 * 0.932 = 1.86. Instead of reporting total
    // reflection, init holds the sine at 0.95, which leaves a cosine of about 0.31 along -z.
    c.p.ior = 0.5f;
    PhongBRDF b(&c.p, &c.rc);
    b.setGlossiness();
    b.init(c.rc.ray.view, c.rc.hit.normal);
    EXPECT_EQ(c.rc.totalInternalReflection, 0);
    EXPECT_NEAR(b.refractDir.x, 0.95f, 1e-5f);
    EXPECT_NEAR(b.refractDir.z, -std::sqrt(1.0f - 0.95f * 0.95f), 1e-5f);
}

TEST(OrvoBRDF, EnergySplitByPreservationMode) {
    struct Case {
        const char* name;
        int mode;
        Color refraction, diffuse;
    };
    // Reflection (0.5, 0.2, 0.2), refraction white, diffuse white, no Fresnel.
    const Case cases[] = {
        {"RGB", 0, {0.5f, 0.8f, 0.8f}, {0.0f, 0.0f, 0.0f}},
        {"Monochrome", 1, {0.7f, 0.7f, 0.7f}, {0.0f, 0.0f, 0.0f}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        BRDFCase c(Point3(0, 0, -1), Point3(0, 0, 1));
        c.p.reflection = Color(0.5f, 0.2f, 0.2f);
        c.p.refraction = Color(0.5f, 0.5f, 0.5f);
        c.p.diffuse = Color(1, 1, 1);
        c.p.preservationMode = k.mode;
        PhongBRDF b(&c.p, &c.rc);
        b.setGlossiness();
        b.init(c.rc.ray.view, c.rc.hit.normal);
        for (int i = 0; i < 3; i++) {
            // The table holds the share that reflection leaves over, applied to the 0.5
            // refraction. In mode 0 red gives 0.5 * (1 - 0.5) = 0.25. Mode 1 uses the mean
            // reflection 0.3, so each channel gives 0.5 * 0.7 = 0.35.
            EXPECT_NEAR(c.p.refraction[i], 0.5f * k.refraction[i], 1e-6f);
            const float left = k.mode == 0
                                   ? 1.0f - (c.p.reflection[i] + c.p.refraction[i])
                                   : 1.0f - (0.3f + (0.35f * 3) / 3.0f);
            // Diffuse gets what reflection and refraction leave: in mode 0 red is 1 - (0.5 + 0.25)
            // = 0.25 and green 1 - (0.2 + 0.4) = 0.4; in mode 1 all channels are 0.35.
            EXPECT_NEAR(c.p.diffuse[i], left, 1e-6f) << i;
        }
        if (k.mode == 1)
            EXPECT_EQ(c.p.refraction.r, c.p.refraction.g);
    }
}

TEST(OrvoBRDF, TranslucentHitFromInsideSplitsTheTranslucencyColour) {
    BRDFCase c(Point3(0, 0, 1), Point3(0, 0, 1), true);
    c.p.translucencyOn = true;
    c.p.translucencyColor = Color(0.8f, 0.4f, 0.2f);
    c.p.refractionGlossiness = 0.25f;
    PhongBRDF b(&c.p, &c.rc);
    b.setGlossiness();
    b.init(c.rc.ray.view, c.rc.hit.normal);
    EXPECT_EQ(c.p.reflection, Color(0, 0, 0));
    // Refraction glossiness 0.25 divides the colour: 0.8 * 0.75 = 0.6 goes to diffuse and 0.8 *
    // 0.25 = 0.2 to refraction, so the two add up to the translucency colour.
    EXPECT_NEAR(c.p.diffuse.r, 0.6f, 1e-6f);
    EXPECT_NEAR(c.p.refraction.r, 0.2f, 1e-6f);
    EXPECT_NEAR(c.p.refraction.b, 0.05f, 1e-6f);
}

TEST(OrvoBRDF, FresnelWithoutFiniteTermsReflectsEverything) {
    // A bumped normal turned away from the ray: cosI = -cosT zeroes both denominators at
    // eta 1, and infinities appear with huge cosines.
    EXPECT_EQ(fresnelFactor(1.0f, 0.5f, -0.5f), 1.0f);
    // Here -0.8 + 1.6 * 0.5 = 0, so one denominator vanishes although eta is not 1. The NaN case
    // below must also end at 1 rather than spread into the colours.
    EXPECT_EQ(fresnelFactor(1.6f, -0.8f, 0.5f), 1.0f);
    EXPECT_EQ(fresnelFactor(1.0f, std::nanf(""), 0.5f), 1.0f);
    EXPECT_NEAR(fresnelFactor(1.6f, 1.0f, 1.0f), 0.0533f, 5e-5f);
    const float f = fresnelFactor(1.5f, 0.7f, 0.85f);
    EXPECT_GT(f, 0.0f);
    EXPECT_LT(f, 0.2f);
}

TEST(OrvoBRDF, DiffuseEvalHasNoPiAndMirrorsGiveNoHighlight) {
    BRDFCase c(Point3(0, 0, -1), Point3(0, 0, 1));
    // With reflection and refraction black the energy split takes nothing away, and the diffuse
    // colour stays at 0.5 for the checks below.
    c.p.reflection = Color(0, 0, 0);
    c.p.refraction = Color(0, 0, 0);
    PhongBRDF b(&c.p, &c.rc);
    b.setGlossiness();
    b.init(c.rc.ray.view, c.rc.hit.normal);
    const Point3 l = Point3(0.6f, 0, 0.8f);
    Color out;
    b.eval(out, l, true, true);
    // The result is colour times cosine, 0.5 * 0.8 = 0.4. Dropping the diffuse term, or moving the
    // light below the surface, must then leave pure black.
    EXPECT_NEAR(out.r, 0.5f * 0.8f, 1e-6f);
    b.eval(out, l, false, true);
    EXPECT_EQ(out, Color(0, 0, 0));
    b.eval(out, Point3(0.6f, 0, -0.8f), true, true);
    EXPECT_EQ(out, Color(0, 0, 0));
}

TEST(OrvoBRDF, LobesFadeAndWardVanishesAtGrazingView) {
    // A light at cosL 0.05 along the mirror direction: the Phong lobe is 1, halved by the fade.
    const float cosL = 0.05f, sinL = std::sqrt(1.0f - cosL * cosL);
    BRDFCase c(Point3(-sinL, 0, -cosL), Point3(0, 0, 1));
    c.p.reflectionGlossiness = 0.5f;
    c.p.refraction = Color(0, 0, 0);
    PhongBRDF phong(&c.p, &c.rc);
    phong.setGlossiness();
    phong.init(c.rc.ray.view, c.rc.hit.normal);
    Color out;
    phong.eval(out, Point3(-sinL, 0, cosL), false, true);
    EXPECT_NEAR(out.r, 0.5f, 1e-4f);
    // The flag is set after init, so eval has to read it from the context on each call and may not
    // rely on a value remembered from init.
    c.rc.ray.rayFlags = kRayNoSpecular;
    phong.eval(out, Point3(-sinL, 0, cosL), false, true);
    EXPECT_EQ(out, Color(0, 0, 0));

    // Ward at a view 0.0005 above the horizon answers no lobe at all.
    BRDFCase g(Point3(-1, 0, -0.0005f), Point3(0, 0, 1));
    g.p.reflectionGlossiness = 0.5f;
    WardBRDF ward(&g.p, &g.rc);
    ward.setGlossiness();
    ward.init(g.rc.ray.view, g.rc.hit.normal);
    EXPECT_EQ(ward.evalLobe(0.7f, Point3(0.7f, 0, 0.714f).Normalize()), 0.0f);

    // Lobe parameters of the models.
    EXPECT_NEAR(phong.lobeParameter(0.5f), std::pow(2.0f, 3.5f) - 1.0f, 1e-4f);
    // For the same glossiness Phong answers about 10.3 and Ward 0.25, so a parameter computed by
    // one model cannot be passed to the other.
    EXPECT_NEAR(ward.lobeParameter(0.5f), 0.25f, 1e-6f);
    // Glossy colours for the area light: black when sharp.
    Color gr, gt;
    phong.getGlossyReflection(gr);
    phong.getGlossyRefraction(gt);
    EXPECT_EQ(gr, c.p.reflection);
    EXPECT_EQ(gt, Color(0, 0, 0));
}

TEST(OrvoBRDF, SamplingFramesAreOrthonormal) {
    for (const Point3& w : {Point3(0, 0, 1), Point3(0.643782f, 0.98432f, 0.324632f).Normalize(),
                            Point3(1, 0, 0)}) {
        const SamplingFrame f = makeSamplingFrame(w);
        EXPECT_NEAR(f.u.Length(), 1.0f, 1e-5f);
        EXPECT_NEAR(f.v.Length(), 1.0f, 1e-5f);
        // The % operator is the dot product here. A frame built by cross products collapses when w
        // is parallel to the helper vector, which the length checks above would reveal.
        EXPECT_NEAR(f.u % f.w, 0.0f, 1e-5f);
        EXPECT_NEAR(f.v % f.w, 0.0f, 1e-5f);
        EXPECT_NEAR(f.u % f.v, 0.0f, 1e-5f);
    }
}

} // namespace
