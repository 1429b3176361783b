#pragma once
// Texture maps: a colour, a scalar and a normal perturbation at the point of a shade
// context. Evaluation runs on every render thread at once and only reads the map (its
// caches are brought up to date by Update and LoadMapFiles on the host's thread).

#include "host/core/Color.h"
#include "host/core/Matrix3.h"
#include "host/core/Point.h"
#include "host/mtl/MtlBase.h"
#include "host/mtl/UVGen.h"

class Texmap : public MtlBase {
public:
    SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }

    // The map's colour with alpha at the context's point.
    virtual AColor EvalColor(ShadeContext& sc) = 0;
    // The map's scalar value; the mean of the colour's red, green and blue by default.
    virtual float EvalMono(ShadeContext& sc);
    // The change of the shading normal the map asks for as a bump map (a vector in the
    // context's internal space, added to the normal); zero by default.
    virtual Point3 EvalNormalPerturb(ShadeContext& sc) { (void)sc; return {0, 0, 0}; }
    // Whether the colours may leave 0..1 (floating-point images).
    virtual bool IsHighDynamicRange() { return false; }

    // The coordinate generator, for maps that have one.
    virtual UVGen* GetTheUVGen() { return nullptr; }
    // The transform the map applies to (u, v, w); identity by default.
    virtual void GetUVTransform(Matrix3& uvtrans) { uvtrans.IdentityMatrix(); }
    // Tiling flags of the map's coordinates; wrapping in u and v by default.
    virtual int GetTextureTiling() { return U_WRAP | V_WRAP; }

    // The map channel of the coordinate generator, when the map has one.
    void LocalMappingsRequired(int subMtlNum, BitArray& mapreq, BitArray& bumpreq) override;
};
