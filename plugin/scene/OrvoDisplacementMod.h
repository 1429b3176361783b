#pragma once
// OrvoDisplacementMod: an object-space modifier that displaces its object's surfaces at render
// time. It leaves the host's modifier stack unchanged; the core finds it on a node by its
// Class_ID and asks it for displacement through DisplacementModifierOps and its
// DisplacementGrid. "2D mapping (landscape)" samples the texmap (or, without one, a built-in
// fractal noise) over texture space into a periodic square grid with a min/max tree;
// "3D mapping" evaluates the texmap (or the object's material) at points on the faces.
//
// The object holds the parameter block "OrvoDisplacementMod" (reference 0), the texmap
// (reference 1, also the block's parameter "Texmap"), the last complete compile time, the
// map validity and the grid, which it owns. Its class descriptor (GetOrvoDisplacementModDesc)
// is entry 6 of the plug-in's class list.
//
// Threads: the host-facing operations and the render passes (renderBegin, prepareMap,
// sampleMap, compileMap, renderEnd, freeData) run on the host's thread; the map sampling runs
// on one thread per processor; evalUV, gradient, evalAtBary, normalAtBary and evalFaceTexmap
// run on every render thread at once and use only their own stack.

#include <vector>

#include "common/displacement/DisplacementEvaluator.h"
#include "common/displacement/DisplacementGrid.h"
#include "common/displacement/DisplacementModifierOps.h"
#include "host/core/ClassDesc.h"
#include "host/core/ParamBlockDesc2.h"
#include "host/scene/Modifier.h"

class IObjParam;
class IParamBlock2;
class IParamMap2;
class ParamMap2UserDlgProc;
class Texmap;

// Parameter ids of the block "OrvoDisplacementMod".
enum OrvoDisplacementModParam : ParamID {
    kDispAmount = 0,
    kDispResolution = 1,
    kDispTexmap = 2,
    kDispPrecision = 3,
    kDispTightBounds = 4,
    kDispShift = 5,
    kDispUseAverage = 6,
    kDispTexmapChannel = 7,
    kDispWaterLevelOn = 8,
    kDispWaterLevelValue = 9,
    kDispFilterMap = 10,
    kDispMapType = 11,
    kDispFaceSubdivs = 12,
    kDispUseObjectMtl = 13,
    kDispAcceleration = 14,
    kDispCacheSize = 15,
    kDispPrecalcLevel = 16,
    kDispKeepContinuity = 17,
    kDispEdgeThresh = 18,
};

inline constexpr BlockID kOrvoDisplacementModBlockID = 0;
inline constexpr int kOrvoDisplacementModDialogID = 163;
inline constexpr int kOrvoDisplacementModTitleString = 54; // "Parameters"
inline constexpr int kOrvoDisplacementModSpinString = 6;   // "Spin"
// The source line and name of the construction's check that the block exists.
inline constexpr int kOrvoDisplacementModAssertLine = 187;
inline constexpr const char* kOrvoDisplacementModAssertFile = "DisplacementMod";

// The values the rollout's enable rules read.
struct DisplacementEnableInputs {
    int mapType = 0;
    bool useObjectMtl = false;
    bool keepContinuity = false;
    bool useAverage = false;
    bool waterLevelOn = false;
};

// What the rules switch: rollout controls and block parameters, each on or off, in the order
// the rules set them (a later entry for the same id wins).
struct DisplacementEnables {
    std::vector<std::pair<int, bool>> controls;
    std::vector<std::pair<ParamID, bool>> params;

    // The final state of a control or parameter; true when no rule names it.
    bool control(int id) const;
    bool param(ParamID id) const;
};

DisplacementEnables displacementEnableRules(const DisplacementEnableInputs& in);
// The rules' inputs from a block at t (the defaults without a block).
DisplacementEnableInputs displacementEnableInputs(IParamBlock2* pb, TimeValue t);

// The rollout: its template (registered under the plug-in's module, again replaces it), the
// rules applied to an open map of the block at t, and the procedure that applies them when
// the rollout opens.
void registerDisplacementRolloutTemplate();
void applyDisplacementEnables(IParamMap2* map, TimeValue t);
ParamMap2UserDlgProc* newOrvoDisplacementModDlgProc();

// The built-in noise: four octaves of gradient noise over 512 × 512 gradient tables, period
// 128 in u and v. The tables are built on first use (and before the sampling threads start).
float displacementNoise(float u, float v);

class OrvoDisplacementMod : public OSModifier,
                            public DisplacementEvaluator,
                            public DisplacementModifierOps {
public:
    OrvoDisplacementMod();

    Class_ID ClassID() override { return kOrvoDisplacementModClassID; }
    void GetClassName(std::string& s) override { s = "OrvoDisplacementMod"; }
    ChannelMask ChannelsUsed() override { return TOPO_CHANNEL | GEOM_CHANNEL; }
    ChannelMask ChannelsChanged() override { return GEOM_CHANNEL; }
    void ModifyObject(TimeValue, ModContext&, ObjectState*, INode*) override {}
    Interval LocalValidity(TimeValue t) override;

    int NumRefs() override { return 2; }
    RefTargetHandle GetReference(int i) override;
    void SetReference(int i, RefTargetHandle target) override;
    int NumSubs() override { return 2; }
    Animatable* SubAnim(int i) override { return GetReference(i); }
    std::string SubAnimName(int i) override;
    int NumParamBlocks() { return 1; }
    IParamBlock2* GetParamBlock(int i) { return i == 0 ? pblock_ : nullptr; }
    IParamBlock2* GetParamBlockByID(BlockID id);
    RefTargetHandle Clone(RemapDir& remap) override;
    RefResult NotifyRefChanged(Interval changeInt, RefTargetHandle hTarget, PartID& partID,
                               RefMessage message) override;
    void* GetInterface(uint32_t id) override;
    // The command panel's rollout of the block while the modifier is edited.
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
    IParamMap2* rollout() const { return rollout_; }

    IParamBlock2* pblock() const { return pblock_; }
    Texmap* texmap() const { return texmap_; }
    const Interval& mapValidity() const { return mapValidity_; }
    bool hasCompiled() const { return compiled_; }
    TimeValue compileTime() const { return compileTime_; }
    // The rules' inputs from the block at t.
    DisplacementEnableInputs enableInputs(TimeValue t);
    // Times the grid was sampled (for the render log and its tests).
    int samplingCount() const { return samplings_; }

    // --- DisplacementEvaluator -------------------------------------------------------------
    float evalUV(float u, float v) override;
    void gradient(float u, float v, float delta, float scale, float& du, float& dv) override;
    float evalAtBary(const DisplacedFace& face, const DisplacementFacePath* path, const Point3& b,
                     float time) override;
    Point3 normalAtBary(const DisplacedFace& face, const DisplacementFacePath* path,
                        const Point3& b, float delta, float scale, float time) override;

    // --- DisplacementModifierOps ----------------------------------------------------------
    float evalFaceTexmap(const DisplacementFacePath* path, const Point3& b, const Point3& p,
                         TimeValue t) override;
    float getAmount(TimeValue t) override;
    int getMapChannel() override;
    void renderBegin(TimeValue t) override;
    void prepareMap(TimeValue t) override;
    void renderEnd(TimeValue t) override;
    void sampleMap(TimeValue t, Console* console) override;
    void compileMap(TimeValue t, Console* console) override;
    DisplacementGrid* getDisplacementGrid() override { return &grid_; }
    void freeData() override;
    bool keepContinuity() override { return keepContinuity_; }

protected:
    ~OrvoDisplacementMod() override;

private:
    // The texmap's value (or the object material's) on one face of the path's instance.
    float faceValue(const DisplacementFacePath* path, int face, int mtlID, const Point3& b,
                    const Point3& p, TimeValue t);
    const char* mapName() const;

    IParamBlock2* pblock_ = nullptr;
    Texmap* texmap_ = nullptr;
    bool compiled_ = false;
    TimeValue compileTime_ = TIME_NegInfinity;
    Interval mapValidity_;
    bool filterMap_ = true;
    bool useObjectMtl_ = false;
    bool keepContinuity_ = false;
    float edgeThresh_ = 0.05f;
    int samplings_ = 0;
    IObjParam* editIp_ = nullptr;
    IParamMap2* rollout_ = nullptr;
    DisplacementGrid grid_;
};

class OrvoDisplacementModClassDesc : public ClassDesc2 {
public:
    int IsPublic() override { return 1; }
    void* Create(BOOL loading = FALSE) override;
    const char* ClassName() override { return "OrvoDisplacementMod"; }
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    Class_ID ClassID() override { return kOrvoDisplacementModClassID; }
    const char* Category() override { return ""; }
    const char* InternalName() override { return "OrvoDisplacementMod"; }
    HINSTANCE HInstance() override;
};

OrvoDisplacementModClassDesc& GetOrvoDisplacementModDesc();
ParamBlockDesc2& GetOrvoDisplacementModParamBlockDesc();
