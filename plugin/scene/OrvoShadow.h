#pragma once
// OrvoShadow: the renderer's own shadow type. A user picks it in a light's shadow settings;
// during a render the light asks it for one OrvoShadowGen, which traces shadow rays through
// the core: one ray to the light for sharp shadows, or an adaptive set of rays to points on a
// box or a sphere around the light for area shadows. Outside this renderer it casts no shadow.
//
// The object holds its one parameter block "params" (reference 0, also its only sub-anim and
// parameter block) and the parameter dialog while the light's shadow rollout is open. Its
// class descriptor (GetOrvoShadowDesc) is entry 2 of the plug-in's class list and declares
// the block when it is first asked for.
//
// Host's thread only, like every scene object; the generators it makes are read by the
// render threads (OrvoShadowGen.h).

#include "host/core/ClassDesc.h"
#include "host/core/ParamBlockDesc2.h"
#include "host/scene/ShadowType.h"

class IParamBlock2;
class OrvoShadowParamDlg;

inline constexpr Class_ID ORVO_SHADOW_CLASS_ID{0x1daee05f, 0x74b2d60f};

// Parameter ids of the block "params".
enum OrvoShadowParam : ParamID {
    kShadowSpin = 0,
    kShadowAreaShadow = 1,
    kShadowAreaShadowType = 2,
    kShadowUSize = 3,
    kShadowVSize = 4,
    kShadowWSize = 5,
    kShadowNotUsed1 = 6,
    kShadowSubdivs = 7,
    kShadowTransparentShadows = 8,
    kShadowBias = 9,
    kShadowNotUsed2 = 10,
    kShadowSmoothShadows = 11,
};

// Values of areaShadowType.
enum OrvoAreaShadowType : int {
    kAreaShadowBox = 0,
    kAreaShadowSphere = 1,
};

// Block id, dialog and string-table ids of the block "params".
inline constexpr BlockID kOrvoShadowBlockID = 0;
inline constexpr int kOrvoShadowDialogID = 107;
inline constexpr int kOrvoShadowTitleString = 5;    // "Parameters"
inline constexpr int kOrvoShadowSpinString = 6;     // "Spin"
inline constexpr int kOrvoShadowNotUsedString = 60; // "notUsed"

class OrvoShadow : public ShadowType {
public:
    // Made by the class descriptor's Create and by Clone; the descriptor makes the block.
    OrvoShadow();

    Class_ID ClassID() override { return ORVO_SHADOW_CLASS_ID; }
    void GetClassName(std::string& s) override { s = "OrvoShadows"; }

    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override;
    void SetReference(int i, RefTargetHandle target) override;
    int NumSubs() override { return 1; }
    Animatable* SubAnim(int i) override;
    std::string SubAnimName(int i) override;
    int NumParamBlocks() { return 1; }
    IParamBlock2* GetParamBlock(int i) { return i == 0 ? pblock_ : nullptr; }
    IParamBlock2* GetParamBlockByID(BlockID id);

    // A new shadow whose block is remap's clone of this one's.
    RefTargetHandle Clone(RemapDir& remap) override;
    // A change of the block refreshes the open rollout; every message succeeds.
    RefResult NotifyRefChanged(Interval changeInt, RefTargetHandle hTarget, PartID& partID,
                               RefMessage message) override;
    // Nothing of its own to save: the block is saved as its reference.
    IOResult Save(ISave*) override { return IO_OK; }
    IOResult Load(ILoad*) override { return IO_OK; }

    ShadowParamDlg* CreateShadowParamDlg(Interface* ip) override;
    // A new generator for the light; SHAD_PARALLEL in flags marks a parallel light.
    ShadowGenerator* CreateShadowGenerator(LightObject* l, ObjLightDesc* ld, ULONG flags) override;

    IParamBlock2* pblock() const { return pblock_; }
    OrvoShadowParamDlg* paramDialog() const { return dialog_; }
    void setParamDialog(OrvoShadowParamDlg* dlg) { dialog_ = dlg; }

protected:
    ~OrvoShadow() override;

private:
    IParamBlock2* pblock_ = nullptr;
    OrvoShadowParamDlg* dialog_ = nullptr; // owned by the host's rollout
};

// The host's shadow parameter dialog of one OrvoShadow while its rollout is open. It knows
// its shadow and the shadow knows it; whichever goes first clears the other's link.
class OrvoShadowParamDlg final : public ShadowParamDlg {
public:
    OrvoShadowParamDlg(OrvoShadow* shadow, Interface* ip);
    ~OrvoShadowParamDlg() override;
    void DeleteThis() override { delete this; }

    OrvoShadow* shadow() const { return shadow_; }
    Interface* ip() const { return ip_; }
    // Called by the shadow as it goes.
    void shadowDeleted() { shadow_ = nullptr; }

private:
    OrvoShadow* shadow_;
    Interface* ip_;
};

class OrvoShadowClassDesc : public ClassDesc2 {
public:
    int IsPublic() override { return 1; }
    void* Create(BOOL loading = FALSE) override;
    const char* ClassName() override { return "OrvoShadow"; }
    SClass_ID SuperClassID() override { return SHADOW_TYPE_CLASS_ID; }
    Class_ID ClassID() override { return ORVO_SHADOW_CLASS_ID; }
    const char* Category() override { return ""; }
    const char* InternalName() override { return "OrvoShadow"; }
    HINSTANCE HInstance() override;
};

// The class descriptor, with the block "params" declared.
OrvoShadowClassDesc& GetOrvoShadowDesc();
// The declaration of the block "params".
ParamBlockDesc2& GetOrvoShadowParamBlockDesc();
