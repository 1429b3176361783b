#pragma once
// The checker map: a 2 × 2 checkerboard per texture tile of two colours, each of which a
// sub-map may replace. Colour 1 fills the tile squares where floor(2u) + floor(2v) is even,
// colour 2 the others. The board is box-filtered over the pixel's footprint in (u, v)
// (widened by the soften amount), so that a footprint covering many squares gives the
// mean of the two colours instead of aliasing.

#include "host/mtl/Texmap.h"
#include "host/mtl/UVGen.h"

class ClassDesc2;

inline constexpr Class_ID CHECKER_CLASS_ID{0x48d10002, 0x1a20};

class Checker : public Texmap {
public:
    Checker();

    Class_ID ClassID() override { return CHECKER_CLASS_ID; }
    void GetClassName(std::string& s) override { s = "Checker"; }
    RefTargetHandle Clone(RemapDir& remap) override;
    void Reset() override;

    AColor EvalColor(ShadeContext& sc) override;
    Point3 EvalNormalPerturb(ShadeContext& sc) override;

    UVGen* GetTheUVGen() override { return &uvGen_; }
    void GetUVTransform(Matrix3& uvtrans) override { uvtrans = uvGen_.GetUVTransform(); }
    int GetTextureTiling() override { return uvGen_.GetTextureTiling(); }

    // Colour i (0 or 1).
    void SetColor(int i, AColor c);
    AColor GetColor(int i) const;
    // Extra filter width in texture units, clamped to 0..1.
    void SetSoften(float s);
    float GetSoften() const { return soften_; }

    // Sub-maps 0 and 1 replace colours 1 and 2.
    int NumSubTexmaps() override { return 2; }
    Texmap* GetSubTexmap(int i) override;
    void SetSubTexmap(int i, Texmap* m) override;
    int SubTexmapOn(int i) override;
    void EnableSubTexmap(int i, bool on);
    std::string GetSubTexmapSlotName(int i) override;

    int NumRefs() override { return 2; }
    RefTargetHandle GetReference(int i) override;
    void SetReference(int i, RefTargetHandle target) override;

protected:
    ~Checker() override;

private:
    // The mean weight of colour 2 over the footprint centred at uv.
    float coverage(Point2 uv, Point2 duv) const;
    AColor colorOf(int i, ShadeContext& sc);

    UVGen uvGen_;
    AColor colors_[2];
    Texmap* maps_[2] = {nullptr, nullptr};
    bool mapOn_[2] = {true, true};
    float soften_ = 0.0f;
};

ClassDesc2* GetCheckerDesc();
