#pragma once
// OrvoShadowGen: the shadow generator of an OrvoShadow for one light and render. The light's
// descriptor makes it through the shadow type, updates it every frame with the light's
// transform (Update reads the shadow's parameters at the frame time into plain fields) and
// asks it per shade point which fraction of the light arrives (Sample):
// - sharp shadows trace one shadow ray from the point to the light's position (for a
//   parallel light, along the light's axis);
// - area shadows run the adaptive light-sample loop over points on a world-aligned box
//   (faces chosen in proportion to their area) or on a sphere around the light's position;
//   samples behind the shaded surface do not count.
// The shadow rays run in a shadow child of the shaded context whose light being sampled is
// the light's descriptor, so that objects excluded from the light's shadows let them pass.
// With transparent shadows the blockers' transparency filters the light's colour and the
// factor is 1; without, the factor is the mean of that transparency. Shade contexts that are
// not the core's (another renderer, the material editor's previews) get no shadow at all.
//
// Ownership: the host owns the generator (released through DeleteThis); the shadow type,
// light object and descriptor it observes outlive it. Update runs on the host's thread;
// Sample runs on every render thread at once and only reads the generator.

#include <cstdint>

#include "host/core/Matrix3.h"
#include "host/core/Point.h"
#include "host/scene/ShadowType.h"

class LightObject;
class ObjLightDesc;
class OrvoShadow;
class RayContext;

class OrvoShadowGen final : public ShadowGenerator {
public:
    // Offsets of the area shadows' samples along the QMC sequence.
    static constexpr std::int32_t kBoxSeed = 704306;
    static constexpr std::int32_t kSphereSeed = 1760854;

    // The parameters of the shadow as Update read them.
    struct Settings {
        bool areaShadow = false;
        int areaShadowType = 1;
        Point3 size{10.0f, 10.0f, 10.0f}; // usize, vsize, wsize
        int subdivs = 8;
        bool smoothShadows = false;
        bool transparentShadows = true;
        float bias = 0.01f;
    };

    OrvoShadowGen(OrvoShadow* shadow, LightObject* light, ObjLightDesc* lightDesc, bool parallel);

    // Reads the shadow's parameters at t and keeps the light-to-world transform; answers 1.
    int Update(TimeValue t, const RendContext& rc, RenderGlobalContext* rgc, Matrix3& lightToWorld,
               float aspect, float param, float clipDist) override;
    // The shadow factor at the shade point of sc (1 = lit); transparent shadows filter color
    // instead and answer 1.
    float Sample(ShadeContext& sc, Point3 norm, Color& color) override;
    using ShadowGenerator::Sample;

    // A point of the area box for (u, v) in [0, 1)^2, before motion: u picks a face in
    // proportion to its area and places the point along the face's first axis, v along its
    // second.
    Point3 boxPoint(float u, float v) const;
    // A point of the area sphere for (u, v), uniform by area, before motion.
    Point3 spherePoint(float u, float v) const;

    const Settings& settings() const { return settings_; }
    const Matrix3& lightToWorld() const { return lightToWorld_; }
    ObjLightDesc* lightDesc() const { return lightDesc_; }
    LightObject* lightObject() const { return light_; }
    OrvoShadow* shadow() const { return shadow_; }
    bool isParallel() const { return parallel_; }
    // Probability of choosing box face i, and the running sum up to face i.
    float faceProbability(int i) const { return faceProbability_[i]; }
    float faceCumulative(int i) const { return faceCumulative_[i]; }

private:
    float sharpShadow(RayContext& rc, Color& color) const;
    float areaShadow(RayContext& rc, Color& color) const;
    // Face weights, probabilities and running sums of the box from the sizes.
    void computeFaceProbabilities();

    OrvoShadow* shadow_;
    LightObject* light_;
    ObjLightDesc* lightDesc_;
    bool parallel_;
    Matrix3 lightToWorld_;
    Settings settings_;
    float faceProbability_[6] = {};
    float faceCumulative_[6] = {};
};
