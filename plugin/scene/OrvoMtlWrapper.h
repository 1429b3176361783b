#pragma once
// OrvoMtlWrapper: a material that shades its base material with its own GI, caustics and
// matte settings. Before the base material shades, the wrapper points the shade context at its
// ObjectProperties record, so that the render instance's steps after the material call and the
// lighting integrator read the wrapper's values instead of the node's. A matte wrapper seen by
// the camera lets its base material answer only its shadow transparency; the core's matte
// shading then composites the background, shadows, GI and an OrvoMtl base's reflection.
//
// The object holds its parameter block "OrvoMtlWrapper parameters" (reference 0), the base
// material (reference 1, also the block's parameter "BaseMtl") and the record, rebuilt by
// Update. Its class descriptor (GetOrvoMtlWrapperDesc) is entry 4 of the plug-in's class list.
//
// Threads: Shade runs on every render thread at once and only reads the wrapper; everything
// else runs on the host's thread.

#include "core/geometry/ObjectProperties.h"
#include "host/core/ClassDesc.h"
#include "host/core/ParamBlockDesc2.h"
#include "host/mtl/Mtl.h"

class IParamBlock2;
class IParamMap2;
class IAutoMParamDlg;
class IMtlParams;

inline constexpr Class_ID ORVO_MTL_WRAPPER_CLASS_ID{0x409517df, 0x3a5f44b6};

// Parameter ids of the block "OrvoMtlWrapper parameters".
enum OrvoMtlWrapperParam : ParamID {
    kWrapBaseMtl = 0,
    kWrapGenerateGI = 1,
    kWrapGenerateGIMult = 2,
    kWrapReceiveGI = 3,
    kWrapReceiveGIMult = 4,
    kWrapGenerateCaustics = 5,
    kWrapReceiveCaustics = 6,
    kWrapCausticsMult = 7,
    kWrapMatteSurface = 8,
    kWrapAlphaContribution = 9,
    kWrapMatteShadows = 10,
    kWrapShadowsAffectAlpha = 11,
    kWrapShadowColor = 12,
    kWrapShadowBrightness = 13,
    kWrapReflectionMultiplier = 14,
    kWrapRefractionMultiplier = 15,
    kWrapGIMultiplier = 16,
};

inline constexpr BlockID kOrvoMtlWrapperBlockID = 0;
inline constexpr int kOrvoMtlWrapperDialogID = 164;
inline constexpr int kOrvoMtlWrapperTitleString = 57; // "OrvoMtlWrapper parameters"
inline constexpr int kOrvoMtlWrapperSpinString = 6;   // "Spin"
// The chunk that holds the material base's data.
inline constexpr unsigned short kWrapperBaseChunk = 0x4000;
// The labels of the matte controls that follow "MatteSurface".
inline constexpr int kMatteLabels[] = {833, 834, 835, 836, 837};

class OrvoMtlWrapper : public Mtl {
public:
    explicit OrvoMtlWrapper(BOOL loading = FALSE);

    Class_ID ClassID() override { return ORVO_MTL_WRAPPER_CLASS_ID; }
    void GetClassName(std::string& s) override { s = "OrvoMtlWrapper"; }

    int NumRefs() override { return 2; }
    RefTargetHandle GetReference(int i) override;
    void SetReference(int i, RefTargetHandle target) override;
    int NumSubs() override { return 2; }
    Animatable* SubAnim(int i) override { return GetReference(i); }
    std::string SubAnimName(int i) override;
    int NumSubMtls() override { return 1; }
    Mtl* GetSubMtl(int i) override { return i == 0 ? base_ : nullptr; }
    void SetSubMtl(int i, Mtl* m) override;
    std::string GetSubMtlSlotName(int i) override { return i == 0 ? "BaseMtl" : ""; }
    int NumParamBlocks() { return 1; }
    IParamBlock2* GetParamBlock(int i) { return i == 0 ? pblock_ : nullptr; }
    IParamBlock2* GetParamBlockByID(BlockID id);

    RefTargetHandle Clone(RemapDir& remap) override;
    RefResult NotifyRefChanged(Interval changeInt, RefTargetHandle hTarget, PartID& partID,
                               RefMessage message) override;
    IOResult Save(ISave* isave) override;
    IOResult Load(ILoad* iload) override;
    void Update(TimeValue t, Interval& valid) override;
    Interval Validity(TimeValue t) override;
    void Reset() override;
    ULONG Requirements(int subMtlNum) override;

    Color GetAmbient(int mtlNum = 0, BOOL backFace = FALSE) override;
    Color GetDiffuse(int mtlNum = 0, BOOL backFace = FALSE) override;
    Color GetSpecular(int mtlNum = 0, BOOL backFace = FALSE) override;
    float GetShininess(int mtlNum = 0, BOOL backFace = FALSE) override;
    float GetShinStr(int mtlNum = 0, BOOL backFace = FALSE) override;
    float GetXParency(int mtlNum = 0, BOOL backFace = FALSE) override;
    float WireSize(int mtlNum = 0, BOOL backFace = FALSE) override;
    float GetSelfIllum(int = 0, BOOL = FALSE) override { return 0.0f; }
    float EvalDisplacement(ShadeContext& sc) override;
    Interval DisplacementValidity(TimeValue t) override;

    void Shade(ShadeContext& sc) override;
    // The material editor's rollout, with the matte controls following "MatteSurface".
    IAutoMParamDlg* CreateParamDlg(IMtlParams* imp);

    IParamBlock2* pblock() const { return pblock_; }
    Mtl* baseMtl() const { return base_; }
    const ObjectProperties& properties() const { return props_; }

protected:
    ~OrvoMtlWrapper() override;

private:
    IParamBlock2* pblock_ = nullptr;
    Mtl* base_ = nullptr;
    Interval valid_;
    ULONG baseRequirements_ = 0;
    ObjectProperties props_;
};

class OrvoMtlWrapperClassDesc : public ClassDesc2 {
public:
    int IsPublic() override { return 1; }
    void* Create(BOOL loading = FALSE) override;
    const char* ClassName() override { return "OrvoMtlWrapper"; }
    SClass_ID SuperClassID() override { return MATERIAL_CLASS_ID; }
    Class_ID ClassID() override { return ORVO_MTL_WRAPPER_CLASS_ID; }
    const char* Category() override { return ""; }
    const char* InternalName() override { return "OrvoMtlWrapper"; }
    HINSTANCE HInstance() override;
};

OrvoMtlWrapperClassDesc& GetOrvoMtlWrapperDesc();
ParamBlockDesc2& GetOrvoMtlWrapperParamBlockDesc();

// The matte controls of an open wrapper rollout: parameters 10 to 16 and the labels 833 to 837
// enabled or disabled together ("AlphaContribution" stays enabled).
void enableMatteControls(IParamMap2* map, bool on);
