#pragma once
// BRDF: the reflectance of one shaded point as a material hands it to the lighting integrator
// (RayContext::evalLighting, GlobalIllumLightDesc::eval). A material builds one per shade call
// on its own stack; the integrator and the render lights only call it during that call, on the
// material's thread.

#include "host/core/Color.h"
#include "host/core/Point.h"

class BRDF {
public:
    // The diffuse colour of the point (what global illumination is weighted by).
    virtual Color& getDiffuse(Color& out) = 0;
    // The part of the reflection and of the refraction that is glossy (black where the point
    // mirrors or refracts sharply). The area light adds both to the diffuse colour to weight
    // its shadow rays.
    virtual Color& getGlossyReflection(Color& out) {
        out = Color(0, 0, 0);
        return out;
    }
    virtual Color& getGlossyRefraction(Color& out) {
        out = Color(0, 0, 0);
        return out;
    }
    // The reflectance towards the viewer for light arriving from the unit world-space
    // direction `toLight`; the switches say whether the light reaches the diffuse and the
    // specular part.
    virtual Color& eval(Color& out, const Point3& toLight, bool affectDiffuse,
                        bool affectSpecular) = 0;
    // Whether the irradiance map may stand in for this point's GI.
    virtual bool useIrradianceMap() = 0;

protected:
    BRDF() = default;
    BRDF(const BRDF&) = default;
    BRDF& operator=(const BRDF&) = default;
    ~BRDF() = default;
};
