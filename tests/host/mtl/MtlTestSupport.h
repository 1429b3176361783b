#pragma once
// Small stand-ins for the renderer side of shading: a shade context whose geometry the
// test sets directly, a light with a fixed answer, and a map of one colour.

#include <memory>
#include <utility>
#include <vector>

#include "host/mtl/Texmap.h"
#include "host/render/ShadeContext.h"
#include "host/scene/LightDesc.h"

class TestShadeContext : public ShadeContext {
public:
    Point3 normal{0, 0, 1};
    Point3 view{0, 0, -1};  // from the eye towards the point
    Point3 point{0, 0, 0};
    Point3 uvw{0, 0, 0};
    Point3 duvw{0, 0, 0};
    Point3 dPdu{1, 0, 0}, dPdv{0, 1, 0};
    float ior = 1.0f;
    std::vector<LightDesc*> lights;

    void setLights(std::vector<LightDesc*> l) {
        lights = std::move(l);
        nLights = int(lights.size());
    }

    LightDesc* Light(int n) override {
        return n >= 0 && n < int(lights.size()) ? lights[size_t(n)] : nullptr;
    }
    Point3 Normal() override { return normal; }
    void SetNormal(const Point3& n) override { normal = n; }
    Point3 V() override { return view; }
    void SetView(const Point3& v) override { view = v; }
    Point3 P() override { return point; }
    Point3 UVW(int) override { return uvw; }
    Point3 DUVW(int) override { return duvw; }
    void DPdUVW(Point3 dP[3], int) override {
        dP[0] = dPdu;
        dP[1] = dPdv;
        dP[2] = Point3(0, 0, 1);
    }
    void SetIOR(float v) override { ior = v; }
    float GetIOR() override { return ior; }
};

// A light that reaches every point from one direction with one colour. It answers N·L
// for the normal it is given and a diffuse coefficient (N·L unless fixed), and remembers
// the normal it was asked with.
class TestLight : public LightDesc {
public:
    TestLight(Color c, Point3 dirToLight) : color(c), dir(Normalize(dirToLight)) {}

    Color color;
    Point3 dir;
    float fixedDotNL = -2.0f;      // answered instead of N·L when >= -1
    float fixedDiffCoef = -1.0f;   // answered instead of N·L when >= 0
    bool reaches = true;
    Point3 lastNormal{0, 0, 0};

    BOOL Illuminate(ShadeContext&, Point3& normal, Color& c, Point3& d, float& dotNL,
                    float& diffCoef) override {
        lastNormal = normal;
        if (!reaches)
            return FALSE;
        c = color;
        d = dir;
        dotNL = fixedDotNL >= -1.0f ? fixedDotNL : normal % dir;
        diffCoef = fixedDiffCoef >= 0.0f ? fixedDiffCoef : dotNL;
        return TRUE;
    }
};

// A map of one colour, with a fixed normal perturbation; counts its evaluations and
// remembers the index of refraction and the view the context held at the last one.
class ConstMap : public Texmap {
public:
    explicit ConstMap(AColor c, Point3 perturb = {0, 0, 0}) : color(c), perturbation(perturb) {}

    AColor color;
    Point3 perturbation;
    int evals = 0;
    float seenIOR = 0.0f;
    Point3 seenView{0, 0, 0};

    AColor EvalColor(ShadeContext& sc) override {
        evals++;
        seenIOR = sc.GetIOR();
        seenView = sc.V();
        return color;
    }
    Point3 EvalNormalPerturb(ShadeContext&) override { return perturbation; }
};

// Host objects in a test are released through DeleteThis.
struct ReleaseHostObject {
    void operator()(Animatable* a) const { a->DeleteThis(); }
};
template <class T> using Owned = std::unique_ptr<T, ReleaseHostObject>;
template <class T, class... Args> Owned<T> make(Args&&... args) {
    return Owned<T>(new T(std::forward<Args>(args)...));
}
