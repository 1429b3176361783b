#pragma once
// Materials: what a surface looks like. The renderer calls Shade with a shade context
// describing the hit; the material writes colour, transparency, index of refraction and
// G-buffer id into sc.out. Shade runs on every render thread at once and only reads the
// material. The colour queries answer the material's base values (for previews, the
// renderer's own lighting and exporters) without any map.

#include <string>

#include "host/core/Color.h"
#include "host/mtl/MtlBase.h"

class Mtl : public MtlBase {
public:
    SClass_ID SuperClassID() override { return MATERIAL_CLASS_ID; }

    virtual void Shade(ShadeContext& sc) = 0;

    // --- sub-materials ----------------------------------------------------------------
    virtual int NumSubMtls() { return 0; }
    // Null for an empty slot or an index out of range.
    virtual Mtl* GetSubMtl(int i) { (void)i; return nullptr; }
    // Puts a material (or null) into slot i; an index out of range is ignored.
    virtual void SetSubMtl(int i, Mtl* m) { (void)i; (void)m; }
    virtual std::string GetSubMtlSlotName(int i) { (void)i; return {}; }

    // --- base values, for the faces of sub-material mtlNum ------------------------------
    virtual Color GetAmbient(int mtlNum = 0, BOOL backFace = FALSE);
    virtual Color GetDiffuse(int mtlNum = 0, BOOL backFace = FALSE);
    virtual Color GetSpecular(int mtlNum = 0, BOOL backFace = FALSE);
    virtual Color GetSelfIllumColor(int mtlNum = 0, BOOL backFace = FALSE);
    // Glossiness, 0..1.
    virtual float GetShininess(int mtlNum = 0, BOOL backFace = FALSE);
    // Specular level (strength of the highlight), 0..9.99.
    virtual float GetShinStr(int mtlNum = 0, BOOL backFace = FALSE);
    // Transparency, 0 (opaque) .. 1.
    virtual float GetXParency(int mtlNum = 0, BOOL backFace = FALSE);
    // Self-illumination amount, 0..1.
    virtual float GetSelfIllum(int mtlNum = 0, BOOL backFace = FALSE);
    virtual float WireSize(int mtlNum = 0, BOOL backFace = FALSE);

    virtual void SetAmbient(Color c, TimeValue t) { (void)c; (void)t; }
    virtual void SetDiffuse(Color c, TimeValue t) { (void)c; (void)t; }
    virtual void SetSpecular(Color c, TimeValue t) { (void)c; (void)t; }
    virtual void SetShininess(float v, TimeValue t) { (void)v; (void)t; }

    // --- displacement -----------------------------------------------------------------
    // The displacement (in world units along the normal) at the context's point.
    virtual float EvalDisplacement(ShadeContext& sc);
    // The interval around t over which the displacement stays the same.
    virtual Interval DisplacementValidity(TimeValue t);

protected:
    int NumSubMtlBases() override { return NumSubTexmaps() + NumSubMtls(); }
    MtlBase* GetSubMtlBase(int i) override;
};
