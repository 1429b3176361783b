#pragma once
// DefaultMtl: the material of a node that has none. A plain Phong surface in the node's wire
// colour with a faint white highlight (specular 0.25, exponent 25) and no ambient term; it
// blocks shadow rays fully. Its colour queries answer black and zero, as the host expects of
// a material that is not its own.
//
// A render instance makes one per node without a material at init and deletes it (through
// DeleteThis) in its freeData. Shade runs on every render thread at once and only reads.

#include "host/core/ClassID.h"
#include "host/core/Color.h"
#include "host/mtl/Mtl.h"

class INode;

class DefaultMtl : public Mtl {
public:
    static constexpr Class_ID kClassID{0x093921d3, 0x22696668};
    static constexpr float kSpecularExponent = 25.0f;

    explicit DefaultMtl(const INode& node);

    Class_ID ClassID() override { return kClassID; }
    void GetClassName(std::string& s) override { s = "DefaultMtl"; }

    void Shade(ShadeContext& sc) override;

    Color GetAmbient(int, BOOL) override { return {0, 0, 0}; }
    Color GetDiffuse(int, BOOL) override { return {0, 0, 0}; }
    Color GetSpecular(int, BOOL) override { return {0, 0, 0}; }
    Color GetSelfIllumColor(int, BOOL) override { return {0, 0, 0}; }
    float GetShininess(int, BOOL) override { return 0.0f; }
    float GetShinStr(int, BOOL) override { return 0.0f; }
    float GetXParency(int, BOOL) override { return 0.0f; }
    float GetSelfIllum(int, BOOL) override { return 0.0f; }
    float WireSize(int, BOOL) override { return 1.0f; }
    float EvalDisplacement(ShadeContext&) override { return 0.0f; }
    Interval DisplacementValidity(TimeValue) override { return FOREVER; }
    Interval Validity(TimeValue) override { return FOREVER; }

    const Color& diffuseColor() const { return diffuse_; }
    const Color& specularColor() const { return specular_; }

private:
    Color diffuse_;
    Color specular_{0.25f, 0.25f, 0.25f};
    float exponent_ = kSpecularExponent;
};

// The host's colour of a 0x00BBGGRR word, each channel over 255.
Color colorFromRGB(DWORD rgb);
