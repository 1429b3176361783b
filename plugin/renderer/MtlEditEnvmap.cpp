#include "plugin/renderer/MtlEditEnvmap.h"

#include <algorithm>
#include <cmath>

#include "host/render/ShadeContext.h"

namespace {

// The shade context of one environment lookup: it knows only its (u, v) and that it renders
// for the material editor.
class EnvmapShadeContext : public ShadeContext {
public:
    explicit EnvmapShadeContext(Point2 uv) : uv_(uv) {}

    Class_ID ClassID() override { return Class_ID(0, 0); }
    bool InMtlEditor() override { return true; }
    void ScreenUV(Point2& uv, Point2& duv) override {
        uv = uv_;
        duv = Point2(0, 0);
    }
    float GetIOR() override { return 1.0f; }
    void SetIOR(float) override {}
    float GetSampleSizeScale() override { return 1.0f; }
    float CamNearRange() override { return 0.0f; }
    float CamFarRange() override { return 1e18f; }
    float RayConeAngle() override { return 0.0f; }
    float Curve() override { return 0.0f; }
    void GetBGColor(Color& bg, Color& transp, bool) override {
        bg = Color(0, 0, 0);
        transp = Color(0, 0, 0);
    }
    AColor EvalGlobalEnvironMap(const Point3&) override { return AColor(0, 0, 0, 0); }
    Point3 RefractVector(float) override { return {0, 0, 0}; }
    Point3 UVW(int) override { return {0, 0, 0}; }
    Point3 DUVW(int) override { return {0, 0, 0}; }
    Point3 UVWNormal(int) override { return {0, 0, 0}; }
    void DPdUVW(Point3 dP[3], int) override { dP[0] = dP[1] = dP[2] = Point3(0, 0, 0); }
    IPoint2 ScreenCoord() override { return {0, 0}; }
    Point3 SurfacePtScreen() override { return {0, 0, 0}; }
    Box3 ObjectBox() override { return Box3(); }
    Point3 PObjRelBox() override { return {0, 0, 0}; }
    Point3 DPObjRelBox() override { return {0, 0, 0}; }

private:
    Point2 uv_;
};

} // namespace

Point2 MtlEditEnvmap::directionUV(const Point3& d) {
    const float a = 1.5707964f;     // the lookup's fixed turn about z
    const float k = 0.31830987f;    // 1 / pi
    const float x = d.x * std::cos(a) - d.y * std::sin(a);
    const float y = d.y * std::cos(a) + d.x * std::sin(a);
    // A direction that is not quite unit must not make acos undefined.
    const double z = std::clamp(double(d.z), -1.0, 1.0);
    const double u = 0.5 + 0.5 * std::atan2(double(y), double(x)) * k;
    const double v = 1.0 - std::acos(z) * k;
    return Point2(float(u), float(v));
}

AColor MtlEditEnvmap::EvalColor(ShadeContext& sc) {
    if (!env_)
        return AColor(0, 0, 0, 0);
    EnvmapShadeContext lookup(directionUV(sc.VectorTo(sc.V(), REF_WORLD)));
    return env_->EvalColor(lookup);
}

float MtlEditEnvmap::EvalMono(ShadeContext& sc) {
    const AColor c = EvalColor(sc);
    return (c.r + c.g + c.b) * 0.33333334f;
}

MtlEditEnvmap& mtlEditEnvmap() {
    // Never destroyed: render threads of a closing process may still evaluate it, and the
    // host's per-thread notification state is gone by the time static objects are.
    static MtlEditEnvmap* instance = new MtlEditEnvmap;
    return *instance;
}
