#pragma once
// A shadow type whose generator traces one shadow ray through the core from the shade point
// towards the light, as the renderer's own shadow types do: a shadow-mode child context with
// the light's descriptor as its source light, so that objects excluded from that light's
// shadow let the ray through. The lit fraction is the ray's mean transparency.

#include "core/render/Orvo.h"
#include "core/render/RayContext.h"
#include "core/render/RayServer.h"
#include "host/scene/LightDesc.h"
#include "host/scene/ShadowType.h"

class TracedShadowGenerator final : public ShadowGenerator {
public:
    explicit TracedShadowGenerator(ObjLightDesc* light) : light_(light) {}

    int Update(TimeValue, const RendContext&, RenderGlobalContext*, Matrix3&, float, float,
               float) override {
        return 1;
    }
    float Sample(ShadeContext& sc, Point3, Color&) override {
        if (sc.ClassID() != RayContext::kClassID)
            return 1.0f;
        auto& rc = static_cast<RayContext&>(sc);
        ContextLease k(*rc.pool, rc.pool->newChildContext(&rc, 0));
        k->mode = SCMODE_SHADOW;
        k->sourceLight = light_;
        const Point3 from = rc.hit.point;
        const Point3 to = light_->lightToWorld.GetTrans();
        k->ray.origin = from;
        k->ray.direction = to - from;
        k->ray.view = (to - from).Normalize();
        k->ray.tMin = 0.0f;
        k->ray.tMax = 1.0f;
        k->ray.skipFace = rc.hit.faceRecord;
        rc.core->traceSceneRay(*k);
        const Color& t = k->out.t;
        return (t.r + t.g + t.b) / 3.0f;
    }

private:
    ObjLightDesc* light_;
};

class TracedShadow final : public ShadowType {
public:
    Class_ID ClassID() override { return Class_ID(0x51ad0, 0x7e57); }
    ShadowGenerator* CreateShadowGenerator(LightObject*, ObjLightDesc* ld, ULONG) override {
        return new TracedShadowGenerator(ld);
    }
};
