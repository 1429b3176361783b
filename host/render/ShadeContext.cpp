/*
 * Supplies the base answers of the shade context and the arithmetic of its output record. Many
 * answers are computed from other virtuals: reflection and refraction from Normal and V, the
 * footprint from DP(a, b), box-relative values from ObjectBox, so overriding those changes these
 * results too. Queries about the render read globContext and fall back to a fixed value when it is
 * null.
 */
#include "host/render/ShadeContext.h"

#include <algorithm>
#include <cmath>

#include "host/mtl/Texmap.h"
#include "host/render/RenderGlobalContext.h"
#include "host/scene/LightDesc.h"

void ShadeOutput::Reset(int n) {
    flags = 0;
    c = Color(0, 0, 0);
    t = Color(0, 0, 0);
    ior = 1.0f;
    gbufId = 0;
    if (n >= 0)
        nElements = std::min(n, kMaxRenderElements);
    for (int i = 0; i < nElements; i++)
        elementVals[i] = AColor(0, 0, 0, 0);
}

void ShadeOutput::MixIn(const ShadeOutput& a, float f) {
    float s = 1.0f - f;
    c = c * s + a.c * f;
    t = t * s + a.t * f;
    ior = ior * s + a.ior * f;
    int n = std::max(nElements, a.nElements);
    for (int i = 0; i < n; i++)
        elementVals[i] = elementVals[i] * s + a.elementVals[i] * f;
    nElements = n;
    // An id or a set of flags cannot be averaged, so one side wins whole; at exactly 0.5 this
    // record keeps its own.
    if (f > 0.5f) {
        gbufId = a.gbufId;
        flags = a.flags;
    }
}

bool ShadeContext::InMtlEditor() { return globContext && globContext->inMtlEdit; }
bool ShadeContext::Antialias() { return globContext && globContext->antialias; }
int ShadeContext::ProjType() { return globContext ? globContext->projType : PROJ_PERSPECTIVE; }
LightDesc* ShadeContext::Light(int) { return nullptr; }
TimeValue ShadeContext::CurTime() { return globContext ? globContext->time : 0; }
float ShadeContext::CamNearRange() { return globContext ? globContext->nearRange : 0.0f; }
float ShadeContext::CamFarRange() { return globContext ? globContext->farRange : 0.0f; }

// Needs a unit normal. With N = (0,0,1) and V = (0,0,-1), N.V is -1 and the result is (0,0,1).
Point3 ShadeContext::ReflectVector() {
    Point3 n = Normal(), v = V();
    return v - n * (2.0f * (n % v));
}

Point3 ShadeContext::RefractVector(float ior) {
    Point3 n = Normal(), v = V();
    float cosi = -(n % v);
    // Seen from behind, the ray leaves the denser side: flip the normal and the ratio.
    float eta = (ior != 0.0f) ? 1.0f / ior : 1.0f;
    if (cosi < 0.0f) {
        n = -n;
        cosi = -cosi;
        eta = ior;
    }
    // Squared cosine of the refracted angle, for unit N and V. Leaving a medium of ior 1.5 with
    // cosi 0.5 gives 1 - 2.25 * 0.75 = -0.69: no refracted ray exists, and the square root below
    // would be NaN.
    float k = 1.0f - eta * eta * (1.0f - cosi * cosi);
    if (k < 0.0f)
        return v + n * (2.0f * cosi);  // total internal reflection
    return (v * eta + n * (eta * cosi - std::sqrt(k))).Normalize();
}

// Absolute values keep opposite differentials from cancelling: 1 and -1 give 2, not 0.
static Point3 absSum(const Point3& a, const Point3& b) {
    return {std::fabs(a.x) + std::fabs(b.x), std::fabs(a.y) + std::fabs(b.y),
            std::fabs(a.z) + std::fabs(b.z)};
}

Point3 ShadeContext::DP() {
    Point3 a, b;
    DP(a, b);
    return absSum(a, b);
}

Point3 ShadeContext::PObjRelBox() {
    Box3 box = ObjectBox();
    Point3 p = PObj(), r;
    for (int i = 0; i < 3; i++) {
        float w = box.pmax[i] - box.pmin[i];
        // For a box from -1 to 3 on an axis, w is 4 and p = 2 maps to 3 * 2 / 4 - 1 = 0.5.
        r[i] = w > 0.0f ? (p[i] - box.pmin[i]) * 2.0f / w - 1.0f : 0.0f;
    }
    return r;
}

Point3 ShadeContext::DPObjRelBox() {
    Box3 box = ObjectBox();
    Point3 d = DPObj(), r;
    for (int i = 0; i < 3; i++) {
        float w = box.pmax[i] - box.pmin[i];
        // A differential takes the scale of PObjRelBox but not its offset.
        r[i] = w > 0.0f ? d[i] * 2.0f / w : 0.0f;
    }
    return r;
}

int ShadeContext::BumpBasisVectors(Point3 dP[2], int, int) {
    (void)dP;
    return 0;
}

float ShadeContext::RayDiameter() { return DP().Length(); }

void ShadeContext::GetBGColor(Color& bg, Color& transp, bool) {
    bg = Color(0, 0, 0);
    transp = Color(0, 0, 0);
}

// Keeps the input's length: conversions through scaled transforms would change it.
static Point3 withLengthOf(const Point3& r, const Point3& v) {
    // A zero result has no direction to rescale and is returned as it is, which avoids dividing by
    // zero.
    float rl = r.Length();
    return rl > 0.0f ? r * (v.Length() / rl) : r;
}

Point3 ShadeContext::VectorToNoScale(const Point3& v, int refFrame) {
    return withLengthOf(VectorTo(v, refFrame), v);
}

Point3 ShadeContext::VectorFromNoScale(const Point3& v, int refFrame) {
    return withLengthOf(VectorFrom(v, refFrame), v);
}

AColor ShadeContext::EvalEnvironMap(Texmap* map, const Point3& view) {
    if (!map)
        return AColor(0, 0, 0, 0);
    Point3 saved = V();
    // The map reads the view through this same context, so the old view must return before shading
    // goes on.
    SetView(view);
    AColor c = map->EvalColor(*this);
    SetView(saved);
    return c;
}

AColor ShadeContext::EvalGlobalEnvironMap(const Point3&) { return AColor(0, 0, 0, 1); }

intptr_t ShadeContext::Execute(int, uintptr_t, uintptr_t, uintptr_t) { return 0; }

int ShadeContext::NRenderElements() {
    return globContext ? globContext->NumRenderElements() : 0;
}

IRenderElement* ShadeContext::GetRenderElement(int n) {
    return globContext ? globContext->GetRenderElement(n) : nullptr;
}

Color ShadeContext::DiffuseIllum() {
    Color sum(0, 0, 0);
    Point3 n = Normal();
    for (int i = 0; i < nLights; i++) {
        LightDesc* l = Light(i);
        if (!l || !l->affectDiffuse)
            continue;
        Color col;
        Point3 dir;
        float dotNL = 0.0f, diffCoef = 0.0f;
        // dotNL only rejects lights behind the normal; the weight is diffCoef alone.
        if (l->Illuminate(*this, n, col, dir, dotNL, diffCoef) && dotNL > 0.0f)
            sum += col * diffCoef;
    }
    return sum;
}
