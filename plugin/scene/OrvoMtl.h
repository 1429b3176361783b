#pragma once
// OrvoMtl: the renderer's own surface material. Users assign it like any host material; under
// this renderer it shades through the core's RayContext: maps and bump, the reflectance model
// of brdf_type (OrvoBRDF.h) with mirror or glossy reflection, clear or glossy refraction with
// fog and single-scattering translucency, and the core's lighting integrator for diffuse
// light, GI and caustics. The core's matte shading reaches its reflection and refraction alone
// through ReflRefrMaterial.
//
// The object holds its parameter block "Params" (reference 0) and nine texture-map slots
// (references 1 to 9, each with an on switch and a multiplier in the block). Update copies
// every parameter that shading needs into plain fields, so that the render threads never read
// the block.
//
// Threads: the host's thread runs everything but Shade, shadeReflRefr and EvalDisplacement,
// which run on every render thread at once and only read the cached values. The first shade
// of a render prepares the interpolation caches under the cache lock (an atomic flag keeps
// later shades from taking it).

#include <atomic>
#include <mutex>

#include "common/gi/IrradianceMap.h"
#include "core/geometry/ReflRefrMaterial.h"
#include "host/core/ClassDesc.h"
#include "host/core/ParamBlockDesc2.h"
#include "host/mtl/Mtl.h"

struct OrvoParams;

class IParamBlock2;
class IAutoMParamDlg;
class IMtlParams;
class RayContext;

inline constexpr Class_ID ORVO_MTL_CLASS_ID = kOrvoMtlClassID;

// Parameter ids of the block "Params".
enum OrvoMtlParam : ParamID {
    kMtlNotUsedSpin = 0,
    kMtlDiffuse = 1,
    kMtlReflection = 2,
    kMtlReflectionGlossiness = 3,
    kMtlReflectionSubdivs = 4,
    kMtlRefraction = 5,
    kMtlRefractionGlossiness = 6,
    kMtlRefractionSubdivs = 7,
    kMtlReflectionFresnel = 8,
    kMtlRefractionIOR = 9,
    kMtlBRDFType = 10,
    kMtlTraceReflection = 11,
    kMtlTraceRefraction = 12,
    kMtlDoubleSided = 13,
    kMtlReflectOnBack = 14,
    kMtlTraceDiffuse = 15,
    kMtlNotUsed16 = 16,
    kMtlUseIrradMap = 17,
    kMtlTraceDiffuseAndGlossy = 18,
    kMtlNotUsed19 = 19,
    kMtlReflectionMaxDepth = 20,
    kMtlRefractionMaxDepth = 21,
    kMtlCutOff = 22,
    kMtlFogColor = 23,
    kMtlFogMult = 24,
    kMtlTranslucencyOn = 25,
    kMtlTranslucencyThickness = 26,
    kMtlNotUsed27 = 27,
    kMtlNotUsed28 = 28,
    kMtlScatterCoeff = 29,
    kMtlFBCoeff = 30,
    kMtlTranslucencyMultiplier = 31,
    kMtlAffectShadows = 32,
    kMtlUseInterpolation = 33,
    kMtlInterpSamples = 34,
    kMtlColorThreshold = 35,
    kMtlPreservationMode = 36,
    kMtlTranslucencyColor = 37,
    kMtlTexmap = 100,     // + slot
    kMtlTexmapOn = 150,   // + slot
    kMtlTexmapMult = 200, // + slot (none for the environment slot)
};

// Texture-map slots.
enum OrvoMtlSlot : int {
    kSlotDiffuse = 0,
    kSlotReflection = 1,
    kSlotRefraction = 2,
    kSlotBump = 3,
    kSlotReflectionGlossiness = 4,
    kSlotRefractionGlossiness = 5,
    kSlotDisplacement = 6,
    kSlotEnvironment = 7,
    kSlotTranslucency = 8,
};
constexpr int kOrvoMtlSlots = 9;

inline constexpr BlockID kOrvoMtlBlockID = 0;
inline constexpr int kOrvoMtlDialogID = 115;
inline constexpr int kOrvoMtlTitleString = 5; // "Parameters"
// Rollout 115's combo boxes, filled and read by its dialog procedure.
inline constexpr int kBRDFCombo = 643;
inline constexpr int kPreservationCombo = 898;

// Crash-marker source name of the material's shading steps.
inline constexpr const char* kMaterialMarkerSource = "Material";

// The values shading reads, copied from the block by Update.
struct OrvoMtlValues {
    Color diffuse{0.5f, 0.5f, 0.5f};
    Color reflection{0, 0, 0};
    Color refraction{0, 0, 0};
    float reflectionGlossiness = 1.0f;
    float refractionGlossiness = 1.0f;
    int reflectionSubdivs = 50;
    int refractionSubdivs = 50;
    int fresnel = 0;
    int reflectionMaxDepth = 5;
    int refractionMaxDepth = 5;
    float ior = 1.6f;
    int traceReflection = 1;
    int traceRefraction = 1;
    int brdfType = 0;
    int doubleSided = 1;
    int reflectOnBack = 0;
    float cutOff = 0.01f;
    int useIrradMap = 1;
    int traceDiffuseAndGlossy = 1;
    int traceDiffuse = 0;
    int notUsed16 = 11;
    int notUsed19 = 1;
    Color fogColorParam{1, 1, 1};
    float fogMult = 1.0f;
    int affectShadows = 0;
    int translucencyOn = 0;
    float thickness = 2.0f;
    float scatterCoeff = 0.0f;
    float fbCoeff = 0.5f;
    float translucencyMultiplier = 1.0f;
    Color translucencyColor{1, 1, 1};
    int useInterpolation = 0;
    int interpSamples = 20;
    float colorThreshold = 0.3f;
    int preservationMode = 0;

    // Derived by Update.
    bool fogActive = false;
    Color fogColor{1, 1, 1}; // fog colour ^ multiplier, clamped to 0..1
    float scatter = 0.0f;    // the scattering lobe's exponent
};

class OrvoMtl : public Mtl, public ReflRefrMaterial {
public:
    OrvoMtl();

    Class_ID ClassID() override { return ORVO_MTL_CLASS_ID; }
    void GetClassName(std::string& s) override { s = "OrvoMtl"; }
    void* GetInterface(uint32_t id) override;

    // --- references, sub-anims, sub-maps, blocks ----------------------------------------
    int NumRefs() override { return 1 + kOrvoMtlSlots; }
    RefTargetHandle GetReference(int i) override;
    void SetReference(int i, RefTargetHandle target) override;
    int NumSubs() override { return 1 + kOrvoMtlSlots; }
    Animatable* SubAnim(int i) override;
    std::string SubAnimName(int i) override;
    int NumSubTexmaps() override { return kOrvoMtlSlots; }
    Texmap* GetSubTexmap(int i) override;
    void SetSubTexmap(int i, Texmap* m) override;
    int SubTexmapOn(int i) override;
    std::string GetSubTexmapSlotName(int i) override;
    int NumParamBlocks() { return 1; }
    IParamBlock2* GetParamBlock(int i) { return i == 0 ? pblock_ : nullptr; }
    IParamBlock2* GetParamBlockByID(BlockID id);

    // --- host bookkeeping -----------------------------------------------------------------
    RefTargetHandle Clone(RemapDir& remap) override;
    RefResult NotifyRefChanged(Interval changeInt, RefTargetHandle hTarget, PartID& partID,
                               RefMessage message) override;
    IOResult Save(ISave* isave) override { return SaveBaseData(isave); }
    IOResult Load(ILoad* iload) override { return LoadBaseData(iload); }
    void Update(TimeValue t, Interval& valid) override;
    Interval Validity(TimeValue) override { return valid_; }
    void Reset() override {}
    ULONG Requirements(int subMtlNum) override;

    Color GetAmbient(int = 0, BOOL = FALSE) override { return Color(0, 0, 0); }
    Color GetDiffuse(int = 0, BOOL = FALSE) override;
    Color GetSpecular(int = 0, BOOL = FALSE) override { return Color(1, 1, 1); }
    Color GetSelfIllumColor(int = 0, BOOL = FALSE) override { return Color(0, 0, 0); }
    float GetShininess(int = 0, BOOL = FALSE) override;
    float GetShinStr(int = 0, BOOL = FALSE) override;
    float GetXParency(int = 0, BOOL = FALSE) override { return 0.0f; }
    float GetSelfIllum(int = 0, BOOL = FALSE) override { return 0.0f; }
    float WireSize(int = 0, BOOL = FALSE) override { return 1.0f; }
    bool IsSelfIllumColorOn() const { return true; }

    // The material editor's rollout 115 with its combo boxes.
    IAutoMParamDlg* CreateParamDlg(IMtlParams* imp);

    // --- shading --------------------------------------------------------------------------
    void Shade(ShadeContext& sc) override;
    void shadeReflRefr(ShadeContext& sc, const float weights[3], float out[9]) override;
    float EvalDisplacement(ShadeContext& sc) override;
    Interval DisplacementValidity(TimeValue t) override;

    // The main routine: colour and transparency out; weights and reflRefr both null for an
    // ordinary shade, both set for shadeReflRefr.
    void shade(RayContext& rc, Color& colour, Color& transparency, const float* weights,
               float* reflRefr);
    // Map evaluation with the slot's on switch and multiplier.
    Color evalColorMap(ShadeContext& sc, const Color& base, int slot);
    float evalMonoMap(ShadeContext& sc, float base, int slot);

    IParamBlock2* pblock() const { return pblock_; }
    const OrvoMtlValues& values() const { return v_; }
    bool cachesPrepared() const { return cachesPrepared_.load(std::memory_order_acquire); }
    IrradianceMap& reflectionCache() { return reflectionCache_; }
    IrradianceMap& refractionCache() { return refractionCache_; }
    // What the caches are set to for a render with these settings; underOrvo when the host's
    // current renderer is this renderer.
    IrradianceMapSettings cacheSettings(const OrvoParams& rp, bool underOrvo) const;

protected:
    ~OrvoMtl() override;

private:
    // Once per render: resets and configures the interpolation caches.
    void prepareInterpolationCaches(RayContext& rc);
    bool slotActive(int slot) const;

    IParamBlock2* pblock_ = nullptr;
    Texmap* maps_[kOrvoMtlSlots] = {};
    int mapOn_[kOrvoMtlSlots] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    float mapMult_[kOrvoMtlSlots] = {100, 100, 100, 30, 100, 100, 100, 100, 100};
    Interval valid_;
    OrvoMtlValues v_;
    std::mutex cacheLock_;
    std::atomic<bool> cachesPrepared_{false};
    // The interpolation caches of glossy reflection and of glossy refraction and translucency.
    IrradianceMap reflectionCache_;
    IrradianceMap refractionCache_;
};

class OrvoMtlClassDesc : public ClassDesc2 {
public:
    int IsPublic() override { return 1; }
    void* Create(BOOL loading = FALSE) override;
    const char* ClassName() override { return "OrvoMtl"; }
    SClass_ID SuperClassID() override { return MATERIAL_CLASS_ID; }
    Class_ID ClassID() override { return ORVO_MTL_CLASS_ID; }
    const char* Category() override { return ""; }
    const char* InternalName() override { return "OrvoMtl"; }
    HINSTANCE HInstance() override;
};

// The class descriptor, with the block "Params" declared.
OrvoMtlClassDesc& GetOrvoMtlDesc();
ParamBlockDesc2& GetOrvoMtlParamBlockDesc();

// Rollout 115 as data, for the headless parameter maps: the combo boxes' items and the
// controls that are bound to no parameter.
struct RolloutCombo {
    int id;
    ParamID param;
    const char* items[3];
    int count;
};
extern const RolloutCombo kOrvoMtlCombos[2];
struct RolloutControl {
    int id;
    int spinner; // 0 for a check box
    const char* label;
};
extern const RolloutControl kOrvoMtlUnboundControls[3];
