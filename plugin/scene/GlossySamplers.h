#pragma once
// The integrands of OrvoMtl's sampling loops (QMCIntegrator): glossy reflection of each
// model, glossy refraction and translucency. Each keeps its colour sum and the count of valid
// samples; the loop keeps its own bookkeeping in the SampleCallback base. Stack objects of one
// shading thread; the direction sampling runs without allocation or further virtual calls.

#include "common/qmc/SampleCallback.h"
#include "plugin/scene/OrvoBRDF.h"

// Glossy reflection of model M around the frame that the model's setupSampler writes.
template <BRDFModel M>
class GlossyReflectionSampler final : public SampleCallback {
public:
    void sample2D(Color& out, RayContext* parent, RayContext* child, float u, float v,
                  int& valid) override;
    void scaleResult(float factor) override { sum *= factor; }

    Color sum{0, 0, 0};
    int count = 0;
    float invDistanceSum = 0.0f; // sum of 1 / distance² over the samples that hit
    GlossySamplerSetup setup;
};

// Glossy refraction around the refraction direction T.
class GlossyRefractionSampler final : public SampleCallback {
public:
    GlossyRefractionSampler(const RayContext& rc, const Point3& t, float exponent,
                            const Color& fogColor);
    void sample2D(Color& out, RayContext* parent, RayContext* child, float u, float v,
                  int& valid) override;
    void scaleResult(float factor) override { sum *= factor; }

    Color sum{0, 0, 0};
    int count = 0;
    float exponent;
    Color fogColor;
    SamplingFrame frame;
    Point3 testNormal; // directions must lie on its far side (near side for back-side hits)
};

// Single scattering inside a translucent object, six values per sample.
class TranslucencySampler final : public SampleCallback {
public:
    TranslucencySampler(const RayContext& rc, const BRDFParams& params, const Point3& t,
                        bool refractionGlossy, float exponent);
    void sample6D(Color& out, RayContext* parent, RayContext* child, const float values[6],
                  int& valid) override;
    void scaleResult(float factor) override { sum *= factor; }

    Color sum{0, 0, 0};
    int count = 0;

private:
    SamplingFrame normalFrame_; // around the outward normal
    SamplingFrame refractFrame_; // around T
    Point3 testNormal_;
    bool refractionGlossy_;
    float exponent_;
    float glossiness_;
    float thickness_;
    Color fogColor_;
    float multiplier_;
    float scatterExponent_;
    float fbCoeff_;
    Point3 t_;
    bool firstSample_ = true;
    float exitDistance_ = 0.0f;
    Color exitColour_{0, 0, 0};
    float maxFog_;
    float logMaxFog_;
    bool giOn_;
};
