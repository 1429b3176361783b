#pragma once
// OrvoLight: the renderer's own area light, a host light object that renders as a rectangle
// (the plane type) or a sphere that emits light, with soft shadows, photons and an optional
// role as a skylight portal (a window through which the environment lights the scene). The
// box type draws and bounds as a box but gives no light.
//
// The object holds its one parameter block "params" (reference 0, also its only sub-anim and
// parameter block), a cache of type and sizes that drawing, bounding boxes and creation read
// (rendering reads the block itself), and its exclusion list, which clones do not copy. The
// render-time side is the light descriptor it creates per render (OrvoLightObjLightDesc.h).
// Its class descriptor (GetOrvoLightDesc) is entry 7 of the plug-in's class list and declares
// the block when it is first asked for.
//
// Sizes: for the plane, size0 and size1 are the half-extents along the light's local X and Y
// axes (the rectangle spans -size0..size0 by -size1..size1 in the local XY plane and emits
// towards local +Z); for the sphere, size0 is the radius; for the box, the three sizes are the
// half-extents along X, Y and Z.
//
// Host's thread only, like every scene object.

#include <string>

#include "host/core/ClassDesc.h"
#include "host/core/ParamBlockDesc2.h"
#include "host/scene/Light.h"
#include "host/viewport/MouseCallBack.h"

class IParamBlock2;
class IParamMap2;
class ParamMap2UserDlgProc;

inline constexpr Class_ID ORVO_LIGHT_CLASS_ID{0x3c5575a1, 0x5fd602df};

// Parameter ids of the block "params".
enum OrvoLightParam : ParamID {
    kLightOn = 0,
    kLightType = 1,
    kLightSize0 = 2,
    kLightSize1 = 3,
    kLightSize2 = 4,
    kLightNotUsed1 = 5,
    kLightSubdivs = 6,
    kLightColor = 7,
    kLightMultiplier = 8,
    kLightDoubleSided = 9,
    kLightInvisible = 10,
    kLightIgnoreNormals = 11,
    kLightNormalizeColor = 12,
    kLightNoDecay = 13,
    kLightStoreWithIrradMap = 14,
    kLightNotUsed2 = 15,
    kLightSkylightPortal = 16,
    kLightSmoothSurfaceShadows = 17,
};

// Values of type.
enum OrvoLightType : int {
    kLightPlane = 0,
    kLightBox = 1,
    kLightSphere = 2,
};

// Block id, dialog and string-table ids of the block "params".
inline constexpr BlockID kOrvoLightBlockID = 0;
inline constexpr int kOrvoLightDialogID = 117;
inline constexpr int kOrvoLightTitleString = 5;    // "Parameters"
inline constexpr int kOrvoLightNotUsedString = 60; // "notUsed"
// The descriptor tag of the six parameters whose controls the portal switch disables.
inline constexpr int kPortalDisabledTag = static_cast<int>(0xc000000d);

class OrvoLight : public LightObject {
public:
    // Made by the class descriptor's Create and by Clone; the descriptor makes the block.
    OrvoLight();

    Class_ID ClassID() override { return ORVO_LIGHT_CLASS_ID; }
    void GetClassName(std::string& s) override { s = "OrvoLight"; }
    std::string GetObjectName() override { return "OrvoLight"; }
    std::string DefaultNodeName() override { return "OrvoLight"; }

    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override;
    void SetReference(int i, RefTargetHandle target) override;
    int NumSubs() override { return 1; }
    Animatable* SubAnim(int i) override;
    std::string SubAnimName(int i) override;
    int NumParamBlocks() { return 1; }
    IParamBlock2* GetParamBlock(int i) { return i == 0 ? pblock_ : nullptr; }
    IParamBlock2* GetParamBlockByID(BlockID id);

    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;

    // A change of the block refreshes the cache for type and sizes and the open rollout;
    // every message succeeds.
    RefResult NotifyRefChanged(Interval changeInt, RefTargetHandle hTarget, PartID& partID,
                               RefMessage message) override;
    // Refreshes the cache at time 0; the block itself is saved as the reference.
    IOResult Save(ISave*) override { return IO_OK; }
    IOResult Load(ILoad*) override;
    // A new light whose block is remap's clone of this one's; its exclusion list is empty.
    RefTargetHandle Clone(RemapDir& remap) override;

    Interval ObjectValidity(TimeValue) override { return FOREVER; }

    // --- the light ----------------------------------------------------------------------
    RefResult EvalLightState(TimeValue t, Interval& valid, LightState* ls) override;
    ObjLightDesc* CreateLightDesc(INode* n, BOOL forceShadowBuffer = FALSE) override;
    // `on` at time 0.
    void SetUseLight(BOOL on) override;
    BOOL GetUseLight() override;
    // No cone, no attenuation, no target: the setters do nothing, the getters answer 0.

    // Local box by the cached type: plane: its rectangle and the tip of its normal arrow;
    // box: its box; sphere: the sphere's cube; other types: empty. The world box is the local
    // one through the node's object transform.
    void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
    void GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;

    // --- the viewport -----------------------------------------------------------------------
    // One drawing routine for both, in the light's local space through the node's object
    // transform: the plane's rectangle with its diagonals and its normal, the box's edges,
    // the sphere's three circles of ten segments. Display colours the lines by the node's
    // state (selected, frozen, else the light colour) and answers 0; HitTest draws into a
    // hit region of 4 pixels around the mouse point (the window's render limits kept), logs
    // the node once with the viewport and answers 1 when a line passed within the region.
    int Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) override;
    int HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p,
                ViewExp* vpt) override;
    // Creation by dragging in the construction plane: the first click puts both corners,
    // moving and the second click set the second. A plane is centred between them with
    // half-sizes from the drag along its axes, a sphere centred at the first with the drag's
    // length as radius; a box keeps its sizes.
    CreateMouseCallBack* GetCreateMouseCallBack() override { return &creation_; }

    // --- the cache --------------------------------------------------------------------------
    // Reads type and sizes from the block at t.
    void refreshCache(TimeValue t);
    int cachedType() const { return type_; }
    float cachedSize(int i) const { return size_[i]; }

    IParamBlock2* pblock() const { return pblock_; }

protected:
    ~OrvoLight() override;

private:
    class CreateCallBack final : public CreateMouseCallBack {
    public:
        explicit CreateCallBack(OrvoLight* l) : light(l) {}
        int proc(ViewExp* vpt, int msg, int point, int flags, IPoint2 m, Matrix3& mat) override;
        void applySizeRule(Matrix3& mat);
        OrvoLight* light;
        Point3 first, current;
    };
    int drawLight(TimeValue t, INode* inode, ViewExp* vpt, bool hitMode, int type, int crossing,
                  int flags, IPoint2* p);

    IParamBlock2* pblock_ = nullptr;
    IParamMap2* rollout_ = nullptr;  // the command panel's rollout while the light is edited
    CreateCallBack creation_{this};
    int type_ = 0;
    float size_[3] = {0.0f, 0.0f, 0.0f};
};

class OrvoLightClassDesc : public ClassDesc2 {
public:
    int IsPublic() override { return 1; }
    void* Create(BOOL loading = FALSE) override;
    const char* ClassName() override { return "OrvoLight"; }
    SClass_ID SuperClassID() override { return LIGHT_CLASS_ID; }
    Class_ID ClassID() override { return ORVO_LIGHT_CLASS_ID; }
    const char* Category() override { return ""; }
    const char* InternalName() override { return "OrvoLight"; }
    HINSTANCE HInstance() override;
};

// Rollout 117: its template, its dialog procedure (the portal rule when it opens) and the
// portal rule itself: with skylightPortal on, the controls of color, multiplier,
// ignoreNormals, noDecay, normalizeColor and invisible are disabled, else enabled (nothing
// without an open rollout).
void registerOrvoLightTemplate(HINSTANCE module);
ParamMap2UserDlgProc* newOrvoLightDlgProc();
void applyPortalRule(IParamBlock2* pb);

// The class descriptor, with the block "params" declared.
OrvoLightClassDesc& GetOrvoLightDesc();
// The declaration of the block "params".
ParamBlockDesc2& GetOrvoLightParamBlockDesc();
