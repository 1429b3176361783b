#pragma once
// ReflRefrMaterial: what the core's matte shading asks of the renderer's own material (the
// plug-in's OrvoMtl): only the reflection and the refraction at a hit. A render instance
// recognises the material by its Class_ID and reaches this interface through the material's
// GetInterface(kReflRefrInterfaceID), so the core never sees the plug-in's classes.
//
// shadeReflRefr runs on every render thread at once and writes only the caller's context.

#include <cstdint>

#include "host/core/ClassID.h"

class ShadeContext;

// The Class_ID of the renderer's material.
inline constexpr Class_ID kOrvoMtlClassID{0x37bf3f2f, 0x7034695c};

class ReflRefrMaterial {
public:
    static constexpr std::uint32_t kInterfaceID = 0x4f52524d; // "ORRM"

    // weights: reflection weight, refraction weight, a third value that is not read. out:
    // the reflection colour (0-2), the refraction colour (3-5) and three zeros.
    virtual void shadeReflRefr(ShadeContext& sc, const float weights[3], float out[9]) = 0;

protected:
    ~ReflRefrMaterial() = default;
};
