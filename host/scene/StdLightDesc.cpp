/*
 * Computes the light that one of the host's lights throws on a shade point. Update and
 * UpdateViewDepParams come first: they set the light's direction for the space in use and ready
 * the shadow generator. Illuminate then calls IlluminatePoint, which multiplies cone, attenuation
 * and decay factors into the colour, and scales the result by the lit fraction the generator
 * samples.
 */
#include "host/scene/StdLightDesc.h"

#include <algorithm>
#include <cmath>

#include "host/render/ShadeContext.h"
#include "host/scene/INode.h"
#include "host/scene/ShadowType.h"

namespace {

constexpr float kDegToRad = 3.14159265358979f / 180.0f;

// Eases from 0 to 1 with zero slope at both ends, so fades show no hard edge; u = 0.25 gives
// 0.0625 * 2.5 = 0.156.
float smoothStep(float u) {
    u = std::clamp(u, 0.0f, 1.0f);
    return u * u * (3.0f - 2.0f * u);
}

}  // namespace

void StdLightDesc::GenDeleter::operator()(ShadowGenerator* g) const {
    if (g)
        g->DeleteThis();
}

StdLightDesc::StdLightDesc(INode* n, GenLight* light) : ObjLightDesc(n), light_(light) {
    if (light_) {
        Interval valid = FOREVER;
        light_->EvalLightState(0, valid, &ls);
    }
}

StdLightDesc::~StdLightDesc() = default;

ExclList* StdLightDesc::GetExclList() { return light_ ? &light_->GetExclusionList() : nullptr; }

int StdLightDesc::Update(TimeValue t, const RendContext& rc, RenderGlobalContext* rgc,
                         BOOL shadows, BOOL shadowGeomChanged) {
    ObjLightDesc::Update(t, rc, rgc, shadows, shadowGeomChanged);
    lightDir_ = Normalize(-lightToCam.GetRow(2));

    // Shadows: one generator from the light's shadow type, made on the first update that
    // needs it and updated every frame with the light's transform.
    doShadows_ = false;
    ShadowType* st = light_ ? light_->GetShadowGenerator() : nullptr;
    if (ls.shadow && shadows && st) {
        // An existing generator is kept, so the parallel flag reflects the light's type at
        // creation. Turning shadows off only clears doShadows_ and leaves the generator in place.
        if (!shadGen_)
            shadGen_.reset(st->CreateShadowGenerator(light_, this,
                                                     ls.type == DIRECT_LGT ? SHAD_PARALLEL : 0));
        if (shadGen_) {
            float param = ls.type == OMNI_LGT ? 90.0f : ls.fallsize;
            shadGen_->Update(t, rc, rgc, lightToWorld, ls.aspect, param, 0.0f);
            doShadows_ = true;
        }
    }
    return 1;
}

int StdLightDesc::UpdateViewDepParams(const Matrix3& worldToCam) {
    ObjLightDesc::UpdateViewDepParams(worldToCam);
    lightDir_ = Normalize(-lightToCam.GetRow(2));
    if (shadGen_)
        shadGen_->UpdateViewDepParams(worldToCam);
    return 1;
}

// color is written only on success, but dir and dot_nl may already have changed when the answer is
// false.
bool StdLightDesc::IlluminatePoint(const Point3& p, const Point3& n, Color& color, Point3& dir,
                                   float& dot_nl) const {
    if (!ls.on)
        return false;
    float dist = 0.0f;   // distance that decay and attenuation measure
    float cone = 1.0f;   // hotspot/falloff factor
    if (ls.type == DIRECT_LGT) {
        dir = -lightDir_;
        Point3 pl = camToLight.PointTransform(p);
        // Depth along the light's -z; negative for a point behind the light.
        dist = -pl.z;
        if (!ls.overshoot) {
            float r = std::sqrt(pl.x * pl.x + pl.y * pl.y);
            if (r > ls.fallsize)
                return false;
            if (r > ls.hotsize)  // then fallsize > hotsize
                cone = smoothStep((ls.fallsize - r) / (ls.fallsize - ls.hotsize));
        }
    } else {
        Point3 l = lightPos - p;
        dist = l.Length();
        if (!(dist > 0.0f))
            return false;  // the point is the light's own position: no direction
        dir = l / dist;
        if (ls.type == SPOT_LGT && !ls.overshoot) {
            float cosAngle = -(dir % lightDir_);
            // Spot cone sizes are full angles in degrees, hence the half. With fallsize 60 and
            // hotsize 40, a point 25 degrees off the axis has cosine 0.906 between 0.866 and
            // 0.940, so cone is about 0.57.
            float cosFall = std::cos(ls.fallsize * 0.5f * kDegToRad);
            float cosHot = std::cos(ls.hotsize * 0.5f * kDegToRad);
            if (cosAngle < cosFall)
                return false;
            if (cosAngle < cosHot)  // then cosHot > cosFall
                cone = smoothStep((cosAngle - cosFall) / (cosHot - cosFall));
        }
    }
    dot_nl = n % dir;
    if (dot_nl <= 0.0f && !ls.ambientOnly)
        return false;

    float atten = 1.0f;
    if (ls.useAtten) {
        // Testing the end first also guards the division: past both tests attenEnd must be greater
        // than attenStart. With 100 and 200, dist 125 keeps 0.84 of the light.
        if (dist >= ls.attenEnd)
            return false;
        if (dist > ls.attenStart)
            atten *= 1.0f - smoothStep((dist - ls.attenStart) / (ls.attenEnd - ls.attenStart));
    }
    if (ls.useNearAtten) {
        if (dist <= ls.nearAttenStart)
            return false;
        if (dist < ls.nearAttenEnd)
            atten *= smoothStep((dist - ls.nearAttenStart) / (ls.nearAttenEnd - ls.nearAttenStart));
    }
    if (ls.type != DIRECT_LGT && dist > ls.decayRadius) {
        // dist exceeds the radius here, so decay only dims: radius 10 at distance 20 gives 0.5 for
        // inverse and 0.25 for inverse square.
        float q = ls.decayRadius / dist;
        if (ls.decayType == DECAY_INV)
            atten *= q;
        else if (ls.decayType == DECAY_INVSQ)
            atten *= q * q;
    }
    color = ls.color * (ls.intens * cone * atten) * globalLightLevel;
    return true;
}

BOOL StdLightDesc::Illuminate(ShadeContext& sc, Point3& normal, Color& color, Point3& dir,
                              float& dot_nl, float& diffuseCoef) {
    if (!IlluminatePoint(sc.P(), normal, color, dir, dot_nl))
        return FALSE;
    diffuseCoef = dot_nl;
    if (doShadows_ && sc.shadow && shadGen_) {
        // Sample receives the unshadowed color and may filter it, so the fraction is applied
        // afterwards to whatever it left there.
        float lit = shadGen_->Sample(sc, normal, color);
        color *= lit;
    }
    return TRUE;
}
