#pragma once
// The reflectance models of OrvoMtl: one object per shade call, on the material's stack, that
// describes how the shaded point reflects, refracts and diffuses light. The material fills a
// BRDFParams record, builds the model of its brdf_type (PhongBRDF, BlinnBRDF or WardBRDF),
// calls init, then traces reflection (reflect) and refraction (refract) and hands the object to
// the core's lighting integrator, which calls getDiffuse, eval and useIrradianceMap.
//
// The three models share everything except the specular lobe, its parameter and the frame and
// direction sampler of glossy reflection. init must come first: the others read its directions
// and the energy-split colours it writes back into the params record.
//
// Lives on one shading thread's stack; writes only that thread's context.

#include "core/gi/BRDF.h"
#include "host/core/Color.h"
#include "host/core/Point.h"

class RayContext;
class Texmap;
class IrradianceMap;
struct GlossySample;

// What the material hands its model; init rewrites diffuse, reflection and refraction.
struct BRDFParams {
    Color diffuse;
    Color reflection;
    Color refraction;
    Color translucencyColor;
    Point3 normal; // outward shading normal after bump, before the back-face flip
    float reflectionGlossiness = 1.0f;
    int reflectionSubdivs = 8;
    bool fresnel = false;
    bool traceReflection = true;
    int reflectionMaxDepth = 5;
    float refractionGlossiness = 1.0f;
    int refractionSubdivs = 8;
    float ior = 1.6f;
    bool traceRefraction = true;
    int refractionMaxDepth = 5;
    Color fogColor{1, 1, 1};
    float translucencyMultiplier = 1.0f;
    float scatterExponent = 0.0f;
    float fbCoeff = 0.5f;
    float thickness = 2.0f;
    bool translucencyOn = false;
    bool traceDiffuseAndGlossy = true;
    bool keepChildSpecular = true; // false when caustics are on
    float cutOff = 0.01f;
    bool useIrradianceMap = true;
    int preservationMode = 0; // 0 per channel, 1 by the mean
    Texmap* environmentOverride = nullptr;
    bool useInterpolation = false;
    IrradianceMap* reflectionCache = nullptr;
    IrradianceMap* refractionCache = nullptr;
};

// A sampling frame: u, v and the axis w, unit and orthogonal.
struct SamplingFrame {
    Point3 u, v, w;
};
// The frame around the unit axis w, built from one of two fixed helper vectors.
SamplingFrame makeSamplingFrame(const Point3& w);

// Glossiness at or above this is sharp.
constexpr float kSharpGlossiness = 0.99999f;
// Phong and Blinn lobe exponent, also the refraction exponent of every model.
float glossyExponent(float glossiness);

// What the glossy reflection samplers need of a model (BRDF::setupSampler fills it).
struct GlossySamplerSetup {
    float lobeParameter = 0.0f;
    SamplingFrame frame;
};

enum class BRDFModel : int { Phong = 0, Blinn = 1, Ward = 2 };

class OrvoBRDF : public BRDF {
public:
    OrvoBRDF(BRDFParams* params, RayContext* context);

    // --- the core's slots -----------------------------------------------------------------
    Color& getDiffuse(Color& out) override;
    Color& getGlossyReflection(Color& out) override;
    Color& getGlossyRefraction(Color& out) override;
    Color& eval(Color& out, const Point3& toLight, bool affectDiffuse,
                bool affectSpecular) override;
    bool useIrradianceMap() override;

    // --- the model's slots ----------------------------------------------------------------
    virtual float lobeParameter(float glossiness) = 0;
    virtual void setupSampler(GlossySamplerSetup& sampler, RayContext* context) = 0;
    // The lobe towards L (cosL = L·N) before the fade and the reflection colour.
    virtual float evalLobe(float cosL, const Point3& L) = 0;
    virtual BRDFModel model() const = 0;

    // Sets the glossy flags, the lobe parameter and the refraction exponent from the params.
    void setGlossiness();
    // Directions, Fresnel factor and energy split for the unit ray direction D and the
    // shading normal N as the material uses it.
    void init(const Point3& D, const Point3& N);
    // The reflection at the point (mirror or glossy).
    Color& reflect(Color& out);
    // The transmitted light; transmission is scaled by what a clear refraction saw.
    Color& refract(Color& out, Color& transmission);
    // One glossy value at the point by its sampling loop, before the colour filter: what an
    // interpolation cache computes for a new sample (record may be null).
    Color& sampleGlossyReflection(Color& out, GlossySample* record);
    Color& sampleGlossyRefraction(Color& out, GlossySample* record);
    Color& sampleTranslucency(Color& out, GlossySample* record);
    // One of the sampling loops above, looked up in an interpolation cache: interpolated from
    // the cache's samples where they cover the point, else computed and stored.
    using GlossyLoop = Color& (OrvoBRDF::*)(Color&, GlossySample*);
    Color& cachedGlossy(Color& out, IrradianceMap& cache, GlossyLoop loop, float glossiness,
                        const Color& filter);

    BRDFParams* params;
    Point3 reflectDir;
    Point3 refractDir;
    RayContext* context;
    bool reflectionGlossy = false;
    float lobe = 0.0f;
    bool refractionGlossy = false;
    float refractionExponent = 0.0f;

protected:
    ~OrvoBRDF() = default;
    // The fade and the reflection colour applied to a lobe value.
    Color& finishLobe(Color& out, float value, float cosL);
};

class PhongBRDF final : public OrvoBRDF {
public:
    using OrvoBRDF::OrvoBRDF;
    float lobeParameter(float glossiness) override;
    void setupSampler(GlossySamplerSetup& sampler, RayContext* context) override;
    float evalLobe(float cosL, const Point3& L) override;
    BRDFModel model() const override { return BRDFModel::Phong; }
};

class BlinnBRDF final : public OrvoBRDF {
public:
    using OrvoBRDF::OrvoBRDF;
    float lobeParameter(float glossiness) override;
    void setupSampler(GlossySamplerSetup& sampler, RayContext* context) override;
    float evalLobe(float cosL, const Point3& L) override;
    BRDFModel model() const override { return BRDFModel::Blinn; }
};

class WardBRDF final : public OrvoBRDF {
public:
    using OrvoBRDF::OrvoBRDF;
    float lobeParameter(float glossiness) override;
    void setupSampler(GlossySamplerSetup& sampler, RayContext* context) override;
    float evalLobe(float cosL, const Point3& L) override;
    BRDFModel model() const override { return BRDFModel::Ward; }
};

// The Fresnel reflectance for the relative index eta, the cosines of incidence and of
// transmission; 1 where the terms have no finite value (a normal turned away from the ray).
float fresnelFactor(float eta, float cosI, float cosT);
