#pragma once
// The multi/sub-object material: a list of sub-materials chosen per face by the face's
// material id. Sub-material k shades faces whose id is k modulo the number of slots; an
// empty slot or one switched off shades black and opaque. Requirements, mapping
// requirements and displacement follow the chosen sub-material; asked for faces of any id
// (subMtlNum -1) they are the union over all slots in use.

#include <string>
#include <vector>

#include "host/mtl/Mtl.h"

class ClassDesc2;

inline constexpr Class_ID MULTI_CLASS_ID{0x48d10001, 0x1a20};

class MultiMtl : public Mtl {
public:
    // A material with n slots (at least 1, at most kMaxSlots), all empty and on.
    explicit MultiMtl(int n = 10);

    static constexpr int kMaxSlots = 1000;

    Class_ID ClassID() override { return MULTI_CLASS_ID; }
    void GetClassName(std::string& s) override { s = "Multi/Sub-Object"; }
    RefTargetHandle Clone(RemapDir& remap) override;

    void Shade(ShadeContext& sc) override;
    float EvalDisplacement(ShadeContext& sc) override;
    Interval DisplacementValidity(TimeValue t) override;
    ULONG Requirements(int subMtlNum) override;
    void MappingsRequired(int subMtlNum, BitArray& mapreq, BitArray& bumpreq) override;

    Color GetAmbient(int mtlNum = 0, BOOL backFace = FALSE) override;
    Color GetDiffuse(int mtlNum = 0, BOOL backFace = FALSE) override;
    Color GetSpecular(int mtlNum = 0, BOOL backFace = FALSE) override;
    Color GetSelfIllumColor(int mtlNum = 0, BOOL backFace = FALSE) override;
    float GetShininess(int mtlNum = 0, BOOL backFace = FALSE) override;
    float GetShinStr(int mtlNum = 0, BOOL backFace = FALSE) override;
    float GetXParency(int mtlNum = 0, BOOL backFace = FALSE) override;
    float GetSelfIllum(int mtlNum = 0, BOOL backFace = FALSE) override;

    // --- slots ------------------------------------------------------------------------
    // Changes the number of slots (clamped to 1 .. kMaxSlots); dropped slots release
    // their materials.
    void SetNumSubMtls(int n);
    int NumSubMtls() override { return int(slots_.size()); }
    Mtl* GetSubMtl(int i) override;
    void SetSubMtl(int i, Mtl* m) override;
    std::string GetSubMtlSlotName(int i) override;
    void SetSubMtlName(int i, std::string name);
    void EnableSubMtl(int i, bool on);
    bool SubMtlEnabled(int i) const;
    // The slot that shades faces of material id mtlNum.
    int SlotForId(int mtlNum) const;

    int NumRefs() override { return int(slots_.size()); }
    RefTargetHandle GetReference(int i) override;
    void SetReference(int i, RefTargetHandle target) override;

protected:
    ~MultiMtl() override;

private:
    struct Slot {
        Mtl* mtl = nullptr;
        bool on = true;
        std::string name;
    };
    // The sub-material that shades faces of id mtlNum, or null.
    Mtl* activeSub(int mtlNum) const;

    std::vector<Slot> slots_;
};

// The class descriptor of the multi/sub-object material.
ClassDesc2* GetMultiMtlDesc();
