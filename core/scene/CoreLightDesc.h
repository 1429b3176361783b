#pragma once
// CoreLightDesc: the base of the core's own light descriptors (the default light's and the GI
// light's): a host light descriptor without a node whose host slots answer nothing. The
// interface lookup answers none, the host query 0, the light position the origin, the
// exclusion list none (the light is excluded from no object); the global light level and the
// host notification are ignored.

#include "host/scene/LightDesc.h"

class CoreLightDesc : public ObjLightDesc {
public:
    CoreLightDesc() : ObjLightDesc(nullptr) {}

    void* GetInterface(ULONG id) override {
        (void)id;
        return nullptr;
    }
    int Reserved() override { return 0; }
    Point3 LightPosition() override { return {0, 0, 0}; }
    ExclList* GetExclList() override { return nullptr; }
    void UpdateGlobalLightLevel(Color globLightLevel) override { (void)globLightLevel; }
    void Reserved2() override {}
};
